#pragma once
// A real HTTP server on 127.0.0.1 for tests and benchmarks: it listens on a
// free port on its own thread inside the calling process, answers each path
// as configured, and records every request it receives with the exact bytes
// of its body. Given a certificate and key, it serves HTTPS instead.

#include "testsupport/test_ca.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// How the server answers one path (any method).
struct Reply {
  int status = 200;
  std::string body;
  // Sent as the Content-Type header (when empty, the library sends text/plain
  // with a non-empty body).
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;

  // Wait this long after the request was read, before answering.
  std::chrono::milliseconds delay{0};
  // Announce the whole body, send this many bytes of it, then close the
  // connection. Negative: send the whole body.
  int64_t closeAfter = -1;
  // Read the request, then never answer (the connection stays open until the
  // server is destroyed or releaseHeld() is called).
  bool neverAnswer = false;
  // Answer with `status` (302 unless another 3xx is set) and this Location.
  std::string redirectTo;

  // A body of this many bytes made on the fly (byte i is patternByte(i))
  // instead of `body`; nothing of it is kept in memory.
  uint64_t generatedSize = 0;
  // Send the body in pieces of this many bytes with a pause after each.
  std::size_t chunkBytes = 0;
  std::chrono::milliseconds chunkPause{0};

  // Keep request bodies in the record (off for very large uploads: only
  // their size and checksum are recorded).
  bool keepRequestBody = true;
};

// Byte i of a generated body: a fixed pseudo-random sequence with a period of
// 4093 bytes (a prime, so it never lines up with block sizes).
char patternByte(uint64_t i);
// Bytes offset .. offset + size - 1 of a generated body.
void fillPattern(char* out, std::size_t size, uint64_t offset);

// FNV-1a over a byte range, continued from `hash`.
uint64_t fnv1a(const char* data, std::size_t size, uint64_t hash = 1469598103934665603ull);

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as received
  std::string path;    // target without the query
  // Header fields as received (names compared case-insensitively by
  // header()); the library decodes percent-escapes in their values.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;          // exact body bytes (empty when not kept)
  uint64_t bodySize = 0;     // bytes received
  uint64_t bodyHash = 0;     // fnv1a of the body bytes received
  bool bodyComplete = true;  // all bytes the Content-Length announced arrived

  // Value of the first header field with this name, or "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

class HttpServer {
 public:
  // Starts listening on 127.0.0.1 at a free port; returns once it accepts.
  HttpServer();
  // The same over TLS with this certificate and key.
  explicit HttpServer(const TlsFiles& tls);
  // Releases held connections and stops the server.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (path starts with "/"); "https://..."
  // for a TLS server.
  std::string url(const std::string& path) const;

  // Answer requests for `path` (the target without its query) like this.
  // Paths without a reply get 404 with an empty body.
  void serve(const std::string& path, Reply reply);
  void serve(const std::string& path, int status, std::string body, std::string contentType = "text/plain");

  // Requests received and finished so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  void clearRequests();
  // Wait until at least n requests have been recorded (false on time-out).
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  // Let every held connection (neverAnswer, delays) go on at once; later
  // requests are no longer held either.
  void releaseHeld();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// A TCP port on 127.0.0.1 where nothing listens (connections are refused).
int refusedPort();

}  // namespace qvtest
