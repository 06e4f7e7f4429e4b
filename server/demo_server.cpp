/*
 * Serves documents, their attachments and their bodies over HTTP or HTTPS, with an optional login
 * kept in a session cookie. start() opens the store, checks the options, registers the routes,
 * binds the port and then runs the listener on its own thread; stop() ends that thread. Handlers
 * run on the HTTP server's worker threads and share one Impl, so work on a document's files is
 * done under the mutex the store gives for that document. A save first receives its multipart body
 * into files and takes the mutex only to apply them, so a slow client does not block others.
 */
#include "server/demo_server.h"

#include "server/save_request.h"
#include "server/sessions.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

namespace qvserver {
namespace {

// The most one call of the content provider reads from disk, so the memory a download needs does
// not grow with the size of the file.
constexpr std::size_t kSendBlockBytes = 256 * 1024;
// Requests served on one kept-alive connection before it is closed.
constexpr std::size_t kKeepAliveRequests = 1000;
constexpr std::size_t kLoginFormBytes = 16 * 1024;  // a login's whole body
// Counts the characters of the path as received, before percentEncode() may triple them.
constexpr std::size_t kNextPathChars = 2048;
// 303 makes the browser fetch the new location with GET, also after the POST of a login or logout.
constexpr int kSeeOther = 303;
constexpr int kUnauthorized = 401;
constexpr int kTooLarge = 413;
// Set on a save's answer: the document saved last, for the page's script.
constexpr char kSavedCookie[] = "qvsaved";

// Decides by the text after the last dot, in lower case: "Report.PDF" gives "application/pdf". A
// name without a dot, or with an unlisted extension, falls through to the plain byte stream type.
std::string contentTypeFor(const std::string& name) {
  auto dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  // std::tolower is undefined for negative values, which a plain char can hold for bytes above
  // 127; hence the cast.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "txt" || ext == "csv" || ext == "log")
    return ext == "csv" ? "text/csv" : "text/plain; charset=utf-8";
  if (ext == "rtf") return "text/rtf";
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "pdf") return "application/pdf";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "application/octet-stream";
}

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes. A slash is encoded
// too, which lets a whole path travel as one query value: "/a b" becomes "%2Fa%20b".
std::string percentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      // c is unsigned, so the shift gives 0 to 15 and never a negative index into the digits.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Both kinds of quotes are replaced as well, because loginPage() puts the result inside a quoted
// attribute.
std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Where a login may lead: a path of this server, nothing else.
std::string localPath(const std::string& next) {
  // Control characters could break the Location header, and browsers read a backslash as a slash.
  // Bytes above 127 fail one of the two comparisons whether char is signed or not.
  const bool plain = next.size() <= kNextPathChars && std::all_of(next.begin(), next.end(), [](char c) {
                       return c > ' ' && c < 0x7f && c != '\\';
                     });
  // A path such as "//host/x" starts with a slash but names another host to a browser, so the
  // second character is checked too. Whatever fails becomes "/", and an accepted path comes back
  // unchanged.
  if (!plain || next.empty() || next[0] != '/' || (next.size() > 1 && next[1] == '/')) return "/";
  return next;
}

void answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Answers with a file's bytes read from disk as they are sent. The file is
// open before this returns, so a later change of the store does not touch
// what is being sent.
bool answerWithFile(httplib::Response& res, const std::filesystem::path& path, const std::string& type) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0) return false;
  // The check and the size come from the open descriptor, not from the path, so both concern the
  // very file that is sent. A directory can be opened for reading too and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // The length is promised to the client now, while the bytes are read later, after the handler
  // has returned. The descriptor therefore belongs to the response from here on, and the last
  // lambda closes it whether the sending succeeded or not.
  res.set_content_provider(
      std::size_t(st.st_size), type,
      [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> block(std::min(length, kSendBlockBytes));
        // pread takes its position from the offset asked for, so the descriptor carries no reading
        // position from call to call.
        const ssize_t n = ::pread(fd, block.data(), block.size(), off_t(offset));
        // Zero bytes means the file has become shorter than the promised length; returning false
        // then breaks off the transfer, as a read error does.
        return n > 0 && sink.write(block.data(), std::size_t(n));
      },
      [fd](bool) { ::close(fd); });
  return true;
}

}  // namespace

