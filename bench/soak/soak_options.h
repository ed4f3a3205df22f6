// The soak runner's command line, its schedule of engine kills and the processes it kills.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace soak {

struct Options {
  double minutes = 10;
  double rate = 5;
  double burstRate = 50;
  double burstSeconds = 30;
  double burstAt = -1;  // seconds from the start; default: the middle of the run
  int seed = 1;
  std::string pauseScale = "1";
  std::string out = "soak-report.json";
  std::string analyse;             // a finished run's folder: print its entries report again
  double killRendererEvery = 0;    // minutes; 0: never
  double killCompanionEvery = 0;   // minutes; 0: never
  std::string markup = "classic";  // the room's page: "classic" or "today"
};

// Reads the options after the program's name; false with `error` set for an unknown option, a
// missing value or a value that is not a number >= 0 where one is needed.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

enum class KillTarget { kRenderer, kCompanion };
const char* KillTargetName(KillTarget target);  // "renderer", "companion"

struct Kill {
  double second = 0;  // from the start of the run
  KillTarget target = KillTarget::kRenderer;
};

// Every kill the options ask for within the run (at every multiple of its period before the
// end), in time order; a renderer kill and a companion kill due together come renderer first.
std::vector<Kill> KillSchedule(const Options& options);

// One process as /proc shows it.
struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;         // the short name (at most 15 bytes)
  std::string program;      // the first argument
  std::string commandLine;  // all the arguments joined by spaces
};

// Every process of the system (from /proc).
std::vector<ProcessInfo> ReadProcesses();

// The program's companion: its child whose first argument ends in "cefview(e_pair)" (or whose
// short name is that); 0 when there is none.
pid_t FindCompanion(const std::vector<ProcessInfo>& processes, pid_t program);

// The page renderers of a companion: the processes under it (at any depth) whose command line
// holds "--type=renderer".
std::vector<pid_t> FindRenderers(const std::vector<ProcessInfo>& processes, pid_t companion);

}  // namespace soak
