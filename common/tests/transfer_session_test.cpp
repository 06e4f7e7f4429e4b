// The transfers in the page's session: HTTPS against the test server with a
// CA made here, certificate failures, redirects between http and https, the
// session's cookies both ways, and the proxy from the environment.

#include "common/QvCommon.h"
#include "platform/interaction.h"
#include "platform/text.h"
#include "platform/web_session.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"
#include "testsupport/test_ca.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <set>

using qvtest::HttpServer;
using qvtest::Reply;

namespace {

// The cookies of a Cookie header, sorted (libcurl's order is its own).
std::set<std::string> cookies(const qvtest::RecordedRequest& r) {
  std::set<std::string> out;
  const std::string h = r.header("Cookie");
  for (std::size_t at = 0; at < h.size();) {
    const std::size_t end = std::min(h.find("; ", at), h.size());
    out.insert(h.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

using Names = std::set<std::string>;

class SessionTest : public ::testing::Test {
 protected:
  ~SessionTest() override {
    qv::sessionCookies().clear();
    qv::sessionCookies().setPageUrl({});
    qv::sessionCookies().setListener(nullptr);
    qv::setExtraCaFile({});
  }

  QvDownloadResult download(const std::string& url) {
    QvDownloadResult r{};
    QFile::remove(target);
    nHttpDownload(nullptr, u"/tmp/x.log", 1, 1, 1000000, 0, 0, qv::u16(QString::fromStdString(url)),
                  qv::u16(target), &r);
    return r;
  }

  QvUploadResult upload(const std::string& url) {
    QvRequestEntry field{};
    qv::toU16Slot(QStringLiteral("note"), field.name, 260);
    qv::toU16Slot(QStringLiteral("over TLS"), field.value, 260);
    QvUploadResult r{};
    nHttpUpload(nullptr, qv::u16(env.path() + QLatin1Char('/')), u"/tmp/x.log", 1, 1, 1000000, 0,
                qv::u16(QString::fromStdString(url)), 0, nullptr, -1, 1, &field, &r);
    return r;
  }

  static QNetworkCookie cookie(const char* name, const char* value, const char* domain = "127.0.0.1",
                               const char* path = "/") {
    QNetworkCookie c(name, value);
    c.setDomain(QString::fromLatin1(domain));
    c.setPath(QString::fromLatin1(path));
    return c;
  }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  qvtest::TestCa ca{env.path().toStdString()};
  QString target = env.file(QStringLiteral("got.bin"));
};

}  // namespace

TEST_F(SessionTest, DownloadAndUploadOverTlsWithTheHostsCa) {
  HttpServer tls(ca.issue("server"));
  tls.serve("/f", 200, "secret body", "text/plain");
  tls.serve("/save", 200, "OK", "text/plain");
  qv::setExtraCaFile(QString::fromStdString(ca.caFile()));

  const QvDownloadResult d = download(tls.url("/f"));
  EXPECT_EQ(d.type, 0);
  EXPECT_EQ(qvtest::readFile(target), "secret body");

  const QvUploadResult u = upload(tls.url("/save"));
  EXPECT_EQ(u.type, 0);
  ASSERT_EQ(tls.requestCount(), 2u);
  EXPECT_NE(tls.requests()[1].body.find("over TLS"), std::string::npos);
  EXPECT_TRUE(user.questions().empty());
}

// A certificate that fails the check is a connection failure with the
// WinINet number of what failed, tried again only with the check, and never
// lets a byte of the request through.
TEST_F(SessionTest, CertificateFailures) {
  struct Case {
    const char* name;
    qvtest::TlsFiles files;
    bool trustCa;
    int32_t code;
  };
  const Case cases[] = {
      {"self-signed", qvtest::TestCa::selfSigned(env.path().toStdString(), "self"), true, 12045},
      {"CA not given to the host", ca.issue("unknown"), false, 12045},
      {"another host's name", ca.issue("other", {"other.example"}), true, 12038},
      {"expired", ca.issue("old", {"127.0.0.1"}, true), true, 12037},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::setExtraCaFile(c.trustCa ? QString::fromStdString(ca.caFile()) : QString());
    HttpServer tls(c.files);
    tls.serve("/f", 200, "x", "text/plain");
    tls.serve("/save", 200, "OK", "text/plain");
    user.answerNext(qv::answer::Cancel);
    const QvDownloadResult d = download(tls.url("/f"));
    EXPECT_EQ(d.type, 2);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.attempts, 4);
    EXPECT_FALSE(QFile::exists(target));
    user.answerNext(qv::answer::Cancel);
    const QvUploadResult u = upload(tls.url("/save"));
    EXPECT_EQ(u.type, 2);
    EXPECT_EQ(u.code, c.code);
    EXPECT_EQ(tls.requestCount(), 0u);
  }
  EXPECT_EQ(user.questions().size(), 8u);  // the Retry/Cancel box after each series
}

TEST_F(SessionTest, UnreadableCaFileIsASecureChannelFailure) {
  HttpServer tls(ca.issue("server"));
  tls.serve("/f", 200, "x", "text/plain");
  qv::setExtraCaFile(env.file(QStringLiteral("missing.pem")));
  user.answerNext(qv::answer::Cancel);
  const QvDownloadResult d = download(tls.url("/f"));
  EXPECT_EQ(d.type, 2);
  EXPECT_EQ(d.code, 12175);
  EXPECT_EQ(tls.requestCount(), 0u);
}

// http → https → http: followed without asking; every hop carries the
// session's cookies for 127.0.0.1 (a host-only cookie ignores the port), and
// a cookie set by a redirect goes to the session and to the later hops.
TEST_F(SessionTest, RedirectsBetweenHttpAndHttpsKeepTheSession) {
  qv::setExtraCaFile(QString::fromStdString(ca.caFile()));
  HttpServer plain;
  HttpServer tls(ca.issue("server"));
  Reply toTls;
  toTls.redirectTo = tls.url("/secure");
  toTls.headers = {{"Set-Cookie", "hop=1; Path=/; HttpOnly"}};
  plain.serve("/start", toTls);
  Reply back;
  back.redirectTo = plain.url("/end");
  tls.serve("/secure", back);
  plain.serve("/end", 200, "arrived", "text/plain");
  qv::sessionCookies().insert(cookie("sid", "abc"));

  const QvDownloadResult d = download(plain.url("/start"));
  EXPECT_EQ(d.type, 0);
  EXPECT_EQ(qvtest::readFile(target), "arrived");
  const auto p = plain.requests();
  const auto t = tls.requests();
  ASSERT_EQ(p.size(), 2u);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(cookies(p[0]), Names({"sid=abc"}));
  EXPECT_EQ(cookies(t[0]), Names({"hop=1", "sid=abc"}));
  EXPECT_EQ(cookies(p[1]), Names({"hop=1", "sid=abc"}));
  const auto sendable = qv::sessionCookies().sendable();
  EXPECT_EQ(sendable.size(), 2);

  // A redirect to another host carries that host's cookies only.
  Reply elsewhere;
  elsewhere.redirectTo = "http://localhost:" + std::to_string(plain.port()) + "/end";
  plain.serve("/cross", elsewhere);
  qv::sessionCookies().insert(cookie("local", "1", "localhost"));
  plain.clearRequests();
  EXPECT_EQ(download(plain.url("/cross")).type, 0);
  const auto cross = plain.requests();
  ASSERT_EQ(cross.size(), 2u);
  EXPECT_EQ(cookies(cross[0]), Names({"hop=1", "sid=abc"}));
  EXPECT_EQ(cookies(cross[1]), Names({"local=1"}));
}

// Which cookies a request carries: by path, expiry and the SameSite rule
// against the page's site; what an answer sets or removes reaches the
// listener (the host's way back to the profile), and what it may not set is
// dropped.
TEST_F(SessionTest, CookiesBothWays) {
  HttpServer server;
  Reply answer;
  answer.body = "OK";
  answer.headers = {{"Set-Cookie", "fresh=new; Path=/; HttpOnly; SameSite=Lax"},
                    {"Set-Cookie", "gone=x; Path=/; Max-Age=0"},
                    {"Set-Cookie", "foreign=1; Domain=other.example; Path=/"},
                    {"Set-Cookie", "big=" + std::string(5000, 'b')}};
  server.serve("/attach", answer);
  server.serve("/body", 200, "b", "text/plain");

  auto& session = qv::sessionCookies();
  session.setPageUrl(QUrl(QString::fromStdString(server.url("/page"))));
  QNetworkCookie old = cookie("old", "1");
  old.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
  QNetworkCookie crossLax = cookie("lax", "1", ".other.example");
  QNetworkCookie strict = cookie("strict", "1");
  strict.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
  for (const QNetworkCookie& c : {cookie("sid", "abc"), cookie("scoped", "2", "127.0.0.1", "/attach"),
                                  cookie("gone", "y"), old, crossLax, strict})
    session.insert(c);

  std::vector<std::pair<QByteArray, bool>> changes;
  std::vector<QUrl> from;
  session.setListener([&](const QNetworkCookie& c, const QUrl& url, bool removed) {
    changes.emplace_back(c.name(), removed);
    from.push_back(url);
  });

  EXPECT_EQ(upload(server.url("/attach?doc=d")).type, 0);
  EXPECT_EQ(download(server.url("/body?doc=d")).type, 0);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(cookies(reqs[0]), Names({"scoped=2", "sid=abc", "gone=y", "strict=1"}));
  EXPECT_EQ(cookies(reqs[1]), Names({"sid=abc", "strict=1", "fresh=new"}));
  const std::vector<std::pair<QByteArray, bool>> expected = {{"fresh", false}, {"gone", true}};
  EXPECT_EQ(changes, expected);
  ASSERT_EQ(from.size(), 2u);
  EXPECT_EQ(from[0].toString().toStdString(), server.url("/attach?doc=d"));

  // A page of another site: only SameSite=None with Secure crosses over.
  session.setPageUrl(QUrl(QStringLiteral("https://app.other.example/page")));
  QNetworkCookie none = cookie("none", "1");
  none.setSameSitePolicy(QNetworkCookie::SameSite::None);
  none.setSecure(true);
  session.insert(none);
  server.clearRequests();
  EXPECT_EQ(download(server.url("/body?doc=d")).type, 0);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(cookies(server.requests()[0]), Names({"none=1"}));
  EXPECT_TRUE(session.sameSiteAsPage(QStringLiteral(".other.example")));
  EXPECT_FALSE(session.sameSiteAsPage(QStringLiteral("127.0.0.1")));
  // A page from a file has no site: its requests are cross-site too.
  session.setPageUrl(QUrl::fromLocalFile(QStringLiteral("/home/u/page.html")));
  EXPECT_FALSE(session.sameSiteAsPage(QStringLiteral("127.0.0.1")));
  EXPECT_EQ(session.sendable().size(), 1);
}

// The proxy of the environment carries requests to other hosts; loopback
// and the hosts no_proxy names go direct.
TEST_F(SessionTest, ProxyFromTheEnvironmentNeverForLoopback) {
  HttpServer origin;
  origin.serve("/f", 200, "direct", "text/plain");
  HttpServer proxy;
  proxy.serve("http://qv-proxied.invalid/f", 200, "via proxy", "text/plain");
  const QByteArray proxyUrl = QByteArray::fromStdString(proxy.url(""));
  qvtest::EnvGuard httpProxy("http_proxy", proxyUrl);
  qvtest::EnvGuard allProxy("ALL_PROXY", proxyUrl);
  {
    qvtest::EnvGuard none("no_proxy", "");
    EXPECT_EQ(download(origin.url("/f")).type, 0);
    EXPECT_EQ(qvtest::readFile(target), "direct");
    EXPECT_EQ(download("http://localhost:" + std::to_string(origin.port()) + "/f").type, 0);
    EXPECT_EQ(origin.requestCount(), 2u);
    EXPECT_EQ(download("http://qv-proxied.invalid/f").type, 0);
    ASSERT_EQ(proxy.requestCount(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://qv-proxied.invalid/f");
  }
  qvtest::EnvGuard listed("no_proxy", "example.org,qv-proxied.invalid");
  user.answerNext(qv::answer::Cancel);
  const QvDownloadResult d = download("http://qv-proxied.invalid/f");
  EXPECT_EQ(d.code, 12007);  // direct: the name does not resolve
  EXPECT_EQ(proxy.requestCount(), 1u);
}
