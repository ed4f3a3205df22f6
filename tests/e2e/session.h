// A session of the whole program against the rehearsal room, for the end-to-end tests and the
// soak runner: a private X server, the room as its own process, and marlinview started from a
// folder of its own (so its favorites, images, browser profile and activity log stay there),
// driven through its real widgets with xdotool.  Qt-free.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace e2e {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Sends WM_DELETE_WINDOW to a top-level window, as a window manager's close button does
// (support/close_window.cpp, in mv_test_x11).
bool CloseWindow(unsigned long window);

using mvtest::WaitUntil;

// Starts a program with extra environment ("NAME=value") in `cwd`, its stdout and stderr
// appended to `log`; answers its process id (-1 on failure).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd, const std::string& log, int stdoutPipe = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
  const int fd =
      ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ::dup2(stdoutPipe >= 0 ? stdoutPipe : fd, 1);
  ::dup2(fd, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Waits up to `ms` for a child to end; true when it did (its status in *status).
inline bool WaitExit(pid_t pid, int ms, int* status = nullptr) {
  int s = 0;
  const bool ended = WaitUntil(
      [&] {
        const pid_t r = ::waitpid(pid, &s, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      },
      ms);
  if (status) *status = s;
  return ended;
}

// Ends a child and its process group: TERM, then KILL after 3 s.
inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  if (!WaitExit(pid, 3000)) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    WaitExit(pid, 3000);
  }
}

inline bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// True when the process no longer runs (gone, or a zombie waiting to be reaped).
inline bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// A process's parent id and resident memory in KiB, from /proc (0 when it is gone).
inline pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

