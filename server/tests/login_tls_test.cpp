// The demo server's login and sessions, and HTTPS under the same request
// limits.

#include "server/demo_server.h"
#include "server/sessions.h"
#include "testsupport/temp_env.h"
#include "testsupport/test_ca.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a DemoServer inside the test process and drives it over loopback with real HTTP and HTTPS
// clients. The fixture tests fill in ServerOptions and call start first, because port() and
// baseUrl() are read from the server that start creates. A login posts the form, sessionFrom takes
// the token out of the answer, and the test sends it back in a Cookie header of its own making,
// since the httplib client keeps no cookies. The Sessions test calls the session table, cookie
// parser and password check directly, without a server. The boundary named here has to match the
// one bodySave writes.
const std::string kBodyType = "multipart/form-data; boundary=qvb";

// Builds the form by hand: two plain fields whose value is their own name, then an empty RTF file
// part and a plain-text part holding text. Each delimiter is the boundary with two dashes in
// front, and the last one also has two behind, which ends the form.
std::string bodySave(const std::string& text) {
  std::string b;
  for (const char* f : {"body.rtf", "body.txt"})
    b += "--qvb\r\nContent-Disposition: form-data; name=\"" + std::string(f) + "\"\r\n\r\n" + f + "\r\n";
  b += "--qvb\r\nContent-Disposition: form-data; name=\"rtfbody\"; filename=\"/w/body.rtf\"\r\n\r\n\r\n";
  b += "--qvb\r\nContent-Disposition: form-data; name=\"plainbody\"; filename=\"/w/body.txt\"\r\n\r\n" +
       text + "\r\n";
  return b + "--qvb--\r\n";
}

// The session cookie's value in an answer's Set-Cookie, or empty.
std::string sessionFrom(const httplib::Result& res) {
  // rfind with position 0 is a starts-with test. For a cookie named s in "s=abc; Path=/", the
  // value begins at 1 + 1 = 2 and is 5 - 1 - 1 = 3 characters long, "abc". Without a semicolon the
  // length becomes huge and substr stops at the end of the string. The result must hold an answer,
  // as it is dereferenced unchecked.
  for (const auto& [k, v] : res->headers)
    if (k == "Set-Cookie" && v.rfind(std::string(qvserver::kSessionCookie) + "=", 0) == 0)
      return v.substr(std::strlen(qvserver::kSessionCookie) + 1,
                      v.find(';') - std::strlen(qvserver::kSessionCookie) - 1);
  return {};
}

class LoginTest : public ::testing::Test {
 protected:
  // Replaces whatever root the caller set with a folder in this test's own temporary directory. It
  // returns void because ASSERT_TRUE leaves the function with a bare return.
  void start(qvserver::ServerOptions o) {
    o.root = fs::path(env.path().toStdString()) / "store";
    server = std::make_unique<qvserver::DemoServer>(std::move(o));
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }

  qvserver::ServerOptions withLogin() {
    qvserver::ServerOptions o;
    // The space in the password makes a successful login depend on correct form encoding and
    // decoding.
    o.accounts = {{"alice", "wonder land"}};
    return o;
  }

  // Encodes each value separately, so "wonder land" travels as "wonder%20land" and a "?", "&" or
  // "=" inside next cannot split the form. The client does not follow redirects by default, which
  // is why callers see the 303 itself.
  httplib::Result login(httplib::Client& c, const std::string& user, const std::string& password,
                        const std::string& next = "/") {
    return c.Post("/login",
                  "user=" + httplib::detail::encode_query_param(user) +
                      "&password=" + httplib::detail::encode_query_param(password) +
                      "&next=" + httplib::detail::encode_query_param(next),
                  "application/x-www-form-urlencoded");
  }

  // Declared before server, so it is destroyed after it: the server goes first, while its store
  // folder still exists.
  qvtest::TempEnv env;
  std::unique_ptr<qvserver::DemoServer> server;
};

}  // namespace

