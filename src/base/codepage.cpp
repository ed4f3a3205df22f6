#include "base/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace mv {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr unsigned kTrailCount = kTrailLast - kTrailFirst + 1;
constexpr unsigned kLeadCount = kLeadLast - kLeadFirst + 1;

// GB18030's four-byte sequences (lead, digit, lead, digit) counted in order from 81 30 81 30:
// the first 39,420 hold the BMP characters outside its two-byte area, and from number
// 189,000 (90 30 81 30) on they hold U+10000..U+10FFFF in order.
constexpr uint32_t kFourByteBmpCount = 39420;
constexpr uint32_t kFourByteSupplementaryFirst = 189000;
constexpr uint32_t kSupplementaryCount = 0x100000;
constexpr uint32_t kNotDecoded = 0xFFFFFFFF;

// A run of BMP units with consecutive four-byte numbers.
struct FourByteRun {
  char16_t unit;
  uint16_t number;
  uint16_t count;
};

// Tables built once from the C library's converters: code page 936's two-byte area (plus
// GB18030's codes on pairs the code page leaves unused) to UTF-16 and back, and GB18030's
// four-byte numbers of the BMP characters that have no shorter code.
struct GbkTables {
  std::array<char16_t, kLeadCount * kTrailCount> decode{};  // 0 = unmapped pair
  std::array<uint16_t, 65536> encode{};  // one- or two-byte code; 0 = none (ASCII aside)
  std::array<char16_t, kFourByteBmpCount> decodeFour{};  // 0 = no character
  std::vector<FourByteRun> encodeFour;                   // sorted by unit
};

inline bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool IsDigit(unsigned char c) { return c >= 0x30 && c <= 0x39; }
inline bool IsLead(unsigned char c) { return c >= kLeadFirst && c <= kLeadLast; }
inline bool IsTrail(unsigned char c) { return c >= kTrailFirst && c <= kTrailLast && c != 0x7F; }

inline uint32_t ReadLe32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Writes the four-byte sequence number `n` at o.
inline void PutFourByte(uint32_t n, char* o) {
  o[3] = static_cast<char>(0x30 + n % 10);
  n /= 10;
  o[2] = static_cast<char>(kLeadFirst + n % 126);
  n /= 126;
  o[1] = static_cast<char>(0x30 + n % 10);
  o[0] = static_cast<char>(kLeadFirst + n / 10);
}

std::string FourByteSequence(uint32_t n) {
  std::string s(4, '\0');
  PutFourByte(n, s.data());
  return s;
}

// Decodes `seqs`, sequences of `width` bytes laid end to end, with `cd` (to UTF-32LE): the
// code point of each sequence that stands for one character, kNotDecoded for the others.
// One pass over the whole buffer that steps over invalid sequences; one call per sequence
// should the converter not keep to one character per sequence.
std::vector<uint32_t> DecodeEach(iconv_t cd, std::string& seqs, size_t width) {
  const size_t count = seqs.size() / width;
  std::vector<uint32_t> cps(count, kNotDecoded);
  std::string out(count * 4 + 16, '\0');
  char* ip = seqs.data();
  size_t il = count * width;
  bool inStep = true;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (il > 0 && inStep) {
    const size_t first = static_cast<size_t>(ip - seqs.data()) / width;
    char* op = out.data();
    size_t ol = out.size();
    const size_t rc = iconv(cd, &ip, &il, &op, &ol);
    const int error = errno;
    const size_t done = static_cast<size_t>(ip - seqs.data());
    const size_t produced = static_cast<size_t>(op - out.data());
    if (done % width != 0 || produced % 4 != 0 || produced / 4 != done / width - first) {
      inStep = false;
      break;
    }
    for (size_t k = 0; k < produced / 4; ++k) cps[first + k] = ReadLe32(out.data() + 4 * k);
    if (rc == static_cast<size_t>(-1)) {
      if (error != EILSEQ && error != EINVAL) inStep = false;
      ip += width;  // the sequence that stands for nothing
      il -= width;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  if (inStep) return cps;
  for (size_t i = 0; i < count; ++i) {
    char* sp = seqs.data() + i * width;
    size_t sl = width;
    char buf[16];
    char* op = buf;
    size_t ol = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t rc = iconv(cd, &sp, &sl, &op, &ol);
    cps[i] =
        (rc != static_cast<size_t>(-1) && sl == 0 && op - buf == 4) ? ReadLe32(buf) : kNotDecoded;
  }
  return cps;
}

iconv_t OpenToUtf32(const char* name, const char* alternative) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1) && alternative) cd = iconv_open("UTF-32LE", alternative);
  return cd;
}

