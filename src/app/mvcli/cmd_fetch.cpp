// mvcli fetch: the body of a URL through FetchUrlBytes.
#include <string>

#include "app/mvcli/cli.h"
#include "app/mvcli/http_args.h"
#include "net/fetch.h"

namespace mvcli {
namespace {

int RunFetch(RequestArgs& a) {
  SaveAndPrintBody(a.out, mv::FetchUrlBytes(a.url));
  return 0;
}

const CommandRegistrar kRegistrar = RequestCommand("fetch", kUrlAndOutOnly, RunFetch);

}  // namespace
}  // namespace mvcli
