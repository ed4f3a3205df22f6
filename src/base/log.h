// Logging for the Qt-free core: named categories, four levels, one sink.
//
// Routines answer empty, 0 or false when a step fails; a log line says why.  Debug and info
// are off and warning and critical are on unless rules say otherwise.  Rules use the syntax of
// QT_LOGGING_RULES and are read from that variable once, on first use:
//
//   QT_LOGGING_RULES="mv.http.debug=true"       debug lines of one category
//   QT_LOGGING_RULES="mv.*.debug=true;mv.winmsg.debug=false"
//
// A rule is `category[.level]=true|false`; the category may start and/or end with '*'.
// Rules are separated by ';' or line breaks and the last rule that matches wins.
//
//   MV_LOG_WARNING(mv::log::kHttp) << "curl error " << code << " for " << url;
//
// The stream is only built when the level is on; a disabled line costs two loads and a compare.
// Messages are UTF-8; convert GBK texts with GbkToUtf8 (codepage.h) before writing them.
// The default sink writes "mv.http: warning: text" lines to stderr; the GUI programs forward
// to Qt's logging instead (log_qt.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace mv::log {

enum class Level { kDebug = 0, kInfo = 1, kWarning = 2, kCritical = 3 };

// Bit of a level in a level mask.
constexpr unsigned LevelBit(Level level) { return 1u << static_cast<unsigned>(level); }
constexpr unsigned kDefaultLevels = LevelBit(Level::kWarning) | LevelBit(Level::kCritical);

// "debug", "info", "warning", "critical".
std::string_view LevelName(Level level);

namespace detail {
// Bumped whenever the rules, the filter or their answers change; starts at 1 so that a
// category's state 0 always means "not worked out yet".
inline constinit std::atomic<uint32_t> rulesGeneration{1};
constexpr uint32_t kGenerationMask = 0x0FFFFFFF;  // what fits above a level mask
}  // namespace detail

// A named category.  Declare one per area as `inline constinit Category kName{"mv.name"};`.
// The enabled levels are worked out on first use and kept until the rules change.
class Category {
 public:
  explicit constexpr Category(const char* name) : name_(name) {}
  Category(const Category&) = delete;
  Category& operator=(const Category&) = delete;

  const char* Name() const { return name_; }
  // Inline: a disabled line costs two loads and a compare.
  bool Enabled(Level level) const {
    uint32_t state = state_.load(std::memory_order_acquire);
    const uint32_t generation =
        detail::rulesGeneration.load(std::memory_order_acquire) & detail::kGenerationMask;
    if ((state >> 4) != generation) state = Resolve();
    return (state & LevelBit(level)) != 0;
  }

 private:
  uint32_t Resolve() const;

  const char* name_;
  // Rules generation in the upper bits, level mask in the lowest four; 0 until first use.
  mutable std::atomic<uint32_t> state_{0};
};

inline constinit Category kApp{"mv.app"};
inline constinit Category kBrowser{"mv.browser"};
inline constinit Category kChat{"mv.chat"};
inline constinit Category kCompanion{"mv.companion"};
inline constinit Category kHttp{"mv.http"};
inline constinit Category kLoader{"mv.loader"};
inline constinit Category kNet{"mv.net"};
inline constinit Category kWeb{"mv.web"};
inline constinit Category kWinMsg{"mv.winmsg"};

// The levels that `rules` turn on for `category`, starting from kDefaultLevels.
unsigned EnabledLevels(std::string_view rules, std::string_view category);

// Replaces the rules (normally QT_LOGGING_RULES, read once).  For tests and for programs that
// take rules from elsewhere.
void SetRules(std::string_view rules);
// Reads QT_LOGGING_RULES again.
void UseEnvironmentRules();

// Decides a category's levels instead of the rules, e.g. Qt's own category state.  Null
// returns to the rules.  Call RulesChanged() when the filter's answers change.
using Filter = unsigned (*)(const char* category);
void SetFilter(Filter filter);
void RulesChanged();

// Receives every line whose level is on.  An empty sink restores the stderr sink.
using Sink = std::function<void(const Category& category, Level level, std::string_view text)>;
void SetSink(Sink sink);

// Sends one line to the sink if its level is on.
void Write(const Category& category, Level level, std::string_view text);

// One log line, written when it goes out of scope.  Use through the MV_LOG_* macros.
class Line {
 public:
  Line(const Category& category, Level level) : category_(category), level_(level) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line();

  template <class T>
  Line& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

 private:
  const Category& category_;
  Level level_;
  std::ostringstream stream_;
};

}  // namespace mv::log

// A loop that runs once when the level is on and never otherwise: a disabled line builds no
// message, and the macro is one statement, safe in an unbraced if/else of the caller.
#define MV_LOG(category, level)                                                              \
  for (bool mvLogOn = (category).Enabled(::mv::log::Level::level); mvLogOn; mvLogOn = false) \
  ::mv::log::Line((category), ::mv::log::Level::level)

#define MV_LOG_DEBUG(category) MV_LOG(category, kDebug)
#define MV_LOG_INFO(category) MV_LOG(category, kInfo)
#define MV_LOG_WARNING(category) MV_LOG(category, kWarning)
#define MV_LOG_CRITICAL(category) MV_LOG(category, kCritical)
