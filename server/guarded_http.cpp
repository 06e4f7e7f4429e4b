/*
 * Puts limits on size, time and connections per address under httplib's server, over plain sockets
 * or TLS. process_and_close_socket() carries one connection on a worker thread: it waits for a
 * request, calls beginRequest(), lets the library parse the header, and beginBody() then switches
 * to the body's limits. The library's reads go through Connection::read() and fill(), which fail
 * once a limit is passed and keep the reason as a Refusal. Handlers on the same thread get that
 * reason through refusal(). The slots per address are shared by all connections under a mutex.
 */
#include "server/guarded_http.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qvserver {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollSliceMs = 50;  // how often a wait looks at a stop of the server
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// Draining ends after two seconds or 16 MiB, whichever comes first, so a client that keeps sending
// cannot hold the worker.
constexpr int kDrainMs = 2000;
constexpr std::size_t kDrainBytes = std::size_t{16} * 1024 * 1024;

// For another address family the text stays empty and the port keeps the caller's value.
void ipAndPort(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

constexpr ssize_t kAgain = -2;  // nothing yet: wait and read again

// The connection's stream: one read buffer for all its requests, the
// deadlines and counts of the request being read. Over TLS (`ssl` given)
// the socket does not block and every wait is a poll with the same limits.
class Connection final : public httplib::Stream {
 public:
  // The limits, the listening socket and both slot tables are kept by reference, so the server has
  // to outlive the connection.
  Connection(socket_t fd, SSL* ssl, const HttpLimits& limits, const std::atomic<socket_t>& listening,
             time_t writeSeconds, AddressSlots& bodySlots, AddressSlots& slowHeaderSlots)
      : fd_(fd),
        ssl_(ssl),
        limits_(limits),
        listening_(listening),
        writeSeconds_(writeSeconds),
        bodySlot_(bodySlots),
        slowHeaderSlot_(slowHeaderSlots),
        buffer_(kReadBufferBytes) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The TLS handshake, within the header's deadline.
  bool handshake() {
    const auto until = Clock::now() + std::chrono::seconds(limits_.headerSeconds);
    for (;;) {
      // SSL_get_error also looks at the thread's error queue. An entry left by an earlier
      // connection on this worker would make a plain wait look like a failure.
      ERR_clear_error();
      const int r = SSL_accept(ssl_);
      if (r == 1) return true;
      const int e = SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
      // pollFor() returns 0 after a short slice as well as at the end of the time, so the clock is
      // checked separately.
      if (pollFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until) < 0 || Clock::now() >= until)
        return false;
    }
  }

  // Waits for the next request's first byte (or the peer's close).
  bool waitForRequest() {
    // A client may send its next request along with the last one. Those bytes are already in the
    // buffer or inside TLS, and polling the socket would not report them.
    if (begin_ < end_ || tlsPending()) return true;
    const auto until = Clock::now() + std::chrono::seconds(limits_.keepAliveSeconds);
    while (running()) {
      const int r = pollFor(POLLIN, until);
      if (r != 0) return r > 0;
      if (Clock::now() >= until) return false;
    }
    return false;
  }

  // Resets what belongs to one request. begin_ and end_ are left alone, because the buffer may
  // already hold the start of this request.
  void beginRequest() {
    bodySlot_.give();
    slowHeaderSlot_.give();
    header_ = true;
    headerStart_ = Clock::now();
    headerDeadline_ = headerStart_ + std::chrono::seconds(limits_.headerSeconds);
    counted_ = 0;
    refusal_ = Refusal::None;
    mustClose_ = false;
  }

  // Called once the header is parsed; the body, if any, follows.
  void beginBody(const httplib::Request& req) {
    header_ = false;
    slowHeaderSlot_.give();
    bodyStart_ = Clock::now();
    // Counting starts again, so the body is measured against its own ceiling and its own rate,
    // without the header's bytes.
    counted_ = 0;
    chunked_ = false;
    const auto codings = req.headers.equal_range("Transfer-Encoding");
    for (auto it = codings.first; it != codings.second; ++it)
      if (strcasestr(it->second.c_str(), "chunked")) chunked_ = true;
    declaredLength_ = 0;
    const auto lengths = req.headers.equal_range("Content-Length");
    conflictingLengths_ = false;
    for (auto it = lengths.first; it != lengths.second; ++it) {
      // The values are compared as text with the first one: "5" twice is no conflict, "5" and "6"
      // is. With a conflict the two sides could disagree about where the next request begins, so
      // it is answered with 400 and the connection ends.
      if (it->second != lengths.first->second) conflictingLengths_ = true;
      declaredLength_ = std::strtoull(it->second.c_str(), nullptr, 10);
    }
    // A body takes one of its address's slots while it is read.
    if ((chunked_ || declaredLength_ > 0) && !bodySlot_.take(peerAddress())) refusal_ = Refusal::Busy;
  }

  // True when the connection cannot carry another request.
  bool endsAfterRequest() const {
    // Unread body bytes would be taken for the next request: with 1000 declared and 400 read, the
    // connection has to end. A chunked body declares no total to compare with, so it ends the
    // connection in every case.
    return mustClose_ || refusal_ != Refusal::None || chunked_ || conflictingLengths_ ||
           (!header_ && counted_ < declaredLength_);
  }

  bool conflictingLengths() const { return conflictingLengths_; }

  // True when the client may still be sending this request.
  bool inputLeft() const {
    // A refused extra body is not waited for: the worker goes at once.
    return !mustClose_ && refusal_ != Refusal::Busy &&
           (refusal_ != Refusal::None || conflictingLengths_ || (!header_ && counted_ < declaredLength_));
  }

  // After an answer given before the request was read to its end: stop
  // sending, and read what the client still sends for a short while, so
  // that closing does not reset the connection before it read the answer.
  void drain() {
    if (mustClose_) return;
    // The TLS closing message has to go out before the socket is shut for writing.
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(kDrainMs);
    for (std::size_t total = 0; total < kDrainBytes;) {
      const int r = pollFor(POLLIN, until);
      if (r < 0 || (r == 0 && Clock::now() >= until)) return;
      if (r == 0) continue;
      // Reads the raw socket even with TLS, since the bytes are thrown away and need no
      // decrypting.
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return;
      total += std::size_t(n);
    }
  }
  Refusal refusal() const { return refusal_; }

  bool is_readable() const override { return begin_ < end_; }

  // Waits up to the write timeout for room in the socket. A peer that hung up counts as not
  // writable.
  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, int(writeSeconds_ * 1000)) > 0 && !(p.revents & (POLLERR | POLLHUP));
  }

  ssize_t read(char* ptr, std::size_t size) override {
    // Once a limit was passed, later reads fail at once, so the first reason is the one reported.
    if (refusal_ != Refusal::None || size == 0) return -1;
    // Only an empty buffer is filled, because fill() writes from its beginning and would overwrite
    // unread bytes.
    if (begin_ == end_ && !fill()) return -1;
    std::size_t n = std::min(size, end_ - begin_);
    const std::size_t ceiling = header_ ? limits_.maxHeaderBytes : limits_.maxBodyBytes;
    if (counted_ >= ceiling) {
      refusal_ = header_ ? Refusal::HeaderTooLarge : Refusal::BodyTooLarge;
      return -1;
    }
    // Takes the least of what is asked, buffered and still allowed. With a ceiling of 8192, 8000
    // counted, 500 asked and 300 buffered, n is first 300 and then 192. The next read finds the
    // ceiling reached and records the refusal.
    n = std::min(n, ceiling - counted_);
    counted_ += n;
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    if (ssl_) return writeTls(ptr, size);
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
      // end the process. The result may be smaller than size.
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ipAndPort(a, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ipAndPort(a, ip, port);
  }

  socket_t socket() const override { return fd_; }

 private:
  // The library sets its listening socket to invalid when it stops, and the connections notice it
  // here.
  bool running() const { return listening_ != INVALID_SOCKET; }

  // 1 ready, 0 nothing yet (time left or not), -1 error or stop.
  int pollFor(short events, Clock::time_point until) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Returns without polling once the time is up, so callers that loop on 0 have to look at the
    // clock themselves.
    if (left <= 0) return 0;
    pollfd p{fd_, events, 0};
    // Long waits are cut into slices, so that a stop of the server is seen within about 50 ms.
    const int r = ::poll(&p, 1, int(std::min<long long>(left, kPollSliceMs)));
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (!running()) return -1;
    return r > 0 ? 1 : 0;
  }

  // Leaves the port out, so all connections from one address count together.
  std::string peerAddress() const {
    std::string ip;
    int port = 0;
    get_remote_ip_and_port(ip, port);
    return ip;
  }

  // When a header still incomplete becomes a slow one (the far future once
  // it holds its slot, or outside a header).
  Clock::time_point slowHeaderMark() const {
    if (!header_ || slowHeaderSlot_.held()) return Clock::time_point::max();
    return headerStart_ + std::chrono::milliseconds(limits_.slowHeaderMs);
  }

  // The body's deadline: each byte earns time at the early rate from the
  // first seconds and at the full rate after the allowance; the earlier of
  // the two applies.
  Clock::time_point deadline() const {
    // The header's deadline is fixed at its start, so sending it byte by byte gains no time.
    if (header_) return headerDeadline_;
    auto earned = [this](std::size_t rate) {
      // counted_ divided by the rate, in milliseconds; a rate of 0 is taken as 1 to avoid dividing
      // by zero.
      return std::chrono::milliseconds(counted_ * 1000 / std::max<std::size_t>(1, rate));
    };
    // Suppose 10 seconds with 100 bytes a second early, and 30 seconds with 1000 bytes a second in
    // full. With nothing read the body has 10 seconds. After 5000 bytes the early rule gives 10 +
    // 50 and the full rule 30 + 5, so 35 seconds apply.
    const auto early = bodyStart_ + std::chrono::seconds(limits_.earlyBodySeconds) +
                       earned(limits_.earlyMinBodyBytesPerSecond);
    const auto full = bodyStart_ + std::chrono::seconds(limits_.bodyAllowanceSeconds) +
                      earned(limits_.minBodyBytesPerSecond);
    return std::min(early, full);
  }

  bool fill() {
    // The idle time starts anew with each call, while the deadline counts from the start of the
    // header or body. The earlier one ends the wait.
    const auto until = std::min(deadline(), Clock::now() + std::chrono::seconds(limits_.idleSeconds));
    for (;;) {
      if (!tlsPending()) {
        const auto mark = slowHeaderMark();
        // Also wakes at the slow header mark, so that the slot is asked for when the mark passes
        // and not only at the end.
        const int r = pollFor(POLLIN, std::min(until, mark));
        if (r < 0) return false;
        if (r == 0) {
          const auto now = Clock::now();
          if (now >= mark && now < until) {
            // A slow header beyond its address's share: the worker goes at once.
            if (slowHeaderSlot_.take(peerAddress())) continue;
            // Sets no refusal, only the mark to close, so drain() does not wait for this client
            // either. When the slot was granted instead, the mark moves to the far future and the
            // loop waits on for the rest of the time.
            mustClose_ = true;
            return false;
          }
          if (now < until) continue;
          refusal_ = Refusal::TimedOut;
          return false;
        }
      }
      const ssize_t n = receive();
      if (n > 0) {
        begin_ = 0;
        end_ = std::size_t(n);
        return true;
      }
      // With TLS a readable socket may hold only part of a record, so there may be no decrypted
      // byte yet.
      if (n == kAgain) continue;
      mustClose_ = true;
      return false;
    }
  }

  // Bytes read into the buffer; 0 or -1 when the peer closed or failed,
  // kAgain when nothing could be read yet.
  ssize_t receive() {
    // A plain socket may block in recv, so this is called only after a poll reported something to
    // read.
    if (!ssl_) {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      return n < 0 && errno == EINTR ? kAgain : n;
    }
    ERR_clear_error();
    const int n = SSL_read(ssl_, buffer_.data(), int(buffer_.size()));
    if (n > 0) return n;
    const int e = SSL_get_error(ssl_, n);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? kAgain : -1;
  }

  // Decrypted bytes TLS holds that no poll would announce.
  bool tlsPending() const { return ssl_ && SSL_pending(ssl_) > 0; }

  // SSL_write may have to wait for reading as well as for writing. One deadline covers all tries
  // of a call, and a part written counts as success; the caller sends the rest.
  ssize_t writeTls(const char* ptr, std::size_t size) {
    const auto until = Clock::now() + std::chrono::seconds(writeSeconds_);
    for (;;) {
      ERR_clear_error();
      const int n = SSL_write(ssl_, ptr, int(std::min<std::size_t>(size, INT32_MAX)));
      if (n > 0) return n;
      const int e = SSL_get_error(ssl_, n);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
      if (pollFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until) < 0 || Clock::now() >= until) return -1;
    }
  }

  // The socket and the SSL object are only borrowed; process_and_close_socket() frees both.
  socket_t fd_;
  SSL* ssl_;
  const HttpLimits& limits_;
  const std::atomic<socket_t>& listening_;
  time_t writeSeconds_;
  // A slot of an address, given back when the connection goes.
  class Slot {
   public:
    explicit Slot(AddressSlots& slots) : slots_(slots) {}
    ~Slot() { give(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    bool take(const std::string& address) {
      // Taking again while holding changes nothing, so one connection never uses two slots of a
      // kind.
      if (held_) return true;
      held_ = slots_.take(address);
      // The address is remembered because the slot must go back under the same key, even when the
      // socket is closed by then.
      if (held_) address_ = address;
      return held_;
    }
    void give() {
      if (held_) slots_.give(address_);
      held_ = false;
    }
    bool held() const { return held_; }

   private:
    AddressSlots& slots_;
    std::string address_;
    bool held_ = false;
  };
  Slot bodySlot_;
  Slot slowHeaderSlot_;
  std::vector<char> buffer_;
  // The unread bytes are those from begin_ up to, but not including, end_.
  std::size_t begin_ = 0, end_ = 0;
  bool header_ = true;
  Clock::time_point headerStart_{}, headerDeadline_{}, bodyStart_{};
  // Counts the bytes handed to the library for the current header or body, not those merely
  // buffered.
  std::size_t counted_ = 0;
  std::size_t declaredLength_ = 0;
  bool chunked_ = false;
  bool conflictingLengths_ = false;
  bool mustClose_ = false;
  Refusal refusal_ = Refusal::None;
};

// A worker carries one connection at a time, so handlers on its thread can find that connection
// here without having it passed to them.
thread_local Connection* current = nullptr;

}  // namespace

