#include "app/shell/favorites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "base/codepage.h"
#include "base/log.h"
#include "net/fetch.h"

namespace mv {
namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kPlaceholder = "99999999";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// Symbolic links followed before a write gives up.
constexpr int kMaxLinkHops = 40;

// The page around the items, written in UTF-8 here and used in GBK.
constexpr const char kPageTemplateUtf8[] =
    "<!DOCTYPE html><html><head><title>我的收藏</title>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb18030\" />\r\n"
    "<meta name=\"viewport\" content=\"width=device-width,height=device-height,"
    "inital-scale=1.0,maximum-scale=1.0,user-scalable=no;\" />\r\n"
    "<meta name=\"apple-mobile-web-app-capable\" content=\"yes\" />\r\n"
    "<meta name=\"apple-mobile-web-app-status-bar-style\" content=\"black\" />\r\n"
    "<meta name=\"format-detection\" content=\"telephone=no\" />\r\n"
    "<style type=\"text/css\">\r\n"
    "html, body {color:#222; font-family:Microsoft YaHei, Helvitica, Verdana, Tohoma, Arial, "
    "san-serif; margin:0; padding:0; text-decoration:none;}\r\n"
    "img {border:0;}\r\n"
    "ul {list-style:none outside none; margin:0; padding:0;}\r\n"
    "body {background-color:#eee;}\r\n"
    "body .mainmenu:after {clear:both; content:\" \"; display:block;}\r\n"
    "body .mainmenu li {float:left; margin-left:2.5%; margin-top:2.5%; width:22%; "
    "border-radius:3px; overflow:hidden;}\r\n"
    "body .mainmenu li a {display:block; color:#FFF; text-align:center;}\r\n"
    "body .mainmenu li a b {display:block; height:80px;}\r\n"
    "body .mainmenu li a img {margin:15px auto 15px; width:40px; height:40px;}\r\n"
    "body .mainmenu li span a img {margin:auto; width:10px; height:10px;}\r\n"
    "body .mainmenu li span img {margin:auto; width:5px; height:5px;}\r\n"
    "body .mainmenu li a span {display:block; height:30px; line-height:30px; "
    "background-color:#FFF; color:#999; font-size:14px;}\r\n"
    "body .mainmenu li:nth-child(9n+1) {background-color:#36A1DB;}\r\n"
    "body .mainmenu li:nth-child(9n+2) {background-color:#678ce1;}\r\n"
    "body .mainmenu li:nth-child(9n+3) {background-color:#8c67df;}\r\n"
    "body .mainmenu li:nth-child(9n+4) {background-color:#84d018;}\r\n"
    "body .mainmenu li:nth-child(9n+5) {background-color:#14c760;}\r\n"
    "body .mainmenu li:nth-child(9n+6) {background-color:#f3b613;}\r\n"
    "body .mainmenu li:nth-child(9n+7) {background-color:#ff8a4a;}\r\n"
    "body .mainmenu li:nth-child(9n+8) {background-color:#fc5366;}\r\n"
    "body .mainmenu li:nth-child(9n+9) {background-color:#fc8888;}\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<ul class=\"mainmenu\">99999999</ul>\r\n"
    "</body></html>\r\n";

const Text& PageTemplate() {
  static const Text* page = new Text(Utf8ToGbk(kPageTemplateUtf8));
  return *page;
}

// Offsets and lengths of the lines of a file text (see CollectionLines).
struct LineSpan {
  size_t begin;
  size_t length;
};

std::vector<LineSpan> LineSpans(std::string_view text) {
  std::vector<LineSpan> spans;
  size_t pos = 0;
  while (pos < text.size()) {
    const int hit = FindText(text, kLineBreak, static_cast<int>(pos) + 1);
    if (hit < 0) {
      spans.push_back({pos, text.size() - pos});
      break;
    }
    const size_t at = static_cast<size_t>(hit) - 1;
    spans.push_back({pos, at - pos});
    pos = at + kLineBreak.size();
  }
  return spans;
}

// True when the text's last line break, as the lines are split, ends the text.  A text that
// ends in a lead byte does not: that byte takes the "\r" after it as its second byte.
bool EndsWithLineBreak(std::string_view text) {
  size_t end = 0;
  for (int hit; (hit = FindText(text, kLineBreak, static_cast<int>(end) + 1)) > 0;)
    end = static_cast<size_t>(hit) - 1 + kLineBreak.size();
  return end == text.size();
}

// Escapes the HTML-special characters of a GBK text (double-byte characters pass whole).
Text EscapeHtml(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = CharLength(text, i);
    if (len == 1) {
      switch (text[i]) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out += text[i];
      }
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string IconUrl(std::string_view host) {
  return "http://" + std::string(host) + "/favicon.ico";
}

// Whether each host has an icon, all fetched in one batch.
std::map<Text, bool> FetchIcons(const std::vector<Text>& hosts, const FetchIconsFn& fetch) {
  std::vector<std::string> urls;
  std::vector<size_t> asked;  // the host of each URL
  for (size_t i = 0; i < hosts.size(); ++i) {
    // "http:///favicon.ico" names no server; asking for it would look up "favicon.ico".
    if (hosts[i].empty()) continue;
    urls.push_back(IconUrl(hosts[i]));
    asked.push_back(i);
  }
  const std::vector<Bytes> icons = urls.empty() ? std::vector<Bytes>() : fetch(urls);
  std::map<Text, bool> result;
  for (const Text& host : hosts) result[host] = false;
  for (size_t u = 0; u < asked.size() && u < icons.size(); ++u)
    result[hosts[asked[u]]] = !icons[u].empty();
  return result;
}

// The site icon in an answer from `url` (see FetchSiteIcon).
Bytes IconIn(const std::string& url, Bytes body, int status) {
  if (status < 200 || status > 299) {
    if (status != 0) MV_LOG_INFO(log::kApp) << "no site icon: status " << status << " for " << url;
    return Bytes();
  }
  if (!LooksLikePicture(body)) {
    if (!body.empty()) MV_LOG_INFO(log::kApp) << "no site icon: " << url << " answered no picture";
    return Bytes();
  }
  return body;
}

FetchLimits IconLimits() {
  FetchLimits limits;
  limits.overallMs = kShellFetchLimitMs;
  limits.connectMs = kShellFetchLimitMs;
  limits.maxBytes = kMaxIconBytes;
  return limits;
}

}  // namespace

Bytes FetchUrlBytesWithin(const std::string& url, int limitMs, size_t maxBytes) {
  FetchLimits limits;
  limits.overallMs = limitMs;
  limits.connectMs = limitMs;
  limits.maxBytes = maxBytes;
  return FetchUrlBytes(url, limits);
}

bool LooksLikePicture(std::string_view b) {
  const auto starts = [b](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  return starts(std::string_view("\0\0\1\0", 4)) ||  // ICO
         starts(std::string_view("\0\0\2\0", 4)) ||  // CUR
         starts("\x89PNG\r\n\x1A\n") || starts("\xFF\xD8\xFF") || starts("GIF87a") ||
         starts("GIF89a") || starts("BM") ||
         (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP");
}

Bytes FetchSiteIcon(const std::string& url) {
  int status = 0;
  Bytes body = FetchUrlBytes(url, IconLimits(), nullptr, &status);
  return IconIn(url, std::move(body), status);
}

std::vector<Bytes> FetchSiteIcons(const std::vector<std::string>& urls) {
  std::vector<FetchAnswer> answers =
      FetchManyUrlBytes(urls, IconLimits(), static_cast<size_t>(kMaxConcurrentIconFetches));
  std::vector<Bytes> icons;
  icons.reserve(urls.size());
  for (size_t i = 0; i < urls.size(); ++i)
    icons.push_back(IconIn(urls[i], std::move(answers[i].body), answers[i].status));
  return icons;
}

bool ReadCollectionFile(const std::string& path, Text& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // a missing file is an empty one
    MV_LOG_WARNING(log::kApp) << "cannot read " << path << ": " << std::strerror(errno);
    return false;
  }
  Text bytes;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      MV_LOG_WARNING(log::kApp) << "cannot read " << path << ": " << std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return false;
  const bool utf8 = bytes.compare(0, kUtf8ByteOrderMark.size(), kUtf8ByteOrderMark) == 0;
  if (utf8) bytes.erase(0, kUtf8ByteOrderMark.size());
  const size_t zero = bytes.find('\0');
  if (zero != Text::npos) bytes.resize(zero);
  text = utf8 ? Utf8ToGbk(bytes) : std::move(bytes);
  return true;
}

Text ReadCollectionText(const std::string& path) {
  Text text;
  ReadCollectionFile(path, text);
  return text;
}

std::vector<Text> CollectionLines(std::string_view fileText) {
  std::vector<Text> lines;
  for (const LineSpan& s : LineSpans(fileText))
    lines.emplace_back(fileText.substr(s.begin, s.length));
  return lines;
}

void SplitFavoriteLine(std::string_view line, Text& title, Text& address) {
  const int bar = FindText(line, "|");
  if (bar < 0) {
    title.assign(line);
    address.clear();
    return;
  }
  title.assign(line.substr(0, static_cast<size_t>(bar) - 1));
  const std::string_view rest = line.substr(static_cast<size_t>(bar));
  const int second = FindText(rest, "|");
  address.assign(second < 0 ? rest : rest.substr(0, static_cast<size_t>(second) - 1));
}

Text FavoriteHost(std::string_view address) { return TextBetween(address, "//", "/"); }

Text FavoritePageItem(const FavoriteEntry& entry, int i, std::string_view programDir) {
  Text item;
  item += "<li> <a  href=\"";
  item += EscapeHtml(entry.address);
  item += "\" ><b><img src=\"";
  item += EscapeHtml(entry.icon);
  item += "\" /></b><span>";
  item += EscapeHtml(entry.title);
  item += "</span></a>  <span> <a href=\"dddddd.html";
  item += std::to_string(i);
  item += "i\"><img src=\"";
  item += EscapeHtml(programDir);
  item += "/gb.png\" align=\"right\" /></a></span> </li>\r\n";
  return item;
}

Text FavoritesPage(const std::vector<FavoriteEntry>& entries, std::string_view programDir) {
  Text items;
  for (size_t i = 0; i < entries.size(); ++i)
    items += FavoritePageItem(entries[i], static_cast<int>(i) + 1, programDir);
  return ReplaceText(PageTemplate(), kPlaceholder, items);
}

namespace {

// The file that `path` names: symbolic links followed to the end, also to a target that does
// not exist yet.  False (errno ELOOP) after too many links.
bool FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer);
    if (n < 0) return true;  // not a link (or not there): this is the file
    std::string next(buffer, static_cast<size_t>(n));
    if (next.empty() || next[0] != '/') {
      // A relative link is read from the link's own folder.
      const size_t slash = target.rfind('/');
      if (slash != std::string::npos) next = target.substr(0, slash + 1) + next;
    }
    target = std::move(next);
  }
  errno = ELOOP;
  return false;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::string target;
  if (!FollowLinks(path, target)) {
    MV_LOG_WARNING(log::kApp) << "cannot write " << path << ": " << std::strerror(errno);
    return false;
  }
  const std::string temp =
      target + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    MV_LOG_WARNING(log::kApp) << "cannot write " << path << ": " << std::strerror(errno);
    return false;
  }
  bool ok = true;
  // The new file takes the place of the old one with its permissions (and owner, where the
  // program may give it).
  struct stat old;
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      MV_LOG_DEBUG(log::kApp) << "owner of " << path << " not kept: " << std::strerror(errno);
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) ok = false;
  }
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
  MV_LOG_WARNING(log::kApp) << "cannot write " << path << ": " << std::strerror(errno);
  ::unlink(temp.c_str());
  return false;
}

