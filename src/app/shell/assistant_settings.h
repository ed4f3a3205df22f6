// The assistant's settings kept in the program's data folder (where Collection.ini lives): the
// settings panel's options in `settings.json`, the moderator's rules in `rules.json`.  Both are
// written atomically.  A file that cannot be read or parsed is never overwritten: loading sets
// it aside (renamed with ".bad-" and the time), uses the defaults and says so.  No Qt; any
// thread, one caller at a time per folder.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_options.h"
#include "chat/rules.h"

namespace mv {

inline constexpr char kSettingsFileName[] = "settings.json";
inline constexpr char kRulesFileName[] = "rules.json";
inline constexpr int kSettingsVersion = 1;

struct AssistantSettings {
  ChatOptions options;
  Rules rules;
};

struct SettingsLoad {
  AssistantSettings settings;
  // One UTF-8 sentence per file that was set aside (or could not be), for the status bar and
  // the activity log.
  std::vector<std::string> notices;
  // False when a bad file could not be set aside: saving would overwrite it, so the caller
  // must not save that file until the user has dealt with it.
  bool optionsWritable = true;
  bool rulesWritable = true;
};

// The options as the settings file holds them (UTF-8 JSON, level texts as UTF-8).
std::string SerializeChatOptions(const ChatOptions& options);
// Reads a settings file's text: missing keys take the defaults, unknown keys are ignored.
// False with the reason (UTF-8) for broken JSON, a wrong type or a newer version.
bool ParseChatOptions(std::string_view utf8, ChatOptions& options, std::string* why);

// The name a bad file is set aside under: path + ".bad-" + the time as YYYYMMDD-HHMMSS (UTC).
std::string SetAsideName(const std::string& path, std::time_t now);

// Reads both files from `dataDir`; a missing file gives the defaults without a notice.
// `now` names the set-aside files.
SettingsLoad LoadAssistantSettings(const std::string& dataDir, std::time_t now);

bool SaveChatOptions(const std::string& dataDir, const ChatOptions& options);
bool SaveRulesFile(const std::string& dataDir, const Rules& rules);

// The names of the ticked options that post ("开启进房欢迎" ...), as the status bar lists them
// after a restore (GBK); empty when none is ticked.
std::vector<Text> PostingOptionsOn(const ChatOptions& options);

}  // namespace mv
