#pragma once
// An httplib::Server that guards how requests are read from a connection:
// - the header of a request must arrive within a deadline, and its body at
//   a low minimum average rate from its first seconds and a higher one after
//   an allowance, so slow clients cannot hold a worker for long;
// - one client address sends at most a few bodies, and has at most a few
//   slow headers, at once;
// - the body is counted as it is read, whatever its framing (Content-Length
//   or chunked), and refused above a ceiling with 413;
// - a request with two differing Content-Length headers is refused with 400;
// - one buffered stream lives for the whole connection, so pipelined
//   requests are answered in turn.
// After a refusal, a chunked body or a body left unread, the connection is
// closed. Handlers ask refusal() why the body they read stopped.
// With useTls() every connection is TLS (OpenSSL), under the same limits;
// the handshake counts as part of the first header.

#include <httplib.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

typedef struct ssl_ctx_st SSL_CTX;

namespace qvserver {

struct HttpLimits {
  int headerSeconds = 10;         // from a request's first byte to its blank line
  int bodyAllowanceSeconds = 30;  // before the minimum rate applies
  std::size_t minBodyBytesPerSecond = 64 * 1024;
  // From the first seconds of a body a lower rate already applies, so a
  // client trickling its body frees its worker within seconds.
  int earlyBodySeconds = 5;
  std::size_t earlyMinBodyBytesPerSecond = 1024;
  // Bodies one client address may send at once; one more is answered 503
  // and its connection closed, so one address never holds all workers.
  int maxBodiesPerAddress = 16;
  // A header still incomplete after this long is a slow one: one address may
  // have this many at once; one more is closed without an answer.
  int slowHeaderMs = 500;
  int maxSlowHeadersPerAddress = 16;
  // Connections the kernel queues before they are accepted.
  int backlog = 1024;
  int idleSeconds = 5;       // no byte at all for this long ends a read
  int keepAliveSeconds = 5;  // waiting for the next request on a connection
  std::size_t maxHeaderBytes = 64 * 1024;
  std::size_t maxBodyBytes = std::size_t{256} * 1024 * 1024;
  int workers = 64;
};

enum class Refusal {
  None,
  BodyTooLarge,    // 413
  HeaderTooLarge,  // 431
  TimedOut,        // 408
  Busy,            // 503: the address already sends maxBodiesPerAddress bodies
};

// Slots per client address (bodies being read, slow headers), shared by
// the workers.
class AddressSlots {
 public:
  explicit AddressSlots(int perAddress) : perAddress_(perAddress) {}
  // False when the address already holds all its slots.
  bool take(const std::string& address);
  void give(const std::string& address);

 private:
  int perAddress_;
  std::mutex mutex_;
  std::unordered_map<std::string, int> held_;
};

class GuardedHttpServer : public httplib::Server {
 public:
  explicit GuardedHttpServer(const HttpLimits& limits);
  ~GuardedHttpServer() override;

  // Serve TLS 1.2 or later with this certificate chain and key (PEM files).
  // False with *error when they cannot be used.
  bool useTls(const std::string& certFile, const std::string& keyFile, std::string* error);
  bool tls() const { return tls_ != nullptr; }

  // After a bind: the listening socket queues limits.backlog connections
  // (the library listens with a backlog of 5). False when it could not.
  bool widenBacklog();

  // Why reading the current request stopped, on the thread that serves it.
  static Refusal refusal();
  // The status and short text for a refusal other than None.
  static int statusFor(Refusal r);
  static const char* textFor(Refusal r);

 private:
  bool process_and_close_socket(socket_t sock) override;

  HttpLimits limits_;
  AddressSlots bodySlots_;
  AddressSlots slowHeaderSlots_;
  SSL_CTX* tls_ = nullptr;
};

}  // namespace qvserver
