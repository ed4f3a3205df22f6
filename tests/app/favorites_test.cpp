#include "app/shell/favorites.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/codepage.h"
#include "support/case_name.h"
#include "support/http_test_util.h"
#include "support/recording_server.h"

namespace {

using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Converts a UTF-8 literal to GBK, the encoding the store reads, writes and compares.
std::string G(const char* utf8) { return mv::Utf8ToGbk(utf8); }

// A fresh folder standing for the program's folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-fav-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place in pattern's buffer. On failure path_ is left empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stands in for the icon fetch: every host has an icon unless its name holds "noicon"; the
// URLs asked for are recorded.
class FakeIcons {
 public:
  // The returned function captures this. The fixture declares icons_ before favorites_ so it
  // exists when the store is built. The lock matters because adds and deletes from several threads
  // can fetch at once.
  mv::FetchIconsFn Fn() {
    return [this](const std::vector<std::string>& urls) {
      std::lock_guard<std::mutex> lock(mutex_);
      std::vector<mv::Bytes> icons;
      for (const std::string& url : urls) {
        urls_.push_back(url);
        // Empty bytes mean no icon, which makes the store fall back to the folder's favicon.ico.
        icons.push_back(url.find("noicon") == std::string::npos ? "ICON" : "");
      }
      return icons;
    };
  }
  std::vector<std::string> Urls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

// Only title and address are compared. The icon and the raw line are checked separately where they
// matter.
struct Shown {
  std::string title, address;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{" << s.title << " | " << s.address << "}";
}

std::vector<Shown> TitlesAndAddresses(const std::vector<mv::FavoriteEntry>& entries) {
  std::vector<Shown> out;
  for (const auto& e : entries) out.push_back({e.title, e.address});
  return out;
}

// A store over a fresh folder with fake icons.
class FavoritesTest : public ::testing::Test {
 protected:
  std::string Collection() const { return dir_.path() + "/Collection.ini"; }
  void SetFile(std::string_view bytes) { WriteAll(Collection(), bytes); }
  std::string File() const { return ReadAll(Collection()); }
  std::vector<Shown> Loaded() {
    favorites_.Load();
    return TitlesAndAddresses(favorites_.Entries());
  }
  std::vector<Shown> List() const { return TitlesAndAddresses(favorites_.Entries()); }
  // What a fresh load of the file gives, to compare with the list held in memory.
  std::vector<Shown> Reloaded() const {
    mv::Favorites fresh(dir_.path(), FakeIcons().Fn());
    fresh.Load();
    return TitlesAndAddresses(fresh.Entries());
  }

