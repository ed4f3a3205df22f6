// mvcli fetch: the body of a URL through FetchUrlBytes.
#include <fstream>
#include <string>

#include "app/mvcli/cli.h"
#include "net/fetch.h"

namespace mvcli {
namespace {

constexpr const char* kName = "fetch";

int RunFetch(const Args& args) {
  std::string url, out;
  bool haveUrl = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i].rfind("--", 0) != 0 && !haveUrl) {
      url = ArgToGbk(args[i]);
      haveUrl = true;
    } else {
      return UsageError(kName);
    }
  }
  if (!haveUrl) return UsageError(kName);
  const std::string body = mv::FetchUrlBytes(url);
  if (!out.empty()) std::ofstream(out, std::ios::binary).write(body.data(), body.size());
  PrintRaw("body-bytes", std::to_string(body.size()));
  return 0;
}

const CommandRegistrar kRegistrar(kName, "fetch URL [--out FILE]", RunFetch);

}  // namespace
}  // namespace mvcli
