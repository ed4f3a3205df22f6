// mvcli httprequest: one request through HttpRequest, with its out arguments.
#include <string>

#include "app/mvcli/cli.h"
#include "app/mvcli/http_args.h"
#include "web/http_request.h"

namespace mvcli {
namespace {

// Builds the call from the shared request arguments, then adds what only this request takes: a
// pointer to the local status and the timeout. The status prints after the result and stays 0 when
// HttpRequest leaves it unset.
int RunHttpRequest(RequestArgs& a) {
  std::string responseCookies, responseHeaders;
  int status = 0;
  auto call = RequestCall<mv::HttpRequestArgs>(a, responseCookies, responseHeaders);
  call.status = &status;
  call.timeoutSeconds = a.timeout;
  const std::string result = mv::HttpRequest(call);
  PrintRequestResult(a, result, responseHeaders, responseCookies);
  PrintRaw("status", std::to_string(status));
  return 0;
}

// Takes the common request fields plus the timeout option, which RunHttpRequest copies into the
// call.
const CommandRegistrar kRegistrar =
    RequestCommand("httprequest", kRequestFields | kTimeoutOption, RunHttpRequest);

}  // namespace
}  // namespace mvcli