bool AddressSlots::take(const std::string& address) {
  std::lock_guard lock(mutex_);
  // An unknown address starts at 0. The limit is at least 1, so a first take succeeds and a
  // refusal leaves no empty entry.
  int& held = held_[address];
  if (held >= perAddress_) return false;
  ++held;
  return true;
}

void AddressSlots::give(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(address);
  if (it == held_.end()) return;
  // The entry goes with its last slot, so the map holds only addresses that are using one.
  if (--it->second <= 0) held_.erase(it);
}

GuardedHttpServer::GuardedHttpServer(const HttpLimits& limits)
    : limits_(limits),
      bodySlots_(std::max(1, limits.maxBodiesPerAddress)),
      slowHeaderSlots_(std::max(1, limits.maxSlowHeadersPerAddress)) {
  // A setting of zero or less still gives one worker; without workers no connection would be
  // served.
  const int workers = std::max(1, limits_.workers);
  new_task_queue = [workers] { return new httplib::ThreadPool(std::size_t(workers)); };
  set_payload_max_length(limits_.maxBodyBytes);
  set_keep_alive_timeout(limits_.keepAliveSeconds);
  // Runs before the routes, when beginBody() has already compared the lengths, so such a request
  // reaches no handler.
  set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!current || !current->conflictingLengths()) return HandlerResponse::Unhandled;
    res.status = 400;
    res.set_content("conflicting Content-Length headers\n", "text/plain; charset=utf-8");
    return HandlerResponse::Handled;
  });
}

