/*
 * Serves the rehearsal room over HTTP and, when a TLS port is set, over HTTPS with a freshly made
 * self-signed certificate. Mount installs the same routes on both servers, so they share one Room
 * and one request log. Pages are rendered from the room's current view on every request. The page
 * scripts poll /room/feed and post through /room/send and /room/add, while the other /room routes
 * read and steer the room. Requests to the imitated outside services are logged with the room's
 * clock under logMu_. Start must run before anything is served; Stop, also called by the
 * destructor, ends both servers and joins their threads.
 */
#include "app/rehearsal/room_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/rehearsal/stand_ins.h"

namespace mv::rehearsal {
namespace {

using Json = nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kHtmlType[] = "text/html; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

// ensure_ascii is off, so UTF-8 stays as it is; invalid UTF-8 is replaced instead of throwing out
// of a handler.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json EntryJson(const RoomEntry& e) {
  Json j{{"n", e.seq},       {"t", e.timeMs},  {"kind", KindName(e.kind)}, {"nickname", e.nickname},
         {"level", e.level}, {"text", e.text}, {"source", e.source}};
  // count appears only for gifts.
  if (e.kind == EntryKind::kGift) j["count"] = e.count;
  return j;
}

Json PostJson(const RoomPost& p) {
  Json j{{"n", p.n}, {"t", p.timeMs}, {"text", p.text}, {"input", p.input}};
  // pageMs is left out when the page sent no clock (-1).
  if (p.pageMs >= 0) j["pageMs"] = p.pageMs;
  return j;
}

// "k=v&k2=v2" decoded, in order.
void AppendQuery(const std::string& query, Params& out) {
  size_t from = 0;
  // An empty query adds nothing. "a=1&&b" gives a=1, skips the empty middle part, then gives b
  // with an empty value. A trailing & ends the loop once from passes the size.
  while (from <= query.size() && !query.empty()) {
    size_t end = query.find('&', from);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(from, end - from);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      // Key and value are percent-decoded with + read as a space. A part without = gets an empty
      // value.
      out.emplace_back(httplib::detail::decode_url(part.substr(0, eq), true),
                       eq == std::string::npos
                           ? std::string()
                           : httplib::detail::decode_url(part.substr(eq + 1), true));
    }
    from = end + 1;
  }
}

// The query's and, for a form post, the body's parameters, decoded, in the order sent.
Params AllParams(const httplib::Request& req) {
  Params p;
  const size_t q = req.target.find('?');
  // Query parameters come first, so Param, which returns the first match, prefers the query over a
  // form body.
  if (q != std::string::npos) AppendQuery(req.target.substr(q + 1), p);
  if (req.method == "POST" &&
      req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    AppendQuery(req.body, p);
  }
  return p;
}

// A missing key and an empty value both give an empty string.
std::string Param(const Params& params, const std::string& key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return {};
}

// A POST route whose handler sees the body only when the request has one.  A request with
// neither Content-Length nor Transfer-Encoding has no body (as "curl -X POST URL?n=5" sends
// it); the server would otherwise wait for one until its read time-out and answer 400.
void PostWithOptionalBody(
    httplib::Server& s, const std::string& pattern,
    std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  s.Post(pattern,
         [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& read) {
           // The request is const, so the body is read into a copy, which the handler then
           // receives.
           httplib::Request withBody = req;
           if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
             // Each chunk is appended; returning true keeps the reader going to the end.
             read([&withBody](const char* data, size_t size) {
               withBody.body.append(data, size);
               return true;
             });
           }
           handler(withBody, res);
         });
}

// A rate: a number of entries per second, 0 or more, and nothing after it.
bool ReadRate(const std::string& text, double& rate) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, rate);
  // from_chars rejects a leading + or space, so "+2" fails. "inf" fails isfinite, and "nan" fails
  // the >= 0 test.
  return ec == std::errc() && ptr == end && rate >= 0 && std::isfinite(rate);
}

constexpr int kGiftCountLimit = 999999;

// A gift's count: a whole number from 1 to kGiftCountLimit and nothing after it.
bool ReadGiftCount(const std::string& text, int& count) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, count);
  // An overflowing value sets ec and fails, as do "0" and "5x".
  return ec == std::errc() && ptr == end && count >= 1 && count <= kGiftCountLimit;
}

int64_t AfterParam(const httplib::Request& req) {
  // A missing or non-numeric value reads as 0.
  return std::strtoll(req.get_param_value("after").c_str(), nullptr, 10);
}