Favorites::Favorites(std::string programDir, FetchIconsFn fetchIcons)
    : programDir_(std::move(programDir)),
      programDirText_(Utf8ToGbk(programDir_)),
      fetchIcons_(fetchIcons ? std::move(fetchIcons) : FetchIconsFn(FetchSiteIcons)) {}

std::string Favorites::CollectionPath() const { return programDir_ + "/Collection.ini"; }
std::string Favorites::PagePath() const { return programDir_ + "/sc.html"; }

std::vector<FavoriteEntry> Favorites::ReadEntries() const {
  const Text raw = ReadCollectionText(CollectionPath());
  // Blanks around the whole text are not part of the first title or the last address; the
  // lines of the trimmed text are those of the raw text, the first and last one shortened
  // (and a last one made only of blanks gone).
  const std::vector<Text> rawLines = CollectionLines(raw);
  const std::vector<Text> lines = CollectionLines(TrimText(raw));

  struct Parsed {
    Text title, address, host;
  };
  std::vector<Parsed> parsed(lines.size());
  std::vector<Text> hosts;  // each once, in the order of their first entry
  std::set<Text> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    SplitFavoriteLine(lines[i], parsed[i].title, parsed[i].address);
    parsed[i].host = FavoriteHost(parsed[i].address);
    if (!parsed[i].title.empty() && !parsed[i].address.empty() &&
        seen.insert(parsed[i].host).second)
      hosts.push_back(parsed[i].host);
  }
  const std::map<Text, bool> iconFound = FetchIcons(hosts, fetchIcons_);

  std::vector<FavoriteEntry> entries;
  const Text localIcon = programDirText_ + "/favicon.ico";
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed& p = parsed[i];
    if (p.title.empty() || p.address.empty()) continue;
    FavoriteEntry e;
    e.icon = iconFound.at(p.host) ? IconUrl(p.host) : localIcon;
    e.title = std::move(p.title);
    e.address = std::move(p.address);
    e.line = rawLines[i];
    entries.push_back(std::move(e));
  }
  return entries;
}

