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
//   GET  /login, POST /login      the login page, a login
//   POST /logout                  the end of the session
// Other query parameters (the control's "ks_version") are ignored. With
// accounts, every request but the login's needs the session cookie.

#include "server/guarded_http.h"
#include "server/protected_upload.h"
#include "server/store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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
  // HTTPS with this certificate chain and key (PEM files); both empty: HTTP.
  std::string tlsCertFile = {};
  std::string tlsKeyFile = {};
  // Who may log in (user → password). Empty: no login is asked for.
  std::map<std::string, std::string> accounts = {};
  // Lets the demo account in (kDemoUser, kDemoPassword, besides `accounts`)
  // and shows it on the login page, filled in; "/login?demo=1" logs in with
  // it at once.
  bool demoLogin = false;
  std::chrono::seconds sessionLifetime = std::chrono::hours(8);
  // The application's pages: GET /pages/NAME serves NAME (letters, digits,
  // "_", "-" and one ".html" or ".css") from this folder; empty: none.
  std::filesystem::path pagesDir = {};
};

// The demo account of qvserver, shown on its login page.
inline constexpr char kDemoUser[] = "demo";
inline constexpr char kDemoPassword[] = "demo";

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
  std::string baseUrl() const;  // "http://127.0.0.1:PORT" ("https://" with TLS)
  Store& store();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace qvserver