  // Declaration order matters: favorites_ is built from dir_.path() and icons_.Fn(), so both must
  // be constructed first.
  TempDir dir_;
  FakeIcons icons_;
  mv::Favorites favorites_{dir_.path(), icons_.Fn()};
};

// ---- The file format ----

struct LoadCase {
  const char* name;
  std::string file;
  std::vector<Shown> expected;
};
MV_PRINT_CASE(LoadCase)

const LoadCase kLoadCases[] = {
    {"two_lines", "a|http://x/1\r\nb|http://y/2\r\n", {{"a", "http://x/1"}, {"b", "http://y/2"}}},
    {"second_bar_ends_the_address", "a|http://x/1|whatever|more\r\n", {{"a", "http://x/1"}}},
    {"blank_lines_are_skipped",
     "\r\n\r\na|http://x/\r\n\r\nb|http://y/\r\n\r\n",
     {{"a", "http://x/"}, {"b", "http://y/"}}},
    {"line_without_title", "|http://x/\r\nb|http://y/\r\n", {{"b", "http://y/"}}},
    {"line_without_address", "a|\r\nb|http://y/\r\n", {{"b", "http://y/"}}},
    {"line_without_bar", "just text\r\nb|http://y/\r\n", {{"b", "http://y/"}}},
    {"no_final_line_break", "a|http://x/\r\nb|http://y/", {{"a", "http://x/"}, {"b", "http://y/"}}},
    {"blanks_around_the_text_are_trimmed",
     "  \xA1\xA1"
     "a|http://x/ \r\nb|http://y/  \xA1\xA1  ",
     {{"a", "http://x/ "}, {"b", "http://y/"}}},
    {"lone_line_feed_is_not_a_line_break", "a|http://x/\nb|http://y/\r\n", {{"a", "http://x/\nb"}}},
    {"text_ends_at_a_zero_byte",
     std::string("a|http://x/\r\nb|ht\0tp://y/\r\nc|http://z/\r\n", 40),
     {{"a", "http://x/"}, {"b", "ht"}}},
    {"lead_byte_before_a_line_break_takes_its_cr",
     "a|http://x/\xB0\r\nb|http://y/\r\n",
     {{"a", "http://x/\xB0\r\nb"}}},
    {"double_byte_character_with_a_bar_byte",  // 0x81 0x7C is one character, not a separator
     "\x81\x7C|http://x/\x81\x7C\r\n",
     {{"\x81\x7C", "http://x/\x81\x7C"}}},
    {"tabs_stay", "\ta|http://x/\t\r\n", {{"\ta", "http://x/\t"}}},
    {"empty_file", "", {}},
    {"only_blanks", "   \r\n  ", {}},
    // An editor's UTF-8 file: the mark is not part of the first title, the text is UTF-8.
    {"utf8_byte_order_mark_is_skipped",
     "\xEF\xBB\xBFPage A|http://x/\r\n\xE9\xA1\xB5|http://y/\xE9\xA1\xB5\r\n",
     {{"Page A", "http://x/"}, {"\xD2\xB3", "http://y/\xD2\xB3"}}},
    {"utf8_outside_gbk_keeps_its_characters",
     "\xEF\xBB\xBF\xF0\x9F\x98\x80|http://x/\r\n",
     {{"\x94\x39\xFC\x36", "http://x/"}}},
    {"utf8_byte_order_mark_then_blanks", "\xEF\xBB\xBF  a|http://x/\r\n", {{"a", "http://x/"}}},
    {"byte_order_mark_only_at_the_start_counts",
     "a|http://x/\r\n\xEF\xBB\xBF"
     "b|http://y/\r\n",
     {{"a", "http://x/"},
      {"\xEF\xBB\xBF"
       "b",
       "http://y/"}}},
};

class LoadTable : public FavoritesTest, public ::testing::WithParamInterface<LoadCase> {};

// The table's rules, traced: a line is kept only with a non-empty title and address. Only CRLF
// ends a line, so a lone LF stays inside the address. A second bar ends the address. A zero byte
// ends the text, so "ht" is all of b. A GBK lead byte takes the byte after it, so one just before
// CR swallows the CR and joins two lines.
TEST_P(LoadTable, EntriesInFileOrder) {
  SetFile(GetParam().file);
  EXPECT_EQ(Loaded(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Format, LoadTable, ::testing::ValuesIn(kLoadCases), mvtest::CaseName());

TEST_F(FavoritesTest, MissingFileGivesAnEmptyList) {
  EXPECT_THAT(Loaded(), IsEmpty());
  // Loading a missing file gives an empty list and does not create the file.
  EXPECT_FALSE(std::filesystem::exists(Collection()));
}

TEST_F(FavoritesTest, LoadReplacesTheWholeList) {
  SetFile("a|http://x/\r\nb|http://y/\r\n");
  Loaded();
  SetFile("c|http://z/\r\n");
  EXPECT_THAT(Loaded(), ElementsAre(Shown{"c", "http://z/"}));
}

TEST_F(FavoritesTest, IconIsTheHostsOrTheLocalDefault) {
  SetFile("a|http://site.example/p\r\nb|https://noicon.example/q\r\nc|https://site2.example\r\n");
  favorites_.Load();
  const auto entries = favorites_.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].icon, "http://site.example/favicon.ico");
  // The fake answers nothing for a "noicon" host, so the entry falls back to the folder's
  // favicon.ico.
  EXPECT_EQ(entries[1].icon, dir_.path() + "/favicon.ico");
  // No "/" after the host: the host is empty, and "http:///favicon.ico" is never fetched.
  EXPECT_EQ(entries[2].icon, dir_.path() + "/favicon.ico");
  // Only site.example and noicon.example are asked. site2 has no host, so nothing is fetched for
  // it.
  EXPECT_EQ(icons_.Urls().size(), 2u);
}

TEST_F(FavoritesTest, EachHostIsAskedOncePerLoad) {
  // h1 appears under three addresses, including an https one, but its icon is asked for once. The
  // h3 line has no title, so it is dropped and never fetched.
  SetFile("a|http://h1/x\r\nb|http://h2/y\r\nc|http://h1/z\r\nd|https://h1/w\r\n|http://h3/\r\n");
  favorites_.Load();
  std::vector<std::string> urls = icons_.Urls();
  std::sort(urls.begin(), urls.end());
  EXPECT_THAT(urls, ElementsAre("http://h1/favicon.ico", "http://h2/favicon.ico"));
  favorites_.Load();
  // A second load asks again, 2 + 2 = 4 URLs: hosts are remembered only within one load.
  EXPECT_EQ(icons_.Urls().size(), 4u);
}

TEST_F(FavoritesTest, BinaryJunkLoadsWithoutHarm) {
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    std::string junk(4096, '\0');
    // Values run from 1 to 255, so no zero byte ends the text early.
    for (char& c : junk) c = static_cast<char>(random() % 255 + 1);  // no zero byte
    // Forty scattered separators make some pieces of the junk parse as lines.
    for (int i = 0; i < 40; ++i) junk[random() % junk.size()] = "|\r\n/"[random() % 4];
    SetFile(junk);
    for (const auto& e : (favorites_.Load(), favorites_.Entries())) {
      EXPECT_FALSE(e.title.empty());
      EXPECT_FALSE(e.address.empty());
      EXPECT_FALSE(e.icon.empty());
      // Each entry keeps the raw line it came from, which must be a run of the file's own bytes.
      EXPECT_NE(junk.find(e.line), std::string::npos);
    }
    // Adding to such a file keeps the old bytes and the new line is found again.
    ASSERT_EQ(favorites_.AddCurrentPage("t", "http://added/"), mv::AddOutcome::kAdded);
    // An add appends to the old bytes and never rewrites them, even when they are junk.
    EXPECT_EQ(File().substr(0, junk.size()), junk);
    EXPECT_EQ(List().back(), (Shown{"t", "http://added/"}));
  }
}

TEST_F(FavoritesTest, FiveMegabyteFile) {
  std::string file;
  size_t lines = 0;
  // About 5 MiB of lines spread over 50 hosts, so one load makes exactly 50 icon fetches.
  while (file.size() < 5 * 1024 * 1024) {
    file += G("标题") + std::to_string(lines) + "|http://host" + std::to_string(lines % 50) +
            ".example/page/" + std::to_string(lines) + "\r\n";
    ++lines;
  }
  SetFile(file);
  favorites_.Load();
  const auto entries = favorites_.Entries();
  ASSERT_EQ(entries.size(), lines);
  EXPECT_EQ(entries[lines - 1].address, "http://host" + std::to_string((lines - 1) % 50) +
                                            ".example/page/" + std::to_string(lines - 1));
  EXPECT_EQ(icons_.Urls().size(), 50u);
  ASSERT_TRUE(favorites_.Delete(1));
  // Deleting entry 1 removes exactly the first line and its CRLF, leaving the rest byte for byte.
  EXPECT_EQ(File(), file.substr(file.find("\r\n") + 2));
}

// ---- Adding the current page ----

TEST_F(FavoritesTest, AddAppendsTheLineAndReloads) {
  EXPECT_EQ(favorites_.AddCurrentPage(G("斗鱼"), "https://www.douyu.com/1"),
            mv::AddOutcome::kAdded);
  EXPECT_EQ(File(), G("斗鱼") + "|https://www.douyu.com/1\r\n");
  EXPECT_THAT(List(), ElementsAre(Shown{G("斗鱼"), "https://www.douyu.com/1"}));
  // The https address's icon is still asked for over http.
  EXPECT_EQ(favorites_.Entries()[0].icon, "http://www.douyu.com/favicon.ico");
}

TEST_F(FavoritesTest, AddingTwiceAddsNothingButShowsTheNotice) {
  ASSERT_EQ(favorites_.AddCurrentPage("t", "http://x/"), mv::AddOutcome::kAdded);
  const mv::AddOutcome again = favorites_.AddCurrentPage("t", "http://x/");
  EXPECT_EQ(again, mv::AddOutcome::kAlreadyPresent);
  // An already-present page still shows the "added" notice, though nothing is written.
  EXPECT_TRUE(mv::ShowsAddedNotice(again));
  EXPECT_EQ(File(), "t|http://x/\r\n");
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(FavoritesTest, TitleLosesItsBars) {
  // Every bar is removed from the title, so "a|b||c" is stored as "abc". "a|bc" then also cleans
  // to "abc" and counts as a duplicate.
  ASSERT_EQ(favorites_.AddCurrentPage("a|b||c", "http://x/"), mv::AddOutcome::kAdded);
  EXPECT_EQ(File(), "abc|http://x/\r\n");
  EXPECT_EQ(favorites_.AddCurrentPage("a|bc", "http://x/"), mv::AddOutcome::kAlreadyPresent);
}

TEST_F(FavoritesTest, BarByteInsideADoubleByteCharacterStaysInTheTitle) {
  // The bar byte that is the second half of a double-byte character stays. Only the real bar after
  // it is removed.
  ASSERT_EQ(favorites_.AddCurrentPage("\x81\x7C|", "http://x/"), mv::AddOutcome::kAdded);
  EXPECT_EQ(File(), "\x81\x7C|http://x/\r\n");
  EXPECT_THAT(List(), ElementsAre(Shown{"\x81\x7C", "http://x/"}));
}

TEST_F(FavoritesTest, DuplicateTestIsASubstringTest) {
  SetFile("t|http://x/page2\r\n");
  favorites_.Load();
  EXPECT_EQ(favorites_.AddCurrentPage("t", "http://x/page"), mv::AddOutcome::kAlreadyPresent);
  EXPECT_EQ(File(), "t|http://x/page2\r\n");
  // A longer title ending in the same text counts too ("xt|..." holds "t|...").
  SetFile("xt|http://y/\r\n");
  // No Load before this add, yet the duplicate is found: the add reads the file itself.
  EXPECT_EQ(favorites_.AddCurrentPage("t", "http://y/"), mv::AddOutcome::kAlreadyPresent);
}

TEST_F(FavoritesTest, AddressWithoutHttpDoesNothingAtAll) {
  const mv::AddOutcome outcome = favorites_.AddCurrentPage("t", "file:///home/sc.html");
  EXPECT_EQ(outcome, mv::AddOutcome::kNotWebAddress);
  EXPECT_FALSE(mv::ShowsAddedNotice(outcome));
  EXPECT_EQ(favorites_.AddCurrentPage("t", "HTTP://x/"), mv::AddOutcome::kNotWebAddress);
  EXPECT_EQ(favorites_.AddCurrentPage("t", ""), mv::AddOutcome::kNotWebAddress);
  EXPECT_FALSE(std::filesystem::exists(Collection()));
  // "http" anywhere will do, as in a local folder named so.
  EXPECT_EQ(favorites_.AddCurrentPage("t", "/data/http/page.html"), mv::AddOutcome::kAdded);
}

TEST_F(FavoritesTest, WindowsInitialTitleIsStoredBeforeAPageTitleArrives) {
  // Whatever title the window holds is stored as given, even when it is the window's initial
  // title.
  const std::string initial = G("Marlinview1.0（内部版）");
  ASSERT_EQ(favorites_.AddCurrentPage(initial, "https://www.douyu.com/directory"),
            mv::AddOutcome::kAdded);
  EXPECT_EQ(File(), initial + "|https://www.douyu.com/directory\r\n");
}

TEST_F(FavoritesTest, AddAfterALastLineWithoutLineBreakStartsANewLine) {
  SetFile("a|http://x/");
  favorites_.Load();
  ASSERT_EQ(favorites_.AddCurrentPage("b", "http://y/"), mv::AddOutcome::kAdded);
  // When the file does not end with CRLF, the add first ends the last line, so "b" starts its own
  // line.
  EXPECT_EQ(File(), "a|http://x/\r\nb|http://y/\r\n");
  EXPECT_THAT(List(), ElementsAre(Shown{"a", "http://x/"}, Shown{"b", "http://y/"}));
}

TEST_F(FavoritesTest, AddShowsHandEditsMadeMeanwhile) {
  SetFile("a|http://x/\r\n");
  favorites_.Load();
  // The file is edited by hand after the load. The list still holds one entry until the add
  // reloads it and shows all three.
  SetFile("a|http://x/\r\nhand|http://h/\r\n");
  EXPECT_EQ(List().size(), 1u);
  ASSERT_EQ(favorites_.AddCurrentPage("b", "http://y/"), mv::AddOutcome::kAdded);
  EXPECT_EQ(List().size(), 3u);
}

// ---- What cannot be stored is never reported as stored ----

// Runs fn as an ordinary user, who must obey file permissions: as the test itself when it is
// not root, otherwise in a child process that has given root up (the folder is handed to
// that user first).  fn's result, or nothing when no ordinary user can be had.
std::optional<int> AsOrdinaryUser(const std::string& folder, const std::function<int()>& fn) {
  // A non-root test already obeys permissions, so fn runs in this process.
  if (::geteuid() != 0) return fn();
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNoGroup = 65534;
  std::error_code ec;
  // The folder and everything in it are handed to the lower ids. lchown changes links themselves,
  // not what they point to. Any failure gives nullopt and the test is skipped.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (::lchown(e.path().c_str(), kNobody, kNoGroup) != 0) return std::nullopt;
  if (::lchown(folder.c_str(), kNobody, kNoGroup) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // setgroups and setgid must come before setuid, because after setuid the child can no longer
    // change its groups. Exit code 125 marks a failed drop of root.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
      ::_exit(125);
    ::_exit(fn());
  }
  int status = 0;
  // 125 is read as "no ordinary user", so fn must never return 125 itself.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 125)
    return std::nullopt;
  return WEXITSTATUS(status);
}

// Sorted, so two listings of the same folder compare equal.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct AddFailureCase {
  const char* name;
  // Makes the program folder fail; answers the program folder to use.
  std::string (*prepare)(const std::string& folder);
  bool ordinaryUser;  // the failure comes from permissions, which root does not obey
  mv::AddOutcome expected;
};
MV_PRINT_CASE(AddFailureCase)

constexpr char kTwoFavorites[] = "a|http://x/1\r\nb|http://y/2\r\n";

const AddFailureCase kAddFailureCases[] = {
    {"unreadable_file_is_not_an_empty_one",
     [](const std::string& folder) {
       WriteAll(folder + "/Collection.ini", kTwoFavorites);
       ::chmod((folder + "/Collection.ini").c_str(), 0);
       return folder;
     },
     true, mv::AddOutcome::kUnreadable},
    {"collection_that_is_a_folder",
     [](const std::string& folder) {
       // A folder with a file inside in place of Collection.ini: it cannot be read as a file.
       std::filesystem::create_directory(folder + "/Collection.ini");
       WriteAll(folder + "/Collection.ini/inside", kTwoFavorites);
       return folder;
     },
     false, mv::AddOutcome::kUnreadable},
    {"collection_that_is_a_link_loop",
     [](const std::string& folder) {
       // A link that names itself is a loop, so opening it fails.
       std::filesystem::create_symlink("Collection.ini", folder + "/Collection.ini");
       return folder;
     },
     false, mv::AddOutcome::kUnreadable},
    {"read_only_program_folder",
     [](const std::string& folder) {
       WriteAll(folder + "/Collection.ini", kTwoFavorites);
       ::chmod(folder.c_str(), 0555);
       return folder;
     },
     true, mv::AddOutcome::kNotWritten},
    {"missing_program_folder", [](const std::string& folder) { return folder + "/missing"; }, false,
     mv::AddOutcome::kNotWritten},
};

class AddFailureTable : public ::testing::TestWithParam<AddFailureCase> {};

TEST_P(AddFailureTable, NothingWrittenAndNoNotice) {
  const AddFailureCase& c = GetParam();
  TempDir dir;
  const std::string folder = c.prepare(dir.path());
  // Every name and file text in the folder, read whatever the file's permissions.
  const auto snapshot = [&] {
    std::string all;
    for (const std::string& name : FolderNames(dir.path())) {
      const std::string path = dir.path() + "/" + name;
      struct stat st {};
      const bool file = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (file) ::chmod(path.c_str(), 0600);
      all += name + "=" + (file ? ReadAll(path) : "(not a file)") + ";";
      if (file) ::chmod(path.c_str(), st.st_mode & 07777);
    }
    return all;
  };
  const std::string before = snapshot();
  const auto add = [&folder] {
    mv::Favorites favorites(folder, [](const std::vector<std::string>& urls) {
      return std::vector<mv::Bytes>(urls.size(), "ICON");
    });
    const mv::AddOutcome outcome = favorites.AddCurrentPage("new", "http://z/3");
    // A page that is not stored is not in the list either.
    return favorites.Entries().empty() ? static_cast<int>(outcome) : 100;
  };
  // In permission cases the add runs in the child, and its outcome comes back as the exit status.
  const std::optional<int> outcome = c.ordinaryUser ? AsOrdinaryUser(dir.path(), add) : add();
  ::chmod(dir.path().c_str(), 0700);
  if (!outcome) GTEST_SKIP() << "no ordinary user to run as";
  EXPECT_EQ(*outcome, static_cast<int>(c.expected));
  EXPECT_TRUE(mv::AddFailed(c.expected));
  EXPECT_FALSE(mv::ShowsAddedNotice(c.expected));
  EXPECT_EQ(snapshot(), before);  // every file as it was, no temporary file left
}

INSTANTIATE_TEST_SUITE_P(Folders, AddFailureTable, ::testing::ValuesIn(kAddFailureCases),
                         mvtest::CaseName());

TEST_F(FavoritesTest, UnreadableFileLoadsAsAnEmptyList) {
  // A folder named Collection.ini loads as an empty list, but the add refuses to write over it and
  // reports kUnreadable.
  std::filesystem::create_directory(Collection());
  EXPECT_THAT(Loaded(), IsEmpty());
  EXPECT_EQ(favorites_.AddCurrentPage("t", "http://x/"), mv::AddOutcome::kUnreadable);
  EXPECT_TRUE(std::filesystem::is_directory(Collection()));
}

TEST(ReadCollectionFile, MissingIsEmptyAndUnreadableIsAFailure) {
  TempDir dir;
  std::string text = "stale";
  // A missing file answers true with empty text. A folder answers false and also clears the stale
  // text.
  EXPECT_TRUE(mv::ReadCollectionFile(dir.path() + "/none.ini", text));
  EXPECT_EQ(text, "");
  text = "stale";
  EXPECT_FALSE(mv::ReadCollectionFile(dir.path(), text));  // a folder
  EXPECT_EQ(text, "");
}

// ---- A file saved by an editor as UTF-8 ----

TEST_F(FavoritesTest, AddWritesAUtf8FileBackAsGbk) {
  // A file saved as UTF-8 with a byte order mark: "Page A" is still found as present.
  SetFile("\xEF\xBB\xBFPage A|http://x/\r\n\xE9\xA1\xB5|http://y/\r\n");
  favorites_.Load();
  ASSERT_EQ(favorites_.AddCurrentPage("Page A", "http://x/"), mv::AddOutcome::kAlreadyPresent);
  ASSERT_EQ(favorites_.AddCurrentPage(G("新"), "http://z/"), mv::AddOutcome::kAdded);
  // Adding a new page rewrites the whole file in GBK, without the mark, and appends the new line.
  EXPECT_EQ(File(), "Page A|http://x/\r\n\xD2\xB3|http://y/\r\n" + G("新") + "|http://z/\r\n");
  EXPECT_THAT(List(), ElementsAre(Shown{"Page A", "http://x/"}, Shown{"\xD2\xB3", "http://y/"},
                                  Shown{G("新"), "http://z/"}));
}

TEST_F(FavoritesTest, DeleteWritesAUtf8FileBackAsGbk) {
  SetFile("\xEF\xBB\xBFPage A|http://x/\r\n\xE9\xA1\xB5|http://y/\r\n");
  favorites_.Load();
  ASSERT_TRUE(favorites_.Delete(1));
  // A delete also writes the remaining lines back in GBK without the mark.
  EXPECT_EQ(File(), "\xD2\xB3|http://y/\r\n");
  EXPECT_EQ(Reloaded(), List());
}

// ---- A program folder with a name outside ASCII ----

TEST(FavoritesProgramFolder, NonAsciiFolderIsProgramTextOnThePage) {
  TempDir dir;
  const std::string folder = dir.path() + "/fav\xE4\xB8\x8B\xE8\xBD\xBD";  // fav下载 in UTF-8
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // The icon paths and the page use the folder name converted to GBK. The path returned by
  // WritePage keeps the real UTF-8 name.
  const std::string folderText = G(dir.path().c_str()) + "/fav\xCF\xC2\xD4\xD8";  // in GBK
  WriteAll(folder + "/Collection.ini", "a|http://noicon.example/\r\n");
  mv::Favorites favorites(folder, FakeIcons().Fn());
  favorites.Load();
  ASSERT_EQ(favorites.Entries().size(), 1u);
  EXPECT_EQ(favorites.Entries()[0].icon, folderText + "/favicon.ico");
  const std::string path = favorites.WritePage();
  EXPECT_EQ(path, folder + "/sc.html");
  const std::string page = ReadAll(path);
  EXPECT_NE(page.find("<img src=\"" + folderText + "/favicon.ico\""), std::string::npos);
  EXPECT_NE(page.find("<img src=\"" + folderText + "/gb.png\""), std::string::npos);
  EXPECT_EQ(page.find("fav\xE4\xB8\x8B"), std::string::npos);  // no UTF-8 bytes of the name
}

// ---- Writing through a symbolic link, keeping the mode ----

struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // link name -> what it holds
  std::string target;                                      // the file that gets the text
  bool targetExists;
};
MV_PRINT_CASE(LinkCase)

