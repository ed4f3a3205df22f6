/*
 * Implements the recording HTTP server. The constructor binds a loopback listener on a port the
 * kernel picks and starts an acceptor thread. Each accepted socket gets a worker thread that wraps
 * it in a Stream, parses requests one after another, stores each under mutex_ and writes the
 * handler's Reply, honouring its delay, stall, repeat and keep-alive. Every loop polls in kPollMs
 * slices and checks stopping_, so Stop can set that flag, join the acceptor and then join the
 * workers.
 */
#include "support/recording_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace mvtest {

long PlainStream::Read(char* buffer, size_t size, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // Only a ready socket is read, so recv returns at once: the data, 0 when the peer closed, or -1
  // on error.
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready == 0) return kTimedOut;
  if (ready < 0) return -1;
  const ssize_t n = ::recv(fd_, buffer, size, 0);
  return n < 0 ? -1 : static_cast<long>(n);
}

bool PlainStream::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    // The loop resends the rest after a partial send.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Each char goes through unsigned char before tolower, because a negative value other than EOF
  // is undefined there.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::Headers() const {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  // Each line ends at the next "\r\n", or at the end of the block. Example: "Host: a\r\nX:  b
  // \r\n" gives (Host, a) and (X, b).
  while (pos < headerBlock.size()) {
    size_t end = headerBlock.find("\r\n", pos);
    if (end == std::string::npos) end = headerBlock.size();
    const std::string line = headerBlock.substr(pos, end - pos);
    pos = end + 2;
    const size_t colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // An all-blank value becomes empty: find_first_not_of gives npos, so this erase clears it, and
    // on the next line npos + 1 wraps to 0.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    out.emplace_back(line.substr(0, colon), value);
  }
  return out;
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : Headers()) names.push_back(name);
  return names;
}

// Each call parses headerBlock again; the first match in header order wins.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers())
    if (EqualsNoCase(n, name)) return v;
  return std::string();
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& [n, v] : Headers())
    if (EqualsNoCase(n, name)) return true;
  return false;
}

const char* Reply::Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      // Codes not listed get the generic phrase "Status"; clients read the number in any case.
      return "Status";
  }
}

Reply Reply::Make(int status, std::vector<std::string> headerLines, std::string body,
                  Framing framing) {
  Reply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  for (const std::string& line : headerLines) r.bytes += line + "\r\n";
  switch (framing) {
    case Framing::kContentLength:
      // Content-Length counts the body's bytes: a body of "hi" gives "Content-Length:
      // 2\r\n\r\nhi".
      r.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      break;
    case Framing::kChunked: {
      r.bytes += "Transfer-Encoding: chunked\r\n\r\n";
      constexpr size_t kChunk = 4000;
      char size[32];
      // Chunks hold at most kChunk bytes, each with a hex size. A 9000-byte body gives fa0, fa0
      // and 3e8 (4000, 4000 and 1000 bytes), then the final 0 chunk. An empty body gives only
      // "0\r\n\r\n".
      for (size_t at = 0; at < body.size(); at += kChunk) {
        const size_t n = std::min(kChunk, body.size() - at);
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        r.bytes += size + body.substr(at, n) + "\r\n";
      }
      r.bytes += "0\r\n\r\n";
      break;
    }
    case Framing::kCloseDelimited:
      r.bytes += "Connection: close\r\n\r\n" + body;
      // With no length, the body ends only when the connection closes, so close makes Serve return
      // after writing.
      r.close = true;
      break;
  }
  return r;
}

Reply Reply::Endless(Framing framing) {
  Reply r;
  r.bytes = "HTTP/1.1 200 OK\r\n";
  if (framing == Framing::kChunked) {
    r.bytes += "Transfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hex: 10000 is 0x10000, the count of 'e' bytes that follow.
    r.repeat = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
  } else {
    r.bytes += "Connection: close\r\n\r\n";
    r.repeat = std::string(0x10000, 'e');
  }
  return r;
}

Reply Reply::Trickle(int everyMs) {
  Reply r;
  r.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  // The close-delimited body grows by one byte per repeatEveryMs until repeatForMs pass or the
  // client leaves.
  r.repeat = "t";
  r.repeatEveryMs = everyMs;
  return r;
}

Reply Reply::Stall() {
  Reply r;
  // With empty bytes and a stall at 0, Serve writes nothing and just holds the connection.
  r.stallAfter = 0;
  return r;
}