bool GuardedHttpServer::widenBacklog() {
  // Valid only after binding; before that the function returns false.
  const socket_t sock = svr_sock_;
  // listen() again on a listening socket sets its backlog anew.
  return sock != INVALID_SOCKET && ::listen(sock, std::max(1, limits_.backlog)) == 0;
}

GuardedHttpServer::~GuardedHttpServer() { SSL_CTX_free(tls_); }

bool GuardedHttpServer::useTls(const std::string& certFile, const std::string& keyFile, std::string* error) {
  // The new context is completed before it replaces the old one, so a failure leaves tls_ as it
  // was. Call this before the server listens, because the workers read tls_ without a lock.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const bool ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) == 1 &&
                  SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
                  SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    *error = "the TLS certificate or key cannot be used";
    return false;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Lets a write succeed in part, and lets a repeated write come from another buffer address,
  // which OpenSSL would otherwise refuse.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_free(tls_);
  tls_ = ctx;
  return true;
}

Refusal GuardedHttpServer::refusal() { return current ? current->refusal() : Refusal::None; }

int GuardedHttpServer::statusFor(Refusal r) {
  switch (r) {
    case Refusal::BodyTooLarge: return 413;
    case Refusal::HeaderTooLarge: return 431;
    case Refusal::TimedOut: return 408;
    case Refusal::Busy: return 503;
    case Refusal::None: break;
  }
  return 400;
}