struct DemoServer::Impl {
  // Stays the first member: store, http and sessions are built from it, and members are
  // initialized in the order of their declaration.
  ServerOptions options;
  Store store;
  GuardedHttpServer http;
  Sessions sessions;
  std::thread thread;
  int port = 0;

  static HttpLimits limitsOf(const ServerOptions& o) {
    // ServerOptions holds the idle time twice; readTimeoutSeconds wins, and a value set in
    // limits.idleSeconds is overwritten.
    HttpLimits l = o.limits;
    l.idleSeconds = o.readTimeoutSeconds;
    return l;
  }

  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        store(options.root),
        http(limitsOf(options)),
        sessions(options.sessionLifetime) {}

  // Called from several worker threads, possibly at once, so the callback given in the options has
  // to cope with that.
  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  std::string baseUrl() const {
    // The port is the one really bound, so before a successful start() the address ends in ":0".
    return (http.tls() ? "https://" : "http://") + options.host + ":" + std::to_string(port);
  }

  bool loginRequired() const { return !options.accounts.empty() || options.demoLogin; }

  // The user of the request's session cookie, or nothing.
  std::optional<std::string> sessionUser(const httplib::Request& req) {
    // A request may carry several Cookie headers and several cookies of this name. The first token
    // with a live session decides, so a stale cookie does not hide a valid one.
    const auto headers = req.headers.equal_range("Cookie");
    for (auto it = headers.first; it != headers.second; ++it)
      for (const std::string& token : cookieValues(it->second, kSessionCookie))
        if (auto user = sessions.user(token)) return user;
    return std::nullopt;
  }

  // Secure is added only with TLS, because a browser does not send such a cookie back over plain
  // HTTP. Login and logout both use this, as a cookie is only replaced by one with the same path.
  std::string cookieAttributes() const { return http.tls() ? "; Path=/; Secure" : "; Path=/"; }

  // True when the request may go on. Otherwise it is answered: a page is
  // sent to the login (and back afterwards), anything else gets 401.
  bool admitted(const httplib::Request& req, httplib::Response& res, bool page) {
    if (!loginRequired() || sessionUser(req)) return true;
    if (page && req.method == "GET") {
      res.status = kSeeOther;
      // The target includes the query, so the visitor returns to the same view:
      // "/pages/a.html?x=1" becomes "/login?next=%2Fpages%2Fa.html%3Fx%3D1".
      res.set_header("Location", "/login?next=" + percentEncode(localPath(req.target)));
      return false;
    }
    answer(res, kUnauthorized, "login required");
    return false;
  }

  // Builds the form for a first visit and again after a refused login, then with status 401 and an
  // error text. The demo name and password are filled in only when the options allow the demo
  // login.
  void loginPage(httplib::Response& res, int status, const std::string& next, const std::string& error,
                 bool demoAtOnce = false) {
    const bool demo = options.demoLogin;
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>qvserver: log in</title></head>\n"
        "<body>\n<h1>Log in</h1>\n";
    if (!error.empty()) html += "<p id=\"error\">" + htmlEscape(error) + "</p>\n";
    // next needs both steps: localPath() limits where it may lead, and htmlEscape() keeps it
    // inside the attribute, turning "/a?x=1&y=2" into "/a?x=1&amp;y=2".
    html += "<form method=\"post\" action=\"/login\">\n<input type=\"hidden\" name=\"next\" value=\"" +
            htmlEscape(localPath(next)) +
            "\">\n<p><label>User <input id=\"user\" name=\"user\" autocomplete=\"username\"" +
            (demo ? std::string(" value=\"") + kDemoUser + "\"" : std::string()) +
            "></label></p>\n"
            "<p><label>Password <input id=\"password\" name=\"password\" type=\"password\" "
            "autocomplete=\"current-password\"" +
            (demo ? std::string(" value=\"") + kDemoPassword + "\"" : std::string()) +
            "></label></p>\n"
            "<p><button id=\"login\" type=\"submit\">Log in</button></p>\n</form>\n";
    if (demo)
      html +=
          std::string("<p id=\"hint\">Demo user: ") + kDemoUser + ", password: " + kDemoPassword + "</p>\n";
    // Sends the filled form without a click. Without the demo login the fields would be empty, so
    // the flag has no effect then.
    if (demo && demoAtOnce) html += "<script>document.forms[0].submit();</script>\n";
    html += "</body></html>\n";
    res.status = status;
    res.set_content(html, "text/html; charset=utf-8");
  }

