/*
 * Runs an httplib server on a background thread and drives its answers from a table that tests
 * fill. A request passes the pre-routing hook, which saves its headers in a thread-local, then
 * reaches Impl::handle on the same thread, which reads the body, records the request, waits if
 * told to and only then answers. One mutex guards the replies, the record and the release flag.
 * One condition variable wakes both tests waiting for requests and handlers being held.
 */
#include "testsupport/http_server.h"

#include <httplib.h>

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qvtest {

namespace {

constexpr std::size_t kPatternPeriod = 4093;

// Built once on first use; initialisation of a function-local static is thread-safe, so handler
// threads may race to it. The seed must not be zero, because shifts and xors would then yield only
// zeros.
const std::array<char, kPatternPeriod>& patternTable() {
  static const std::array<char, kPatternPeriod> table = [] {
    std::array<char, kPatternPeriod> t{};
    uint32_t x = 2463534242u;
    for (char& c : t) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x >> 24);
    }
    return t;
  }();
  return table;
}

}  // namespace

char patternByte(uint64_t i) { return patternTable()[i % kPatternPeriod]; }

// Copies up to the end of the table, then wraps to its start. Offset 4090 with size 10 copies 3
// bytes from position 4090, then 7 from position 0.
void fillPattern(char* out, std::size_t size, uint64_t offset) {
  const auto& table = patternTable();
  std::size_t at = offset % kPatternPeriod;
  while (size > 0) {
    const std::size_t n = std::min(size, kPatternPeriod - at);
    std::memcpy(out, table.data() + at, n);
    out += n;
    size -= n;
    at = 0;
  }
}

// Feeding a body piece by piece gives the same result as hashing it whole, provided each result is
// passed on. With size 0 the data pointer is not touched and may be null.
uint64_t fnv1a(const char* data, std::size_t size, uint64_t hash) {
  for (std::size_t i = 0; i < size; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could sign-extend and flip the upper bits of
    // the hash.
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

// Tells a header sent with an empty value from an absent one, which header() cannot.
bool RecordedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
}

struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, Reply> replies;
  std::vector<RecordedRequest> recorded;
  bool released = false;

  // Wait up to `timeout` (forever when negative) or until released.
  void hold(std::chrono::milliseconds timeout) {
    // The predicate matters because record() notifies the same condition variable; without it a
    // new request would end somebody else's hold. Once released is set, this returns at once.
    std::unique_lock lock(mutex);
    if (timeout.count() < 0)
      changed.wait(lock, [&] { return released; });
    else
      changed.wait_for(lock, timeout, [&] { return released; });
  }

  // Returns a copy, so serve() can replace the entry while a request is still being answered.
  Reply replyFor(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = replies.find(path);
    if (it != replies.end()) return it->second;
    Reply missing;
    missing.status = 404;
    return missing;
  }

  void record(RecordedRequest r) {
    {
      std::lock_guard lock(mutex);
      recorded.push_back(std::move(r));
    }
    changed.notify_all();
  }

  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
};