// Binding port 0 makes the kernel choose a free port; getsockname reads which one before the
// socket is closed.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A null handler is replaced by one that answers 200 "ok" to every request.
RecordingServer::RecordingServer(Handler handler, StreamFactory streams)
    : handler_(handler ? std::move(handler)
                       : Handler([](const RecordedRequest&) { return Reply::Ok("ok"); })),
      streams_(std::move(streams)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick; port_ reads it back below. On failure listen_ stays -1 and port_
  // 0, and no acceptor starts.
  addr.sin_port = 0;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_, 128) != 0) {
    ::close(listen_);
    listen_ = -1;
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts only after listen_ and port_ are set, since AcceptLoop reads listen_.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void RecordingServer::Stop() {
  // exchange makes a second Stop, such as the destructor's after an explicit call, return at once.
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  // Workers are swapped out under the lock and joined outside it, because Serve takes mutex_ to
  // record requests. The acceptor is already joined, so no new worker can be added meanwhile.
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
  if (listen_ >= 0) ::close(listen_);
}

void RecordingServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_, POLLIN, 0};
    // Waking every kPollMs lets the loop see stopping_.
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++connections_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The lock is held for the rest of the iteration, covering both the reaping and the push_back.
    std::lock_guard<std::mutex> lock(mutex_);
    // Join the connections that have ended, so long runs do not pile up threads.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    // fd and done are captured by value. The worker closes its own socket and sets done last, so
    // reaping only joins threads that are about to return.
    workers_.push_back(Worker{std::thread([this, fd, done] {
                                Serve(fd);
                                Close(fd);
                                *done = true;
                              }),
                              done});
  }
}

std::string RecordingServer::WithConnectionClose(const std::string& bytes) {
  const size_t headEnd = bytes.find("\r\n\r\n");
  const size_t lineEnd = bytes.find("\r\n");
  // Only a response that starts with "HTTP/" and has a complete head is changed.
  if (bytes.rfind("HTTP/", 0) != 0 || headEnd == std::string::npos) return bytes;
  // Each step checks the 11 bytes after a line break, so an existing Connection header, in any
  // letter case, leaves the bytes as they are.
  for (size_t pos = lineEnd; pos < headEnd; pos = bytes.find("\r\n", pos + 2))
    if (EqualsNoCase(std::string_view(bytes).substr(pos + 2, 11), "Connection:")) return bytes;
  // The header goes right after the status line: "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"
  // becomes "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi".
  return bytes.substr(0, lineEnd) + "\r\nConnection: close" + bytes.substr(lineEnd);
}

void RecordingServer::Close(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  // Input is drained for at most 50 polls of kPollMs, until the client closes or errors; stopping_
  // cuts this short.
  for (int i = 0; i < 50 && !stopping_; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) == 0) continue;
    if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
  ::close(fd);
}

bool RecordingServer::ReadMore(Stream& stream, std::string& buffer) {
  char chunk[16384];
  while (!stopping_) {
    const long n = stream.Read(chunk, sizeof chunk, kPollMs);
    // Timeouts only loop back to check stopping_; 0 (the peer closed) and -1 end the read.
    if (n == Stream::kTimedOut) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
  return false;
}

void RecordingServer::Hold(Stream& stream) {
  char chunk[4096];
  while (!stopping_) {
    // Data the client keeps sending is read and dropped; only a close, an error or a stop ends the
    // hold.
    const long n = stream.Read(chunk, sizeof chunk, kPollMs);
    if (n == 0 || n == -1) return;
  }
}

void RecordingServer::Repeat(int fd, Stream& stream, const Reply& reply) {
  // repeatForMs bounds the whole repeat, counted from its start.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.repeatForMs);
  auto next = std::chrono::steady_clock::now();
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    // When paced, it sleeps in slices no longer than kPollMs so that stopping_ is still seen. With
    // repeatEveryMs at 0, next never gets ahead of now, so pieces go out as fast as poll reports
    // room.
    if (std::chrono::steady_clock::now() < next) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::min(reply.repeatEveryMs, kPollMs)));
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    // An error or hangup on the socket, or a failed write, ends the repeat.
    if ((p.revents & (POLLERR | POLLHUP)) || !stream.Write(reply.repeat)) return;
    // next moves on from the previous deadline, not from now, so a slow write is followed by
    // catch-up pieces.
    next += std::chrono::milliseconds(reply.repeatEveryMs);
  }
}