  // Checks the name and password from the form, starts a session and sends the browser on to the
  // page it first asked for. A refused login gets the form again with the same next path.
  void login(const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > kLoginFormBytes) return answer(res, kTooLarge, "the request is too large");
    httplib::Params form;
    // rfind with position 0 tests for a prefix, so a charset after the type is accepted. With
    // another type the form stays empty and each field below reads as an empty string.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      httplib::detail::parse_query_text(req.body, form);
    const auto field = [&](const char* name) {
      const auto it = form.find(name);
      return it == form.end() ? std::string() : it->second;
    };
    const std::string user = field("user");
    // The value comes back from the client, so it is checked anew although loginPage() already
    // wrote a checked one.
    const std::string next = localPath(field("next"));
    const bool demoAccount = options.demoLogin && user == kDemoUser && field("password") == kDemoPassword;
    if (!demoAccount && !passwordMatches(options.accounts, user, field("password"))) {
      log("login refused");
      return loginPage(res, kUnauthorized, next, "Wrong user or password.");
    }
    const std::string token = sessions.begin(user);
    // HttpOnly keeps the token from page scripts, and SameSite=Lax keeps it off POST requests that
    // come from other sites. Max-Age follows the sessions' lifetime, so the browser does not keep
    // the cookie much beyond its session.
    res.set_header("Set-Cookie",
                   std::string(kSessionCookie) + "=" + token + cookieAttributes() +
                       "; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(sessions.lifetime().count()));
    res.status = kSeeOther;
    res.set_header("Location", next);
    log("login " + user);
  }