TEST_F(LoginTest, EveryRequestButTheLoginNeedsTheSession) {
  start(withLogin());
  httplib::Client c("127.0.0.1", server->port());

  // Without a session: control endpoints 401, pages to the login and back.
  for (const char* path : {"/attach?doc=demo", "/attach/file?doc=demo&id=1", "/body?doc=demo"}) {
    SCOPED_TRACE(path);
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  // The form is complete, so a malformed body cannot be the reason for the 401.
  EXPECT_EQ(c.Post("/body?doc=demo", bodySave("x"), kBodyType.c_str())->status, 401);
  EXPECT_EQ(c.Post("/protected?doc=demo", bodySave("x"), kBodyType.c_str())->status, 401);
  auto page = c.Get("/");
  EXPECT_EQ(page->status, 303);
  EXPECT_EQ(page->get_header_value("Location"), "/login?next=/");  // the client decodes escapes
  // An unknown page also redirects without a session and gives 404 with one further down, so the
  // session is checked before the page is looked up.
  EXPECT_EQ(c.Get("/no/such/page")->status, 303);
  auto form = c.Get("/login?next=/attach");
  EXPECT_EQ(form->status, 200);
  EXPECT_EQ(form->body.find("id=\"hint\""), std::string::npos);
  EXPECT_NE(form->body.find("name=\"next\" value=\"/attach\""), std::string::npos);

  // Wrong logins.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"alice", "wonder"}, {"alice", ""}, {"bob", "wonder land"}, {"", ""}}) {
    // The cases are a wrong password, an empty one, a right password under an unknown user, and
    // nothing at all. Each must give 401 and no session cookie.
    auto res = login(c, user, password);
    EXPECT_EQ(res->status, 401);
    EXPECT_TRUE(sessionFrom(res).empty());
  }
  // Credentials in the query are not a login.
  EXPECT_EQ(
      c.Post("/login?user=alice&password=wonder%20land", "", "application/x-www-form-urlencoded")->status,
      401);

  auto in = login(c, "alice", "wonder land", "/attach?doc=demo");
  EXPECT_EQ(in->status, 303);
  EXPECT_EQ(in->get_header_value("Location"), "/attach?doc=demo");
  const std::string setCookie = in->get_header_value("Set-Cookie");
  EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos) << setCookie;
  EXPECT_NE(setCookie.find("; SameSite=Lax"), std::string::npos);
  // 28800 seconds are eight hours.
  EXPECT_NE(setCookie.find("; Max-Age=28800"), std::string::npos);
  EXPECT_NE(setCookie.find("; Path=/"), std::string::npos);
  const std::string token = sessionFrom(in);
  EXPECT_EQ(token.size(), 64u);
  // This opens a second session for the same user. The first token is still used below, so a new
  // login must not end an earlier session.
  EXPECT_NE(sessionFrom(login(c, "alice", "wonder land")), token);  // random per login

  // Another cookie stands in front, so the server has to find its own within a list.
  const httplib::Headers cookie = {
      {"Cookie", "other=1; " + std::string(qvserver::kSessionCookie) + "=" + token}};
  EXPECT_EQ(c.Get("/attach?doc=demo", cookie)->status, 200);
  EXPECT_EQ(c.Get("/body?doc=demo", cookie)->status, 200);
  EXPECT_EQ(c.Get("/", cookie)->status, 200);
  EXPECT_EQ(c.Get("/no/such/page", cookie)->status, 404);
  auto saved = c.Post("/body?doc=demo", cookie, bodySave("saved"), kBodyType.c_str());
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->get_header_value("Set-Cookie"), "qvsaved=demo; Path=/; SameSite=Lax");
  // As long as a real token, so its length cannot be what gets it refused.
  const httplib::Headers forged = {
      {"Cookie", std::string(qvserver::kSessionCookie) + "=" + std::string(64, '0')}};
  EXPECT_EQ(c.Get("/attach?doc=demo", forged)->status, 401);

  auto out = c.Post("/logout", cookie, "", "text/plain");
  EXPECT_EQ(out->status, 303);
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // The client still sends the old cookie here, so the 401 shows that logout ended the session on
  // the server and did not merely ask the browser to forget it.
  EXPECT_EQ(c.Get("/attach?doc=demo", cookie)->status, 401);
}

TEST_F(LoginTest, ALoginLeadsOnlyToAPathOfThisServer) {
  start(withLogin());
  httplib::Client c("127.0.0.1", server->port());
  // Each pair is the next value sent and the Location expected. Browsers read "//host" as another
  // host and treat a backslash like a slash, so a leading slash alone does not make a local path.
  const std::pair<std::string, std::string> cases[] = {
      {"/body?doc=x", "/body?doc=x"},
      {"//evil.example/", "/"},
      {"https://evil.example/", "/"},
      {"/\\evil.example", "/"},
      {"", "/"},
      {"/a b", "/"},
  };
  for (const auto& [next, where] : cases) {
    SCOPED_TRACE(next);
    EXPECT_EQ(login(c, "alice", "wonder land", next)->get_header_value("Location"), where);
  }
  // 413 rather than 401: the size is judged before the credentials.
  EXPECT_EQ(c.Post("/login", std::string(20000, 'u'), "application/x-www-form-urlencoded")->status, 413);
  // Markup in the page's own echo of next is escaped.
  EXPECT_EQ(c.Get("/login?next=%2F%22%3E%3Cscript%3E")->body.find("<script>"), std::string::npos);
}

