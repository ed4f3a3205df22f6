// mvcli announcement: fetches and parses the announcement as the program does at start-up.
//
//   mvcli announcement [HOST[:PORT]]
//
// The host defaults to the program's (MARLINVIEW_ANNOUNCE_HOST overrides it).  Prints title,
// link and version (the number in its shortest form: 1.5, 2, 0).
#include <charconv>
#include <string>

#include "app/mvcli/cli.h"
#include "app/shell/announcement.h"
#include "net/service_hosts.h"

namespace mvcli {
namespace {

constexpr const char* kName = "announcement";

std::string ShortestNumber(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

int RunAnnouncement(const Args& args) {
  if (args.size() > 1) return UsageError(kName);
  const std::string host = args.empty() ? mv::AnnounceHost() : args[0];
  const mv::Announcement a = mv::FetchAnnouncement(host);
  PrintGbk("title", a.title);
  PrintGbk("link", a.link);
  PrintRaw("version", ShortestNumber(a.version));
  return 0;
}

const CommandRegistrar kRegistrar(kName, "announcement [HOST[:PORT]]", RunAnnouncement);

}  // namespace
}  // namespace mvcli