// "@" in what a link holds stands for the test's folder.
const LinkCase kLinkCases[] = {
    {"absolute_link", {{"Collection.ini", "@/elsewhere/real.ini"}}, "elsewhere/real.ini", true},
    {"relative_link", {{"Collection.ini", "elsewhere/real.ini"}}, "elsewhere/real.ini", true},
    {"link_to_a_link",
     {{"Collection.ini", "hop.ini"}, {"hop.ini", "elsewhere/real.ini"}},
     "elsewhere/real.ini",
     true},
    {"link_whose_target_is_not_there_yet",
     {{"Collection.ini", "elsewhere/new.ini"}},
     "elsewhere/new.ini",
     false},
};

class LinkTable : public FavoritesTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTable, WritesGoToTheTargetAndTheLinksStay) {
  const LinkCase& c = GetParam();
  const std::string& d = dir_.path();
  std::filesystem::create_directory(d + "/elsewhere");
  if (c.targetExists) WriteAll(d + "/" + c.target, "a|http://x/\r\n");
  for (const auto& [name, holds] : c.links) {
    std::string to = holds;
    // A leading "@" becomes the test's folder, making the link absolute.
    if (to[0] == '@') to = d + to.substr(1);
    std::filesystem::create_symlink(to, d + "/" + name);
  }
  favorites_.Load();
  ASSERT_EQ(favorites_.AddCurrentPage("b", "http://y/"), mv::AddOutcome::kAdded);
  const std::string before = c.targetExists ? "a|http://x/\r\n" : "";
  EXPECT_EQ(ReadAll(d + "/" + c.target), before + "b|http://y/\r\n");
  // The added line is the last entry, so deleting by the list's size removes it again.
  ASSERT_TRUE(favorites_.Delete(static_cast<int>(List().size())));
  EXPECT_EQ(ReadAll(d + "/" + c.target), before);
  for (const auto& [name, holds] : c.links) {
    std::string to = holds;
    if (to[0] == '@') to = d + to.substr(1);
    EXPECT_TRUE(std::filesystem::is_symlink(d + "/" + name)) << name;
    EXPECT_EQ(std::filesystem::read_symlink(d + "/" + name).string(), to) << name;
  }
  // Only the target sits in "elsewhere": no temporary file is left next to it.
  EXPECT_THAT(FolderNames(d + "/elsewhere"),
              ElementsAre(std::filesystem::path(c.target).filename().string()));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTable, ::testing::ValuesIn(kLinkCases), mvtest::CaseName());

