// The favorites store: Collection.ini beside the program, the list held in memory and the
// generated page sc.html that shows it.
//
// Collection.ini is GBK text, one favorite a line, each line title "|" address "\r\n", in the
// order the favorites were added; no header, no escaping.  A title never holds "|" (it is
// removed when a page is added), so the first "|" of a line ends the title; the address ends
// at a second "|" when there is one.  Other programs and older files use the same format.  A
// file that an editor saved as UTF-8 with a byte-order mark is read as UTF-8; the next add or
// delete writes it back as GBK.
//
// The program's folder is a file-system path (UTF-8); where it goes into program text (the
// local default icon, the page's delete image) it is converted to GBK.
//
// Thread-safety: every operation may be called from any thread.  Load, AddCurrentPage and
// Delete are serialised with each other (none of them can lose another's change), files are
// replaced atomically (a temporary file, then a rename; through a symbolic link to its target,
// keeping the file's permissions), and Entries() answers a consistent snapshot at once, also
// while a load is fetching icons.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace mv {

struct FavoriteEntry {
  Text title;    // everything before the line's first "|"
  Text address;  // after the first "|", up to a second "|" or the end of the line
  Text icon;     // "http://" + host + "/favicon.ico" when that icon could be fetched at load
                 // time, otherwise ProgramDir + "/favicon.ico"
  Text line;     // the exact bytes of the line the entry was loaded from (without "\r\n"), so
                 // that a delete removes exactly that line
};

// Fetches a URL's body; empty bytes on any failure.  Must be callable from several threads
// at once.
using FetchBytesFn = std::function<Bytes(const std::string& url)>;

// Fetches several site icons at once; answers[i] is the icon of urls[i] as FetchSiteIcon
// answers it (empty when there is none).
using FetchIconsFn = std::function<std::vector<Bytes>(const std::vector<std::string>& urls)>;

// How long one announcement or icon fetch may hold its caller.
inline constexpr int kShellFetchLimitMs = 5000;
// Icon fetches of one load that run at the same time.
inline constexpr int kMaxConcurrentIconFetches = 16;
// The most of an icon that is read; a longer body still counts as an icon.
inline constexpr size_t kMaxIconBytes = 1 << 20;

// FetchUrlBytes within limitMs for the whole fetch (name resolution, connecting, redirects,
// the body) and, unless 0, maxBytes of body; the part that arrived when it gives up.  A
// refused host fails at once.
Bytes FetchUrlBytesWithin(const std::string& url, int limitMs = kShellFetchLimitMs,
                          size_t maxBytes = 0);

// True when the bytes start the way a picture file does (ICO or CUR, PNG, JPEG, GIF, BMP,
// WebP).
bool LooksLikePicture(std::string_view bytes);

// The site icon at `url` (within kShellFetchLimitMs, at most kMaxIconBytes of it): the body
// when the server answered with success (2xx) and the body looks like a picture; empty
// otherwise, so that an error page or a page sent in place of the icon never counts as one.
Bytes FetchSiteIcon(const std::string& url);

// FetchSiteIcon of every URL, all on one client from the calling thread, at most
// kMaxConcurrentIconFetches at a time, each within its own kShellFetchLimitMs: a silent server
// costs the whole batch one bound, not one per icon.  answers[i] belongs to urls[i].
std::vector<Bytes> FetchSiteIcons(const std::vector<std::string>& urls);

// The outcome of adding the current page.
enum class AddOutcome {
  kNotWebAddress,   // the address holds no "http": nothing happens, no notice
  kAlreadyPresent,  // title "|" address is already in the file: nothing added, notice shown
  kAdded,           // appended to the file and the list reloaded, notice shown
  kUnreadable,      // Collection.ini exists but could not be read: nothing written, no notice
  kNotWritten,      // Collection.ini could not be written: the favorite is not stored
};
// The "已收藏" notice: the page is stored (now or before).
inline bool ShowsAddedNotice(AddOutcome outcome) {
  return outcome == AddOutcome::kAdded || outcome == AddOutcome::kAlreadyPresent;
}
// The page should have been stored and is not.
inline bool AddFailed(AddOutcome outcome) {
  return outcome == AddOutcome::kUnreadable || outcome == AddOutcome::kNotWritten;
}

