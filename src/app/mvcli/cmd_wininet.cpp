// mvcli wininet: one request through WinInetRequest, with its out arguments.
#include <string>

#include "app/mvcli/cli.h"
#include "app/mvcli/http_args.h"
#include "web/wininet_request.h"

namespace mvcli {
namespace {

int RunWinInet(RequestArgs& a) {
  std::string responseCookies, responseHeaders;
  auto call = RequestCall<mv::WinInetRequestArgs>(a, responseCookies, responseHeaders);
  call.mergeCookies = a.mergeCookies;
  const std::string result = mv::WinInetRequest(call);
  PrintRequestResult(a, result, responseHeaders, responseCookies);
  return 0;
}

const CommandRegistrar kRegistrar =
    RequestCommand("wininet", kRequestFields | kNoMergeOption, RunWinInet);

}  // namespace
}  // namespace mvcli