struct ModeCase {
  const char* name;
  mode_t mode;
};
MV_PRINT_CASE(ModeCase)

const ModeCase kModeCases[] = {
    {"owner_only", 0600}, {"group_reads", 0640}, {"others_read", 0644}, {"read_only", 0444}};

class ModeTable : public FavoritesTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTable, AddAndDeleteKeepTheFilesMode) {
  SetFile("a|http://x/\r\n");
  // Even a 0444 file is added to and deleted from, and it keeps its mode both times.
  ASSERT_EQ(::chmod(Collection().c_str(), GetParam().mode), 0);
  const auto mode = [&] {
    struct stat st {};
    ::stat(Collection().c_str(), &st);
    // Only the permission bits, not the file type, are compared.
    return st.st_mode & 07777;
  };
  favorites_.Load();
  ASSERT_EQ(favorites_.AddCurrentPage("b", "http://y/"), mv::AddOutcome::kAdded);
  EXPECT_EQ(mode(), GetParam().mode);
  ASSERT_TRUE(favorites_.Delete(1));
  EXPECT_EQ(mode(), GetParam().mode);
  EXPECT_EQ(File(), "b|http://y/\r\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTable, ::testing::ValuesIn(kModeCases), mvtest::CaseName());

// ---- Deleting ----

struct DeleteCase {
  const char* name;
  std::string file;
  int n;
  std::string fileAfter;
  std::vector<Shown> listAfter;
};
MV_PRINT_CASE(DeleteCase)

const DeleteCase kDeleteCases[] = {
    {"middle", "a|u1\r\nb|u2\r\nc|u3\r\n", 2, "a|u1\r\nc|u3\r\n", {{"a", "u1"}, {"c", "u3"}}},
    {"first", "a|u1\r\nb|u2\r\n", 1, "b|u2\r\n", {{"b", "u2"}}},
    {"only", "a|u1\r\n", 1, "", {}},
    {"zero_is_out_of_range", "a|u1\r\n", 0, "a|u1\r\n", {{"a", "u1"}}},
    {"negative_is_out_of_range", "a|u1\r\n", -1, "a|u1\r\n", {{"a", "u1"}}},
    {"past_the_end_is_out_of_range", "a|u1\r\n", 2, "a|u1\r\n", {{"a", "u1"}}},
    {"numbers_skip_dropped_lines",
     "x|\r\n\r\na|u1\r\nb|u2\r\n",
     2,
     "x|\r\n\r\na|u1\r\n",
     {{"a", "u1"}}},
    {"last_copy_of_a_duplicate",
     "a|u1\r\nb|u2\r\na|u1\r\n",
     3,
     "a|u1\r\nb|u2\r\n",
     {{"a", "u1"}, {"b", "u2"}}},
    {"first_copy_of_a_duplicate",
     "a|u1\r\nb|u2\r\na|u1\r\n",
     1,
     "b|u2\r\na|u1\r\n",
     {{"b", "u2"}, {"a", "u1"}}},
    {"last_line_without_line_break", "a|u1\r\nb|u2", 2, "a|u1\r\n", {{"a", "u1"}}},
    {"line_glued_by_a_lead_byte",
     "a|u1\xB0\r\nb|u2\r\nc|u3\r\n",
     2,
     "a|u1\xB0\r\nb|u2\r\n",
     {{"a", "u1\xB0\r\nb"}}},
    {"address_holding_a_bar", "a|u1|note\r\nb|u2\r\n", 1, "b|u2\r\n", {{"b", "u2"}}},
    {"line_with_blanks_trimmed_at_load", "  a|u1\r\nb|u2  ", 1, "b|u2  ", {{"b", "u2"}}},
    {"line_of_a_longer_line_is_not_touched", "xa|u1\r\na|u1\r\n", 2, "xa|u1\r\n", {{"xa", "u1"}}},
};

class DeleteTable : public FavoritesTest, public ::testing::WithParamInterface<DeleteCase> {};

// Entry numbers count loaded entries, not file lines. With "x|", a blank line, a and b, entry 2 is
// b. A copy is removed by its position, not by its first match. A line holding the text of a
// shorter one ("xa|u1" holding "a|u1") is left alone. A line trimmed at load is removed whole.
TEST_P(DeleteTable, FileAndListAgreeAfterwards) {
  const DeleteCase& c = GetParam();
  SetFile(c.file);
  favorites_.Load();
  // Valid numbers run from 1 to the list's size. Anything else answers false and changes nothing.
  const bool inRange = c.n >= 1 && static_cast<size_t>(c.n) <= List().size();
  EXPECT_EQ(favorites_.Delete(c.n), inRange);
  EXPECT_EQ(File(), c.fileAfter);
  EXPECT_EQ(List(), c.listAfter);
  EXPECT_EQ(Reloaded(), c.listAfter);
}

INSTANTIATE_TEST_SUITE_P(Lines, DeleteTable, ::testing::ValuesIn(kDeleteCases), mvtest::CaseName());

TEST_F(FavoritesTest, DeletingEveryCopyOneByOne) {
  SetFile("a|u\r\na|u\r\na|u\r\n");
  favorites_.Load();
  for (int left = 3; left > 0; --left) {
    // Deletes entries 1, 2 and 1 of three identical lines. Each call must remove exactly one line.
    ASSERT_TRUE(favorites_.Delete(left == 2 ? 2 : 1));
    EXPECT_EQ(List(), Reloaded());
  }
  EXPECT_EQ(File(), "");
}

TEST_F(FavoritesTest, DeleteOfALineEditedAwayLeavesTheFile) {
  SetFile("a|u1\r\nb|u2\r\n");
  favorites_.Load();
  SetFile("b|u2\r\nc|u3\r\n");
  // Entry 1's line is gone from the edited file. Delete still answers true and drops entry 1 from
  // the list, but leaves the file as it was edited.
  ASSERT_TRUE(favorites_.Delete(1));
  EXPECT_EQ(File(), "b|u2\r\nc|u3\r\n");
  EXPECT_THAT(List(), ElementsAre(Shown{"b", "u2"}));
}

// ---- The page ----

TEST(FavoritesPage, TwoEntriesByteForByte) {
  const std::vector<mv::FavoriteEntry> entries = {
      {G("新闻<script>alert(\"x\")</script>&'"), "http://news.example/a?b=1&c=2",
       "http://news.example/favicon.ico", ""},
      {G("斗鱼直播"), "https://www.douyu.com/100", "/opt/mv/favicon.ico", ""},
  };
  // The expected page is kept byte for byte in a data file. The entries carry <, &, quotes and an
  // apostrophe in the title and & in the address.
  const std::string expected = ReadAll(MV_TEST_DATA_DIR "/favorites_page_two.html");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(mv::FavoritesPage(entries, "/opt/mv"), expected);
}

TEST(FavoritesPage, CharactersOutsideGbkSurviveInTitleAndLink) {
  // The page holds GB18030's four-byte codes for them and says so.
  const std::string title = G("Emoji 😀 한국어");
  const std::string address = G("http://x.example/emoji😀.html");
  const std::string page = mv::FavoritesPage({{title, address, "/p/favicon.ico", ""}}, "/p");
  // The page declares gb18030, so four-byte codes outside GBK show correctly, and never declares
  // gb2312.
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb18030\""),
            std::string::npos);
  EXPECT_EQ(page.find("gb2312"), std::string::npos);
  const std::string shown = mv::GbkToUtf8(page);
  EXPECT_NE(shown.find("<span>Emoji 😀 한국어</span>"), std::string::npos);
  EXPECT_NE(shown.find("href=\"http://x.example/emoji😀.html\""), std::string::npos);
}

