// mvcli regex: runs a pattern over standard input with the regular-expression object.
#include <string>

#include "app/mvcli/cli.h"
#include "web/regex_object.h"

namespace mvcli {
namespace {

constexpr const char* kName = "regex";

// Defaults are case-insensitive, multiline and global matching. Options are recognised anywhere
// until a "--" word, so "PATTERN --no-global" still works. After "--" every word is a candidate
// pattern.
int RunRegex(const Args& args) {
  bool caseSensitive = false;
  bool multiLine = true;
  bool global = true;
  bool quotePlaceholder = false;
  bool replace = false;
  std::string replacement;
  std::string pattern;
  bool havePattern = false;
  bool optionsDone = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a == "--case-sensitive") {
      caseSensitive = true;
    } else if (!optionsDone && a == "--no-multiline") {
      multiLine = false;
    } else if (!optionsDone && a == "--no-global") {
      global = false;
    } else if (!optionsDone && a == "--quote-placeholder") {
      quotePlaceholder = true;
    } else if (!optionsDone && a == "--replace") {
      if (i + 1 >= args.size()) return UsageError(kName);
      replace = true;
      replacement = args[++i];
    } else if (!optionsDone && a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return UsageError(kName);
    } else if (!havePattern) {
      pattern = a;
      havePattern = true;
    } else {
      // Only one pattern is taken, so a second plain word is a usage error.
      return UsageError(kName);
    }
  }
  if (!havePattern) return UsageError(kName);

  // The subject is read whole and converted like the pattern and the replacement, so all three
  // reach the object in GBK.
  const std::string subject = ArgToGbk(ReadStdin());
  mv::RegexObject re;
  const bool created =
      re.Create(ArgToGbk(pattern), subject, caseSensitive, multiLine, global, quotePlaceholder);
  // The count and matches are printed even when create reports false, with whatever the object
  // then holds.
  PrintRaw("create", created ? "true" : "false");
  const int count = re.MatchCount();
  PrintRaw("count", std::to_string(count));
  const int groups = re.SubMatchCount();
  // Matches and groups are numbered from 1, and every match prints every group index up to the one
  // sub-match count.
  for (int n = 1; n <= count; ++n) {
    int position = 0;
    const std::string text = re.MatchText(n, position);
    PrintRaw("match",
             std::to_string(n) + "\t" + std::to_string(position) + "\t" + EscapeGbkValue(text));
    for (int g = 1; g <= groups; ++g) {
      PrintRaw("group", std::to_string(n) + "\t" + std::to_string(g) + "\t" +
                            EscapeGbkValue(re.SubMatchText(n, g)));
    }
  }
  // The replacement line comes last, after all matches, and uses the same matches.
  if (replace) PrintGbk("replace", re.ReplaceMatches(ArgToGbk(replacement)));
  return 0;
}

const CommandRegistrar kRegistrar(
    kName,
    "regex [--case-sensitive] [--no-multiline] [--no-global] [--quote-placeholder] "
    "[--replace TEXT] PATTERN   (subject on standard input)",
    RunRegex);

}  // namespace
}  // namespace mvcli
