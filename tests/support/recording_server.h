// A small HTTP server for tests on 127.0.0.1 (a free port) that records the exact bytes of
// every request and answers with whatever the test chooses: any status and header lines,
// Content-Length, chunked or close-delimited bodies, stalls part-way or before the first byte.
// TLS comes from tls_server.h through a StreamFactory.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mvtest {

// The byte stream of one accepted connection (plain TCP here, TLS in tls_server.h).
class Stream {
 public:
  static constexpr long kTimedOut = -2;
  virtual ~Stream() = default;
  // Up to `size` bytes: the count read, 0 when the peer closed, -1 on error, kTimedOut when
  // nothing arrived within timeoutMs.
  virtual long Read(char* buffer, size_t size, int timeoutMs) = 0;
  virtual bool Write(std::string_view data) = 0;
};

class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  long Read(char* buffer, size_t size, int timeoutMs) override;
  bool Write(std::string_view data) override;

 private:
  int fd_;
};

// Makes the stream for an accepted socket (the socket stays owned by the server); null when
// the connection cannot be used (a failed TLS handshake).
using StreamFactory = std::function<std::unique_ptr<Stream>(int fd)>;

// Whether two ASCII texts are equal in any letter case.
bool EqualsNoCase(std::string_view a, std::string_view b);

struct RecordedRequest {
  std::string raw;          // every byte received for this request
  std::string requestLine;  // "GET /path HTTP/1.1"
  std::string method, target, version;
  std::string headerBlock;  // the header lines after the request line, each ended by "\r\n"
  std::string body;         // as received (chunked bodies undecoded)

  // Header lines as (name, value) with the value's surrounding blanks removed.
  std::vector<std::pair<std::string, std::string>> Headers() const;
  // Names of the header lines in order.
  std::vector<std::string> HeaderNames() const;
  // Value of the first header with this name (any letter case); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

enum class Framing { kContentLength, kChunked, kCloseDelimited };

struct Reply {
  std::string bytes;  // written exactly as they are
  // Write only this many bytes, then keep the connection open and silent until the client
  // gives up or the server stops.
  size_t stallAfter = std::string::npos;
  bool close = false;  // close the connection after the reply
  int delayMs = 0;     // wait this long before answering
  // After `bytes`, keep sending `repeat` again and again, one piece every repeatEveryMs (0: as
  // fast as the client takes them), until the client leaves, the server stops or repeatForMs
  // have passed; then close.
  std::string repeat;
  int repeatEveryMs = 0;
  int repeatForMs = 60000;

  static const char* Reason(int status);

  // A complete response: status line, the header lines as given, the framing header and body.
  static Reply Make(int status, std::vector<std::string> headerLines = {},
                    std::string body = std::string(), Framing framing = Framing::kContentLength);
  static Reply Ok(std::string body) { return Make(200, {}, std::move(body)); }
  static Reply Redirect(int status, const std::string& location) {
    return Make(status, {"Location: " + location});
  }
  // Response headers without a length, then a body that never ends.
  static Reply Endless(Framing framing = Framing::kCloseDelimited);
  // Response headers without a length, then one body byte every `everyMs`.
  static Reply Trickle(int everyMs);
  // Reads the request and never answers.
  static Reply Stall();
};

// A port on 127.0.0.1 that nothing listens on (taken from the system, then released).
int UnusedPort();

class RecordingServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit RecordingServer(Handler handler = {}, StreamFactory streams = {});
  ~RecordingServer() { Stop(); }
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(std::string_view path = "/") const {
    return std::string(streams_ ? "https://" : "http://") + HostPort() + std::string(path);
  }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }
  RecordedRequest LastRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? RecordedRequest{} : requests_.back();
  }
  size_t ConnectionCount() const { return connections_.load(); }

  void Stop();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  static constexpr int kPollMs = 20;

  void AcceptLoop();

  // A reply that announces the close the server is about to make (unless it says something
  // about the connection already).
  static std::string WithConnectionClose(const std::string& bytes);

  // Ends a connection gracefully: no more output, then wait (briefly) for the client to close,
  // so that a reply is never cut off by a reset.
  void Close(int fd);

  // Reads more bytes into `buffer`; false when the connection ended or the server stops.
  bool ReadMore(Stream& stream, std::string& buffer);

  // Keeps a connection open and silent until the client leaves or the server stops.
  void Hold(Stream& stream);

  // Sends reply.repeat as the reply asks (see Reply); the client's leaving ends it.
  void Repeat(int fd, Stream& stream, const Reply& reply);

  void Serve(int fd);

  Handler handler_;
  StreamFactory streams_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::list<Worker> workers_;
};

}  // namespace mvtest