TEST(FavoritesPage, EmptyListGivesAnEmptyListElement) {
  const std::string page = mv::FavoritesPage({}, "/opt/mv");
  EXPECT_NE(page.find("<ul class=\"mainmenu\"></ul>\r\n"), std::string::npos);
  // The template's placeholder never shows up in the page of an empty list.
  EXPECT_EQ(page.find("99999999"), std::string::npos);
  EXPECT_EQ(page.rfind("<!DOCTYPE html><html><head><title>" + G("我的收藏") + "</title>\r\n", 0),
            0u);
}

TEST(FavoritesPage, ItemsAreNumberedFromOne) {
  std::vector<mv::FavoriteEntry> entries(11, {"t", "http://x/", "http://x/favicon.ico", ""});
  const std::string page = mv::FavoritesPage(entries, "/p");
  // Item ids run from 1 to the number of entries, here 11, with no 0 and no 12.
  EXPECT_NE(page.find("\"dddddd.html1i\""), std::string::npos);
  EXPECT_NE(page.find("\"dddddd.html11i\""), std::string::npos);
  EXPECT_EQ(page.find("\"dddddd.html0i\""), std::string::npos);
  EXPECT_EQ(page.find("\"dddddd.html12i\""), std::string::npos);
}

TEST(FavoritesPage, PlaceholderInATitleIsKept) {
  const std::string page = mv::FavoritesPage({{"99999999", "http://x/", "i", ""}}, "/p");
  // A title that happens to be the placeholder text is printed as it is.
  EXPECT_NE(page.find("<span>99999999</span>"), std::string::npos);
}

