/*
 * Answers the service hosts and credentials, taking each from its environment variable when that
 * is set and not empty, else from the built-in default.
 */
#include "net/service_hosts.h"

#include <cstdlib>

namespace mv {
namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return (value && *value) ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string StartUrl() { return FromEnvironment("MARLINVIEW_START_URL", kDefaultStartUrl); }
std::string AnnounceHost() {
  return FromEnvironment("MARLINVIEW_ANNOUNCE_HOST", kDefaultAnnounceHost);
}
std::string RobotHost() { return FromEnvironment("MARLINVIEW_ROBOT_HOST", kDefaultRobotHost); }
std::string TranslateHost() {
  return FromEnvironment("MARLINVIEW_TRANSLATE_HOST", kDefaultTranslateHost);
}
std::string ParseHost() { return FromEnvironment("MARLINVIEW_PARSE_HOST", kDefaultParseHost); }
// The credentials have no built-in value; an empty string means none.
std::string TranslateAppId() { return FromEnvironment("MARLINVIEW_TRANSLATE_APPID", ""); }
std::string TranslateKey() { return FromEnvironment("MARLINVIEW_TRANSLATE_KEY", ""); }

}  // namespace mv
