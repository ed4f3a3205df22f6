// mvcli httprequest: one request through HttpRequest, with its out arguments.
#include <string>

#include "app/mvcli/cli.h"
#include "app/mvcli/http_args.h"
#include "web/http_request.h"

namespace mvcli {
namespace {

int RunHttpRequest(RequestArgs& a) {
  std::string responseCookies, responseHeaders;
  int status = 0;
  const std::string result = mv::HttpRequest({.url = a.url,
                                              .method = a.method,
                                              .bodyText = a.body,
                                              .cookies = a.haveCookies ? &a.cookies : nullptr,
                                              .responseCookies = &responseCookies,
                                              .headers = &a.headers,
                                              .responseHeaders = &responseHeaders,
                                              .status = &status,
                                              .noRedirects = a.noRedirects,
                                              .proxy = a.proxy,
                                              .timeoutSeconds = a.timeout});
  PrintRequestResult(a, result, responseHeaders, responseCookies);
  PrintRaw("status", std::to_string(status));
  return 0;
}

const CommandRegistrar kRegistrar =
    RequestCommand("httprequest", kRequestFields | kTimeoutOption, RunHttpRequest);

}  // namespace
}  // namespace mvcli