void RecordingServer::Serve(int fd) {
  std::unique_ptr<Stream> stream =
      streams_ ? streams_(fd) : std::unique_ptr<Stream>(new PlainStream(fd));
  if (!stream) return;
  std::string buffer;
  while (!stopping_) {
    size_t headEnd;
    // Bytes past one request stay in buffer for the next, so pipelined requests are parsed in
    // order.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore(*stream, buffer)) return;
    RecordedRequest req;
    const size_t lineEnd = buffer.find("\r\n");
    req.requestLine = buffer.substr(0, lineEnd);
    // The block keeps each header line's "\r\n". Example: "GET / HTTP/1.1\r\nHost: a\r\n\r\n" has
    // lineEnd 14 and headEnd 23, so the block is "Host: a\r\n".
    req.headerBlock = buffer.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
    {
      const size_t s1 = req.requestLine.find(' ');
      const size_t s2 = req.requestLine.rfind(' ');
      req.method = req.requestLine.substr(0, s1);
      // A request line with fewer than two spaces keeps only the method; target and version stay
      // empty.
      if (s1 != std::string::npos && s2 > s1) {
        req.target = req.requestLine.substr(s1 + 1, s2 - s1 - 1);
        req.version = req.requestLine.substr(s2 + 1);
      }
    }
    std::string length, transferEncoding, connection;
    for (const auto& [name, value] : req.Headers()) {
      // The first Content-Length counts; for Transfer-Encoding and Connection the last one does.
      if (EqualsNoCase(name, "Content-Length") && length.empty()) length = value;
      if (EqualsNoCase(name, "Transfer-Encoding")) transferEncoding = value;
      if (EqualsNoCase(name, "Connection")) connection = value;
    }
    size_t bodyEnd = headEnd + 4;
    if (!length.empty()) {
      // The body is exactly this many bytes after the blank line; reading goes on until all of
      // them have arrived.
      bodyEnd += std::stoul(length);
      while (buffer.size() < bodyEnd)
        if (!ReadMore(*stream, buffer)) return;
    } else if (EqualsNoCase(transferEncoding, "chunked")) {
      size_t end;
      // Chunked bodies are not decoded. The body ends at the first "\r\n0\r\n\r\n" after the head,
      // or at once when the body opens with the zero chunk.
      while ((end = buffer.find("\r\n0\r\n\r\n", headEnd)) == std::string::npos &&
             buffer.compare(headEnd + 4, 5, "0\r\n\r\n") != 0)
        if (!ReadMore(*stream, buffer)) return;
      // Example: for "5\r\nhello\r\n0\r\n\r\n", end is the "\r\n" after hello, and +7 covers
      // "\r\n0\r\n\r\n". With neither length nor chunked, the body is empty.
      bodyEnd = end == std::string::npos ? headEnd + 9 : end + 7;
    }
    req.body = buffer.substr(headEnd + 4, bodyEnd - headEnd - 4);
    req.raw = buffer.substr(0, bodyEnd);
    buffer.erase(0, bodyEnd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The request is recorded before the handler runs, so a test sees it even when the reply
      // stalls or is delayed.
      requests_.push_back(req);
    }

    // The handler runs on this worker thread, at the same time as the handlers of other
    // connections.
    const Reply reply = handler_(req);
    const auto answerAt =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
    // The delay is slept in kPollMs slices, so a long delayMs does not hold up Stop.
    while (!stopping_ && std::chrono::steady_clock::now() < answerAt)
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (reply.stallAfter != std::string::npos) {
      // substr clamps the length, so a stallAfter past the end sends every byte before holding.
      stream->Write(std::string_view(reply.bytes).substr(0, reply.stallAfter));
      Hold(*stream);
      return;
    }
    // HTTP/1.1 stays open unless it says Connection: close; any other version stays open only with
    // keep-alive. An HTTP/1.0 request with no Connection header gets "Connection: close" added to
    // its reply.
    const bool keepAlive = req.version == "HTTP/1.1" ? !EqualsNoCase(connection, "close")
                                                     : EqualsNoCase(connection, "keep-alive");
    // A failed write ends the connection.
    if (!stream->Write(keepAlive ? reply.bytes : WithConnectionClose(reply.bytes))) return;
    if (!reply.repeat.empty()) {
      Repeat(fd, *stream, reply);
      return;
    }
    // Returning lets the worker close the socket after a close-marked reply or a request that did
    // not keep the connection alive.
    if (reply.close || !keepAlive) return;
  }
}

}  // namespace mvtest