  // Ends the session of each token the request carries. The route has no admission check, so a
  // request without a session simply gets the login page.
  void logout(const httplib::Request& req, httplib::Response& res) {
    const auto headers = req.headers.equal_range("Cookie");
    for (auto it = headers.first; it != headers.second; ++it)
      for (const std::string& token : cookieValues(it->second, kSessionCookie)) sessions.end(token);
    // An empty value with Max-Age=0 makes the browser delete the cookie at once.
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + cookieAttributes() +
                                     "; HttpOnly; SameSite=Lax; Max-Age=0");
    res.status = kSeeOther;
    res.set_header("Location", "/login");
  }

  // The document named by the request, or "" after answering 400.
  std::string document(const httplib::Request& req, httplib::Response& res) const {
    // Callers return as soon as they see an empty string, because the answer is already set; text
    // written after that would replace it.
    std::string doc = req.get_param_value("doc");
    if (!Store::validDocumentId(doc)) {
      answer(res, 400, "bad or missing document id");
      return {};
    }
    return doc;
  }

  void index(const httplib::Request&, httplib::Response& res) {
    std::string text = "qvserver, the demo application server\ndocuments:\n";
    for (const std::string& d : store.documents()) text += "  " + baseUrl() + "/attach?doc=" + d + "\n";
    res.set_content(text, "text/plain; charset=utf-8");
  }

  void loadList(const httplib::Request& req, httplib::Response& res) {
    const std::string doc = document(req, res);
    if (doc.empty()) return;
    // The lock covers only the making of the listing. The text is then built from this copy, while
    // other requests may already change the document.
    std::optional<std::vector<Listed>> listed;
    {
      std::lock_guard lock(store.documentMutex(doc));
      listed = store.listing(doc);
    }
    // No value means the list could not be read; a document without attachments gives an empty
    // list and an empty answer with status 200.
    if (!listed) return answer(res, 500, "the attachment list cannot be read");
    const std::string fileUrl = baseUrl() + "/attach/file?doc=" + doc + "&id=";
    std::string text;
    // An attachment takes five lines: name, stored name, size, address, and a last line with the
    // id and three settings joined by commas. The order is the format the client reads, so it must
    // not change here alone.
    for (const Listed& l : *listed) {
      const Record& r = l.record;
      text += r.name + "\n" + r.storedName + "\n" + std::to_string(l.size) + "\n" + fileUrl + r.id + "\n" +
              r.id + "," + std::to_string(r.indent) + "," + std::to_string(r.locked) + "," +
              std::to_string(r.updateSecurity) + "\n";
    }
    res.set_content(text, "text/plain; charset=utf-8");
    log("load " + doc + ": " + std::to_string(listed->size()) + " files");
  }

  void file(const httplib::Request& req, httplib::Response& res) {
    const std::string doc = document(req, res);
    if (doc.empty()) return;
    const std::string id = req.get_param_value("id");
    if (!Store::validFileId(id)) return answer(res, 400, "bad or missing file id");
    const bool raw = req.get_param_value("raw") == "1";
    // Held until the handler returns, so the record found and the file opened belong to the same
    // state of the document. The sending itself comes later and needs no lock.
    std::lock_guard lock(store.documentMutex(doc));
    const auto found = store.findFile(id);
    // The lookup goes by file id alone, so the document has to be compared too; otherwise an id
    // would fetch a file under another document's name.
    if (!found || found->doc != doc) return answer(res, 404, "no such file");
    const std::string& name = found->record.storedName;
    const std::string type = raw ? "application/octet-stream" : contentTypeFor(name);
    // Content the store hands over in memory is sent directly; the rest is streamed from its path.
    if (const auto small = store.smallContent(doc, found->record)) {
      res.set_content(*small, type);
    } else if (!answerWithFile(res, store.contentPath(doc, found->record), type)) {
      return answer(res, 500, "the file cannot be read");
    }
    // filename* carries the name as percent-encoded UTF-8, so names beyond ASCII survive the
    // header: "a b.txt" is sent as UTF-8''a%20b.txt.
    if (raw) res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + percentEncode(name));
  }

  // The stored body as RTF; a document without one has an empty text body.
  void loadBody(const httplib::Request& req, httplib::Response& res) {
    const std::string doc = document(req, res);
    if (doc.empty()) return;
    std::lock_guard lock(store.documentMutex(doc));
    const auto folder = store.bodyFolder(doc);
    std::error_code ec;
    if (!folder) {
      res.set_content(std::string(), "text/plain; charset=utf-8");
    } else if (std::filesystem::file_size(*folder / "body.rtf", ec) > 0 && !ec) {
      if (!answerWithFile(res, *folder / "body.rtf", "text/rtf"))
        return answer(res, 500, "the body cannot be read");
    } else if (!answerWithFile(res, *folder / "body.txt", "text/plain; charset=utf-8")) {
      return answer(res, 500, "the body cannot be read");
    }
    log("body " + doc + ": " + (folder ? "stored" : "none"));
  }

  using Apply = std::function<SaveOutcome(Store&, const std::string&, const std::vector<FormPart>&)>;

  // A multipart request read to files as it arrives, then applied under the
  // document's lock and answered with the outcome.
  void applyMultipart(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader, const std::string& what, const Apply& apply) {
    const std::string doc = document(req, res);
    if (doc.empty()) return;
    if (!req.is_multipart_form_data()) return answer(res, 400, "a save request is multipart/form-data");
    // Created only after the document id and the content type have passed, so a request refused
    // for these leaves no upload folder behind.
    UploadForm form(store.newUploadFolder());
    std::string error;
    if (!form.read(reader, &error)) {
      // A stopped connection also makes the form fail, with a less telling error. The connection's
      // own reason is therefore asked first and gives a status such as 408 or 413.
      const Refusal r = GuardedHttpServer::refusal();
      if (r != Refusal::None)
        return answer(res, GuardedHttpServer::statusFor(r), GuardedHttpServer::textFor(r));
      return answer(res, 400, error);
    }
    SaveOutcome outcome;
    {
      // The whole body has arrived by now, so the lock lasts only as long as the change itself.
      std::lock_guard lock(store.documentMutex(doc));
      outcome = apply(store, doc, form.parts());
    }
    log(what + doc + ": " + std::to_string(outcome.status) + " " + outcome.message);
    // Unlike the session cookie this one lacks HttpOnly, since a script has to read it, and
    // without Max-Age it goes when the browser session ends.
    if (outcome.status == 200 && loginRequired())
      res.set_header("Set-Cookie",
                     std::string(kSavedCookie) + "=" + doc + cookieAttributes() + "; SameSite=Lax");
    answer(res, outcome.status, outcome.message);
  }
};

