// The rehearsal room's web server on 127.0.0.1: the room page and its JSON endpoints, and the
// stand-ins for the program's web services.
//
//   GET  /                         the site's directory page; with ?url= the video-link
//                                  service's page
//   GET  /9999                     the live room
//   GET  /v.qq.com/....html        a video page (its address names a video site)
//   GET  /room/feed?after=N        the page's update: {"items":[li...],"last":N,
//                                  "banner":html,"bannerSeq":N,"hang":bool}; with "hang"
//                                  true the page's script loops forever (a hung page)
//   POST /room/hang                the next update tells the page to hang (once)
//   POST /room/send                body: the text the send button delivers
//   POST /room/add                 kind=enter|gift|chat|noble, nickname, level, text; for a
//                                  gift also gift (its name, else text gives it) and count
//                                  (1 to 999999, default 1)
//   GET  /room/emitted[?after=N]   every entry added to the room, in order
//   GET  /room/posts[?after=N]     every text the send button delivered, in order
//   GET  /room/requests            every request the stand-in services answered
//   GET  /room/status              rate, counts, and when the page last asked for news
//   GET|POST /room/rate[?n=R]      the feed's rate (entries per second)
//   GET  /lol/lntr.txt             the announcement file
//   GET  /api.php                  the chat robot
//   GET  /api/trans/vip/translate  the translation service
//   GET  /favicon.ico              the site icon
//
// With a TLS port, the same is served over HTTPS with a certificate made at start-up (for
// the video-link service, which is reached over https).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/rehearsal/room.h"

namespace httplib {
class Server;
}

namespace mv::rehearsal {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;               // 0: a free port
  int tlsPort = -1;           // below 0: no HTTPS; 0: a free port
  std::string announceTitle;  // empty: kAnnouncementTitle
  std::string translateKey;   // the secret the translation signature mixes in
};

// One request a stand-in service answered.
struct ServiceRequest {
  int64_t timeMs = 0;
  std::string service;  // "announce", "robot", "translate", "icon", "parse"
  std::string target;   // path and query as sent
  std::vector<std::pair<std::string, std::string>> params;  // decoded query
};

class RoomServer {
 public:
  RoomServer(Room& room, ServerOptions options);
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  // Binds the port(s) and serves on threads of the server; false when a port cannot be bound
  // or the certificate cannot be made.
  bool Start();
  void Stop();

  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  // base64 of the SHA-256 of the HTTPS certificate's public key (empty without HTTPS), for a
  // browser told to accept exactly this key.
  const std::string& tlsKeyPin() const { return tlsKeyPin_; }

  std::vector<ServiceRequest> Requests() const;

 private:
  void Mount(httplib::Server& server);
  void Log(std::string service, const std::string& target,
           std::vector<std::pair<std::string, std::string>> params);

  Room& room_;
  const ServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> https_;
  std::thread httpThread_;
  std::thread httpsThread_;
  int port_ = 0;
  int tlsPort_ = -1;
  std::string tlsKeyPin_;
  std::atomic<int> hangs_{0};  // hangs asked for and not yet handed to a page
  mutable std::mutex logMu_;
  std::vector<ServiceRequest> log_;
};

// JSON texts of the lists (UTF-8).
std::string EntriesJson(const std::vector<RoomEntry>& entries);
std::string PostsJson(const std::vector<RoomPost>& posts);

}  // namespace mv::rehearsal
