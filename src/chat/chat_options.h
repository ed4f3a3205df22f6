// The assistant's options as the settings panel's controls hold them, and a thread-safe
// snapshot of them: the UI thread sets the snapshot whenever an option control changes, and
// the worker threads read it when they handle an entry (they never touch widgets).  The
// moderator's rules travel in the same snapshot.
#pragma once

#include <memory>
#include <mutex>

#include "base/text.h"
#include "chat/rules.h"

namespace mv {

struct ChatOptions {
  bool welcome = false;      // 选择框斗鱼 ("开启进房欢迎") checked
  Text welcomeLevel = "20";  // text of 编辑框等级 (GBK): lowest level welcomed
  bool thankGifts = false;   // 选择框斗鱼礼物感谢 ("开启礼物感谢") checked
  bool robot = false;        // 选择框机器人 ("开启聊天机器人") checked
  Text robotLevel = "20";    // text of 编辑框机器人 (GBK): lowest level the robot answers
  bool englishTail = false;  // 选择框1 ("英文尾巴") checked

  bool operator==(const ChatOptions&) const = default;
};

class ChatOptionsSnapshot {
 public:
  ChatOptionsSnapshot() = default;
  explicit ChatOptionsSnapshot(ChatOptions options) : options_(std::move(options)) {}

  void Set(const ChatOptions& options) {
    std::lock_guard<std::mutex> lock(mu_);
    options_ = options;
  }
  ChatOptions Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return options_;
  }

  // The moderator's rules (templates, keyword replies, timed messages, blocklist).  Readers get
  // a shared, never-changing copy: a new pointer means new rules.
  void SetRules(Rules rules) {
    auto next = std::make_shared<const Rules>(std::move(rules));
    std::lock_guard<std::mutex> lock(mu_);
    rules_ = std::move(next);
  }
  std::shared_ptr<const Rules> GetRules() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rules_;
  }

 private:
  mutable std::mutex mu_;
  ChatOptions options_;
  std::shared_ptr<const Rules> rules_ = std::make_shared<const Rules>();
};

}  // namespace mv
