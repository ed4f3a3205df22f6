/*
 * Builds a shell command line for the mvcli probe with each argument single-quoted. Standard input
 * is fed from a temporary file and standard error is sent to another. Standard output is read
 * through popen, then the error file is collected and both files are removed.
 */
#include "support/mvcli_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#ifndef MV_MVCLI_PATH
#error "define MV_MVCLI_PATH as the path of the built mvcli"
#endif

namespace mvtest {

std::string MvcliPath() { return MV_MVCLI_PATH; }

std::string ShellQuote(const std::string& arg) {
  std::string q = "'";
  // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's turns into
  // 'it'\''s'.
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string MvcliTempFile(const std::string& name, const std::string& content) {
  const char* dir = std::getenv("TMPDIR");
  const std::string path =
      std::string(dir ? dir : "/tmp") + "/mvcli_test_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

MvcliRun RunMvcli(const std::vector<std::string>& args, const std::string& input,
                  const std::string& logRules, const std::string& prefix) {
  const std::string stdinFile = MvcliTempFile("stdin", input);
  const std::string stderrFile = MvcliTempFile("stderr", "");
  std::string command =
      "QT_LOGGING_RULES=" + ShellQuote(logRules) + " " + prefix + ShellQuote(MvcliPath());
  for (const std::string& a : args) command += " " + ShellQuote(a);
  command += " < " + ShellQuote(stdinFile) + " 2>" + ShellQuote(stderrFile);
  MvcliRun run;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    // status stays -1 when popen fails or when the child was ended by a signal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream err(stderrFile, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::remove(stdinFile.c_str());
  std::remove(stderrFile.c_str());
  return run;
}

}  // namespace mvtest