const char* GuardedHttpServer::textFor(Refusal r) {
  switch (r) {
    case Refusal::BodyTooLarge: return "the request is too large";
    case Refusal::HeaderTooLarge: return "the request header is too large";
    case Refusal::TimedOut: return "the request did not arrive in time";
    case Refusal::Busy: return "too many requests from this address are sending at once";
    case Refusal::None: break;
  }
  return "malformed request";
}

// Owns the socket from here on and closes it on each way out.
bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
  SSL* ssl = nullptr;
  // Only TLS sockets are made non-blocking: the SSL calls then return when they would wait, and
  // the poll loops can keep their time limits.
  if (tls_) {
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    ssl = SSL_new(tls_);
    if (ssl) SSL_set_fd(ssl, sock);
  }
  Connection connection(sock, ssl, limits_, svr_sock_, write_timeout_sec_, bodySlots_, slowHeaderSlots_);
  // Without a handshake no readable answer can be sent, so the connection is closed without one.
  if (tls_ && (!ssl || !connection.handshake())) {
    SSL_free(ssl);
    ::close(sock);
    return false;
  }
  current = &connection;
  bool ok = false;
  // Counts down the requests left for this connection; at 1 the library is told that this is the
  // last one.
  for (std::size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
    if (!connection.waitForRequest()) break;
    connection.beginRequest();
    bool closed = false;
    ok = process_request(connection, count == 1, closed,
                         [&](httplib::Request& req) { connection.beginBody(req); });
    if (!ok || closed) break;
    if (connection.endsAfterRequest()) {
      // Reads off what is still coming before closing, so that the answer reaches a client that is
      // busy sending.
      if (connection.inputLeft()) connection.drain();
      break;
    }
  }
  // The thread goes on to other connections, so the pointer must not outlive this one.
  current = nullptr;
  if (ssl) {
    // Sends the closing message without waiting for the peer's reply.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace qvserver
