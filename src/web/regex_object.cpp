/*
 * Runs ECMAScript-style regular expressions over GBK or UTF-16 subjects through PCRE2 in 16-bit
 * mode. Create and CreateUtf16 bring the subject to UTF-16 and hand it to Run, which rewrites the
 * pattern into PCRE2 syntax with TranslatePattern, compiles it through a process-wide cache keyed
 * by pattern and option bits, and records the offsets of every match in a fresh State that
 * replaces state_. Matching uses a per-thread context that carries the limits and a JIT stack, and
 * a per-thread match block that is reused. The getters read only the recorded offsets: texts are
 * converted back to GBK, positions are GBK byte offsets built lazily, and FirstIndex gives UTF-16
 * indexes.
 */
#include "web/regex_object.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/codepage.h"

namespace mv {
namespace {

// Limits that keep a runaway pattern from spinning or exhausting memory.  A hit ends the
// match loop as "no further match".
constexpr uint32_t kMatchLimit = 20'000'000;
// Set on every thread's match context by ThreadMatchState: a match count, a backtracking depth and
// a heap size in KiB, as pcre2_set_heap_limit takes it.
constexpr uint32_t kDepthLimit = 100'000;
constexpr size_t kHeapLimitKib = 64 * 1024;
// Largest size in bytes the per-thread JIT stack may grow to; it starts at 32 KiB.
constexpr size_t kJitStackMax = 8 * 1024 * 1024;
// Once the cache holds this many patterns, the next new one clears it entirely; callers still
// holding a Compiled keep it through their shared_ptr.
constexpr size_t kCacheMax = 512;

// Bits of State::bits; they are also appended to the cache key, so one pattern compiled with
// different options gets separate entries.
enum OptionBits : unsigned {
  kCaseless = 1,
  kMultiLine = 2,
  kUtf = 4,
};

// A compiled pattern; `code` is null when the pattern does not compile.
struct Compiled {
  // Owned by this object and freed by its destructor; it is shared only through shared_ptr<const
  // Compiled>.
  pcre2_code* code = nullptr;
  uint32_t groups = 0;
  // When `code` is null: PCRE2's error code (0 when the pattern was refused before PCRE2 saw
  // it) and the offset, in UTF-16 units of the pattern as PCRE2 got it, where it stopped.
  int error = 0;
  size_t errorOffset = 0;
  ~Compiled() {
    if (code) pcre2_code_free(code);
  }
};

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsHexDigit(char16_t c) {
  return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
bool IsOctalDigit(char16_t c) { return c >= u'0' && c <= u'7'; }

// Writes the low byte of `value` as "\x" and two uppercase hex digits; for example, 10 gives
// "\x0A". Octal escapes never exceed 255, so nothing is lost.
void AppendHexEscape(std::u16string& out, unsigned value) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  out += u"\\x";
  out.push_back(kHex[(value >> 4) & 15]);
  out.push_back(kHex[value & 15]);
}

// "(?" starts one of the groups ECMAScript knows: "(?:", "(?=", "(?!", "(?<=", "(?<!" or a
// named group "(?<name>".
bool IsScriptGroupStart(std::u16string_view p, size_t i) {
  // For example, "(?<=" and "(?<n>" are accepted, while "(?i)" and "(?>" are not.
  if (i + 2 >= p.size()) return false;
  const char16_t c = p[i + 2];
  if (c == u':' || c == u'=' || c == u'!') return true;
  if (c != u'<' || i + 3 >= p.size()) return false;
  const char16_t d = p[i + 3];
  return d == u'=' || d == u'!' || d == u'_' || d == u'$' || IsAsciiLetter(d);
}

// Capturing groups of an ECMAScript pattern, and whether any of them is named.
std::pair<unsigned, bool> CountGroups(std::u16string_view p) {
  unsigned count = 0;
  bool named = false;
  bool inClass = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    // Skipping the escaped unit keeps "\(" and "\[" from counting as a group or opening a class.
    if (c == u'\\') {
      ++i;
    } else if (inClass) {
      if (c == u']') inClass = false;
    } else if (c == u'[') {
      size_t j = i + 1;
      if (j < p.size() && p[j] == u'^') ++j;
      if (j < p.size() && p[j] == u']') {
        i = j;  // "[]" or "[^]": an empty class, already closed
      } else {
        inClass = true;
      }
    } else if (c == u'(') {
      if (i + 1 < p.size() && p[i + 1] == u'?') {
        // "(?<" followed by anything but "=" or "!" counts as a named group; all other "(?" forms
        // do not capture.
        if (i + 3 < p.size() && p[i + 2] == u'<' && p[i + 3] != u'=' && p[i + 3] != u'!') {
          ++count;
          named = true;
        }
      } else {
        ++count;
      }
    }
  }
  return {count, named};
}

// Rewrites an ECMAScript pattern into PCRE2 syntax (compiled with PCRE2_ALT_BSUX,
// PCRE2_ALLOW_EMPTY_CLASS and PCRE2_MATCH_UNSET_BACKREF).  Escapes that mean something else
// to PCRE2 (\v, \h, \R, \K, \Q, \p, \A, \z, \G ...) become what ECMAScript makes of them;
// "\N" beyond the number of groups is an octal escape.  Nullopt for constructs ECMAScript
// rejects and PCRE2 would take as instructions ("(*VERB)").
std::optional<std::u16string> TranslatePattern(std::u16string_view p) {
  // The group count decides below whether "\N" is a back-reference or an octal escape; `named`
  // decides whether "\k" stays a named reference.
  const auto [groups, named] = CountGroups(p);
  std::u16string out;
  out.reserve(p.size() + 8);
  bool inClass = false;
  size_t i = 0;
  while (i < p.size()) {
    const char16_t c = p[i];
    if (c != u'\\') {
      if (inClass) {
        // The "]" that closes the class is copied by the general push below.
        if (c == u']') inClass = false;
        if (c == u'[') {
          // Escaping "[" inside a class keeps "[:alpha:]" from being read as a POSIX class.
          out += u"\\[";  // no POSIX classes
          ++i;
          continue;
        }
      } else if (c == u'[') {
        inClass = true;
        out.push_back(c);
        ++i;
        if (i < p.size() && p[i] == u'^') out.push_back(p[i++]);
        // "[]" and "[^]" are copied whole so that the "]" is not taken as the start of the class
        // body; PCRE2_ALLOW_EMPTY_CLASS then accepts them.
        if (i < p.size() && p[i] == u']') {  // empty class
          out.push_back(p[i++]);
          inClass = false;
        }
        continue;
      } else if (c == u'(' && i + 1 < p.size() && p[i + 1] == u'*') {
        return std::nullopt;
      } else if (c == u'(' && i + 1 < p.size() && p[i + 1] == u'?' && !IsScriptGroupStart(p, i)) {
        return std::nullopt;  // inline options, recursion, callouts, atomic groups ...
      }
      out.push_back(c);
      ++i;
      continue;
    }
    // A refused pattern yields a Compiled with a null code and error 0.
    if (i + 1 >= p.size()) return std::nullopt;  // a trailing backslash
    const char16_t d = p[i + 1];
    if (IsAsciiDigit(d)) {
      // Inside a class, or after "\0", a digit escape is never a back-reference.
      if (!inClass && d != u'0') {
        size_t j = i + 1;
        unsigned value = 0;
        // The cap stops the accumulation from overflowing on a long run of digits; a value that
        // large always exceeds the group count.
        while (j < p.size() && IsAsciiDigit(p[j]) && value <= 100000)
          value = value * 10 + (p[j++] - u'0');
        // With 2 groups, "\2" becomes "\g{2}", which ends cleanly even when digits follow. "\12"
        // reads 12, which exceeds 2, so it falls through to the octal branch.
        if (value <= groups) {
          out += u"\\g{" + Utf8ToUtf16(std::to_string(value)) + u"}";
          i = j;
          continue;
        }
      }
      // "\8" and "\9" that are not back-references become the plain digits.
      if (d == u'8' || d == u'9') {
        out.push_back(d);
        i += 2;
        continue;
      }
      // Legacy octal escape: up to three digits, at most 0377.
      size_t j = i + 1;
      unsigned value = 0;
      // A first digit up to 3 allows three octal digits (at most 0377); otherwise two are allowed.
      // For example, "\12" gives 10, so "\x0A", and "\477" reads "47", giving "\x27", after which
      // "7" is copied as a plain character.
      const size_t maxDigits = (d <= u'3') ? 3 : 2;
      while (j < p.size() && j - (i + 1) < maxDigits && IsOctalDigit(p[j])) {
        value = value * 8 + (p[j++] - u'0');
      }
      AppendHexEscape(out, value);
      i = j;
      continue;
    }
    switch (d) {
      case u'd':
      case u'D':
      case u'w':
      case u'W':
      case u's':
      case u'S':
      case u'b':
      case u'f':
      case u'n':
      case u'r':
      case u't':
        // These escapes are copied unchanged.
        out.push_back(u'\\');
        out.push_back(d);
        i += 2;
        continue;
      case u'B':
        // Inside a class "\B" becomes a plain "B"; outside, it stays the non-boundary assertion.
        if (inClass) {
          out.push_back(u'B');
        } else {
          out += u"\\B";
        }
        i += 2;
        continue;
      case u'v':
        out += u"\\x0B";
        i += 2;
        continue;
      case u'c':
        if (i + 2 < p.size() && IsAsciiLetter(p[i + 2])) {
          out += u"\\c";
          out.push_back(p[i + 2]);
          i += 3;
        } else {
          out += u"\\\\";  // a lone "\c" is a backslash followed by "c"
          // Only the backslash is consumed, so the next pass copies "c" as an ordinary character.
          i += 1;
        }
        continue;
      case u'x':
        // Only "\x" with exactly two hex digits stays an escape; otherwise the backslash is
        // dropped and "x" is literal.
        if (i + 3 < p.size() && IsHexDigit(p[i + 2]) && IsHexDigit(p[i + 3])) {
          out.append(p.substr(i, 4));
          i += 4;
        } else {
          out.push_back(u'x');
          i += 2;
        }
        continue;
      case u'u':
        if (i + 5 < p.size() && IsHexDigit(p[i + 2]) && IsHexDigit(p[i + 3]) &&
            IsHexDigit(p[i + 4]) && IsHexDigit(p[i + 5])) {
          out.append(p.substr(i, 6));
          i += 6;
        } else {
          out.push_back(u'u');
          i += 2;
        }
        continue;
      case u'k':
        // "\k" is a reference only when the pattern has a named group; otherwise it is a literal
        // "k".
        if (named && !inClass) {
          out += u"\\k";
        } else {
          out.push_back(u'k');
        }
        i += 2;
        continue;
      default:
        // Dropping the backslash before a letter turns PCRE2-only escapes such as "\A", "\z", "\Q"
        // or "\p" into plain letters. Other characters, such as "\.", keep the backslash.
        if (IsAsciiLetter(d)) {
          out.push_back(d);  // identity escape
        } else {
          out.push_back(u'\\');
          out.push_back(d);
        }
        i += 2;
        continue;
    }
  }
  return out;
}

// Never fails outright: when translation or the compile context fails, the result has a null code,
// which State::Valid reports.
std::shared_ptr<const Compiled> CompileUncached(std::u16string_view pattern, unsigned bits) {
  auto compiled = std::make_shared<Compiled>();
  const std::optional<std::u16string> translated = TranslatePattern(pattern);
  if (!translated) return compiled;
  uint32_t options = PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                     PCRE2_NEVER_BACKSLASH_C;
  if (bits & kUtf) options |= PCRE2_UTF;
  if (bits & kCaseless) options |= PCRE2_CASELESS;
  // Without multi-line mode, PCRE2_DOLLAR_ENDONLY makes "$" match only at the very end, not before
  // a final newline.
  options |= (bits & kMultiLine) ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;

  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  if (!ctx) return compiled;
  // In multi-line mode, "^" and "$" then treat CR, LF and CRLF as line ends.
  pcre2_set_newline(ctx, PCRE2_NEWLINE_ANYCRLF);
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()),
                                 translated->size(), options, &error, &errorOffset, ctx);
  pcre2_compile_context_free(ctx);
  compiled->error = error;
  compiled->errorOffset = errorOffset;
  if (compiled->code) {
    // The result of the JIT compile is ignored, so a failed JIT leaves pcre2_match on the
    // interpreter.
    pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
    // groups is the number of capturing groups, which sizes each match's stride in State.
    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &compiled->groups);
  }
  return compiled;
}

