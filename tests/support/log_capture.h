// Collects the log lines a test causes, as "category: level: text", instead of writing them to
// stderr, and puts the default rules and sink back afterwards.
//
//   mvtest::LogCapture log("mv.loader.info=true");
//   ...
//   EXPECT_THAT(log.Lines(), Contains(HasSubstr("no MZ signature")));
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace mvtest {

class LogCapture {
 public:
  explicit LogCapture(std::string_view rules = "") {
    mv::log::SetRules(rules);
    mv::log::SetSink(
        [this](const mv::log::Category& category, mv::log::Level level, std::string_view text) {
          std::string line = category.Name();
          line.append(": ").append(mv::log::LevelName(level)).append(": ").append(text);
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(std::move(line));
        });
  }
  ~LogCapture() {
    mv::log::SetSink(nullptr);
    mv::log::UseEnvironmentRules();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // All lines, one per row, for a failure message.
  std::string Text() const {
    std::string all;
    for (const std::string& line : Lines()) all.append(line).push_back('\n');
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace mvtest
