/*
 * Loads and saves the assistant's two JSON files in the data folder. LoadAssistantSettings handles
 * each file in turn. It checks that the file exists, reads it whole with ReadWhole, and parses it:
 * ParseChatOptions for the options, ParseRules for the rules. On any failure it resets that part
 * to its defaults and passes the file to SetAside. SetAside's answer becomes the matching
 * *Writable flag, which the caller consults before saving. Saving serializes and goes through
 * WriteFileAtomically, and PostingOptionsOn turns the ticked posting options into their captions.
 */
#include "app/shell/assistant_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/shell/favorites.h"
#include "base/codepage.h"
#include "base/log.h"

namespace mv {
namespace {

using Json = nlohmann::ordered_json;

// The captions of the option boxes that post (GBK).
const char* const kWelcomeCaption = ProgramText("开启进房欢迎").c_str();
const char* const kThanksCaption = ProgramText("开启礼物感谢").c_str();
const char* const kRobotCaption = ProgramText("开启聊天机器人").c_str();

std::string PathIn(const std::string& dataDir, const char* name) {
  // An empty dataDir gives the bare name, relative to the working folder: "" gives
  // "settings.json", "/d" gives "/d/settings.json".
  return dataDir.empty() ? std::string(name) : dataDir + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st;
  // Any kind of entry counts, so a folder named like the file passes here and is caught by
  // ReadWhole instead.
  return ::stat(path.c_str(), &st) == 0;
}

// False (with the reason) when the file exists but cannot be read.
bool ReadWhole(const std::string& path, std::string& bytes, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  try {
    // Reading a folder throws from inside the stream buffer whatever the exception mask.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    why = std::string("cannot be read (") + e.what() + ")";
    return false;
  }
  // Only bad() counts as a read failure; reaching the end of the file is the normal way out of the
  // copy.
  if (in.bad()) {
    why = "cannot be read";
    return false;
  }
  return true;
}

// Renames the bad file out of the way; the notice says what happened.  False when it stays.
bool SetAside(const std::string& path, const char* name, const std::string& why, std::time_t now,
              std::vector<std::string>& notices) {
  // The first candidate is the stamped name. If that exists, suffixes "-2" up to "-99" are tried,
  // e.g. "settings.json.bad-<stamp>-2".
  std::string aside = SetAsideName(path, now);
  for (int n = 2; Exists(aside) && n < 100; ++n)
    aside = SetAsideName(path, now) + "-" + std::to_string(n);
  // On POSIX, rename replaces an existing target, so when every candidate is taken the file is
  // left where it is instead of overwriting an earlier set-aside copy.
  const bool moved = !Exists(aside) && std::rename(path.c_str(), aside.c_str()) == 0;
  std::string notice = std::string(name) + " " + why + "; ";
  if (moved) {
    // The notice names only the set-aside file, not its folder.
    const size_t slash = aside.rfind('/');
    notice += "set aside as " + (slash == std::string::npos ? aside : aside.substr(slash + 1)) +
              ", defaults used";
  } else {
    notice += "it could not be set aside (" + std::string(std::strerror(errno)) +
              "), defaults used and the file left as it is";
  }
  MV_LOG_WARNING(log::kApp) << notice;
  notices.push_back(std::move(notice));
  // The caller stores this as optionsWritable or rulesWritable.
  return moved;
}

}  // namespace

std::string SerializeChatOptions(const ChatOptions& options) {
  Json doc = Json::object();
  // Written so that ParseChatOptions can refuse a file from a newer format.
  doc["version"] = kSettingsVersion;
  doc["welcome"] = options.welcome;
  doc["welcomeLevel"] = GbkToUtf8(options.welcomeLevel);
  doc["thankGifts"] = options.thankGifts;
  doc["robot"] = options.robot;
  doc["robotLevel"] = GbkToUtf8(options.robotLevel);
  doc["englishTail"] = options.englishTail;
  // Indent of 2 and non-ASCII kept as is. Bytes that are not valid UTF-8 are replaced instead of
  // making dump throw. A final newline ends the file.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseChatOptions(std::string_view utf8, ChatOptions& options, std::string* why) {
  // A failure part-way leaves the keys read before it applied, so LoadAssistantSettings resets the
  // options itself on failure.
  options = ChatOptions{};
  const auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  Json doc;
  try {
    doc = Json::parse(utf8.begin(), utf8.end());
  } catch (const Json::parse_error& e) {
    return fail(std::string("is not valid JSON (") + e.what() + ")");
  }
  if (!doc.is_object()) return fail("is not a JSON object");
  // A missing or older version is accepted. Only a greater whole number is refused: with
  // kSettingsVersion 1, "version": 2 fails, and "version": 1.0 fails as not whole.
  if (auto v = doc.find("version"); v != doc.end()) {
    if (!v->is_number_integer()) return fail("has a version that is not a whole number");
    if (v->get<int64_t>() > kSettingsVersion)
      return fail("has format version " + std::to_string(v->get<int64_t>()) +
                  ", newer than this program reads (" + std::to_string(kSettingsVersion) + ")");
  }
  // Each key maps to its bool field through a pointer to member. A missing key keeps the default,
  // and 1 or "true" is refused because it is not a JSON boolean.
  for (const auto& [key, member] : {std::pair{"welcome", &ChatOptions::welcome},
                                    {"thankGifts", &ChatOptions::thankGifts},
                                    {"robot", &ChatOptions::robot},
                                    {"englishTail", &ChatOptions::englishTail}}) {
    auto v = doc.find(key);
    if (v == doc.end()) continue;
    if (!v->is_boolean()) return fail(std::string("has ") + key + " that is not true or false");
    options.*member = v->get<bool>();
  }
  // The level texts are UTF-8 on disk and GBK in memory, the reverse of SerializeChatOptions.
  for (const auto& [key, member] : {std::pair{"welcomeLevel", &ChatOptions::welcomeLevel},
                                    {"robotLevel", &ChatOptions::robotLevel}}) {
    auto v = doc.find(key);
    if (v == doc.end()) continue;
    if (!v->is_string()) return fail(std::string("has ") + key + " that is not a text");
    options.*member = Utf8ToGbk(v->get<std::string>());
  }
  return true;
}

std::string SetAsideName(const std::string& path, std::time_t now) {
  // gmtime_r gives UTC; the 15-character stamp fits the buffer.
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return path + ".bad-" + stamp;
}

SettingsLoad LoadAssistantSettings(const std::string& dataDir, std::time_t now) {
  SettingsLoad load;
  const std::string settingsPath = PathIn(dataDir, kSettingsFileName);
  // A missing file leaves the defaults, adds no notice and keeps the file writable.
  if (Exists(settingsPath)) {
    std::string bytes;
    std::string why;
    // The || short-circuits, so why holds the reason from whichever step failed.
    if (!ReadWhole(settingsPath, bytes, why) ||
        !ParseChatOptions(bytes, load.settings.options, &why)) {
      load.settings.options = ChatOptions{};
      load.optionsWritable = SetAside(settingsPath, kSettingsFileName, why, now, load.notices);
    }
  }
  const std::string rulesPath = PathIn(dataDir, kRulesFileName);
  if (Exists(rulesPath)) {
    std::string bytes;
    std::string why;
    // Rules read without error but with problems are refused as well. With 3 problems the reason
    // reads "is refused (<first> and 2 more problem(s))".
    bool ok = ReadWhole(rulesPath, bytes, why);
    if (ok) {
      const std::vector<RulesProblem> problems = ParseRules(bytes, load.settings.rules);
      if (!problems.empty()) {
        ok = false;
        why = "is refused (" + DescribeProblem(problems.front()) +
              (problems.size() > 1
                   ? " and " + std::to_string(problems.size() - 1) + " more problem(s))"
                   : ")");
      }
    }
    if (!ok) {
      // Whatever ParseRules put into the rules is dropped along with the file.
      load.settings.rules = Rules{};
      load.rulesWritable = SetAside(rulesPath, kRulesFileName, why, now, load.notices);
    }
  }
  return load;
}

bool SaveChatOptions(const std::string& dataDir, const ChatOptions& options) {
  // Nothing here checks optionsWritable; the caller must.
  return WriteFileAtomically(PathIn(dataDir, kSettingsFileName), SerializeChatOptions(options));
}

bool SaveRulesFile(const std::string& dataDir, const Rules& rules) {
  return WriteFileAtomically(PathIn(dataDir, kRulesFileName), SerializeRules(rules));
}

std::vector<Text> PostingOptionsOn(const ChatOptions& options) {
  // The captions always come in the order welcome, thanks, robot.
  std::vector<Text> on;
  if (options.welcome) on.push_back(kWelcomeCaption);
  if (options.thankGifts) on.push_back(kThanksCaption);
  if (options.robot) on.push_back(kRobotCaption);
  return on;
}

}  // namespace mv
