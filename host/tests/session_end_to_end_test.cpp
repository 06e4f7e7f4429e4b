// The controls on the page's session, in the engine over HTTPS: the demo
// server with a login and a certificate of a CA the test makes, the demo
// document page with both real controls.

#include "host/control_factory.h"
#include "host/page_host.h"
#include "platform/web_session.h"
#include "server/demo_server.h"
#include "server/sessions.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"
#include "testsupport/test_ca.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>

namespace {

constexpr int kListId = 320;         // the attachment list window
constexpr int kSaveCommand = 32771;  // its menu's Save

class SessionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    for (const char* module : {QVTEST_ATTACH_MODULE, QVTEST_BODY_MODULE})
      ASSERT_TRUE(qvhost::registerModule(QString::fromUtf8(module), &error)) << error.toStdString();
    qvserver::ServerOptions o;
    o.root = env.file(QStringLiteral("store")).toStdString();
    o.pagesDir = QVTEST_EXAMPLES_DIR;
    o.tlsCertFile = tls.certFile;
    o.tlsKeyFile = tls.keyFile;
    o.accounts = {{qvserver::kDemoUser, qvserver::kDemoPassword}};
    o.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    };
    server = std::make_unique<qvserver::DemoServer>(std::move(o));
    std::string started;
    ASSERT_TRUE(server->start(&started)) << started;
    qv::setExtraCaFile(QString::fromStdString(ca.caFile()));
    host.show();
  }

  void TearDown() override { qv::setExtraCaFile({}); }

  // Opens a URL and waits for the page; false when it did not load.
  bool open(const std::string& url) {
    QSignalSpy opened(&host, &qvhost::PageHost::pageOpened);
    if (!host.open(QString::fromStdString(url))) return false;
    if (!QTest::qWaitFor([&] { return opened.count() > 0; }, 30000)) return false;
    return opened.last().at(0).toBool();
  }

  QString js(const QString& code) { return host.evaluate(code).toString(); }
  QString console() const { return host.consoleLines().join(QLatin1Char('\n')); }
  bool waitConsole(const QString& line) {
    return QTest::qWaitFor([&] { return host.consoleLines().contains(line); }, 30000);
  }
  int logged(const std::string& line) {
    std::lock_guard lock(logMutex);
    return int(std::count(log.begin(), log.end(), line));
  }

  // Opens the document page, which sends the user to the login page, and
  // logs in there as a user would; the page then loads the document.
  void logInToTheDocument() {
    ASSERT_TRUE(open(server->baseUrl() + "/pages/document_demo.html?doc=demo&lang=1"));
    ASSERT_EQ(js(QStringLiteral("location.pathname")), QStringLiteral("/login"));
    QSignalSpy opened(&host, &qvhost::PageHost::pageOpened);
    js(
        QStringLiteral("document.getElementById('user').value = 'demo';"
                       "document.getElementById('password').value = 'demo';"
                       "document.querySelector('form').submit(); 'sent'"));
    ASSERT_TRUE(waitConsole(QStringLiteral("load: 4 files"))) << console().toStdString();
    EXPECT_EQ(js(QStringLiteral("location.pathname")), QStringLiteral("/pages/document_demo.html"));
  }

  // The session cookie the profile holds (HttpOnly: the page cannot read it).
  std::string sessionToken() const {
    for (const QNetworkCookie& c : qv::sessionCookies().sendable())
      if (c.name() == qvserver::kSessionCookie) return c.value().toStdString();
    return {};
  }

  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server->port());
    c->set_ca_cert_path(ca.caFile().c_str());
    c->enable_server_certificate_verification(true);
    return c;
  }

  qvtest::TempEnv env;
  qvtest::EnvGuard engineDir{"QV_HOST_ENGINE_DIR", QByteArray()};  // nothing kept
  qvtest::TestCa ca{env.path().toStdString()};
  qvtest::TlsFiles tls = ca.issue("server");
  std::mutex logMutex;
  std::vector<std::string> log;
  std::unique_ptr<qvserver::DemoServer> server;
  qvtest::ScriptedInteraction user;
  qvhost::PageHost host;
};

}  // namespace