class Favorites {
 public:
  // programDir: the program's folder (UTF-8) without a trailing separator.  fetchIcons answers
  // the icon bytes of each "http://" + host + "/favicon.ico", empty when there is no icon;
  // empty means FetchSiteIcons.
  explicit Favorites(std::string programDir, FetchIconsFn fetchIcons = {});
  Favorites(const Favorites&) = delete;
  Favorites& operator=(const Favorites&) = delete;

  const std::string& programDir() const { return programDir_; }
  std::string CollectionPath() const;  // ProgramDir + "/Collection.ini"
  std::string PagePath() const;        // ProgramDir + "/sc.html"

  // Rebuilds the list from Collection.ini (a missing or unreadable file gives an empty list).
  // Blocks until every icon fetch has finished or given up; distinct hosts are fetched once
  // each, all in one batch.
  void Load();

  // The favorites button: windowTitle is the window's title (the page title, or the initial
  // title before a page has one), address the text of the address bar.  Removes every "|"
  // from the title, and unless the address holds no "http" or title "|" address already
  // occurs in the file, appends the line, rewrites the file and reloads the list.  A file
  // that exists but cannot be read is never taken for an empty one: the add stops there
  // (kUnreadable) and writes nothing; a failed write answers kNotWritten and leaves the list.
  AddOutcome AddCurrentPage(std::string_view windowTitle, std::string_view address);

  // Deletes favorite n (1-based; anything outside 1..size does nothing): removes from the
  // file exactly the line the entry was loaded from, and the entry from the list.  False when
  // n is out of range.
  bool Delete(int n);

  // Writes the page of the current list to ProgramDir + "/sc.html" and answers that path.
  std::string WritePage();

  // A snapshot of the list, in file order.
  std::vector<FavoriteEntry> Entries() const;

 private:
  std::vector<FavoriteEntry> ReadEntries() const;
  void SetEntries(std::vector<FavoriteEntry> entries);

  const std::string programDir_;
  const Text programDirText_;  // programDir_ as program text
  const FetchIconsFn fetchIcons_;
  std::mutex operationMutex_;  // serialises Load, AddCurrentPage and Delete
  std::mutex pageMutex_;       // serialises writes of sc.html
  mutable std::mutex listMutex_;
  std::vector<FavoriteEntry> entries_;
};

// ---- The format, for the store and its tests ----

// The file's text: its bytes up to the first zero byte; for a file that starts with a UTF-8
// byte-order mark, the bytes after the mark up to the first zero byte, converted from UTF-8.
// A missing file gives true and the empty text; a file that exists but cannot be read (or is
// not a file) gives false and the empty text.
bool ReadCollectionFile(const std::string& path, Text& text);
// The same, the empty text when it cannot be read.
Text ReadCollectionText(const std::string& path);

// The lines of a file text, split at every "\r\n" (an empty line between two separators is
// kept, an empty rest after the last one is not).  Each line's bytes are exactly the file's.
std::vector<Text> CollectionLines(std::string_view fileText);

// Title and address of one line ("|" split as described above).  Trimming of the file's
// first and last line is the caller's.
void SplitFavoriteLine(std::string_view line, Text& title, Text& address);

// The host part of an address: the text between the first "//" and the next "/".
Text FavoriteHost(std::string_view address);

// The page item of favorite number i, and the whole page for a list of entries; programDir is
// the program's folder as program text.  Titles, addresses and paths are escaped for HTML.
// The page declares the charset gb18030, the one its bytes are in (characters outside GBK
// are written as GB18030's four-byte codes).
Text FavoritePageItem(const FavoriteEntry& entry, int i, std::string_view programDir);
Text FavoritesPage(const std::vector<FavoriteEntry>& entries, std::string_view programDir);

// Replaces the file's content with `bytes` atomically (a temporary file in the same folder,
// then a rename).  A symbolic link is followed to its target (which is created when it does
// not exist yet), so the link stays; the file keeps its permission bits and, where allowed,
// its owner.  False when the file could not be written.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace mv
