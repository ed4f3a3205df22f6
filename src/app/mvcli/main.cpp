#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "app/mvcli/cli.h"
#include "base/codepage.h"
#include "base/text.h"

namespace mvcli {
namespace {

struct Command {
  std::string usage;
  CommandFn run;
};

std::map<std::string, Command>& Registry() {
  static std::map<std::string, Command> commands;
  return commands;
}

void PrintUsage() {
  std::fprintf(stderr, "usage: mvcli COMMAND [ARGS...]\n");
  for (const auto& [name, cmd] : Registry())
    std::fprintf(stderr, "  mvcli %s\n", cmd.usage.c_str());
}

void AppendHex(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const std::string_view one = s.substr(i, 4);
  for (size_t len = 2; len <= 4 && len <= one.size(); ++len) {
    const std::u16string u = mv::Utf8ToUtf16(one.substr(0, len));
    if (u.find(u'\uFFFD') == std::u16string::npos && mv::Utf16ToUtf8(u) == one.substr(0, len))
      return len;
  }
  return 0;
}

// Escapes `bytes` for an output line: ASCII as the line format says, every other character
// as `appendCharacter(out, bytes, i)` appends the one at i, returning its length (0 for a
// byte that starts no character: written as \xHH).
template <typename AppendCharacter>
std::string EscapeValue(std::string_view bytes, AppendCharacter appendCharacter) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t len = 1;
    if (c < 0x80) {
      mv::AppendLineEscaped(out, static_cast<char>(c));
    } else if ((len = appendCharacter(out, bytes, i)) == 0) {
      AppendHex(out, c);
      len = 1;
    }
    i += len;
  }
  return out;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, std::string usage, CommandFn run) {
  Registry()[name] = Command{std::move(usage), std::move(run)};
}

int UsageError(const char* name) {
  auto it = Registry().find(name);
  std::fprintf(stderr, "usage: mvcli %s\n",
               it != Registry().end() ? it->second.usage.c_str() : name);
  return 2;
}

std::string EscapeUtf8Value(std::string_view utf8) {
  return EscapeValue(utf8, [](std::string& out, std::string_view s, size_t i) {
    const size_t len = Utf8SequenceLength(s, i);
    out.append(s.substr(i, len));
    return len;
  });
}

std::string EscapeGbkValue(std::string_view gbk) {
  return EscapeValue(gbk, [](std::string& out, std::string_view s, size_t i) {
    // A four-byte or double-byte character, else a single-byte one (0x80, the euro sign),
    // else a byte that is not a character: shown as such, and the next byte is read afresh.
    // A character decodes to one code point, and to U+FFFD only when that is what it stands
    // for (84 31 A4 37).
    const auto character = [s, i](size_t len, std::u16string* u) {
      const std::string_view bytes = s.substr(i, len);
      *u = mv::GbkToUtf16(bytes);
      const bool pair = u->size() == 2 && (*u)[0] >= 0xD800 && (*u)[0] <= 0xDBFF &&
                        (*u)[1] >= 0xDC00 && (*u)[1] <= 0xDFFF;
      if (pair) return true;
      return u->size() == 1 && ((*u)[0] != u'\uFFFD' || mv::Utf16ToGbk(*u) == bytes);
    };
    std::u16string u;
    for (size_t len = mv::CharLength(s, i);; len = 1) {
      if (character(len, &u)) {
        out += mv::Utf16ToUtf8(u);
        return len;
      }
      if (len == 1) return size_t{0};
    }
  });
}

void PrintRaw(std::string_view key, std::string_view alreadyEscaped) {
  std::string line;
  line.reserve(key.size() + alreadyEscaped.size() + 2);
  line.append(key);
  line.push_back('\t');
  line.append(alreadyEscaped);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void PrintGbk(std::string_view key, std::string_view gbkValue) {
  PrintRaw(key, EscapeGbkValue(gbkValue));
}

void PrintUtf8(std::string_view key, std::string_view utf8Value) {
  PrintRaw(key, EscapeUtf8Value(utf8Value));
}

std::string ArgToGbk(std::string_view utf8) { return mv::Utf8ToGbk(utf8); }

std::string ReadStdin() {
  std::ios::sync_with_stdio(false);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::string ExpandLiteralLineBreaks(std::string_view text) {
  return mv::ReplaceText(text, "\\r\\n", "\r\n");
}

}  // namespace mvcli

int main(int argc, char** argv) {
  if (argc < 2) {
    mvcli::PrintUsage();
    return 2;
  }
  auto it = mvcli::Registry().find(argv[1]);
  if (it == mvcli::Registry().end()) {
    std::fprintf(stderr, "mvcli: unknown command '%s'\n", argv[1]);
    mvcli::PrintUsage();
    return 2;
  }
  mvcli::Args args(argv + 2, argv + argc);
  const int rc = it->second.run(args);
  std::fflush(stdout);
  return rc;
}