// Private-use characters that GB18030's editions moved about: the C library's tables give
// them no code at all.  They take the codes GB18030 has given them, where still free: the
// two-byte codes of GB18030-2005 in row FE, and the four-byte codes that GB18030-2022 gave
// them in exchange for their two-byte ones (those of U+9FB4..U+9FBB and U+FE10..U+FE19
// before 2022).
constexpr struct {
  char16_t unit;
  uint16_t pair;
} kMovedToPairs[] = {{0xE816, 0xFE51}, {0xE817, 0xFE52}, {0xE818, 0xFE53},
                     {0xE831, 0xFE6C}, {0xE83B, 0xFE76}, {0xE855, 0xFE91}};
constexpr struct {
  char16_t unit;
  uint16_t number;
} kMovedToFourBytes[] = {{0xE81E, 19057}, {0xE826, 19058}, {0xE82B, 19059}, {0xE82C, 19060},
                         {0xE832, 19061}, {0xE843, 19062}, {0xE854, 19063}, {0xE864, 19064},
                         {0xE78D, 39076}, {0xE78E, 39078}, {0xE78F, 39077}, {0xE790, 39079},
                         {0xE791, 39080}, {0xE792, 39081}, {0xE793, 39082}, {0xE794, 39083},
                         {0xE795, 39084}, {0xE796, 39085}};

size_t PairSlot(unsigned lead, unsigned trail) {
  return (lead - kLeadFirst) * kTrailCount + (trail - kTrailFirst);
}

std::unique_ptr<GbkTables> BuildTables() {
  auto t = std::make_unique<GbkTables>();
  for (unsigned c = 0; c < 0x80; ++c) t->encode[c] = static_cast<uint16_t>(c);
  t->encode[0x20AC] = 0x80;  // the euro sign is the single byte 0x80 in code page 936
  std::vector<uint8_t> hasFour(65536, 0);

  std::string pairs;
  pairs.reserve(kLeadCount * kTrailCount * 2);
  for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
    for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
      pairs.push_back(static_cast<char>(lead));
      pairs.push_back(static_cast<char>(trail));
    }
  }
  auto setPair = [&t](size_t slot, uint32_t cp) {
    const unsigned lead = kLeadFirst + static_cast<unsigned>(slot / kTrailCount);
    const unsigned trail = kTrailFirst + static_cast<unsigned>(slot % kTrailCount);
    t->decode[slot] = static_cast<char16_t>(cp);
    if (t->encode[cp] == 0) t->encode[cp] = static_cast<uint16_t>((lead << 8) | trail);
  };
  auto inBmp = [](uint32_t cp) { return cp >= 0x80 && cp <= 0xFFFF && !IsSurrogate(cp); };

  // Code page 936 itself; where two pairs share a character the lower one is its code.
  iconv_t cd = OpenToUtf32("CP936", "GBK");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    const std::vector<uint32_t> cps = DecodeEach(cd, pairs, 2);
    iconv_close(cd);
    for (size_t slot = 0; slot < cps.size(); ++slot) {
      if (slot % kTrailCount != 0x7F - kTrailFirst && inBmp(cps[slot])) setPair(slot, cps[slot]);
    }
  }

  cd = OpenToUtf32("GB18030", nullptr);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    // GB18030's four-byte codes of the BMP characters the code page lacks.
    std::string fours;
    fours.reserve(kFourByteBmpCount * 4);
    for (uint32_t n = 0; n < kFourByteBmpCount; ++n) fours += FourByteSequence(n);
    const std::vector<uint32_t> cps = DecodeEach(cd, fours, 4);
    for (uint32_t n = 0; n < kFourByteBmpCount; ++n) {
      const uint32_t cp = cps[n];
      if (!inBmp(cp) || t->encode[cp] != 0 || hasFour[cp]) continue;
      t->decodeFour[n] = static_cast<char16_t>(cp);
      hasFour[cp] = 1;
    }
    // GB18030's two-byte codes on pairs the code page leaves unused, for characters that
    // have no code yet.
    const std::vector<uint32_t> gbPairs = DecodeEach(cd, pairs, 2);
    iconv_close(cd);
    for (size_t slot = 0; slot < gbPairs.size(); ++slot) {
      const uint32_t cp = gbPairs[slot];
      if (slot % kTrailCount == 0x7F - kTrailFirst || t->decode[slot] != 0 || !inBmp(cp) ||
          t->encode[cp] != 0 || hasFour[cp])
        continue;
      setPair(slot, cp);
    }
  }

  for (const auto& moved : kMovedToPairs) {
    const size_t slot = PairSlot(moved.pair >> 8, moved.pair & 0xFF);
    if (t->encode[moved.unit] == 0 && !hasFour[moved.unit] && t->decode[slot] == 0)
      setPair(slot, moved.unit);
  }
  for (const auto& moved : kMovedToFourBytes) {
    if (t->encode[moved.unit] != 0 || hasFour[moved.unit] || t->decodeFour[moved.number] != 0)
      continue;
    t->decodeFour[moved.number] = moved.unit;
    hasFour[moved.unit] = 1;
  }

  // Runs of units with consecutive numbers, in unit order.
  constexpr uint16_t kNone = 0xFFFF;
  std::vector<uint16_t> numberOf(65536, kNone);
  for (uint32_t n = 0; n < kFourByteBmpCount; ++n) {
    if (t->decodeFour[n] != 0) numberOf[t->decodeFour[n]] = static_cast<uint16_t>(n);
  }
  for (uint32_t unit = 0; unit < 65536; ++unit) {
    const uint16_t n = numberOf[unit];
    if (n == kNone) continue;
    FourByteRun* last = t->encodeFour.empty() ? nullptr : &t->encodeFour.back();
    if (last && unit == last->unit + last->count && n == last->number + last->count) {
      ++last->count;
    } else {
      t->encodeFour.push_back({static_cast<char16_t>(unit), n, 1});
    }
  }
  return t;
}