TEST_F(FavoritesTest, WritePageWritesTheListAndAnswersItsPath) {
  SetFile("a|http://x/\r\n");
  favorites_.Load();
  const std::string path = favorites_.WritePage();
  EXPECT_EQ(path, dir_.path() + "/sc.html");
  // The written page equals FavoritesPage over the current list. After a delete, writing again
  // gives the empty page.
  EXPECT_EQ(ReadAll(path), mv::FavoritesPage(favorites_.Entries(), dir_.path()));
  EXPECT_NE(ReadAll(path).find("<img src=\"" + dir_.path() + "/gb.png\""), std::string::npos);
  ASSERT_TRUE(favorites_.Delete(1));
  favorites_.WritePage();
  EXPECT_EQ(ReadAll(path), mv::FavoritesPage({}, dir_.path()));
}

TEST(WriteFileAtomically, ReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.path() + "/f";
  ASSERT_TRUE(mv::WriteFileAtomically(path, "one"));
  // The length is passed explicitly, so a zero byte inside the text is written and read back.
  ASSERT_TRUE(mv::WriteFileAtomically(path, std::string("t\0o", 3)));
  EXPECT_EQ(ReadAll(path), std::string("t\0o", 3));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
  // A missing parent folder makes the write fail and answer false.
  EXPECT_FALSE(mv::WriteFileAtomically(dir.path() + "/missing/f", "x"));
}

// ---- Icons from a real server ----

class IconServerTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(IconServerTest, IconPresentOrNot) {
  RecordingServer server([](const RecordedRequest& req) {
    // Any other path gets 500, so the icon shows only if /favicon.ico was the path asked for.
    if (req.target != "/favicon.ico") return Reply::Make(500, {}, "wrong path");
    return Reply::Ok(std::string("\0\0\1\0icon", 8));
  });
  RecordingServer empty404([](const RecordedRequest&) { return Reply::Make(404); });
  RecordingServer body404([](const RecordedRequest&) { return Reply::Make(404, {}, "gone"); });
  RecordingServer page200(
      [](const RecordedRequest&) { return Reply::Ok("<html><body>home</body></html>"); });
  const std::string unreachable = "127.0.0.1:" + std::to_string(mvtest::UnusedPort());
  WriteAll(dir_.path() + "/Collection.ini",
           "a|http://" + server.HostPort() + "/page\r\n" + "b|https://" + empty404.HostPort() +
               "/\r\n" + "c|http://" + body404.HostPort() + "/x\r\n" + "d|http://" + unreachable +
               "/y\r\n" + "e|http://" + page200.HostPort() + "/z\r\n");
  // No fetcher is given, so real HTTP fetches are made.
  mv::Favorites favorites(dir_.path());
  httptest::Stopwatch watch;
  favorites.Load();
  // Refused connections and 404s answer at once, so no fetch waits out the time limit.
  EXPECT_LT(watch.Seconds(), 3.0);  // nothing waits for a bound here
  const auto entries = favorites.Entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].icon, "http://" + server.HostPort() + "/favicon.ico");
  EXPECT_EQ(entries[1].icon, dir_.path() + "/favicon.ico");
  // An error page or a page sent in place of the icon is no icon: the tile shows the default.
  EXPECT_EQ(entries[2].icon, dir_.path() + "/favicon.ico");
  EXPECT_EQ(entries[3].icon, dir_.path() + "/favicon.ico");
  EXPECT_EQ(entries[4].icon, dir_.path() + "/favicon.ico");
  EXPECT_EQ(server.RequestCount(), 1u);
  // The one request to the good server is a plain HTTP/1.0 GET.
  EXPECT_EQ(server.LastRequest().requestLine, "GET /favicon.ico HTTP/1.0");
}

TEST_F(IconServerTest, SilentServerCostsOneBoundForTheWholeLoad) {
  // The silent server never answers, so its fetches end only at the limit.
  RecordingServer silent([](const RecordedRequest&) { return Reply::Stall(); });
  RecordingServer good(
      [](const RecordedRequest&) { return Reply::Ok(std::string("\0\0\1\0icon", 8)); });
  std::string file;
  for (int i = 0; i < 3; ++i)
    file += "s" + std::to_string(i) + "|http://" + silent.HostPort() + "/" + std::to_string(i) +
            "\r\n" + "g|http://" + good.HostPort() + "/\r\n";
  WriteAll(dir_.path() + "/Collection.ini", file);
  mv::Favorites favorites(dir_.path());
  httptest::Stopwatch watch;
  favorites.Load();
  const double seconds = watch.Seconds();
  // The three stalled fetches run together, so the load costs one kShellFetchLimitMs, not three.
  EXPECT_GE(seconds, mv::kShellFetchLimitMs / 1000.0 - 0.5);
  EXPECT_LT(seconds, mv::kShellFetchLimitMs / 1000.0 + 3.0);
  const auto entries = favorites.Entries();
  ASSERT_EQ(entries.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(entries[i].icon, dir_.path() + "/favicon.ico");
    EXPECT_EQ(entries[i + 1].icon, "http://" + good.HostPort() + "/favicon.ico");
  }
}

struct SiteIconCase {
  const char* name;
  int status;
  std::string body;
  bool isIcon;
};
MV_PRINT_CASE(SiteIconCase)

const std::string kPngStart = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";

const SiteIconCase kSiteIconCases[] = {
    {"ico", 200, std::string("\0\0\1\0\1\0", 6), true},
    {"png", 200, kPngStart, true},
    {"gif", 200, "GIF89a\1\0\1\0", true},
    {"jpeg", 200, "\xFF\xD8\xFF\xE0", true},
    {"any_2xx_is_a_success", 203, kPngStart, true},
    {"not_found_page", 404, "<html><body>Not Found</body></html>", false},
    {"not_found_with_a_picture", 404, kPngStart, false},
    {"server_error", 500, std::string("\0\0\1\0\1\0", 6), false},
    {"page_in_place_of_the_icon", 200, "<!DOCTYPE html><html></html>", false},
    {"empty_body", 200, "", false},
};

class SiteIconTable : public ::testing::TestWithParam<SiteIconCase> {};

TEST_P(SiteIconTable, OnlyASuccessfulPictureIsAnIcon) {
  const SiteIconCase& c = GetParam();
  RecordingServer server(
      [&c](const RecordedRequest&) { return Reply::Make(c.status, {}, c.body); });
  // A real icon comes back byte for byte. Anything else gives empty bytes.
  EXPECT_EQ(mv::FetchSiteIcon(server.Url("/favicon.ico")), c.isIcon ? c.body : "");
}

INSTANTIATE_TEST_SUITE_P(Answers, SiteIconTable, ::testing::ValuesIn(kSiteIconCases),
                         mvtest::CaseName());

TEST(FetchSiteIcon, UnreachableHostHasNoIcon) {
  EXPECT_EQ(mv::FetchSiteIcon(httptest::UnreachableUrl("/favicon.ico")), "");
}

struct PictureStartCase {
  const char* name;
  std::string bytes;
  bool picture;
};
MV_PRINT_CASE(PictureStartCase)

const PictureStartCase kPictureStartCases[] = {
    {"ico", std::string("\0\0\1\0", 4), true},
    {"cur", std::string("\0\0\2\0", 4), true},
    {"png", "\x89PNG\r\n\x1A\n", true},
    {"jpeg", "\xFF\xD8\xFF", true},
    {"gif87", "GIF87a", true},
    {"gif89", "GIF89a", true},
    {"bmp", "BM\x36\0", true},
    {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
    {"wave_is_not", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false},
    {"html", "<html>", false},
    {"empty", "", false},
    {"cut_png", "\x89PN", false},
    {"other_zero_start", std::string("\0\0\3\0", 4), false},
};

class PictureStartTable : public ::testing::TestWithParam<PictureStartCase> {};

TEST_P(PictureStartTable, Recognised) {
  // Only the first bytes are checked. RIFF alone is not enough, because the form type after it
  // decides, and a cut-short start is not a picture.
  EXPECT_EQ(mv::LooksLikePicture(GetParam().bytes), GetParam().picture);
}

INSTANTIATE_TEST_SUITE_P(Starts, PictureStartTable, ::testing::ValuesIn(kPictureStartCases),
                         mvtest::CaseName());

TEST(FetchUrlBytesWithin, RefusedHostFailsAtOnce) {
  httptest::Stopwatch watch;
  // A refused connection fails at once instead of waiting for the bound.
  EXPECT_EQ(mv::FetchUrlBytesWithin(httptest::UnreachableUrl("/favicon.ico")), "");
  EXPECT_LT(watch.Seconds(), 1.0);
}

TEST(FetchUrlBytesWithin, AnswersTheBodyOfAQuickServer) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Ok("body"); });
  EXPECT_EQ(mv::FetchUrlBytesWithin(server.Url("/x"), 2000), "body");
}

TEST(FetchUrlBytesWithin, GivesUpOnASilentServer) {
  RecordingServer silent([](const RecordedRequest&) { return Reply::Stall(); });
  httptest::Stopwatch watch;
  // The 300 ms bound ends the wait on a server that never answers.
  EXPECT_EQ(mv::FetchUrlBytesWithin(silent.Url("/x"), 300), "");
  EXPECT_LT(watch.Seconds(), 3.0);
}

