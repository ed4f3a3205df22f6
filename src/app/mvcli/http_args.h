// Command line of the request subcommands (wininet, httprequest, fetch) and their output.
#pragma once

#include <string>

#include "app/mvcli/cli.h"

namespace mvcli {

// Options a subcommand takes besides the URL and --out FILE.
enum RequestOptions : unsigned {
  kUrlAndOutOnly = 0,
  // --method N, --body TEXT, --cookies TEXT, --headers TEXT, --proxy HOST:PORT, --no-redirect
  kRequestFields = 1u << 0,
  kTimeoutOption = 1u << 1,  // --timeout S
  kNoMergeOption = 1u << 2,  // --no-merge
};

struct RequestArgs {
  std::string url;      // GBK
  std::string body;     // GBK
  std::string cookies;  // GBK, literal \r\n expanded
  std::string headers;  // GBK, literal \r\n expanded
  std::string proxy;    // GBK
  std::string out;      // file for the body bytes, as given; empty: none
  bool haveCookies = false;
  bool noRedirects = false;
  bool mergeCookies = true;
  int method = 0;
  int timeout = 0;
};

// Registers a request subcommand that takes the URL, --out FILE and the options in `options`
// (a RequestOptions mask).  Its usage line is made from the mask; `run` gets the arguments read
// (the in/out values among them for the routine to change); wrong ones end the command with
// the usage line.
CommandRegistrar RequestCommand(const char* name, unsigned options, int (*run)(RequestArgs& args));

// The arguments both request routines take, filled from the command line: Call is
// mv::HttpRequestArgs or mv::WinInetRequestArgs; the response's cookies and headers go to the
// given strings.
template <class Call>
Call RequestCall(RequestArgs& a, std::string& responseCookies, std::string& responseHeaders) {
  Call call;
  call.url = a.url;
  call.method = a.method;
  call.bodyText = a.body;
  call.cookies = a.haveCookies ? &a.cookies : nullptr;
  call.responseCookies = &responseCookies;
  call.headers = &a.headers;
  call.responseHeaders = &responseHeaders;
  call.noRedirects = a.noRedirects;
  call.proxy = a.proxy;
  return call;
}

// Writes the body to `outPath` (when not empty) and prints body-bytes.
void SaveAndPrintBody(const std::string& outPath, const std::string& body);

// SaveAndPrintBody, then the headers, response-headers, response-cookies and cookies lines.
void PrintRequestResult(const RequestArgs& args, const std::string& body,
                        const std::string& responseHeaders, const std::string& responseCookies);

}  // namespace mvcli