void Favorites::SetEntries(std::vector<FavoriteEntry> entries) {
  std::lock_guard<std::mutex> lock(listMutex_);
  entries_ = std::move(entries);
}

std::vector<FavoriteEntry> Favorites::Entries() const {
  std::lock_guard<std::mutex> lock(listMutex_);
  return entries_;
}

void Favorites::Load() {
  std::lock_guard<std::mutex> lock(operationMutex_);
  SetEntries(ReadEntries());
}

AddOutcome Favorites::AddCurrentPage(std::string_view windowTitle, std::string_view address) {
  if (FindText(address, "http") < 0) return AddOutcome::kNotWebAddress;
  const Text line = ReplaceText(windowTitle, "|", "") + "|" + std::string(address);
  std::lock_guard<std::mutex> lock(operationMutex_);
  Text file;
  // An unreadable file is not an empty one: writing would lose every favorite in it.
  if (!ReadCollectionFile(CollectionPath(), file)) return AddOutcome::kUnreadable;
  if (FindText(file, line) >= 0) return AddOutcome::kAlreadyPresent;
  // A last line without its line break keeps its own line: the new one starts after it.
  while (!EndsWithLineBreak(file)) file += kLineBreak;
  file += line;
  file += kLineBreak;
  if (!WriteFileAtomically(CollectionPath(), file)) return AddOutcome::kNotWritten;
  SetEntries(ReadEntries());
  return AddOutcome::kAdded;
}

