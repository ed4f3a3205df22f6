// mvcli wininet: one request through WinInetRequest, with its out arguments.
#include <string>

#include "app/mvcli/cli.h"
#include "app/mvcli/http_args.h"
#include "web/wininet_request.h"

namespace mvcli {
namespace {

int RunWinInet(RequestArgs& a) {
  std::string responseCookies, responseHeaders;
  const std::string result = mv::WinInetRequest({.url = a.url,
                                                 .method = a.method,
                                                 .bodyText = a.body,
                                                 .cookies = a.haveCookies ? &a.cookies : nullptr,
                                                 .responseCookies = &responseCookies,
                                                 .headers = &a.headers,
                                                 .responseHeaders = &responseHeaders,
                                                 .noRedirects = a.noRedirects,
                                                 .proxy = a.proxy,
                                                 .mergeCookies = a.mergeCookies});
  PrintRequestResult(a, result, responseHeaders, responseCookies);
  return 0;
}

const CommandRegistrar kRegistrar =
    RequestCommand("wininet", kRequestFields | kNoMergeOption, RunWinInet);

}  // namespace
}  // namespace mvcli