// A key pair and a self-signed certificate for 127.0.0.1 and localhost, valid for a year.
struct TlsIdentity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // X509_free and EVP_PKEY_free ignore null, so a half-made identity is still freed.
  ~TlsIdentity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

bool MakeTlsIdentity(TlsIdentity& id) {
  id.key = EVP_EC_gen("P-256");
  id.cert = X509_new();
  if (!id.key || !id.cert) return false;
  // Version value 2 means X.509 v3, which the subject-alt-name extension needs.
  X509_set_version(id.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(id.cert), static_cast<long>(std::rand() & 0x7fffffff));
  // The start is set an hour back, so a client whose clock is a little behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(id.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(id.cert), 365L * 24 * 3600);
  X509_set_pubkey(id.cert, id.key);
  X509_NAME* name = X509_get_subject_name(id.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, and the certificate is signed with its own key, which makes it
  // self-signed.
  X509_set_issuer_name(id.cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, id.cert, id.cert, nullptr, nullptr, 0);
  // Clients match the host against the subject alternative names, so both the IP and localhost are
  // listed.
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (!san) return false;
  X509_add_ext(id.cert, san, -1);
  X509_EXTENSION_free(san);
  return X509_sign(id.cert, id.key, EVP_sha256()) > 0;
}

std::string KeyPin(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // i2d_PUBKEY writes the DER SubjectPublicKeyInfo into a buffer it allocates, freed after
  // hashing.
  const int size = i2d_PUBKEY(key, &der);
  if (size <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_Digest(der, static_cast<size_t>(size), digest, &digestSize, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  // Large enough for any digest: 64 bytes at most give 4*22 = 88 characters plus NUL. SHA-256's 32
  // bytes give 44.
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int b64Size = EVP_EncodeBlock(b64, digest, static_cast<int>(digestSize));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(b64Size));
}

// A stop that comes before the accept loop runs would be missed: wait for the loop.
void WaitUntilRunning(const httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

std::string EntriesJson(const std::vector<RoomEntry>& entries) {
  Json list = Json::array();
  for (const RoomEntry& e : entries) list.push_back(EntryJson(e));
  return Dump(list);
}

std::string PostsJson(const std::vector<RoomPost>& posts) {
  Json list = Json::array();
  for (const RoomPost& p : posts) list.push_back(PostJson(p));
  return Dump(list);
}

// Holds the room by reference, so the room must outlive the server.
RoomServer::RoomServer(Room& room, ServerOptions options)
    : room_(room), options_(std::move(options)) {}

RoomServer::~RoomServer() { Stop(); }

// Handlers run on the servers' threads, so the log is guarded by logMu_.
void RoomServer::Log(std::string service, const std::string& target, Params params) {
  std::lock_guard<std::mutex> lock(logMu_);
  log_.push_back(ServiceRequest{room_.NowMs(), std::move(service), target, std::move(params)});
}

std::vector<ServiceRequest> RoomServer::Requests() const {
  std::lock_guard<std::mutex> lock(logMu_);
  // Returns a copy taken under the lock.
  return log_;
}

void RoomServer::Mount(httplib::Server& s) {
  using Req = httplib::Request;
  using Res = httplib::Response;

  s.Get("/", [this](const Req& req, Res& res) {
    // With a url parameter, the root serves the link service's page and is logged; without one,
    // the directory.
    if (req.has_param("url")) {
      Log("parse", req.target, AllParams(req));
      res.set_content(RenderParsePage(req.get_param_value("url")), kHtmlType);
    } else {
      res.set_content(RenderDirectoryPage(), kHtmlType);
    }
  });
  // The room's page in the markup it was started with; under /classic and /today in either.
  auto page = [this](RoomMarkup markup) {
    return [this, markup](const Req&, Res& res) {
      // no-store makes every load render the room's current state.
      res.set_header("Cache-Control", "no-store");
      res.set_content(markup == RoomMarkup::kToday
                          ? RenderTodayRoomPage(room_.PageView(markup), room_.options().send)
                          : RenderRoomPage(room_.PageView(markup)),
                      kHtmlType);
    };
  };
  // The bare room path follows the configured markup.
  s.Get(kRoomPath, page(room_.options().markup));
  s.Get(std::string(kRoomPath) + "/classic", page(RoomMarkup::kClassic));
  s.Get(std::string(kRoomPath) + "/today", page(RoomMarkup::kToday));
  // A video page whose address names a video site, for the program's "免费看".
  s.Get(R"(/v\.qq\.com/.*\.html)",
        [](const Req& req, Res& res) { res.set_content(RenderVideoPage(req.path), kHtmlType); });
  s.Get("/notes", [](const Req&, Res& res) { res.set_content(RenderNotesPage(), kHtmlType); });

  s.Get("/room/feed", [this](const Req& req, Res& res) {
    RoomMarkup markup = RoomMarkup::kClassic;
    // An absent or unknown markup falls back to classic, because MarkupFromName leaves the value
    // untouched.
    if (req.has_param("markup")) MarkupFromName(req.get_param_value("markup"), markup);
    const Room::FeedUpdate u = room_.Feed(AfterParam(req), markup);
    // One page asking for news takes one hang asked for.
    int hangs = hangs_.load();
    // Takes one pending hang atomically; the CAS retries while other polls race for it. hangs
    // keeps the value seen before taking. With 2 pending, this poll reports hang true and leaves
    // 1; with 0, it reports false.
    while (hangs > 0 && !hangs_.compare_exchange_weak(hangs, hangs - 1)) {
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(Dump(Json{{"items", u.items},
                              {"last", u.last},
                              {"banner", u.banner},
                              {"bannerSeq", u.bannerSeq},
                              {"hang", hangs > 0}}),
                    kJsonType);
  });
  s.Post("/room/hang", [this](const Req&, Res& res) {
    // Each call queues one hang for a later feed poll.
    ++hangs_;
    res.set_content(Dump(Json{{"hangs", hangs_.load()}}), kJsonType);
  });
  s.Post("/room/send", [this](const Req& req, Res& res) {
    // Only input=1 counts as true.
    const bool input = req.has_param("input") && req.get_param_value("input") == "1";
    // The page's clock at the click: a whole number of ms, 0 or more; -1 without one.
    const std::string at = req.get_param_value("at");
    int64_t pageMs = -1;
    const auto [ptr, ec] = std::from_chars(at.data(), at.data() + at.size(), pageMs);
    // A fraction, trailing text, a leading + or a negative value all become -1.
    if (ec != std::errc() || ptr != at.data() + at.size() || pageMs < 0) pageMs = -1;
    // The raw body is the posted text; the page script sends it as text/plain.
    const RoomPost post = room_.Send(req.body, input, pageMs);
    res.set_content(Dump(PostJson(post)), kJsonType);
  });
  // Uses PostWithOptionalBody, so a bodyless POST with query parameters is answered at once.
  PostWithOptionalBody(s, "/room/add", [this](const Req& req, Res& res) {
    const Params p = AllParams(req);
    const std::optional<EntryKind> kind = KindFromName(Param(p, "kind"));
    const std::string nickname = Param(p, "nickname");
    if (!kind || nickname.empty()) {
      res.status = 400;
      res.set_content("kind (enter, gift, chat or noble) and nickname are needed\n", kTextType);
      return;
    }
    // A missing or non-numeric level becomes 0.
    const int level = std::atoi(Param(p, "level").c_str());
    std::string text = Param(p, "text");
    int count = 1;
    if (*kind == EntryKind::kGift) {
      // For gifts, a non-empty gift parameter replaces text as the gift's name.
      if (!Param(p, "gift").empty()) text = Param(p, "gift");
      const std::string countText = Param(p, "count");
      // An empty count keeps 1; any other value must pass ReadGiftCount.
      if (!countText.empty() && !ReadGiftCount(countText, count)) {
        res.status = 400;
        res.set_content(
            "count must be a whole number from 1 to " + std::to_string(kGiftCountLimit) + "\n",
            kTextType);
        return;
      }
    }
    // Nobles are always added at level 100, whatever level was sent. The entry's source is "form".
    const RoomEntry e = room_.Add(*kind, nickname, *kind == EntryKind::kNoble ? 100 : level,
                                  std::move(text), "form", count);
    res.set_content(Dump(EntryJson(e)), kJsonType);
  });
  s.Get("/room/emitted", [this](const Req& req, Res& res) {
    res.set_content(EntriesJson(room_.Emitted(AfterParam(req))), kJsonType);
  });
  s.Get("/room/posts", [this](const Req& req, Res& res) {
    res.set_content(PostsJson(room_.Posts(AfterParam(req))), kJsonType);
  });
  s.Get("/room/requests", [this](const Req&, Res& res) {
    Json list = Json::array();
    for (const ServiceRequest& r : Requests()) {
      Json params = Json::array();
      // Parameters are kept as [key, value] pairs, so their order and repeated keys survive.
      for (const auto& [k, v] : r.params) params.push_back(Json::array({k, v}));
      list.push_back(
          {{"t", r.timeMs}, {"service", r.service}, {"target", r.target}, {"params", params}});
    }
    res.set_content(Dump(list), kJsonType);
  });
  s.Get("/room/status", [this](const Req&, Res& res) {
    res.set_content(Dump(Json{{"rate", room_.Rate()},
                              {"emitted", room_.EmittedCount()},
                              {"posts", room_.PostCount()},
                              {"polls", room_.FeedPolls()},
                              {"lastPollMs", room_.LastPollMs()},
                              {"nowMs", room_.NowMs()}}),
                    kJsonType);
  });
  // The rate as "n" in the query or in a form body.
  const auto rate = [this](const Req& req, Res& res) {
    const Params p = AllParams(req);
    const std::string n = Param(p, "n");
    double perSecond = 0;
    // An n that fails ReadRate gets a 400, and the rate stays as it was.
    if (!n.empty() && !ReadRate(n, perSecond)) {
      res.status = 400;
      res.set_content("n is the number of entries per second: a number, 0 or more\n", kTextType);
      return;
    }
    // Without n, the route only reports the current rate.
    if (!n.empty()) room_.SetRate(perSecond);
    res.set_content(Dump(Json{{"rate", room_.Rate()}}), kJsonType);
  };
  s.Get("/room/rate", rate);
  // Both GET and POST set the rate; the POST also reads a form body.
  PostWithOptionalBody(s, "/room/rate", rate);

  s.Get("/lol/lntr.txt", [this](const Req& req, Res& res) {
    Log("announce", req.target, AllParams(req));
    const std::string host = req.get_header_value("Host");
    // The notes link uses the request's Host header, so it points back at whichever host and port
    // the client used.
    res.set_content(AnnouncementText(options_.announceTitle.empty() ? kAnnouncementTitle
                                                                    : options_.announceTitle,
                                     "http://" + host + "/notes"),
                    kTextType);
  });
  s.Get("/api.php", [this](const Req& req, Res& res) {
    Log("robot", req.target, AllParams(req));
    res.set_content(RobotReply(req.get_param_value("question"), req.get_param_value("api_key"),
                               req.get_param_value("api_secret")),
                    kTextType);
  });
  s.Get("/api/trans/vip/translate", [this](const Req& req, Res& res) {
    Log("translate", req.target, AllParams(req));
    res.set_content(TranslationReply(req.get_param_value("q"), req.get_param_value("from"),
                                     req.get_param_value("to"), req.get_param_value("appid"),
                                     req.get_param_value("salt"), req.get_param_value("sign"),
                                     options_.translateKey),
                    kJsonType);
  });
  s.Get("/favicon.ico", [this](const Req& req, Res& res) {
    Log("icon", req.target, {});
    // Every page that shows the icon asks for it again, so the record shows each showing.
    res.set_header("Cache-Control", "no-store");
    res.set_content(SiteIconPng(), "image/png");
  });
}

bool RoomServer::Start() {
  // Each Start makes a new server and mounts the routes again.
  http_ = std::make_unique<httplib::Server>();
  Mount(*http_);
  // Port 0 picks a free port. A fixed port becomes -1 if binding fails, and any result not above 0
  // counts as failure.
  port_ = options_.port == 0
              ? http_->bind_to_any_port(options_.host)
              : (http_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port_ <= 0) return false;
  // Listening runs on its own thread, so Start returns to the caller.
  httpThread_ = std::thread([this] { http_->listen_after_bind(); });
  WaitUntilRunning(*http_);

  // A negative TLS port leaves HTTPS off; 0 picks a free port, as above.
  if (options_.tlsPort >= 0) {
    TlsIdentity id;
    if (!MakeTlsIdentity(id)) return false;
    tlsKeyPin_ = KeyPin(id.key);
    https_ = std::make_unique<httplib::SSLServer>(id.cert, id.key);
    // A failed TLS setup returns false here, and the HTTP server keeps running until Stop.
    if (!https_->is_valid()) return false;
    Mount(*https_);
    tlsPort_ =
        options_.tlsPort == 0
            ? https_->bind_to_any_port(options_.host)
            : (https_->bind_to_port(options_.host, options_.tlsPort) ? options_.tlsPort : -1);
    if (tlsPort_ <= 0) return false;
    httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
    WaitUntilRunning(*https_);
  }
  return true;
}

void RoomServer::Stop() {
  // Both servers are told to stop before either thread is joined, so neither join waits on the
  // other server.
  if (http_) http_->stop();
  if (https_) https_->stop();
  if (httpThread_.joinable()) httpThread_.join();
  if (httpsThread_.joinable()) httpsThread_.join();
}

}  // namespace mv::rehearsal