TEST_F(SessionEndToEnd, BothControlsLoadFetchAndSaveOnThePagesSession) {
  logInToTheDocument();
  EXPECT_TRUE(console().contains(QStringLiteral("body load: done, "))) << console().toStdString();
  // The controls' requests came in with the session: none was refused.
  EXPECT_EQ(logged("GET /attach -> 200"), 1);
  EXPECT_EQ(logged("GET /body -> 200"), 1);

  // Fetch: the user saves the first file from the list's menu.
  QAbstractItemView* list = nullptr;
  for (auto* view : host.control(QStringLiteral("attach"))->findChildren<QAbstractItemView*>())
    if (view->property("controlId").toInt() == kListId) list = view;
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 4; }, 10000));
  const QString saved = env.file(QStringLiteral("saved-copy"));
  user.answerMenu(kSaveCommand);
  user.answerSave(saved);
  QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                    list->visualRect(list->model()->index(0, 0)).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(saved); }, 20000));
  const auto first = server->store().records("demo").value().at(0);
  std::string content;
  ASSERT_TRUE(qvserver::readWholeFile(server->store().contentPath("demo", first), &content));
  EXPECT_TRUE(QTest::qWaitFor([&] { return qvtest::readFile(saved).toStdString() == content; }, 10000));
  EXPECT_EQ(logged("GET /attach/file -> 200"), 1);

  // Save: the body (in the mode that always uploads it) and the list.
  EXPECT_EQ(js(QStringLiteral("body.mode = 11; String(saveAll())")), QStringLiteral("true"))
      << console().toStdString();
  EXPECT_EQ(logged("POST /body -> 200"), 1);
  EXPECT_EQ(logged("POST /attach -> 200"), 1);
  EXPECT_EQ(logged("GET /attach -> 401") + logged("GET /body -> 401") + logged("POST /body -> 401") +
                logged("POST /attach -> 401") + logged("GET /attach/file -> 401"),
            0);

  // The cookie the save's answer set reaches the page.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return js(QStringLiteral("document.cookie")).contains("qvsaved=demo"); }, 20000))
      << js(QStringLiteral("document.cookie")).toStdString();

  // The session cookie is the only way in.
  const std::string token = sessionToken();
  ASSERT_EQ(token.size(), 64u);
  const auto c = client();
  EXPECT_EQ(c->Get("/attach?doc=demo")->status, 401);
  EXPECT_EQ(c->Get("/body?doc=demo")->status, 401);
  const httplib::Headers cookie = {{"Cookie", std::string(qvserver::kSessionCookie) + "=" + token}};
  EXPECT_EQ(c->Get("/attach?doc=demo", cookie)->status, 200);
}

// A server whose self-signed certificate the host was not told of: the page
// gets the engine's error, a control's transfer the invalid-CA pair.
TEST_F(SessionEndToEnd, AnUnknownSelfSignedCertificateFailsPageAndControl) {
  const qvtest::TlsFiles self = qvtest::TestCa::selfSigned(env.path().toStdString(), "self");
  qvserver::ServerOptions o;
  o.root = env.file(QStringLiteral("other")).toStdString();
  o.pagesDir = QVTEST_EXAMPLES_DIR;
  o.tlsCertFile = self.certFile;
  o.tlsKeyFile = self.keyFile;
  qvserver::DemoServer stranger(o);
  std::string started;
  ASSERT_TRUE(stranger.start(&started)) << started;

  EXPECT_FALSE(open(stranger.baseUrl() + "/pages/document_demo.html?doc=demo"));
  EXPECT_EQ(host.control(QStringLiteral("attach")), nullptr);

  logInToTheDocument();
  user.answerNext(qv::answer::Cancel);  // the Retry/Cancel box after four attempts
  js(QStringLiteral("attach.action = '%1/attach?doc=demo'; loadList(); 'done'")
         .arg(QString::fromStdString(stranger.baseUrl())));
  EXPECT_TRUE(waitConsole(QStringLiteral("event errorEvent(2, 12045)"))) << console().toStdString();
}

// A site the user trusts gets local files for its pages; others keep the
// refusal.
TEST_F(SessionEndToEnd, TrustedSitesGetLocalFiles) {
  logInToTheDocument();
  const QString folder = env.file(QStringLiteral("parked"));
  QDir().mkpath(folder);
  const QString save = QStringLiteral("String(attach.localSave('%1'))").arg(folder);
  EXPECT_EQ(js(save), QStringLiteral("false"));
  EXPECT_TRUE(waitConsole(QStringLiteral("event errorEvent(3, 20012)"))) << console().toStdString();

  qv::TrustedSites sites;
  ASSERT_TRUE(sites.add(QString::fromStdString(server->baseUrl())));
  host.setTrustedSites(sites);
  js(QStringLiteral("location.reload(); 'reloading'"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return host.consoleLines().count(QStringLiteral("load: 4 files")) == 2; }, 30000))
      << console().toStdString();
  EXPECT_EQ(js(save), QStringLiteral("true"));
  EXPECT_FALSE(QDir(folder).isEmpty());
}