struct PatternCache {
  std::mutex mutex;
  std::unordered_map<std::u16string, std::shared_ptr<const Compiled>> entries;
};

PatternCache& Cache() {
  // Never deleted, so the cache stays usable while other static objects are being destroyed.
  static PatternCache* cache = new PatternCache;  // lives to the end of the process
  return *cache;
}

std::shared_ptr<const Compiled> Compile(std::u16string_view pattern, unsigned bits) {
  std::u16string key(pattern);
  // The bits fit in one unit (at most 7), so pattern and options form one key.
  key.push_back(static_cast<char16_t>(bits));
  PatternCache& cache = Cache();
  {
    // The lock is released before compiling, so a slow compile does not block other look-ups.
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end()) return it->second;
  }
  std::shared_ptr<const Compiled> compiled = CompileUncached(pattern, bits);
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.entries.size() >= kCacheMax) cache.entries.clear();
  // If another thread inserted the same key meanwhile, emplace keeps that entry and returns it,
  // and this compile is dropped.
  return cache.entries.emplace(std::move(key), std::move(compiled)).first->second;
}

// Per-thread match context with the limits and a JIT stack, and a reusable match block.
struct ThreadMatchState {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jitStack = nullptr;
  pcre2_match_data* data = nullptr;
  uint32_t dataPairs = 0;

