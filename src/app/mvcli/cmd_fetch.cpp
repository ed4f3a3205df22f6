// mvcli fetch: the body of a URL through FetchUrlBytes.
#include <string>

#include "app/mvcli/cli.h"
#include "app/mvcli/http_args.h"
#include "net/fetch.h"

namespace mvcli {
namespace {

constexpr const char* kName = "fetch";

int RunFetch(const Args& args) {
  RequestArgs a;
  if (!ParseRequestArgs(args, kUrlAndOutOnly, a)) return UsageError(kName);
  SaveAndPrintBody(a.out, mv::FetchUrlBytes(a.url));
  return 0;
}

const CommandRegistrar kRegistrar(kName, "fetch URL [--out FILE]", RunFetch);

}  // namespace
}  // namespace mvcli