const GbkTables& Tables() {
  static const std::unique_ptr<GbkTables> tables = BuildTables();
  return *tables;
}

// Four-byte sequence number of a BMP unit, or -1 when it has none.
int32_t FourByteNumber(const GbkTables& t, char16_t u) {
  const auto it = std::upper_bound(t.encodeFour.begin(), t.encodeFour.end(), u,
                                   [](char16_t v, const FourByteRun& r) { return v < r.unit; });
  if (it == t.encodeFour.begin()) return -1;
  const FourByteRun& run = *(it - 1);
  const unsigned offset = u - run.unit;
  return offset < run.count ? static_cast<int32_t>(run.number + offset) : -1;
}

// Writes a one- or two-byte code from the encode table at o and steps o past it; false
// (nothing written) for 0, a character the table does not hold.
inline bool PutTableCode(uint16_t code, char*& o) {
  if (code >= 0x100) {
    *o++ = static_cast<char>(code >> 8);
    *o++ = static_cast<char>(code & 0xFF);
    return true;
  }
  if (code == 0) return false;
  *o++ = static_cast<char>(code);
  return true;
}

// Writes the code of a non-ASCII character at o (room for four bytes) and steps o past it.
// A lone surrogate, and a BMP character no table holds, give "?".
void PutCode(const GbkTables& t, uint32_t cp, char*& o) {
  uint32_t n;
  if (cp < 0x10000) {
    if (PutTableCode(t.encode[cp], o)) return;
    const int32_t number = FourByteNumber(t, static_cast<char16_t>(cp));
    if (number < 0) {
      *o++ = '?';
      return;
    }
    n = static_cast<uint32_t>(number);
  } else {
    n = kFourByteSupplementaryFirst + (cp - 0x10000);
  }
  PutFourByte(n, o);
  o += 4;
}

// Calls sink(unit, byteOffset) for every UTF-16 unit of the text's characters.
template <typename Sink>
void DecodeGbk(std::string_view in, Sink&& sink) {
  const GbkTables& t = Tables();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      sink(static_cast<char16_t>(c), i);
      ++i;
    } else if (c == 0x80) {
      sink(static_cast<char16_t>(0x20AC), i);
      ++i;
    } else if (c <= kLeadLast && i + 1 < n && IsTrail(p[i + 1])) {
      const char16_t u = t.decode[(c - kLeadFirst) * kTrailCount + (p[i + 1] - kTrailFirst)];
      sink(u ? u : kReplacement, i);
      i += 2;
    } else if (c <= kLeadLast && i + 3 < n && IsDigit(p[i + 1]) && IsLead(p[i + 2]) &&
               IsDigit(p[i + 3])) {
      const uint32_t number =
          (((c - kLeadFirst) * 10u + (p[i + 1] - 0x30u)) * 126u + (p[i + 2] - kLeadFirst)) * 10u +
          (p[i + 3] - 0x30u);
      if (number < kFourByteBmpCount) {
        const char16_t u = t.decodeFour[number];
        sink(u ? u : kReplacement, i);
      } else if (number - kFourByteSupplementaryFirst < kSupplementaryCount) {
        const uint32_t v = number - kFourByteSupplementaryFirst;
        sink(static_cast<char16_t>(0xD800 + (v >> 10)), i);
        sink(static_cast<char16_t>(0xDC00 + (v & 0x3FF)), i + 2);
      } else {
        sink(kReplacement, i);
      }
      i += 4;
    } else {
      sink(kReplacement, i);
      ++i;
    }
  }
}