TEST_F(FavoritesTest, OneBatchOfIconsKeepsFileOrder) {
  // Every host's icon is asked for in one batch; the list follows the file.
  std::string file;
  std::vector<Shown> expected;
  std::vector<std::string> expectedUrls;
  for (int i = 0; i < 40; ++i) {
    const std::string address = "http://h" + std::to_string(i) + "/";
    file += "t" + std::to_string(i) + "|" + address + "\r\n";
    expected.push_back({"t" + std::to_string(i), address});
    expectedUrls.push_back("http://h" + std::to_string(i) + "/favicon.ico");
  }
  SetFile(file);
  std::vector<std::vector<std::string>> batches;
  // Every batch the store hands over is recorded: all 40 URLs must arrive in one call, in file
  // order.
  mv::Favorites favorites(dir_.path(), [&](const std::vector<std::string>& urls) {
    batches.push_back(urls);
    return std::vector<mv::Bytes>(urls.size(), "i");
  });
  favorites.Load();
  EXPECT_EQ(TitlesAndAddresses(favorites.Entries()), expected);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], expectedUrls);
}

// More sites than are fetched at a time: each server holds its answer until as many requests
// as may run at once have arrived.  Fetched one after another, the first would wait out its
// bound alone; fetched without a bound, more than that would be waiting at once.
TEST_F(IconServerTest, IconsAreFetchedTogetherUpToTheBound) {
  constexpr int kSites = mv::kMaxConcurrentIconFetches + 3;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, waiting = 0, most = 0;
  // Each request waits until at least the bound's number of requests have arrived. "most" records
  // the peak number waiting at once. A wait that runs out answers 503, and that entry's icon then
  // falls back to the default.
  const auto handler = [&](const RecordedRequest&) {
    std::unique_lock<std::mutex> lock(mu);
    ++arrived;
    most = std::max(most, ++waiting);
    cv.notify_all();
    const bool together = cv.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return arrived >= mv::kMaxConcurrentIconFetches; });
    --waiting;
    return together ? Reply::Ok(std::string("\0\0\1\0icon", 8)) : Reply::Make(503);
  };
  std::vector<std::unique_ptr<RecordingServer>> servers;
  std::string file;
  for (int i = 0; i < kSites; ++i) {
    servers.push_back(std::make_unique<RecordingServer>(handler));
    file += "s" + std::to_string(i) + "|http://" + servers.back()->HostPort() + "/\r\n";
  }
  WriteAll(dir_.path() + "/Collection.ini", file);
  mv::Favorites favorites(dir_.path());
  favorites.Load();
  const auto entries = favorites.Entries();
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSites));
  for (int i = 0; i < kSites; ++i)
    EXPECT_EQ(entries[i].icon, "http://" + servers[i]->HostPort() + "/favicon.ico") << i;
  // The peak equals the bound exactly: enough fetches run together, and never more.
  EXPECT_EQ(most, mv::kMaxConcurrentIconFetches);
}

TEST(FetchSiteIcons, EachAnswerFollowsTheIconRules) {
  RecordingServer icon([](const RecordedRequest&) { return Reply::Ok(kPngStart); });
  RecordingServer page([](const RecordedRequest&) { return Reply::Ok("<html></html>"); });
  RecordingServer missing([](const RecordedRequest&) { return Reply::Make(404, {}, kPngStart); });
  RecordingServer moved([](const RecordedRequest& r) {
    // The fetch follows the 302 to /real.ico and gets the picture there.
    return r.target == "/favicon.ico" ? Reply::Redirect(302, "/real.ico") : Reply::Ok(kPngStart);
  });
  const std::vector<std::string> urls = {
      icon.Url("/favicon.ico"),    page.Url("/favicon.ico"),
      missing.Url("/favicon.ico"), httptest::UnreachableUrl("/favicon.ico"),
      moved.Url("/favicon.ico"),   "not a url",
  };
  // There is one answer per URL, in the same order. A page, a 404 carrying a picture, an
  // unreachable host and a malformed URL all give empty bytes.
  EXPECT_EQ(mv::FetchSiteIcons(urls),
            (std::vector<mv::Bytes>{kPngStart, "", "", "", kPngStart, ""}));
}

// ---- Two threads at once ----

// The window's thread adds pages while the address-change handling deletes and regenerates
// the page; a third thread keeps reading the file.  No change may be lost and every state of
// the file must be whole lines.
TEST_F(FavoritesTest, AddAndDeleteFromTwoThreads) {
  constexpr int kAdds = 150;
  std::atomic<bool> adding{true};
  std::atomic<int> deleted{0};
  std::atomic<int> tornReads{0};
  std::thread reader([&] {
    while (adding) {
      const std::string file = File();
      for (const std::string& line : mv::CollectionLines(file)) {
        if (line.rfind("page", 0) != 0 || line.find("|http://h/") == std::string::npos) ++tornReads;
      }
      if (!file.empty() && file.size() >= 2 && file.substr(file.size() - 2) != "\r\n") ++tornReads;
    }
  });
  std::thread deleter([&] {
    // The deleter runs until adds have stopped and the list is empty, and it rewrites sc.html
    // between deletes.
    while (adding || !favorites_.Entries().empty()) {
      if (favorites_.Delete(1)) ++deleted;
      favorites_.WritePage();
    }
  });
  for (int i = 0; i < kAdds; ++i) {
    ASSERT_EQ(
        favorites_.AddCurrentPage("page" + std::to_string(i), "http://h/" + std::to_string(i)),
        mv::AddOutcome::kAdded);
  }
  adding = false;
  deleter.join();
  reader.join();
  EXPECT_EQ(tornReads.load(), 0);
  // Every added page is deleted exactly once, so no add was lost.
  EXPECT_EQ(deleted.load(), kAdds);
  EXPECT_EQ(File(), "");
  EXPECT_THAT(List(), IsEmpty());
}

TEST_F(FavoritesTest, AddsFromTwoThreadsAreAllKept) {
  constexpr int kEach = 60;
  auto adder = [&](const std::string& who) {
    for (int i = 0; i < kEach; ++i)
      favorites_.AddCurrentPage(who + std::to_string(i), "http://h/" + who + std::to_string(i));
  };
  // Two threads add pages with different titles. All 120 must be kept, each once, and the file and
  // the list must agree.
  std::thread a(adder, "a"), b(adder, "b");
  a.join();
  b.join();
  EXPECT_EQ(List().size(), 2u * kEach);
  EXPECT_EQ(Reloaded(), List());
  std::set<std::string> lines;
  for (const std::string& line : mv::CollectionLines(File())) lines.insert(line);
  EXPECT_EQ(lines.size(), 2u * kEach);
}

}  // namespace
