// Where the program's web services live.  Each host is host[:port]; an environment variable
// replaces the built-in value (for a local stand-in such as the rehearsal room, or a test
// server):
//   MARLINVIEW_START_URL        the first page of the browser view
//   MARLINVIEW_ANNOUNCE_HOST    announcement file server
//   MARLINVIEW_ROBOT_HOST       chat robot
//   MARLINVIEW_TRANSLATE_HOST   translation service
//   MARLINVIEW_PARSE_HOST       video-link parsing service
//   MARLINVIEW_TRANSLATE_APPID, MARLINVIEW_TRANSLATE_KEY   translation credentials (default empty)
// Values are read on every call, so a test may change the environment between calls.
#pragma once

#include <string>

namespace mv {

inline constexpr const char* kDefaultStartUrl = "https://www.douyu.com/directory";
inline constexpr const char* kDefaultAnnounceHost = "notice.marlinview.net";
inline constexpr const char* kDefaultRobotHost = "robot.marlinview.net";
inline constexpr const char* kDefaultTranslateHost = "fanyi.marlinview.net";
inline constexpr const char* kDefaultParseHost = "jx.marlinview.net";

std::string StartUrl();
std::string AnnounceHost();
std::string RobotHost();
std::string TranslateHost();
std::string ParseHost();
std::string TranslateAppId();
std::string TranslateKey();

}  // namespace mv