bool Favorites::Delete(int n) {
  std::lock_guard<std::mutex> lock(operationMutex_);
  std::vector<FavoriteEntry> entries = Entries();
  if (n < 1 || static_cast<size_t>(n) > entries.size()) return false;
  const size_t index = static_cast<size_t>(n) - 1;
  const Text& line = entries[index].line;
  // Identical lines stand in the list in file order, so the entry's line is the copy with as
  // many identical copies before it as the entry has identical entries before it.
  size_t copy = 0;
  for (size_t i = 0; i < index; ++i)
    if (entries[i].line == line) ++copy;

  const std::string path = CollectionPath();
  const Text file = ReadCollectionText(path);
  const std::vector<LineSpan> spans = LineSpans(file);
  const LineSpan* target = nullptr;
  size_t seen = 0;
  for (const LineSpan& s : spans) {
    if (std::string_view(file).substr(s.begin, s.length) != line) continue;
    if (!target) target = &s;  // the file was edited: take its first copy
    if (seen++ == copy) {
      target = &s;
      break;
    }
  }
  if (!target) {
    MV_LOG_INFO(log::kApp) << "favorite " << n << " is no longer in " << path
                           << "; only the list loses it";
  } else {
    size_t end = target->begin + target->length;
    if (std::string_view(file).substr(end, kLineBreak.size()) == kLineBreak)
      end += kLineBreak.size();
    WriteFileAtomically(path, file.substr(0, target->begin) + file.substr(end));
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  SetEntries(std::move(entries));
  return true;
}

std::string Favorites::WritePage() {
  std::lock_guard<std::mutex> lock(pageMutex_);
  const std::string path = PagePath();
  WriteFileAtomically(path, FavoritesPage(Entries(), programDirText_));
  return path;
}

}  // namespace mv
