// TLS for the recording server: a self-signed certificate for 127.0.0.1 made when the test
// runs, and the stream factory that serves connections over it.  Needs OpenSSL (ssl, crypto).
#pragma once

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "support/recording_server.h"

namespace mvtest {

// A server context with a fresh key pair and a self-signed certificate (CN and subject
// alternative name 127.0.0.1, valid for a day).
class TlsContext {
 public:
  // Builds a P-256 key and a certificate signed with it; version value 2 means X.509 v3, which the
  // subject alternative name extension needs.
  TlsContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("openssl: key or certificate");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The validity starts a minute back, so a certificate checked right after it is made is
    // already valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* san =
            X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1")) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    X509_sign(cert, key, EVP_sha256());

    ctx_ = SSL_CTX_new(TLS_server_method());
    // Both calls take their own references, so the local certificate and key can be freed once the
    // context holds them.
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, key) != 1)
      throw std::runtime_error("openssl: server context");
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~TlsContext() { SSL_CTX_free(ctx_); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return ctx_; }

  // Serves accepted sockets over TLS; the handshake is given a few seconds.
  StreamFactory Streams() const;

 private:
  SSL_CTX* ctx_ = nullptr;
};

// The socket is switched to non-blocking, so each OpenSSL call returns SSL_ERROR_WANT_READ or
// WANT_WRITE instead of blocking, and Wait polls for that event until a deadline.
class TlsStream : public Stream {
 public:
  TlsStream(SSL_CTX* ctx, int fd) : fd_(fd), ssl_(SSL_new(ctx)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    SSL_set_fd(ssl_, fd);
  }
  ~TlsStream() override {
    // A close notify is sent only after a completed handshake.
    if (ok_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }

  bool Handshake(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const int rc = SSL_accept(ssl_);
      if (rc == 1) return ok_ = true;
      if (!Wait(SSL_get_error(ssl_, rc), deadline)) return false;
    }
  }

  // Answers the byte count, 0 on an orderly TLS close, kTimedOut once the deadline has passed, and
  // -1 on any other failure.
  long Read(char* buffer, size_t size, int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      if (n > 0) return n;
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return -1;
      if (!Wait(err, deadline))
        return std::chrono::steady_clock::now() >= deadline ? kTimedOut : -1;
    }
  }

  bool Write(std::string_view data) override {
    // One 10-second deadline covers the whole write, however many partial writes it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!data.empty()) {
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (!Wait(SSL_get_error(ssl_, n), deadline)) return false;
    }
    return true;
  }

 private:
  // Polls for what OpenSSL asked for with the time left; any other error, or a deadline already
  // past, answers false.
  bool Wait(int sslError, std::chrono::steady_clock::time_point deadline) {
    short events;
    if (sslError == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (sslError == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, static_cast<int>(left)) > 0;
  }

  int fd_;
  SSL* ssl_;
  bool ok_ = false;
};

inline StreamFactory TlsContext::Streams() const {
  SSL_CTX* ctx = ctx_;
  // Only the raw context pointer is captured, so the TlsContext must outlive every server using
  // these streams; a handshake not done within 5000 ms yields nullptr.
  return [ctx](int fd) -> std::unique_ptr<Stream> {
    auto stream = std::make_unique<TlsStream>(ctx, fd);
    if (!stream->Handshake(5000)) return nullptr;
    return stream;
  };
}

}  // namespace mvtest
