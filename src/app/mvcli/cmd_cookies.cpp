// mvcli cookies: merges two cookie strings as the HTTP routines do after a response.
#include "app/mvcli/cli.h"
#include "web/cookies.h"

namespace mvcli {
namespace {

constexpr const char* kName = "cookies";

int RunCookies(const Args& args) {
  if (args.size() != 2) return UsageError(kName);
  std::string kept = ArgToGbk(args[0]);
  std::string fresh = ArgToGbk(args[1]);
  const std::string merged = mv::MergeCookies(kept, fresh);
  PrintGbk("merged", merged);
  PrintGbk("kept", kept);
  PrintGbk("new", fresh);
  return 0;
}

const CommandRegistrar kRegistrar(kName, "cookies KEPT NEW", RunCookies);

}  // namespace
}  // namespace mvcli
