/*
 * Merges cookie strings. MergeCookies strips spaces, puts the new items ahead of the kept ones
 * whose names are not already present, drops deleted items and exact repeats, and writes the
 * result back into `kept`. LogMerge reports only cookie names, at debug level.
 */
#include "web/cookies.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/codepage.h"
#include "base/log.h"

namespace mv {
namespace {

const std::string& kIdeographicSpace = ProgramText("\u3000");
constexpr std::string_view kDeletedTail = "=deleted";

Text RemoveSpaces(std::string_view text) {
  return ReplaceText(ReplaceText(text, " ", ""), kIdeographicSpace, "");
}

Text CookieName(std::string_view item) {
  const size_t eq = item.find('=');
  // The text before the first "=", trimmed; an item without "=" is its own name.
  return TrimText(eq == std::string_view::npos ? item : item.substr(0, eq));
}

// Names only: the values are often session tokens and do not belong in a log.
void LogMerge(const std::vector<Text>& items, std::string_view merged) {
  // The return comes before any work, so the lists are built only when debug logging is on.
  if (!log::kWeb.Enabled(log::Level::kDebug)) return;
  std::string dropped;
  for (const Text& item : items) {
    if (!std::string_view(item).ends_with(kDeletedTail)) continue;
    dropped += dropped.empty() ? "" : ", ";
    dropped += GbkToUtf8(CookieName(item));
  }
  std::string kept;
  for (const Text& piece : SplitText(merged, "; ")) {
    kept += kept.empty() ? "" : ", ";
    kept += GbkToUtf8(CookieName(piece));
  }
  MV_LOG_DEBUG(log::kWeb) << "cookies merged: keeps [" << kept << "], drops deleted [" << dropped
                          << "]";
}

}  // namespace

Text MergeCookies(Text& kept, Text& newCookies) {
  kept = RemoveSpaces(kept);
  newCookies = RemoveSpaces(newCookies);

  std::vector<Text> items = SplitText(newCookies, ";");
  std::unordered_set<Text> names;
  // The names of deleted new items are taken too, so a kept cookie of that name disappears with
  // them. For kept "a=1;b=2" and new "b=3;c=deleted" the result is "b=3; a=1".
  for (const Text& item : items) names.insert(CookieName(item));
  for (Text& item : SplitText(kept, ";")) {
    if (names.insert(CookieName(item)).second) items.push_back(std::move(item));
  }

  Text joined;
  for (const Text& item : items) {
    if (std::string_view(item).ends_with(kDeletedTail)) continue;
    joined += item;
    joined += "; ";
  }
  // Removes the final "; ", and only when at least one item was joined.
  if (joined.size() >= 2) joined.resize(joined.size() - 2);

  Text merged;
  std::unordered_set<Text> seen;
  bool first = true;
  // Since the spaces are already gone, splitting on "; " gives back exactly the joined items.
  for (Text& piece : SplitText(joined, "; ")) {
    if (!seen.insert(piece).second) continue;
    if (!first) merged += "; ";
    merged += piece;
    first = false;
  }
  LogMerge(items, merged);
  kept = merged;
  return merged;
}

}  // namespace mv
