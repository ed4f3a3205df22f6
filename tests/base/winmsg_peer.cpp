// Second process for the window-message tests.  Registers one window (a fresh handle, or the
// handle given as its argument), prints "<pid> <handle>" on standard output (handle 0 when it
// could not be registered) and serves it until its parent goes away.
//   1  (w, l)        answer w + l
//   2  (window, l)   send 3 (l) to `window` and answer its result + 1000 (mutual send)
//   4  posted (l)    record l;  6 sent (l): record l, answer 0
//   5                answer how many values were recorded when they were 0, 1, 2, ... in
//                    that order, else -1
//   7                print "waiting" on standard output, never answer (for the kill test)
//   8  (window, n)   post 9 (i) to `window` for i = 0 .. n-1, answer n
//   20 posted (window)  send 4 MB as copy-data 12 to `window`
//   copy-data 10     answer the FNV-1a hash of the block
//   copy-data 11     send the block back to the sender window as copy-data 12, answer the
//                    result + 1
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/winmsg.h"
#include "support/test_bytes.h"

using namespace mv::winmsg;

namespace {

std::vector<uint32_t> g_seen;

Result Proc(const Message& m) {
  if (m.id == kCopyData) {
    if (m.code == 10) return Result(mvtest::Fnv1a(m.data));
    if (m.code == 11) return SendCopyData(m.wparam, 12, m.data) + 1;
    return 0;
  }
  switch (m.id) {
    case 1:
      return Result(m.wparam) + m.lparam;
    case 2:
      return Send(m.wparam, 3, m.lparam) + 1000;
    case 4:
    case 6:
      g_seen.push_back(m.lparam);
      return 0;
    case 5:
      for (size_t i = 0; i < g_seen.size(); ++i)
        if (g_seen[i] != i) return -1;
      return Result(g_seen.size());
    case 7:
      std::printf("waiting\n");
      std::fflush(stdout);
      for (;;) pause();
    case 8:
      for (uint32_t i = 0; i < m.lparam; ++i) Post(m.wparam, 9, 0, i);
      return m.lparam;
    case 20:
      SendCopyData(m.wparam, 12, std::string(4 << 20, 'p'));
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Handle wanted = argc > 1 ? Handle(std::strtoul(argv[1], nullptr, 0)) : 0;
  Handle h = RegisterWindow(Proc, wanted);
  std::printf("%d %u\n", int(getpid()), h);
  std::fflush(stdout);
  const pid_t parent = getppid();
  for (;;) {
    WaitAndDispatch(500);
    if (getppid() != parent) return 0;
  }
}
