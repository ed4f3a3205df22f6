/*
 * Parses the soak runner's flags into Options, turns the kill periods into a time-ordered list of
 * kills, and finds the processes to kill by reading /proc. ReadProcesses builds one ProcessInfo
 * per numeric /proc entry. FindCompanion picks the given program's direct child by its first
 * argument or short name. FindRenderers walks every descendant of that child, keeping those whose
 * command line holds the renderer switch. The lookups keep no state of their own and work only on
 * the snapshot the caller passes in.
 */
#include "soak/soak_options.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace soak {
namespace {

constexpr char kCompanionName[] = "cefview(e_pair)";

// Accepts only text that strtod consumes whole and whose value is zero or more; the negated
// comparison also turns away NaN. On failure `value` keeps its old contents, e.g. "1.5x" stops at
// 'x' and returns false.
bool Number(const std::string& text, double& value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= 0)) return false;
  value = v;
  return true;
}

// Byte-wise suffix test; an empty tail matches any text.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Flags and values come strictly in pairs: each flag takes the next argument as its value. The
// table of numeric flags writes straight into `o`, and anything not in it falls through to the
// string flags.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  struct NumberFlag {
    const char* name;
    double* value;
  };
  const NumberFlag numbers[] = {{"--minutes", &o.minutes},
                                {"--rate", &o.rate},
                                {"--burst-rate", &o.burstRate},
                                {"--burst-seconds", &o.burstSeconds},
                                {"--burst-at", &o.burstAt},
                                {"--kill-renderer-every", &o.killRendererEvery},
                                {"--kill-companion-every", &o.killCompanionEvery}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Checked before the flag is looked up, so "--bogus" as the last argument reports a missing
    // value rather than an unknown option.
    if (i + 1 >= args.size()) {
      error = "option " + flag + " wants a value";
      return false;
    }
    const std::string& value = args[++i];
    bool known = false;
    for (const NumberFlag& n : numbers) {
      if (flag != n.name) continue;
      known = true;
      // A repeated flag overwrites the earlier value, so the last one wins.
      if (!Number(value, *n.value)) {
        error = "option " + flag + " wants a number >= 0, not \"" + value + "\"";
        return false;
      }
    }
    if (known) continue;
    if (flag == "--seed") {
      // atoi gives 0 for text that is not a number, and no error is raised.
      o.seed = std::atoi(value.c_str());
    } else if (flag == "--pause-scale") {
      o.pauseScale = value;
    } else if (flag == "--out") {
      o.out = value;
    } else if (flag == "--analyse") {
      o.analyse = value;
    } else if (flag == "--markup" && (value == "classic" || value == "today")) {
      o.markup = value;
    } else {
      error = "unknown option " + flag;
      return false;
    }
  }
  return true;
}

const char* KillTargetName(KillTarget target) {
  return target == KillTarget::kRenderer ? "renderer" : "companion";
}

std::vector<Kill> KillSchedule(const Options& o) {
  std::vector<Kill> out;
  // Kills fall strictly before the end. With 10 minutes and a period of 5, total is 600 s; k=1
  // gives 300 s, and k=2 gives 600 s, which is not below 600 minus the margin, so one kill is
  // scheduled.
  const double total = o.minutes * 60;
  for (const auto& [minutes, target] : {std::pair{o.killRendererEvery, KillTarget::kRenderer},
                                        std::pair{o.killCompanionEvery, KillTarget::kCompanion}}) {
    // A zero or negative period turns that target off.
    if (minutes <= 0) continue;
    for (int k = 1; k * minutes * 60 < total - 1e-9; ++k) out.push_back({k * minutes * 60, target});
  }
  // Renderer kills are pushed first, so the stable sort by time keeps a renderer kill ahead of a
  // companion kill due at the same second.
  std::stable_sort(out.begin(), out.end(),
                   [](const Kill& a, const Kill& b) { return a.second < b.second; });
  return out;
}

std::vector<ProcessInfo> ReadProcesses() {
  std::vector<ProcessInfo> out;
  // Without /proc the list is empty.
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* d = ::readdir(dir)) {
    // Entries that are not numbers, such as "self", give 0 from atoi and are skipped.
    const pid_t pid = std::atoi(d->d_name);
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream statFile(base + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // The short name sits in parentheses and may itself hold ')', so the last ')' marks its end;
    // the fields after it start two bytes later, the state first and then the parent pid.
    const size_t close = stat.rfind(')');
    // A process that ended between readdir and the read leaves an empty text and is skipped here.
    if (close == std::string::npos) continue;
    const size_t open = stat.find('(');
    ProcessInfo p;
    p.pid = pid;
    if (open != std::string::npos && open < close) p.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    rest >> state >> p.parent;
    std::ifstream cmdFile(base + "/cmdline", std::ios::binary);
    p.commandLine.assign(std::istreambuf_iterator<char>(cmdFile), {});
    while (!p.commandLine.empty() && p.commandLine.back() == '\0') p.commandLine.pop_back();
    // The text up to the first NUL is the first argument, or the whole text when there is only one
    // argument.
    p.program = p.commandLine.substr(0, p.commandLine.find('\0'));
    std::replace(p.commandLine.begin(), p.commandLine.end(), '\0', ' ');
    out.push_back(std::move(p));
  }
  ::closedir(dir);
  return out;
}

pid_t FindCompanion(const std::vector<ProcessInfo>& processes, pid_t program) {
  for (const ProcessInfo& p : processes) {
    // A program pid of 0 or below matches nothing, so a failed lookup cannot pick up processes
    // whose parent field is 0.
    if (p.parent != program || program <= 0) continue;
    // Either the ending of the first argument or the short name may match.
    if (EndsWith(p.program, kCompanionName) || p.name == kCompanionName) return p.pid;
  }
  return 0;
}

std::vector<pid_t> FindRenderers(const std::vector<ProcessInfo>& processes, pid_t companion) {
  std::vector<pid_t> out;
  if (companion <= 0) return out;
  // `under` is a queue that grows while it is walked: each child of a listed pid is appended, so
  // descendants at any depth are visited, and renderers are collected in the order found.
  std::vector<pid_t> under = {companion};
  for (size_t i = 0; i < under.size(); ++i) {
    for (const ProcessInfo& p : processes) {
      if (p.parent != under[i]) continue;
      under.push_back(p.pid);
      if (p.commandLine.find("--type=renderer") != std::string::npos) out.push_back(p.pid);
    }
  }
  return out;
}

}  // namespace soak