namespace {

// The header fields of the request being handled on this thread, as they
// arrived (before the multipart type is hidden from the library, see below).
thread_local std::vector<std::pair<std::string, std::string>> tlsHeaders;

// Without a '?' find gives npos and the whole target is kept; "/a?b=1" gives "/a".
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

void HttpServer::Impl::handle(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader* reader) {
  const Reply reply = replyFor(req.path);

  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  r.path = pathOf(req.target);
  r.headers = tlsHeaders;
  // The hash of zero bytes is the start value, so a request without a body records the same hash
  // as an empty one.
  r.bodyHash = fnv1a(nullptr, 0);
  if (reader) {
    r.bodyComplete = (*reader)([&](const char* data, std::size_t size) {
      if (reply.keepRequestBody) r.body.append(data, size);
      r.bodySize += size;
      r.bodyHash = fnv1a(data, size, r.bodyHash);
      return true;
    });
    // A body without Content-Length, such as a chunked one, is judged by the reader's result
    // alone.
    if (r.bodyComplete && req.has_header("Content-Length"))
      r.bodyComplete = r.bodySize == std::stoull(req.get_header_value("Content-Length"));
  }
  // Recorded before any hold, so waitForRequests() can see a request whose answer is still being
  // withheld.
  record(std::move(r));

  // After a release the handler carries on and sends the configured reply; the delay below then
  // ends at once too.
  if (reply.neverAnswer) hold(std::chrono::milliseconds(-1));
  if (reply.delay.count() > 0) hold(reply.delay);

  for (const auto& [key, value] : reply.headers) res.set_header(key, value);
  if (!reply.redirectTo.empty()) {
    // The default status 200 turns into 302, while a configured 307 stays 307.
    res.status = reply.status >= 300 && reply.status < 400 ? reply.status : 302;
    res.set_header("Location", reply.redirectTo);
    return;
  }
  res.status = reply.status;

  const bool generated = reply.generatedSize > 0;
  const uint64_t total = generated ? reply.generatedSize : reply.body.size();
  // closeAfter 0 also counts as streamed: the length is announced but no body byte follows.
  const bool streamed = generated || reply.chunkBytes > 0 || reply.closeAfter >= 0;
  if (!streamed) {
    res.set_content(reply.body, reply.contentType);
  } else {
    // The provider runs after handle() has returned, so it must own what it uses rather than refer
    // to locals.
    auto body = std::make_shared<std::string>(reply.body);
    res.set_content_provider(
        total, reply.contentType,
        [this, body, reply, generated](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // With a 1000-byte body, chunkBytes 300 and closeAfter 500, the pieces are 300 and 200
          // bytes; the call at offset 500 then returns false.
          std::size_t n = std::min<std::size_t>(length, reply.chunkBytes ? reply.chunkBytes : 262144);
          if (reply.closeAfter >= 0) {
            const auto limit = static_cast<std::size_t>(reply.closeAfter);
            if (offset >= limit) return false;  // the library closes the connection
            n = std::min(n, limit - offset);
          }
          if (generated) {
            std::string piece(n, '\0');
            // The absolute offset keeps the pattern continuous whatever the piece sizes.
            fillPattern(piece.data(), n, offset);
            sink.write(piece.data(), n);
          } else {
            sink.write(body->data() + offset, n);
          }
          // Waiting through hold() instead of sleeping lets releaseHeld() cut the pauses short.
          if (reply.chunkPause.count() > 0) hold(reply.chunkPause);
          return true;
        });
  }
}

HttpServer::HttpServer() : HttpServer(TlsFiles{}) {}

HttpServer::HttpServer(const TlsFiles& tls) : impl_(std::make_unique<Impl>()), tls_(!tls.certFile.empty()) {
  if (tls_)
    impl_->server = std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str());
  else
    impl_->server = std::make_unique<httplib::Server>();
  auto& s = *impl_->server;
  // A certificate or key that fails to load shows up only here, not as an exception from the
  // SSLServer constructor.
  if (!s.is_valid()) throw std::runtime_error("test server: unusable certificate or key");
  s.set_keep_alive_timeout(1);
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Must come before the Content-Type is rewritten below. Assigning also discards the headers of
    // the previous request on this thread.
    tlsHeaders.assign(req.headers.begin(), req.headers.end());
    // The library parses multipart bodies by itself and hands only the parts
    // to a content reader. Tests need the raw bytes, so the multipart type is
    // hidden from it; the record keeps the header as it arrived. The request
    // object belongs to the library's connection loop and is not const there.
    auto& mutableReq = const_cast<httplib::Request&>(req);
    auto it = mutableReq.headers.find("Content-Type");
    if (it != mutableReq.headers.end() && it->second.rfind("multipart/", 0) == 0)
      it->second = "application/octet-stream";
    return httplib::Server::HandlerResponse::Unhandled;
  });
  Impl* impl = impl_.get();
  auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res, nullptr);
  };
  auto withBody = [impl](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { impl->handle(req, res, &reader); };
  s.Get(".*", plain);
  s.Options(".*", plain);
  s.Post(".*", withBody);
  s.Put(".*", withBody);
  s.Patch(".*", withBody);
  s.Delete(".*", withBody);

  // Binding first makes the port known before the thread starts; the loop below then waits until
  // the server is running.
  port_ = s.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  // Must precede stop and join: a handler held by neverAnswer would otherwise never finish, and
  // the join could wait forever.
  releaseHeld();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpServer::url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void HttpServer::serve(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[path] = std::move(reply);
}

void HttpServer::serve(const std::string& path, int status, std::string body, std::string contentType) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  serve(path, std::move(r));
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t HttpServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

void HttpServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// Counts from the last clearRequests(), and returns at once if enough requests are already
// recorded.
bool HttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

void HttpServer::releaseHeld() {
  {
    // Set under the lock so that a handler between testing the flag and going to sleep cannot miss
    // the notification. The flag is never set back.
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
  }
  impl_->changed.notify_all();
}

int refusedPort() {
  // A socket bound to a port but not listening: the kernel refuses every
  // connection to it, and no other program can take the port meanwhile.
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, which getsockname reads back; the static keeps
    // that port for later calls.
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 9;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return static_cast<int>(ntohs(addr.sin_port));  // fd stays open for the process
  }();
  return port;
}

}  // namespace qvtest
