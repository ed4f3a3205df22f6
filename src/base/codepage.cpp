#include "base/codepage.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace mv {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr unsigned kTrailCount = kTrailLast - kTrailFirst + 1;

// Tables built once from the C library's GBK converter: the double-byte area to UTF-16 and
// every UTF-16 unit back to its GBK code (0 = not representable).
struct GbkTables {
  std::array<char16_t, (kLeadLast - kLeadFirst + 1) * kTrailCount> decode{};
  std::array<uint16_t, 65536> encode{};
};

const GbkTables& Tables() {
  static const std::unique_ptr<GbkTables> tables = [] {
    auto t = std::make_unique<GbkTables>();
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-16LE", "GBK");
    for (unsigned c = 0; c < 0x80; ++c) t->encode[c] = static_cast<uint16_t>(c);
    t->encode[0x20AC] = 0x80;  // the euro sign is the single byte 0x80 in code page 936
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
        for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
          if (trail == 0x7F) continue;
          char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
          char out[8];
          char* ip = in;
          char* op = out;
          size_t il = 2, ol = sizeof out;
          iconv(cd, nullptr, nullptr, nullptr, nullptr);
          if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || op - out != 2)
            continue;
          const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                   (static_cast<unsigned char>(out[1]) << 8));
          t->decode[(lead - kLeadFirst) * kTrailCount + (trail - kTrailFirst)] = u;
          if (t->encode[u] == 0) t->encode[u] = static_cast<uint16_t>((lead << 8) | trail);
        }
      }
      iconv_close(cd);
    }
    return t;
  }();
  return *tables;
}

inline bool IsTrail(unsigned char c) { return c >= kTrailFirst && c <= kTrailLast && c != 0x7F; }

template <typename Sink>
void DecodeGbk(std::string_view in, Sink&& sink) {
  const GbkTables& t = Tables();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      sink(static_cast<char16_t>(c));
      ++i;
    } else if (c == 0x80) {
      sink(static_cast<char16_t>(0x20AC));
      ++i;
    } else if (c <= kLeadLast && i + 1 < n && IsTrail(p[i + 1])) {
      const char16_t u = t.decode[(c - kLeadFirst) * kTrailCount + (p[i + 1] - kTrailFirst)];
      sink(u ? u : kReplacement);
      i += 2;
    } else {
      sink(kReplacement);
      ++i;
    }
  }
}

}  // namespace

size_t GbkUtf16Length(std::string_view gbk) {
  size_t n = 0;
  DecodeGbk(gbk, [&n](char16_t) { ++n; });
  return n;
}

std::u16string GbkToUtf16(std::string_view gbk) {
  std::u16string out;
  out.resize(gbk.size());  // never more units than bytes
  char16_t* o = out.data();
  DecodeGbk(gbk, [&o](char16_t u) { *o++ = u; });
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Utf16ToGbk(std::u16string_view text) {
  const GbkTables& t = Tables();
  std::string out;
  out.resize(text.size() * 2);
  char* o = out.data();
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  while (p < end) {
    // Markup is mostly ASCII: take runs of four ASCII units at a time.
    while (end - p >= 4) {
      uint64_t four;
      std::memcpy(&four, p, sizeof four);
      if (four & 0xFF80FF80FF80FF80ull) break;
      o[0] = static_cast<char>(p[0]);
      o[1] = static_cast<char>(p[1]);
      o[2] = static_cast<char>(p[2]);
      o[3] = static_cast<char>(p[3]);
      o += 4;
      p += 4;
    }
    if (p == end) break;
    const char16_t u = *p++;
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
      continue;
    }
    const uint16_t code = t.encode[u];
    if (code == 0) {
      *o++ = '?';
    } else if (code < 0x100) {
      *o++ = static_cast<char>(code);
    } else {
      *o++ = static_cast<char>(code >> 8);
      *o++ = static_cast<char>(code & 0xFF);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.resize(utf8.size());
  char16_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      *o++ = c;
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode Table 3-7).
    unsigned need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      *o++ = kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (unsigned k = 0; k < need; ++k, ++j) {
      const unsigned char b = j < n ? p[j] : 0;
      const unsigned char bl = k == 0 ? lo : 0x80, bh = k == 0 ? hi : 0xBF;
      if (j >= n || b < bl || b > bh) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      *o++ = kReplacement;  // one replacement for the maximal ill-formed part
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
    i = j;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.resize(text.size() * 3);
  char* o = out.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = text[i];
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string GbkToUtf8(std::string_view gbk) { return Utf16ToUtf8(GbkToUtf16(gbk)); }
std::string Utf8ToGbk(std::string_view utf8) { return Utf16ToGbk(Utf8ToUtf16(utf8)); }

std::u16string MultiByteToWide(unsigned codePage, std::string_view bytes) {
  switch (codePage) {
    case kCodePageAnsi:
    case kCodePageGbk:
      return GbkToUtf16(bytes);
    case kCodePageUtf8:
      return Utf8ToUtf16(bytes);
    default:
      return std::u16string();
  }
}

std::string WideToMultiByte(unsigned codePage, std::u16string_view text) {
  switch (codePage) {
    case kCodePageAnsi:
    case kCodePageGbk:
      return Utf16ToGbk(text);
    case kCodePageUtf8:
      return Utf16ToUtf8(text);
    default:
      return std::string();
  }
}

std::u16string Utf16LeBytesToUnits(std::string_view bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

std::string UnitsToUtf16LeBytes(std::u16string_view units) {
  std::string out(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return out;
}

}  // namespace mv
