// rehearsal-room: a live room on 127.0.0.1 with simulated viewers and stand-ins for the
// program's web services, to watch the assistant work without posting into a real room.
//
//   rehearsal-room [--port P] [--rate N] [--seed S] [--max-items N] [--tls-port P]
//                  [--announce-title TEXT] [--translate-key KEY]
//                  [--markup classic|today] [--send-box textarea|editable] [--cooldown S]
//                  [--barred]
//
// --markup chooses the page the room's address serves (default classic: the chat container
// of old; today: the list and send area the site serves today); both are also served under
// the room's address + "/classic" and "/today".  Today's send area has a textarea or an
// editable box (default editable), a cooldown of S seconds after each post (default 3), and
// with --barred a button that stays gray without a number.
//
// The first line on stdout is "listening 127.0.0.1:PORT" (with --port 0, a free port); with
// --tls-port, the second is "tls 127.0.0.1:PORT pin BASE64" (the certificate key's SHA-256).
// Runs until SIGINT, SIGTERM or SIGHUP.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/rehearsal/room.h"
#include "app/rehearsal/room_server.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "rehearsal-room: %s\n"
               "usage: rehearsal-room [--port P] [--rate N] [--seed S] [--max-items N]\n"
               "                      [--tls-port P] [--announce-title TEXT] "
               "[--translate-key KEY]\n"
               "                      [--markup classic|today] [--send-box textarea|editable]\n"
               "                      [--cooldown S] [--barred]\n",
               why);
  return 2;
}

bool ReadNumber(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  mv::rehearsal::Room::Options room;
  mv::rehearsal::ServerOptions server;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage("a live room for rehearsals");
      return 0;
    }
    if (arg == "--barred") {
      room.send.barred = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
    const char* value = argv[++i];
    double n = 0;
    if (arg == "--markup") {
      if (!mv::rehearsal::MarkupFromName(value, room.markup)) {
        return Usage(("--markup is classic or today, not " + std::string(value)).c_str());
      }
    } else if (arg == "--send-box") {
      if (!mv::rehearsal::SendBoxFromName(value, room.send.box)) {
        return Usage(("--send-box is textarea or editable, not " + std::string(value)).c_str());
      }
    } else if (arg == "--announce-title") {
      server.announceTitle = value;
    } else if (arg == "--translate-key") {
      server.translateKey = value;
    } else if (!ReadNumber(value, n)) {
      return Usage(("not a number: " + arg + " " + value).c_str());
    } else if (arg == "--port") {
      server.port = static_cast<int>(n);
    } else if (arg == "--tls-port") {
      server.tlsPort = static_cast<int>(n);
    } else if (arg == "--rate") {
      room.rate = n;
    } else if (arg == "--seed") {
      room.seed = static_cast<uint32_t>(n);
    } else if (arg == "--cooldown") {
      room.send.cooldownSeconds = static_cast<int>(n);
    } else if (arg == "--max-items") {
      room.maxItems = n < 1 ? 1 : static_cast<size_t>(n);
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }

  // Every thread inherits the blocked signals; the main thread waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  mv::rehearsal::Room theRoom(room);
  mv::rehearsal::RoomServer web(theRoom, server);
  if (!web.Start()) {
    std::fprintf(stderr, "rehearsal-room: cannot listen on %s port %d\n", server.host.c_str(),
                 server.port);
    return 1;
  }
  std::printf("listening %s:%d\n", server.host.c_str(), web.port());
  if (web.tlsPort() > 0) {
    std::printf("tls %s:%d pin %s\n", server.host.c_str(), web.tlsPort(), web.tlsKeyPin().c_str());
  }
  std::printf("room http://%s:%d%s\n", server.host.c_str(), web.port(), mv::rehearsal::kRoomPath);
  std::fflush(stdout);
  theRoom.StartFeed();

  int signal = 0;
  sigwait(&stopSignals, &signal);
  theRoom.StopFeed();
  web.Stop();
  return 0;
}