// The demo account: shown and filled in on the login page; "demo=1" sends
// the form at once.
TEST_F(LoginTest, TheDemoLogin) {
  qvserver::ServerOptions o;
  // No accounts are set, yet requests need a session: the demo login alone turns the check on.
  o.demoLogin = true;
  start(o);
  httplib::Client c("127.0.0.1", server->port());
  EXPECT_EQ(c.Get("/attach?doc=demo")->status, 401);
  const std::string plain = c.Get("/login?next=/x")->body;
  EXPECT_NE(plain.find("<p id=\"hint\">Demo user: demo, password: demo</p>"), std::string::npos);
  EXPECT_NE(plain.find("name=\"user\" autocomplete=\"username\" value=\"demo\""), std::string::npos);
  EXPECT_EQ(plain.find("<script>"), std::string::npos);
  EXPECT_NE(c.Get("/login?demo=1&next=/x")->body.find("<script>document.forms[0].submit();</script>"),
            std::string::npos);
  EXPECT_EQ(login(c, "demo", "demo")->status, 303);
  // Passwords are compared with regard to case.
  EXPECT_EQ(login(c, "demo", "Demo")->status, 401);
}

TEST(Sessions, BoundedExpiringAndParsed) {
  // Room for two sessions of an hour each. The declarators below run from left to right, so a is
  // the oldest when c needs a place.
  qvserver::Sessions s(3600s, 2);
  const std::string a = s.begin("a"), b = s.begin("b"), c = s.begin("c");
  EXPECT_FALSE(s.user(a));  // the oldest gave way
  EXPECT_EQ(s.user(b), "b");
  EXPECT_EQ(s.user(c), "c");
  s.end(b);
  EXPECT_FALSE(s.user(b));
  EXPECT_FALSE(s.user(""));
  // With a lifetime of zero the session must count as over even when it is looked up at once.
  qvserver::Sessions brief(0s);
  EXPECT_FALSE(brief.user(brief.begin("x")));

  using V = std::vector<std::string>;
  // A repeated name yields all its values in order. Below, a longer name that merely ends in the
  // wanted one does not match, spaces around a value are dropped, and a name without "=" yields
  // nothing.
  EXPECT_EQ(qvserver::cookieValues("a=1; qvsession=x; qvsession=y", "qvsession"), V({"x", "y"}));
  EXPECT_EQ(qvserver::cookieValues("xqvsession=1;qvsession=2 ", "qvsession"), V({"2"}));
  EXPECT_EQ(qvserver::cookieValues("qvsession", "qvsession"), V());
  const std::map<std::string, std::string> accounts = {{"u", "pw"}};
  EXPECT_TRUE(qvserver::passwordMatches(accounts, "u", "pw"));
  EXPECT_FALSE(qvserver::passwordMatches(accounts, "u", "pw "));
  EXPECT_FALSE(qvserver::passwordMatches(accounts, "v", "pw"));
}

// HTTPS: the store over TLS with https URLs in the load list; clients that
// do not trust the certificate get nothing; the limits hold over TLS, the
// handshake inside the header's deadline.
TEST_F(LoginTest, ServesHttpsUnderTheSameLimits) {
  qvtest::TestCa ca(env.path().toStdString());
  const qvtest::TlsFiles files = ca.issue("server");
  qvserver::ServerOptions o;
  o.tlsCertFile = files.certFile;
  o.tlsKeyFile = files.keyFile;
  // One second keeps the wait for the silent connection below short.
  o.limits.headerSeconds = 1;
  // 65536 bytes, which the 100000-character save below exceeds.
  o.limits.maxBodyBytes = 64 * 1024;
  start(o);
  EXPECT_EQ(server->baseUrl(), "https://127.0.0.1:" + std::to_string(server->port()));

  httplib::SSLClient c("127.0.0.1", server->port());
  c.set_ca_cert_path(ca.caFile().c_str());
  c.enable_server_certificate_verification(true);
  auto list = c.Get("/attach?doc=demo");
  ASSERT_TRUE(list) << httplib::to_string(list.error());
  EXPECT_EQ(list->status, 200);
  // The leading newline requires the URL to start a line of the list.
  EXPECT_NE(list->body.find("\n" + server->baseUrl() + "/attach/file?doc=demo&id="), std::string::npos);
  auto saved = c.Post("/body?doc=tls", bodySave("over TLS"), kBodyType.c_str());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(c.Get("/body?doc=tls")->body, "over TLS");
  EXPECT_EQ(c.Post("/body?doc=tls", bodySave(std::string(100000, 'x')), kBodyType.c_str())->status, 413);

  // No CA file is set here, so the test certificate cannot be verified and the request ends
  // without an answer.
  httplib::SSLClient stranger("127.0.0.1", server->port());
  stranger.enable_server_certificate_verification(true);
  EXPECT_FALSE(stranger.Get("/attach?doc=demo"));

  // A connection that never begins its handshake is closed after the
  // header's deadline.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Bounds the recv below: if the server never closed, it would return -1 after 30 seconds instead
  // of blocking the test.
  timeval wait{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const auto begun = std::chrono::steady_clock::now();
  char byte;
  // Nothing has been sent, and 0 means that the peer closed the connection in order.
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  // Generous slack over the one-second deadline for slow machines, yet below the 30-second receive
  // timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
  close(fd);

  // A plain request to the TLS port gets no answer.
  httplib::Client plain("127.0.0.1", server->port());
  EXPECT_FALSE(plain.Get("/attach?doc=demo"));
}
