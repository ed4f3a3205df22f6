// mvcli wininet: one request through WinInetRequest, with its out arguments.
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/mvcli/cli.h"
#include "web/wininet_request.h"

namespace mvcli {
namespace {

constexpr const char* kName = "wininet";

bool ParseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

int RunWinInet(const Args& args) {
  std::string url, body, proxy, out;
  std::string cookies, headers;
  bool haveUrl = false, haveCookies = false, noRedirects = false, merge = true;
  int method = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--no-redirect") {
      noRedirects = true;
    } else if (a == "--no-merge") {
      merge = false;
    } else if (a == "--method" && hasValue) {
      if (!ParseInt(args[++i], method)) return UsageError(kName);
    } else if (a == "--body" && hasValue) {
      body = ArgToGbk(args[++i]);
    } else if (a == "--cookies" && hasValue) {
      cookies = ExpandLiteralLineBreaks(ArgToGbk(args[++i]));
      haveCookies = true;
    } else if (a == "--headers" && hasValue) {
      headers = ExpandLiteralLineBreaks(ArgToGbk(args[++i]));
    } else if (a == "--proxy" && hasValue) {
      proxy = ArgToGbk(args[++i]);
    } else if (a == "--out" && hasValue) {
      out = args[++i];
    } else if (a.rfind("--", 0) != 0 && !haveUrl) {
      url = ArgToGbk(a);
      haveUrl = true;
    } else {
      return UsageError(kName);
    }
  }
  if (!haveUrl) return UsageError(kName);

  std::string responseCookies, responseHeaders;
  const std::string result =
      mv::WinInetRequest(url, method, body, haveCookies ? &cookies : nullptr, &responseCookies,
                         &headers, &responseHeaders, noRedirects, nullptr, proxy, merge);
  if (!out.empty()) std::ofstream(out, std::ios::binary).write(result.data(), result.size());
  PrintRaw("body-bytes", std::to_string(result.size()));
  PrintGbk("headers", headers);
  PrintGbk("response-headers", responseHeaders);
  PrintGbk("response-cookies", responseCookies);
  PrintGbk("cookies", cookies);
  return 0;
}

const CommandRegistrar kRegistrar(kName,
                                  "wininet URL [--method N] [--body TEXT] [--cookies TEXT] "
                                  "[--headers TEXT] [--proxy HOST:PORT] [--no-redirect] "
                                  "[--no-merge] [--out FILE]",
                                  RunWinInet);

}  // namespace
}  // namespace mvcli
