#pragma once
// The demo application server: HTTP on a loopback address over a document
// store. Requests (docs/server.md):
//   GET  /attach?doc=D            the load list file of document D
//   POST /attach?doc=D            a save request (multipart/form-data)
//   GET  /attach/file?doc=D&id=F  one attachment ("&raw=1": as a download)
//   GET  /body?doc=D              the body: RTF, or text when none is stored
//   POST /body?doc=D              a body save (multipart/form-data)
//   POST /protected?doc=D         a protected upload of one file
//   GET  /                        the documents, as text
// Other query parameters (the control's "ks_version") are ignored.

#include "server/guarded_http.h"
#include "server/protected_upload.h"
#include "server/store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qvserver {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::filesystem::path root;
  int readTimeoutSeconds = 5;  // a request that stops arriving (HttpLimits::idleSeconds)
  // One line per request and per change of the store; may be empty.
  std::function<void(const std::string&)> log;
  HttpLimits limits = {};
  ProtectedUploadPolicy protectedUpload = {};
};

class DemoServer {
 public:
  explicit DemoServer(ServerOptions options);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Opens the store (creating the samples in a new one), binds and starts
  // serving on a thread of its own. False with *error on failure.
  bool start(std::string* error);
  void stop();

  int port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  Store& store();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace qvserver