inline long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* d = ::readdir(dir)) {
    const pid_t pid = std::atoi(d->d_name);
    if (pid > 0 && ParentOf(pid) == parent) out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// The command that takes a picture of one window; it is ended if the X server keeps it waiting.
inline std::string ImportWindow(unsigned long window) {
  return "timeout 30 import -window " + std::to_string(window);
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The rehearsal room as its own process, and its JSON endpoints.
class RoomProcess {
 public:
  bool Start(const std::string& program, const std::vector<std::string>& options,
             const std::string& log) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::vector<std::string> argv = {program, "--port", "0", "--tls-port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = Spawn(argv, {}, "", log, fds[1]);
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[256];
    for (int i = 0; i < 3 && std::fgets(line, sizeof line, out); ++i) {
      char pin[128] = {};
      if (std::sscanf(line, "listening 127.0.0.1:%d", &port_) == 1) continue;
      if (std::sscanf(line, "tls 127.0.0.1:%d pin %127s", &tlsPort_, pin) == 2) pin_ = pin;
    }
    std::fclose(out);
    if (port_ <= 0) return false;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(10, 0);
    return true;
  }
  ~RoomProcess() { Stop(pid_); }

  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  const std::string& pin() const { return pin_; }
  pid_t pid() const { return pid_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string RoomUrl() const { return "http://" + Host() + "/9999"; }

  Json Get(const std::string& target) {
    auto res = client_->Get(target.c_str());
    if (!res || res->status != 200) return Json();
    return Json::parse(res->body, nullptr, false);
  }
  Json Posts(int64_t after = 0) { return Get("/room/posts?after=" + std::to_string(after)); }
  Json Emitted(int64_t after = 0) { return Get("/room/emitted?after=" + std::to_string(after)); }
  Json Status() { return Get("/room/status"); }
  Json Requests() { return Get("/room/requests"); }

  // `count`: a gift's count (above 0; the room's default of 1 otherwise).
  Json Add(const std::string& kind, const std::string& nickname, int level,
           const std::string& text = "", int count = 0) {
    httplib::Params form = {
        {"kind", kind}, {"nickname", nickname}, {"level", std::to_string(level)}, {"text", text}};
    if (count > 0) form.emplace("count", std::to_string(count));
    auto res = client_->Post("/room/add", form);
    return res ? Json::parse(res->body, nullptr, false) : Json();
  }
  void SetRate(double perSecond) {
    client_->Post("/room/rate", httplib::Params{{"n", std::to_string(perSecond)}});
  }

  // The texts delivered so far.
  std::vector<std::string> PostTexts() {
    std::vector<std::string> out;
    const Json posts = Posts();
    if (posts.is_array()) {
      for (const Json& p : posts) out.push_back(p.value("text", ""));
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int tlsPort_ = 0;
  std::string pin_;
  std::unique_ptr<httplib::Client> client_;
};

// One line of the program's activity log.
struct Activity {
  std::string time, event, kind, level, nickname, text;
};

// The program's window positions (window-relative; the window is 1600 by 900).
struct Layout {
  static constexpr int kWidth = 1600;
  static constexpr int kHeight = 900;
  // The settings panel, centred when "设置" shows it.
  static constexpr int kPanelLeft = kWidth / 2 - 264;
  static constexpr int kPanelTop = kHeight / 2 - 228;
};

// A point to click: window-relative.
struct Spot {
  int x, y;
};
// A point inside a settings-panel control given by its panel-relative left and top.
constexpr Spot OnPanel(int left, int top, int dx, int dy) {
  return {Layout::kPanelLeft + left + dx, Layout::kPanelTop + top + dy};
}
inline constexpr Spot kWelcomeBox = OnPanel(25, 276, 8, 12);      // 选择框斗鱼
inline constexpr Spot kGiftBox = OnPanel(25, 308, 8, 12);         // 选择框斗鱼礼物感谢
inline constexpr Spot kRobotBox = OnPanel(234, 276, 8, 12);       // 选择框机器人
inline constexpr Spot kWelcomeLevel = OnPanel(120, 278, 14, 10);  // 编辑框等级
inline constexpr Spot kRobotLevel = OnPanel(339, 278, 14, 10);    // 编辑框机器人
inline constexpr Spot kTypedBox = OnPanel(23, 349, 100, 30);      // 编辑框2
inline constexpr Spot kSendButton = OnPanel(432, 349, 36, 36);    // 按钮1
inline constexpr Spot kSettings = {Layout::kWidth - 50 + 12, 2 + 12};  // "设置"
inline constexpr Spot kFavoriteButton = {static_cast<int>(Layout::kWidth * 0.64) + 124 + 11,
                                         3 + 11};         // 图形按钮收藏
inline constexpr Spot kHomeButton = {8 + 12, 2 + 12};     // 图形按钮主页
inline constexpr Spot kAddressBar = {148 + 200, 2 + 12};  // 编辑框地址
inline constexpr Spot kWatchFree = {static_cast<int>(Layout::kWidth * 0.64) + 180 + 20,
                                    2 + 12};  // 透明标签免费看 ("免费看")

// Activity-log fields write backslash, tab, CR and LF as \\, \t, \r and \n.
inline std::string UnescapeField(const std::string& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '\\' || i + 1 == f.size()) {
      out += f[i];
      continue;
    }
    const char c = f[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

// The lines of an activity log file.
inline std::vector<Activity> ReadActivityLog(const std::string& path) {
  std::vector<Activity> out;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    size_t from = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
      f.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    f.push_back(line.substr(from));
    if (f.size() < 6) continue;
    for (std::string& field : f) field = UnescapeField(field);
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return out;
}

// marlinview, started from a folder of its own.
class ProgramProcess {
 public:
  // Copies the program into `folder` beside a link to the companion's Runtime folder and
  // starts it there, pointed at the room.  `extraEnv` adds or replaces variables; `files`
  // (name, contents) are written into the folder first (the program's data folder).
  bool Start(const std::string& program, const std::string& runtimeDir, const std::string& folder,
             RoomProcess& room, const std::vector<std::string>& extraEnv,
             const std::vector<std::pair<std::string, std::string>>& files = {}) {
    Shell("rm -rf " + Quote(folder) + " && mkdir -p " + Quote(folder));
    if (Shell("cp " + Quote(program) + " " + Quote(folder + "/marlinview")) != 0) return false;
    if (::symlink(runtimeDir.c_str(), (folder + "/Runtime").c_str()) != 0) return false;
    for (const auto& [name, contents] : files) {
      std::ofstream out(folder + "/" + name, std::ios::binary);
      if (!(out << contents)) return false;
    }
    return Launch(folder + "/marlinview", folder, folder, room, extraEnv);
  }

  // Starts `program` where it is, in the current folder `cwd`, pointed at the room; `folder`
  // gets its log, its activity log (state/) and stands for its home.
  bool Launch(const std::string& program, const std::string& cwd, const std::string& folder,
              RoomProcess& room, const std::vector<std::string>& extraEnv) {
    folder_ = folder;
    Shell("mkdir -p " + Quote(folder + "/state") + " " + Quote(folder + "/run") + " && chmod 700 " +
          Quote(folder + "/run"));
    std::vector<std::string> env = {
        "MARLINVIEW_START_URL=" + room.RoomUrl(),
        "MARLINVIEW_ANNOUNCE_HOST=" + room.Host(),
        "MARLINVIEW_ROBOT_HOST=" + room.Host(),
        "MARLINVIEW_TRANSLATE_HOST=" + room.Host(),
        "MARLINVIEW_PARSE_HOST=127.0.0.1:" + std::to_string(room.tlsPort()),
        "QTWEBENGINE_CHROMIUM_FLAGS=--ignore-certificate-errors-spki-list=" + room.pin(),
        "XDG_STATE_HOME=" + folder + "/state",
        "HOME=" + folder,
        "XDG_RUNTIME_DIR=" + folder + "/run",
    };
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    pid_ = Spawn({program}, env, cwd, folder + "/marlinview.log");
    return pid_ > 0;
  }
  ~ProgramProcess() {
    const std::vector<pid_t> companions = Companions();
    Stop(pid_);
    for (pid_t c : companions) ::kill(c, SIGKILL);
    // Gone before the next test starts: a companion still ending holds the message layer's
    // names of its windows, which the next test's X server may hand out again.
    for (pid_t c : companions) WaitUntil([c] { return e2e::Ended(c); }, 5000);
  }

  pid_t pid() const { return pid_; }
  unsigned long window() const { return window_; }
  // The caller reaped the process.
  void Ended() { pid_ = -1; }
  const std::string& folder() const { return folder_; }
  std::string ActivityLogPath() const { return folder_ + "/state/marlinview-activity.log"; }

  // The companion processes the program started.
  std::vector<pid_t> Companions() const {
    return pid_ > 0 ? ChildrenOf(pid_) : std::vector<pid_t>{};
  }

  // The program's visible top-level window; 0 until it is mapped.
  unsigned long FindWindow(int ms = 30000) {
    WaitUntil(
        [&] {
          window_ = 0;
          FILE* p = ::popen(
              ("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null")
                  .c_str(),
              "r");
          if (!p) return false;
          char line[64];
          while (std::fgets(line, sizeof line, p)) {
            const unsigned long id = std::strtoul(line, nullptr, 10);
            if (id && IsMainWindow(id)) window_ = id;
          }
          ::pclose(p);
          return window_ != 0;
        },
        ms);
    return window_;
  }

  // Input through the X server: clicks at window-relative positions, keys, typed text.  The
  // program takes the events in the order they were sent; a caller that needs one to have been
  // handled waits for what it changes (the saved options, the screen, a request).
  void Click(Spot s) { Click(s.x, s.y); }
  void Click(int x, int y) {
    Shell("xdotool mousemove --window " + std::to_string(window_) + " " + std::to_string(x) + " " +
          std::to_string(y) + " click 1");
  }
  void Key(const std::string& keys) { Shell("xdotool key --clearmodifiers " + keys); }
  void Type(const std::string& text) { Shell("xdotool type --delay 30 -- " + Quote(text)); }
  // Replaces the text of the single-line edit box at (x, y).
  void SetEditText(Spot s, const std::string& text) {
    Click(s);
    Key("ctrl+a");
    Key("BackSpace");
    Type(text);
  }

  bool Screenshot(const std::string& path) {
    return Shell(ImportWindow(window_) + " " + Quote(path) + " 2>/dev/null") == 0;
  }

  // What the window shows in a window-relative rectangle, as a hash of its pixels (empty when
  // it could not be read).
  std::string RegionHash(int x, int y, int width, int height) const {
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    FILE* p = ::popen(
        (ImportWindow(window_) + " -crop " + crop + " rgb:- 2>/dev/null | md5sum").c_str(), "r");
    char out[64] = {};
    if (p) {
      if (!std::fgets(out, sizeof out, p)) out[0] = 0;
      ::pclose(p);
    }
    return out;
  }
  std::string PanelHash() const {
    return RegionHash(Layout::kPanelLeft, Layout::kPanelTop, 528, 456);
  }

  // Waits until what shows in the rectangle differs from `before` and has settled (two looks
  // in a row agree).
  bool WaitRegionChange(int x, int y, int width, int height, const std::string& before) const {
    std::string last;
    return WaitUntil(
        [&] {
          const std::string now = RegionHash(x, y, width, height);
          const bool settled = now != before && now == last;
          last = now;
          return settled;
        },
        mvtest::kWaitLimitMs, mvtest::Every(100));
  }

  // Clicks "设置" and waits until the settings panel shows.
  bool OpenSettings() {
    const std::string before = PanelHash();
    Click(kSettings);
    return WaitRegionChange(Layout::kPanelLeft, Layout::kPanelTop, 528, 456, before);
  }

  // The assistant's options as the program saved them (settings.json beside it; saved at each
  // change); null before the first save.
  Json SavedOptions() const {
    return Json::parse(ReadFile(folder_ + "/settings.json"), nullptr, false);
  }
  bool WaitSaved(const std::string& key, const Json& value) const {
    return WaitUntil([&] {
      const Json saved = SavedOptions();
      return saved.is_object() && saved.contains(key) && saved[key] == value;
    });
  }

  // Opens the settings panel and ticks the assistant's options as given; answers once the
  // program has taken them all (false: it did not).
  bool TickOptions(bool welcome, bool gifts, bool robot, const std::string& welcomeLevel,
                   const std::string& robotLevel) {
    if (!OpenSettings()) return false;
    const auto tick = [&](bool on, Spot box, const char* key) {
      if (!on) return true;
      Click(box);
      return WaitSaved(key, true);
    };
    const auto level = [&](Spot box, const char* key, const std::string& text) {
      Click(box);
      Key("ctrl+a");
      Key("BackSpace");
      if (!WaitSaved(key, "")) return false;
      Type(text);
      return WaitSaved(key, text);
    };
    return tick(welcome, kWelcomeBox, "welcome") && tick(gifts, kGiftBox, "thankGifts") &&
           tick(robot, kRobotBox, "robot") && level(kWelcomeLevel, "welcomeLevel", welcomeLevel) &&
           level(kRobotLevel, "robotLevel", robotLevel);
  }

  // Asks the window to close as a window manager does.
  bool Close() { return CloseWindow(window_); }

  std::vector<Activity> ReadActivity() const { return ReadActivityLog(ActivityLogPath()); }

 private:
  // The main window is the one of the full size (its status bar is as wide, not as high).
  static bool IsMainWindow(unsigned long id) {
    FILE* p =
        ::popen(("xdotool getwindowgeometry " + std::to_string(id) + " 2>/dev/null").c_str(), "r");
    if (!p) return false;
    char line[128];
    int w = 0, h = 0;
    while (std::fgets(line, sizeof line, p)) std::sscanf(line, "  Geometry: %dx%d", &w, &h);
    ::pclose(p);
    return w >= Layout::kWidth - 1 && h >= Layout::kHeight - 1;
  }

  pid_t pid_ = -1;
  std::string folder_;
  unsigned long window_ = 0;
};

}  // namespace e2e
