// Runs the built mvcli probe as a person would: arguments through the shell, standard input
// from a file, standard output and standard error kept apart.
#pragma once

#include <string>
#include <vector>

namespace mvtest {

struct MvcliRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// The built probe's path; empty when mvcli is not part of the build.
std::string MvcliPath();

// Single-quoted for the shell.
std::string ShellQuote(const std::string& arg);

// A file of the calling process under $TMPDIR (or /tmp) holding `content`.
std::string MvcliTempFile(const std::string& name, const std::string& content);

// Runs `mvcli ARGS...` with `input` on standard input and QT_LOGGING_RULES set to `logRules`,
// so stray rules of the caller's environment change nothing.  `prefix` goes before the
// program on the command line (another user to run as, say).
MvcliRun RunMvcli(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& logRules = "", const std::string& prefix = "");

}  // namespace mvtest