DemoServer::DemoServer(ServerOptions options) : d_(std::make_unique<Impl>(std::move(options))) {}

// A std::thread destroyed while joinable ends the process, and the listener uses Impl, so it is
// joined before the members go.
DemoServer::~DemoServer() { stop(); }

// Each failure returns false with a text in *error. The routes and the TLS context have to be in
// place before the thread starts, because requests are served from that moment.
bool DemoServer::start(std::string* error) {
  if (!d_->store.open(error)) return false;
  if (d_->options.protectedUpload.companyCode.empty()) {
    *error = "the company code is empty";
    return false;
  }
  // Compares two truth values: unequal means that exactly one of the two files was given.
  if (d_->options.tlsCertFile.empty() != d_->options.tlsKeyFile.empty()) {
    *error = "TLS needs both a certificate and a key";
    return false;
  }
  auto& http = d_->http;
  // Answers go out at once: a small answer must not wait for the client's
  // delayed acknowledgement of the previous segment (about 40 ms a request
  // on a kept-alive connection). Accepted sockets inherit the option.
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(kKeepAliveRequests);
  if (!d_->options.tlsCertFile.empty() &&
      !http.useTls(d_->options.tlsCertFile, d_->options.tlsKeyFile, error))
    return false;
  using Request = httplib::Request;
  using Response = httplib::Response;
  using Reader = httplib::ContentReader;
  using Handler = std::function<void(const Request&, Response&)>;
  using ReaderHandler = std::function<void(const Request&, Response&, const Reader&)>;
  // Everything but the login needs a session once accounts are given.
  const auto page = [this](Handler h) {
    // The handler is captured by value because the route outlives start(). Capturing this is
    // possible because a DemoServer can be neither copied nor moved.
    return [this, h](const Request& q, Response& r) {
      if (d_->admitted(q, r, true)) h(q, r);
    };
  };
  // Differs from page only in the flag: a client that is not a browser page gets 401 instead of a
  // redirect to HTML.
  const auto control = [this](Handler h) {
    return [this, h](const Request& q, Response& r) {
      if (d_->admitted(q, r, false)) h(q, r);
    };
  };
  // Admission comes before the reader is used, so a request without a session never gets its body
  // stored.
  const auto controlWithBody = [this](ReaderHandler h) {
    return [this, h](const Request& q, Response& r, const Reader& c) {
      if (d_->admitted(q, r, false)) h(q, r, c);
    };
  };
  // The login routes stay without the admission check; with it, the redirect to the login would
  // lead to itself.
  http.Get("/login", [this](const Request& q, Response& r) {
    d_->loginPage(r, 200, q.get_param_value("next"), std::string(), q.get_param_value("demo") == "1");
  });
  http.Post("/login", [this](const Request& q, Response& r) { d_->login(q, r); });
  http.Post("/logout", [this](const Request& q, Response& r) { d_->logout(q, r); });
  http.Get("/", page([this](const Request& q, Response& r) { d_->index(q, r); }));
  http.Get("/attach", control([this](const Request& q, Response& r) { d_->loadList(q, r); }));
  // A handler that takes a reader gets the body piece by piece, so a large upload is not collected
  // in memory first.
  http.Post("/attach", controlWithBody([this](const Request& q, Response& r, const Reader& c) {
              d_->applyMultipart(q, r, c, "save ", applySave);
            }));
  http.Get("/body", control([this](const Request& q, Response& r) { d_->loadBody(q, r); }));
  http.Post("/body", controlWithBody([this](const Request& q, Response& r, const Reader& c) {
              d_->applyMultipart(q, r, c, "body save ", applyBodySave);
            }));
  http.Post("/protected", controlWithBody([this](const Request& q, Response& r, const Reader& c) {
              // Apply has no parameter for the upload policy, so the lambda brings it along from
              // the options.
              d_->applyMultipart(
                  q, r, c, "protected upload ",
                  [this](Store& s, const std::string& doc, const std::vector<FormPart>& parts) {
                    return applyProtectedUpload(s, d_->options.protectedUpload, doc, parts);
                  });
            }));
  http.Get("/attach/file", control([this](const Request& q, Response& r) { d_->file(q, r); }));
  // The pattern allows no slash and just one dot, so the name cannot leave the folder. The first
  // match is the file name, the second its extension. Pages are read anew on each request.
  if (!d_->options.pagesDir.empty())
    http.Get(R"(/pages/([A-Za-z0-9_-]{1,64}\.(html|css)))", page([this](const Request& q, Response& r) {
               std::string text;
               if (!readWholeFile(d_->options.pagesDir / q.matches[1].str(), &text))
                 return answer(r, 404, "no such page");
               r.set_content(text,
                             q.matches[2] == "css" ? "text/css; charset=utf-8" : "text/html; charset=utf-8");
             }));
  // Answers of the HTTP layer itself (a body that disagrees with its
  // Content-Length or lacks its closing boundary, an unknown path) get a
  // short text too.
  http.set_error_handler(
      httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        // This handler also runs for error answers the routes made themselves; those already have
        // a text, which must stay.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // An unknown page tells a visitor without a session no more than a
        // known one.
        if (res.status == 404 && !d_->admitted(req, res, true))
          return httplib::Server::HandlerResponse::Handled;
        if (const Refusal r = GuardedHttpServer::refusal(); r != Refusal::None) {
          answer(res, GuardedHttpServer::statusFor(r), GuardedHttpServer::textFor(r));
          return httplib::Server::HandlerResponse::Handled;
        }
        answer(res, res.status,
               res.status == 400   ? "malformed request"
               : res.status == 404 ? "no such page"
               : res.status == 413 ? "the request is too large"
                                   : "request refused");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // path comes without the query, so document and file ids do not appear in these lines.
  http.set_logger([this](const httplib::Request& q, const httplib::Response& r) {
    d_->log(q.method + " " + q.path + " -> " + std::to_string(r.status));
  });
  // Both ways of binding end in one number: the port in use, or -1 on failure.
  const int port = d_->options.port == 0
                       ? http.bind_to_any_port(d_->options.host)
                       : (http.bind_to_port(d_->options.host, d_->options.port) ? d_->options.port : -1);
  if (port <= 0) {
    *error = "cannot listen on " + d_->options.host + ":" + std::to_string(d_->options.port);
    return false;
  }
  // Set before the thread starts, so handlers that build addresses from it already see the final
  // value.
  d_->port = port;
  // The socket already listens after binding, so a failure here only leaves a shorter queue and
  // does not stop the start.
  if (!http.widenBacklog()) d_->log("the listen backlog stays at the library's 5");
  d_->thread = std::thread([this] { d_->http.listen_after_bind(); });
  // Waits about five seconds at most for the listener thread to report that it runs, so a caller
  // may connect as soon as start() returns true.
  for (int i = 0; i < 5000 && !d_->http.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!d_->http.is_running()) {
    stop();
    *error = "the server did not start";
    return false;
  }
  return true;
}

void DemoServer::stop() {
  // True before a start and after an earlier stop, so stop() may be called repeatedly, as the
  // destructor does.
  if (!d_->thread.joinable()) return;
  d_->http.stop();
  d_->thread.join();
}

int DemoServer::port() const { return d_->port; }
std::string DemoServer::baseUrl() const { return d_->baseUrl(); }
// Gives out the store without a lock. While the server runs, a caller has to take the document's
// mutex just as the handlers do.
Store& DemoServer::store() { return d_->store; }

}  // namespace qvserver