// Reads one UTF-8 sequence at p[i] (not ASCII) and advances i past it: its code point, or
// kNotDecoded for a maximal ill-formed part (Unicode Table 3-7).
inline uint32_t NextUtf8(const unsigned char* p, size_t n, size_t& i) {
  const unsigned char c = p[i];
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
    ++i;
    return kNotDecoded;
  }
  size_t j = i + 1;
  for (unsigned k = 0; k < need; ++k, ++j) {
    const unsigned char bl = k == 0 ? lo : 0x80, bh = k == 0 ? hi : 0xBF;
    if (j >= n || p[j] < bl || p[j] > bh) {
      i = j;
      return kNotDecoded;
    }
    cp = (cp << 6) | (p[j] & 0x3F);
  }
  i = j;
  return cp;
}

// Makes room for `need` more bytes at o in out (which keeps the bytes before o).
inline void Reserve(std::string& out, char*& o, size_t need) {
  const size_t used = static_cast<size_t>(o - out.data());
  if (out.size() - used >= need) return;
  out.resize(std::max(out.size() * 2, used + need));
  o = out.data() + used;
}

}  // namespace

size_t GbkUtf16Length(std::string_view gbk) {
  size_t n = 0;
  DecodeGbk(gbk, [&n](char16_t, size_t) { ++n; });
  return n;
}

std::vector<uint32_t> GbkUnitOffsets(std::string_view gbk) {
  std::vector<uint32_t> offsets;
  offsets.reserve(gbk.size() + 1);
  DecodeGbk(gbk, [&offsets](char16_t, size_t at) { offsets.push_back(static_cast<uint32_t>(at)); });
  offsets.push_back(static_cast<uint32_t>(gbk.size()));
  return offsets;
}

std::u16string GbkToUtf16(std::string_view gbk) {
  std::u16string out;
  out.resize(gbk.size());  // never more units than bytes
  char16_t* o = out.data();
  DecodeGbk(gbk, [&o](char16_t u, size_t) { *o++ = u; });
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Utf16ToGbk(std::u16string_view text) {
  const GbkTables& t = Tables();
  std::string out;
  // Room for two bytes a unit; only a BMP character written in four bytes needs more.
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
    if (PutTableCode(t.encode[u], o)) continue;
    uint32_t cp = u;
    if (IsHighSurrogate(u) && p < end && IsLowSurrogate(*p)) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*p++ - 0xDC00);
    }
    Reserve(out, o, 4 + 2 * static_cast<size_t>(end - p));
    PutCode(t, cp, o);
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
    if (p[i] < 0x80) {
      *o++ = p[i++];
      continue;
    }
    uint32_t cp = NextUtf8(p, n, i);
    if (cp == kNotDecoded) {
      *o++ = kReplacement;  // one replacement for the maximal ill-formed part
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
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
    if (IsHighSurrogate(cp) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogate(cp)) {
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

const std::string& ProgramText(std::string_view utf8) {
  // Held from here, so that leak checkers see every text as reachable; never destroyed.
  static auto* mutex = new std::mutex;
  static auto* texts = new std::deque<std::string>;
  std::string gbk = Utf8ToGbk(utf8);
  std::lock_guard<std::mutex> lock(*mutex);
  return texts->emplace_back(std::move(gbk));
}

std::string Utf8ToGbk(std::string_view utf8) {
  const GbkTables& t = Tables();
  std::string out;
  // Room for a byte per byte; only a character written in four bytes from fewer needs more.
  out.resize(utf8.size());
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    while (n - i >= 8) {
      uint64_t eight;
      std::memcpy(&eight, p + i, sizeof eight);
      if (eight & 0x8080808080808080ull) break;
      std::memcpy(o, p + i, sizeof eight);
      o += 8;
      i += 8;
    }
    if (i == n) break;
    if (p[i] < 0x80) {
      *o++ = static_cast<char>(p[i++]);
      continue;
    }
    const uint32_t cp = NextUtf8(p, n, i);
    if (cp == kNotDecoded) {
      *o++ = '?';
      continue;
    }
    if (cp < 0x10000 && PutTableCode(t.encode[cp], o)) continue;
    Reserve(out, o, 4 + (n - i));
    PutCode(t, cp, o);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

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