  ThreadMatchState() {
    context = pcre2_match_context_create(nullptr);
    if (!context) return;
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    pcre2_set_heap_limit(context, kHeapLimitKib);
    jitStack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    if (jitStack) pcre2_jit_stack_assign(context, nullptr, jitStack);
  }
  ~ThreadMatchState() {
    if (data) pcre2_match_data_free(data);
    if (jitStack) pcre2_jit_stack_free(jitStack);
    if (context) pcre2_match_context_free(context);
  }
  // The block is reused while it has room for `pairs`, and otherwise recreated with at least 16
  // pairs. If creation fails, it returns null with the old block already freed.
  pcre2_match_data* Data(uint32_t pairs) {
    if (!data || dataPairs < pairs) {
      if (data) pcre2_match_data_free(data);
      dataPairs = std::max<uint32_t>(pairs, 16);
      data = pcre2_match_data_create(dataPairs, nullptr);
    }
    return data;
  }
};

// thread_local gives every thread its own context and match block, so matching takes no lock.
ThreadMatchState& MatchState() {
  thread_local ThreadMatchState state;
  return state;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// An unpaired surrogate fails the check, and CreateUtf16 then compiles without PCRE2_UTF, matching
// the subject as raw 16-bit units.
bool IsValidUtf16(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsHighSurrogate(s[i])) {
      if (i + 1 >= s.size() || !IsLowSurrogate(s[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(s[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Holds the result of one Run. After Run only the lazy byteAt table changes, so the getters read
// it without locking.
struct RegexObject::State {
  Text pattern;       // after placeholder expansion, as given
  unsigned bits = 0;  // options the pattern was compiled with
  bool global = true;
  std::shared_ptr<const Compiled> compiled;
  std::u16string subject;
  // For example, 2 groups give a stride of 6: the start and end of the whole match and of each
  // group.
  uint32_t stride = 0;              // offsets per match: 2 * (groups + 1)
  std::vector<PCRE2_SIZE> offsets;  // match after match; PCRE2_UNSET for unset groups
  int matchCount = 0;

  // The subject as given to Create, kept for byte offsets; empty after CreateUtf16.
  Text gbkSubject;
  bool fromGbk = false;

  // Byte offset in the subject's GBK form of every UTF-16 index (built on first use): where
  // the index's character starts in the GBK subject Create was given, or, for a UTF-16
  // subject, in the text Utf16ToGbk makes of it.  The second unit of a surrogate pair sits
  // two bytes into its four-byte character.
  mutable std::once_flag byteOnce;
  mutable std::vector<uint32_t> byteAt;

  // unitIndex may equal subject.size(), since the table has one extra entry. Example for a UTF-16
  // subject: a surrogate pair at index 0 gives byteAt[0]=0, byteAt[1]=2 and 4 bytes so far.
  int ByteOffset(size_t unitIndex) const {
    // call_once lets const getters on several threads build the table once without racing.
    std::call_once(byteOnce, [this] {
      if (fromGbk) {
        byteAt = GbkUnitOffsets(gbkSubject);
        return;
      }
      byteAt.resize(subject.size() + 1);
      uint32_t bytes = 0;
      for (size_t i = 0; i < subject.size(); ++i) {
        byteAt[i] = bytes;
        if (subject[i] < 0x80) {
          ++bytes;
        } else if (i + 1 < subject.size() && IsHighSurrogate(subject[i]) &&
                   IsLowSurrogate(subject[i + 1])) {
          byteAt[++i] = bytes + 2;
          bytes += 4;
        } else {
          // Any other unit counts as many bytes as its own GBK conversion has.
          bytes += static_cast<uint32_t>(Utf16ToGbk(std::u16string_view(&subject[i], 1)).size());
        }
      }
      byteAt[subject.size()] = bytes;
    });
    return static_cast<int>(byteAt[unitIndex]);
  }
  bool Valid() const { return compiled && compiled->code; }
  // Matches are numbered from 1. With a stride of 6, match 2 starts at offsets[6]; out of range
  // gives null.
  const PCRE2_SIZE* Match(int n) const {
    return (n >= 1 && n <= matchCount) ? offsets.data() + size_t(n - 1) * stride : nullptr;
  }
};

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;
RegexObject::RegexObject(const RegexObject&) = default;
RegexObject& RegexObject::operator=(const RegexObject&) = default;
RegexObject::RegexObject(RegexObject&&) noexcept = default;
RegexObject& RegexObject::operator=(RegexObject&&) noexcept = default;

// The GBK subject is passed along so that ByteOffset can use its real byte layout.
bool RegexObject::Create(std::string_view pattern, std::string_view subject, bool caseSensitive,
                         bool multiLine, bool global, bool quotePlaceholder) {
  // The UTF-16 form of a GBK text never needs validating: its only surrogates come in pairs,
  // from four-byte characters beyond the BMP.
  return Run(pattern, GbkToUtf16(subject), true, &subject, caseSensitive, multiLine, global,
             quotePlaceholder);
}

bool RegexObject::CreateUtf16(std::string_view pattern, std::u16string subject, bool caseSensitive,
                              bool multiLine, bool global, bool quotePlaceholder) {
  const bool valid = IsValidUtf16(subject);
  return Run(pattern, std::move(subject), valid, nullptr, caseSensitive, multiLine, global,
             quotePlaceholder);
}

// Every call builds a new State; even a pattern that fails to compile replaces state_, so
// MatchCount then gives 0.
bool RegexObject::Run(std::string_view pattern, std::u16string subject, bool validUtf16,
                      const std::string_view* gbkSubject, bool caseSensitive, bool multiLine,
                      bool global, bool quotePlaceholder) {
  auto state = std::make_shared<State>();
  if (gbkSubject) {
    state->gbkSubject.assign(*gbkSubject);
    state->fromGbk = true;
  }
  state->pattern = quotePlaceholder ? ExpandQuotePlaceholder(pattern) : Text(pattern);
  state->global = global;
  state->subject = std::move(subject);
  // Validated once here; every match below runs with PCRE2_NO_UTF_CHECK.
  const bool utf = validUtf16;
  state->bits =
      (caseSensitive ? 0u : kCaseless) | (multiLine ? kMultiLine : 0u) | (utf ? kUtf : 0u);

  // Reusing the previous Compiled skips the pattern conversion and the cache mutex when the same
  // pattern is run again with the same options.
  if (state_ && state_->compiled && state_->bits == state->bits &&
      state_->pattern == state->pattern) {
    state->compiled = state_->compiled;  // unchanged pattern: no cache look-up at all
  } else {
    state->compiled = Compile(GbkToUtf16(state->pattern), state->bits);
  }
  if (!state->Valid()) {
    state_ = std::move(state);
    return false;
  }

  const Compiled& compiled = *state->compiled;
  state->stride = 2 * (compiled.groups + 1);
  ThreadMatchState& thread = MatchState();
  pcre2_match_data* data = thread.Data(compiled.groups + 1);
  if (!data) {
    state_ = std::move(state);
    return true;
  }
  const auto* text = reinterpret_cast<PCRE2_SPTR>(state->subject.data());
  const size_t length = state->subject.size();
  size_t start = 0;
  // `start` may equal `length`, so an empty match at the very end is still found.
  while (start <= length) {
    const int rc =
        pcre2_match(compiled.code, text, length, start, PCRE2_NO_UTF_CHECK, data, thread.context);
    // A limit hit is not reported apart from "no match"; the matches found before it are kept.
    if (rc < 0) break;  // no match, or a limit was hit: no further match
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    // rc == 0 means the ovector was too small, so all of it counts. Otherwise rc pairs are set.
    // For example, with 3 groups (stride 8) and rc 2, entries 4 to 7 are recorded as PCRE2_UNSET.
    const uint32_t filled = 2 * static_cast<uint32_t>(rc == 0 ? compiled.groups + 1 : rc);
    for (uint32_t k = 0; k < state->stride; ++k) {
      state->offsets.push_back(k < filled ? ov[k] : PCRE2_UNSET);
    }
    ++state->matchCount;
    if (!global) break;
    const size_t matchStart = ov[0];
    const size_t matchEnd = ov[1];
    if (matchEnd > matchStart) {
      start = matchEnd;
    } else {
      // After an empty match the search moves one unit on, and in UTF mode past a whole surrogate
      // pair, so it never stalls or starts inside a character.
      start = matchEnd + 1;
      if (utf && start < length && IsHighSurrogate(text[matchEnd]) && IsLowSurrogate(text[start]))
        ++start;
    }
  }
  state_ = std::move(state);
  return true;
}

Text RegexObject::GetPattern() const {
  return state_ ? Utf16ToGbk(GbkToUtf16(state_->pattern)) : Text();
}

// Builds the result with ECMAScript "$" rules: "$$", "$&", "$`", "$'" and "$n" or "$nn". Text
// between matches is copied as is. With no valid pattern the result is empty; with no match it is
// the subject.
Text RegexObject::ReplaceMatches(std::string_view replacement) const {
  if (!state_ || !state_->Valid()) return Text();
  const State& s = *state_;
  const std::u16string rep = GbkToUtf16(replacement);
  const std::u16string_view subject = s.subject;
  const int groups = static_cast<int>(s.compiled->groups);
  std::u16string out;
  out.reserve(subject.size());
  size_t done = 0;
  for (int n = 1; n <= s.matchCount; ++n) {
    const PCRE2_SIZE* m = s.Match(n);
    // Matches are recorded in order and never overlap, so the gap from `done` to this match is
    // never negative.
    out.append(subject.substr(done, m[0] - done));
    auto group = [&](int g) {
      if (m[2 * g] != PCRE2_UNSET) out.append(subject.substr(m[2 * g], m[2 * g + 1] - m[2 * g]));
    };
    for (size_t i = 0; i < rep.size(); ++i) {
      const char16_t c = rep[i];
      if (c != u'$' || i + 1 >= rep.size()) {
        out.push_back(c);
        continue;
      }
      const char16_t d = rep[i + 1];
      if (d == u'$') {
        out.push_back(u'$');
        ++i;
      } else if (d == u'&') {
        group(0);
        ++i;
      } else if (d == u'`') {
        out.append(subject.substr(0, m[0]));
        ++i;
      } else if (d == u'\'') {
        out.append(subject.substr(m[1]));
        ++i;
      } else if (IsAsciiDigit(d)) {
        const int one = d - u'0';
        // A two-digit reference wins only if that group exists. With 3 groups, "$12" gives group 1
        // followed by a literal "2".
        if (i + 2 < rep.size() && IsAsciiDigit(rep[i + 2])) {
          const int two = one * 10 + (rep[i + 2] - u'0');
          if (two >= 1 && two <= groups) {
            group(two);
            i += 2;
            continue;
          }
        }
        if (one >= 1 && one <= groups) {
          group(one);
          ++i;
        } else {
          // Only the "$" is written; the next pass copies the following character.
          out.push_back(c);
        }
      } else {
        out.push_back(c);
      }
    }
    done = m[1];
  }
  out.append(subject.substr(done));
  return Utf16ToGbk(out);
}

int RegexObject::MatchCount() const { return state_ ? state_->matchCount : 0; }

Text RegexObject::MatchText(int n) const { return SubMatchTextImpl(n, 0, nullptr); }

Text RegexObject::MatchText(int n, int& position) const {
  return SubMatchTextImpl(n, 0, &position);
}

Text RegexObject::SubMatchText(int n, int g) const {
  return g < 1 ? Text() : SubMatchTextImpl(n, g, nullptr);
}

Text RegexObject::SubMatchText(int n, int g, int& position) const {
  return g < 1 ? (position = -2, Text()) : SubMatchTextImpl(n, g, &position);
}

// g == 0 is the whole match. A missing match, a group out of range or an unset group gives the
// empty text and, when asked for, position -2.
Text RegexObject::SubMatchTextImpl(int n, int g, int* position) const {
  if (position) *position = -2;
  const PCRE2_SIZE* m = state_ ? state_->Match(n) : nullptr;
  if (!m || g < 0 || static_cast<uint32_t>(g) > state_->compiled->groups) return Text();
  const PCRE2_SIZE begin = m[2 * g];
  if (begin == PCRE2_UNSET) return Text();
  // The position is a byte offset into the GBK form, not a UTF-16 index as FirstIndex gives.
  if (position) *position = state_->ByteOffset(begin);
  return Utf16ToGbk(std::u16string_view(state_->subject).substr(begin, m[2 * g + 1] - begin));
}

int RegexObject::SubMatchCount() const {
  // Reports the group count only once at least one match was recorded.
  return (state_ && state_->matchCount > 0) ? static_cast<int>(state_->compiled->groups) : 0;
}

int RegexObject::FirstIndex(int n) const {
  const PCRE2_SIZE* m = state_ ? state_->Match(n) : nullptr;
  return m ? static_cast<int>(m[0]) : -1;
}

// Compiles with fixed bits (multi-line and UTF) and leaves state_ untouched. The compiled result
// stays in the shared cache.
bool RegexObject::CheckPattern(std::string_view pattern, bool caseSensitive, Text* message,
                               int* offset) {
  const std::shared_ptr<const Compiled> compiled =
      Compile(GbkToUtf16(pattern), (caseSensitive ? 0u : kCaseless) | kMultiLine | kUtf);
  if (compiled->code) return true;
  Text why = "unsupported construct";
  // Error 0 means TranslatePattern refused the pattern or the compile context could not be made,
  // so the generic message stays.
  if (compiled->error != 0) {
    char16_t buffer[256] = {};
    const int n = pcre2_get_error_message(compiled->error, reinterpret_cast<PCRE2_UCHAR*>(buffer),
                                          sizeof buffer / sizeof buffer[0]);
    if (n > 0) why = Utf16ToGbk(std::u16string_view(buffer, size_t(n)));
  }
  if (message) *message = why;
  if (offset) *offset = static_cast<int>(compiled->errorOffset);
  return false;
}

// The count can drop back to zero whenever the cache reaches kCacheMax and is cleared.
size_t RegexObject::CachedPatternCount() {
  PatternCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.entries.size();
}

}  // namespace mv
