/*
 * Parses the argument list of a request subcommand into RequestArgs, builds its usage line and
 * prints a request's result. One RequestOptions mask controls both the parsing and the usage line.
 * RequestCommand ties parsing to registration: the lambda it registers parses each invocation
 * afresh. It then hands the filled RequestArgs to the subcommand's routine, or ends with the usage
 * error when parsing fails.
 */
#include "app/mvcli/http_args.h"

#include <cstdlib>
#include <fstream>

#include "base/log.h"

namespace mvcli {
namespace {

// Accepts only a whole base-10 number: empty text, trailing characters such as "12x", or a value
// outside -2147483647..2147483647 fail and leave `value` untouched.
bool ParseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

// A flag is recognised only when its option bit is set, and a flag that takes a value also needs a
// following argument. Otherwise it falls through to the URL or failure branches. The first
// argument not starting with "--" is the URL; a second such argument, an unknown flag or a bad
// number fails. Example: "URL --method" with nothing after it fails, since hasValue is false.
bool ParseRequestArgs(const Args& args, unsigned options, RequestArgs& parsed) {
  const bool fields = (options & kRequestFields) != 0;
  bool haveUrl = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (fields && a == "--no-redirect") {
      parsed.noRedirects = true;
    } else if ((options & kNoMergeOption) && a == "--no-merge") {
      parsed.mergeCookies = false;
    } else if (fields && a == "--method" && hasValue) {
      if (!ParseInt(args[++i], parsed.method)) return false;
    } else if ((options & kTimeoutOption) && a == "--timeout" && hasValue) {
      if (!ParseInt(args[++i], parsed.timeout)) return false;
    } else if (fields && a == "--body" && hasValue) {
      parsed.body = ArgToGbk(args[++i]);
    } else if (fields && a == "--cookies" && hasValue) {
      parsed.cookies = ExpandLiteralLineBreaks(ArgToGbk(args[++i]));
      parsed.haveCookies = true;
    } else if (fields && a == "--headers" && hasValue) {
      parsed.headers = ExpandLiteralLineBreaks(ArgToGbk(args[++i]));
    } else if (fields && a == "--proxy" && hasValue) {
      parsed.proxy = ArgToGbk(args[++i]);
    } else if (a == "--out" && hasValue) {
      parsed.out = args[++i];
    } else if (a.rfind("--", 0) != 0 && !haveUrl) {
      parsed.url = ArgToGbk(a);
      haveUrl = true;
    } else {
      return false;
    }
  }
  // With no URL the parse fails even when every flag was read.
  return haveUrl;
}

std::string RequestUsage(const char* name, unsigned options) {
  std::string usage = std::string(name) + " URL";
  if (options & kRequestFields) {
    usage +=
        " [--method N] [--body TEXT] [--cookies TEXT] [--headers TEXT] [--proxy HOST:PORT]"
        " [--no-redirect]";
  }
  if (options & kTimeoutOption) usage += " [--timeout S]";
  if (options & kNoMergeOption) usage += " [--no-merge]";
  return usage + " [--out FILE]";
}

}  // namespace

CommandRegistrar RequestCommand(const char* name, unsigned options, int (*run)(RequestArgs& args)) {
  return CommandRegistrar(name, RequestUsage(name, options), [=](const Args& args) {
    RequestArgs parsed;
    if (!ParseRequestArgs(args, options, parsed)) return UsageError(name);
    return run(parsed);
  });
}

void SaveAndPrintBody(const std::string& outPath, const std::string& body) {
  if (!outPath.empty()) {
    std::ofstream out(outPath, std::ios::binary);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.close();
    if (!out) MV_LOG_WARNING(mv::log::kApp) << "mvcli: cannot write the body to " << outPath;
  }
  PrintRaw("body-bytes", std::to_string(body.size()));
}

void PrintRequestResult(const RequestArgs& args, const std::string& body,
                        const std::string& responseHeaders, const std::string& responseCookies) {
  SaveAndPrintBody(args.out, body);
  PrintGbk("headers", args.headers);
  PrintGbk("response-headers", responseHeaders);
  PrintGbk("response-cookies", responseCookies);
  PrintGbk("cookies", args.cookies);
}

}  // namespace mvcli
