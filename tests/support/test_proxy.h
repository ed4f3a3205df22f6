// A small forwarding HTTP proxy for tests on 127.0.0.1: plain requests with an absolute URI
// are passed on to their server in origin form, CONNECT opens a tunnel.  It records the head
// (request line and header lines) of the first request of every client connection.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_server.h"

namespace mvtest {

// Each accepted client gets its own worker thread, which reads one request head, records it,
// connects to the target and then relays bytes both ways; every thread polls in 20 ms steps so
// Stop is noticed quickly.
class TestProxy {
 public:
  // The address is value-initialised, so the port is 0 and the kernel picks a free one;
  // getsockname reads it back before the acceptor starts, so port() is valid as soon as
  // construction ends.
  TestProxy() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~TestProxy() { Stop(); }
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  int port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

  // Heads ("request line\r\nheader lines\r\n\r\n") in the order the connections came.
  std::vector<std::string> Heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

  void Stop() {
    // The exchange makes a second call, such as the destructor's after an explicit Stop, return at
    // once.
    if (stopping_.exchange(true)) return;
    // The acceptor is joined first so that workers_ stops growing before it is walked; each worker
    // then leaves within one 20 ms poll.
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listen_);
  }

 private:
  // IPv4 only; answers a connected socket, or -1 when the name lookup or the connect fails.
  static int Connect(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (rc != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a failed send instead of a
  // SIGPIPE.
  static bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void AcceptLoop() {
    while (!stopping_) {
      pollfd p{listen_, POLLIN, 0};
      // The short poll lets the loop recheck stopping_ even when no client comes.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Copies bytes both ways until either side closes or the proxy stops.
  void Relay(int a, int b) {
    char buffer[16384];
    while (!stopping_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // A hang-up or error also leads to recv, which then answers 0 or -1 and ends the relay.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !SendAll(p[1 - i].fd, std::string_view(buffer, static_cast<size_t>(n))))
          return;
      }
    }
  }

  // Reads until the blank line that ends the head; a client that closes first, or a stop, drops
  // the connection with nothing recorded.
  void Serve(int client) {
    std::string buffer;
    char chunk[16384];
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos && !stopping_) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (headEnd == std::string::npos) {
      ::close(client);
      return;
    }
    const std::string head = buffer.substr(0, headEnd + 4);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the target is reached, so a request whose connect fails still appears in
      // Heads().
      heads_.push_back(head);
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t s1 = line.find(' ');
    const size_t s2 = line.rfind(' ');
    const std::string method = line.substr(0, s1);
    const std::string target = line.substr(s1 + 1, s2 - s1 - 1);

    int server = -1;
    if (method == "CONNECT") {
      const size_t colon = target.rfind(':');
      server = Connect(target.substr(0, colon), target.substr(colon + 1));
      SendAll(client, server >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                  : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      // Bytes the client sent after the head, such as the start of a TLS handshake, go to the
      // server before relaying begins.
      buffer.erase(0, headEnd + 4);
      if (server >= 0 && !buffer.empty()) SendAll(server, buffer);
    } else if (target.rfind("http://", 0) == 0) {
      const size_t hostStart = 7;
      size_t pathStart = target.find('/', hostStart);
      if (pathStart == std::string::npos) pathStart = target.size();
      const std::string hostPort = target.substr(hostStart, pathStart - hostStart);
      const size_t colon = hostPort.rfind(':');
      const std::string host = hostPort.substr(0, colon);
      const std::string port = colon == std::string::npos ? "80" : hostPort.substr(colon + 1);
      server = Connect(host, port);
      const std::string path = pathStart < target.size() ? target.substr(pathStart) : "/";
      if (server >= 0)
        SendAll(server, method + " " + path + line.substr(s2) + buffer.substr(line.size()));
    }
    // Any other target leaves server at -1, and the client is closed without a reply.
    if (server >= 0) {
      Relay(client, server);
      ::close(server);
    }
    ::close(client);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  // Guards heads_ only; the other fields are touched by the constructor, the acceptor and Stop.
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace mvtest
