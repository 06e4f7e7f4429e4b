// The qvserver program: arguments, the port file and stopping on SIGTERM.

#include "server/store.h"
#include "testsupport/temp_env.h"
#include "testsupport/test_ca.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A qvserver child on a store folder.
struct Child {
  // QProcess kills a child that is still running when it is destroyed, so a failed assertion
  // leaves no server behind.
  QProcess process;
  int port = 0;

  // Deletes any old port file first, because the file's existence is the sign that the server is
  // up; the kill test reuses one path, and a stale file would give the previous server's port. The
  // file is read as soon as it exists, so it has to appear with its content. Text that is no
  // number converts to 0 and counts as a failed start.
  bool start(const QString& store, const QString& portFile) {
    QFile::remove(portFile);
    process.start(QStringLiteral(QVTEST_QVSERVER),
                  {QStringLiteral("--root"), store, QStringLiteral("--port-file"), portFile});
    if (!process.waitForStarted() || !QTest::qWaitFor([&] { return QFile::exists(portFile); }, 20000))
      return false;
    port = qvtest::readFile(portFile).trimmed().toInt();
    return port > 0;
  }
};

// Fills both the RTF and the text with size + 1 copies of one letter, so a mix of two saves shows.
// For 'a' and 3 the text is "aaaa" and the RTF is "{\rtf1 aaaa}".
std::string bodySave(char generation, std::size_t size) {
  // Must match the boundary in the content type that the test sends.
  const std::string boundary = "----qvkill";
  const std::string rtf = "{\\rtf1 " + std::string(1, generation) + std::string(size, generation) + "}";
  const std::string text = std::string(1, generation) + std::string(size, generation);
  std::string b;
  for (const char* f : {"body.rtf", "body.txt"})
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f + "\"\r\n\r\n" + f + "\r\n";
  b += "--" + boundary +
       "\r\nContent-Disposition: form-data; name=\"rtfbody\"; filename=\"/w/body.rtf\"\r\n\r\n" + rtf +
       "\r\n";
  b += "--" + boundary +
       "\r\nContent-Disposition: form-data; name=\"plainbody\"; filename=\"/w/body.txt\"\r\n\r\n" + text +
       "\r\n";
  return b + "--" + boundary + "--\r\n";
}

// kill -9 while a large body save runs leaves the old or the new body
// whole, and the next start removes what the killed save left behind.
TEST(QvserverProgram, AKillDuringABodySaveLeavesOneWholeBody) {
  qvtest::TempEnv env;
  const QString store = env.file(QStringLiteral("store"));
  const QString portFile = env.file(QStringLiteral("port"));
  const fs::path doc = fs::path(store.toStdString()) / "documents" / "minutes";
  const std::string type = "multipart/form-data; boundary=----qvkill";
  // The RTF and the text each carry 8 MiB, so a save lasts long enough for a kill to land inside
  // it.
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  // Spreads the kill from the very start of the request to well after it. Where each one lands
  // depends on the machine, so the checks accept either body.
  const int delaysMs[] = {0, 20, 60, 120, 250, 400};
  char generation = 'a';
  for (const int delay : delaysMs) {
    SCOPED_TRACE(delay);
    Child child;
    // From the second round on, this start also has to cope with the store the last kill left.
    ASSERT_TRUE(child.start(store, portFile));
    httplib::Client client("127.0.0.1", child.port);
    // This save must finish, so that a known whole body is in place before the one that gets
    // interrupted.
    auto res = client.Post("/body?doc=minutes", bodySave(generation, kSize), type.c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Built before the thread starts, so the delay is not spent on assembling the form.
    const std::string next = bodySave(char(generation + 1), kSize);
    // The answer is ignored, because the kill may cut the connection. The thread uses child, next
    // and type by reference and must be joined before they go out of scope.
    std::thread saver(
        [&] { httplib::Client("127.0.0.1", child.port).Post("/body?doc=minutes", next, type.c_str()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid_t(child.process.processId()), SIGKILL);
    // Waits until the server is really gone, since the store is opened from this process next.
    child.process.waitForFinished(20000);
    saver.join();

    qvserver::Store reopened{fs::path(store.toStdString())};
    std::string error;
    // Opening the store does the cleaning up that the folder checks below rely on.
    ASSERT_TRUE(reopened.open(&error)) << error;
    const auto body = reopened.body("minutes");
    ASSERT_TRUE(body);
    ASSERT_EQ(body->text.size(), kSize + 1);
    // The first letter tells which save survived. The two full comparisons below then rule out a
    // mix within either part, and a text from one save beside an RTF from the other.
    const char stored = body->text[0];
    EXPECT_TRUE(stored == generation || stored == generation + 1);
    EXPECT_EQ(body->text, std::string(kSize + 1, stored));
    EXPECT_EQ(body->rtf, "{\\rtf1 " + std::string(kSize + 1, stored) + "}");
    // Nothing but the one body is left.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(doc)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::is_empty(fs::path(store.toStdString()) / "incoming"));
    // Keeps the next two letters different from the stored one. If 'a' was in place and 'b' won,
    // the next round saves 'c' and interrupts 'd'; if 'a' stayed, it goes on with 'b' and 'c'. Six
    // rounds reach 'm' at most.
    generation = char(stored + 1);
  }

  // Leftovers planted as a kill would leave them go at the next start.
  const fs::path demo = fs::path(store.toStdString()) / "documents" / "demo";
  ASSERT_TRUE(fs::exists(demo / "files"));
  // Counted before anything is planted, so that the same number afterwards means the planted file
  // went and no other did.
  const auto filesBefore = std::distance(fs::directory_iterator(demo / "files"), fs::directory_iterator());
  std::string error;
  // Written straight into the folder, so the manifest knows nothing of this file.
  ASSERT_TRUE(qvserver::writeFileAtomically(demo / "files" / "999999", "orphan", &error));
  ASSERT_TRUE(qvserver::writeFileAtomically(demo / "manifest.tsv.tmp4242", "half", &error));
  fs::create_directories(doc / ".body-999999.new");
  fs::create_directories(fs::path(store.toStdString()) / "incoming" / "1-1");
  Child child;
  ASSERT_TRUE(child.start(store, portFile));
  ::kill(pid_t(child.process.processId()), SIGTERM);
  // The checks below look at the folders only after the server has exited.
  ASSERT_TRUE(child.process.waitForFinished(20000));
  EXPECT_EQ(std::distance(fs::directory_iterator(demo / "files"), fs::directory_iterator()), filesBefore);
  EXPECT_FALSE(fs::exists(demo / "manifest.tsv.tmp4242"));
  EXPECT_FALSE(fs::exists(doc / ".body-999999.new"));
  EXPECT_TRUE(fs::is_empty(fs::path(store.toStdString()) / "incoming"));
}

TEST(QvserverProgram, ServesUntilSigtermAndRejectsBadArguments) {
  qvtest::TempEnv env;
  const QString portFile = env.file(QStringLiteral("port"));
  QProcess p;
  p.start(QStringLiteral(QVTEST_QVSERVER), {QStringLiteral("--root"), env.file(QStringLiteral("store")),
                                            QStringLiteral("--port-file"), portFile});
  ASSERT_TRUE(p.waitForStarted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(portFile); }, 20000));
  const int port = qvtest::readFile(portFile).trimmed().toInt();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/attach?doc=demo&ks_version=0");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The test puts nothing into the new store, so the demo document and its file come from the
  // program itself.
  EXPECT_NE(res->body.find("readme.txt\n"), std::string::npos);
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(20000));
  // Without a handler SIGTERM would end the process by signal, which Qt reports as CrashExit.
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(p.readAllStandardOutput().contains("stopping"));

  // No arguments, an option without its value, a port that is no number, and an unknown option.
  // Each must end with exit code 2, and a server that started anyway would fail the wait below.
  for (const QStringList& args :
       {QStringList{}, QStringList{QStringLiteral("--root")},
        QStringList{QStringLiteral("--port"), QStringLiteral("x"), QStringLiteral("--root"), env.path()},
        QStringList{QStringLiteral("--what"), QStringLiteral("1")}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess bad;
    bad.start(QStringLiteral(QVTEST_QVSERVER), args);
    ASSERT_TRUE(bad.waitForFinished(20000));
    EXPECT_EQ(bad.exitCode(), 2);
  }
}

// HTTPS and the demo login from the command line.
TEST(QvserverProgram, TlsAndTheDemoLogin) {
  qvtest::TempEnv env;
  qvtest::TestCa ca(env.path().toStdString());
  const qvtest::TlsFiles files = ca.issue("server");
  const QString cert = QString::fromStdString(files.certFile);
  const QString key = QString::fromStdString(files.keyFile);
  const QString portFile = env.file(QStringLiteral("port"));
  QProcess p;
  p.start(
      QStringLiteral(QVTEST_QVSERVER),
      {QStringLiteral("--root"), env.file(QStringLiteral("store")), QStringLiteral("--port-file"), portFile,
       QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key, QStringLiteral("--demo-login")});
  ASSERT_TRUE(p.waitForStarted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(portFile); }, 20000));
  // Trusts the test CA alone, so an answer also shows that the program serves the certificate it
  // was given.
  httplib::SSLClient client("127.0.0.1", qvtest::readFile(portFile).trimmed().toInt());
  client.set_ca_cert_path(ca.caFile().c_str());
  client.enable_server_certificate_verification(true);
  auto page = client.Get("/login");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Demo user: demo, password: demo"), std::string::npos);
  EXPECT_EQ(client.Get("/attach?doc=demo")->status, 401);
  auto in = client.Post("/login", "user=demo&password=demo&next=%2F", "application/x-www-form-urlencoded");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->status, 303);
  // Over TLS the session cookie is marked Secure, which keeps browsers from sending it over plain
  // HTTP.
  EXPECT_NE(in->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(20000));

  const QString accounts = env.file(QStringLiteral("accounts"));
  // A line without a colon, which the program must refuse as an accounts file.
  ASSERT_TRUE(qvtest::writeFile(accounts, "no colon here\n"));
  const QString root = env.file(QStringLiteral("store"));
  // A certificate without its key, certificate and key swapped, the malformed accounts file, and
  // an accounts file that does not exist. The root is the one that worked above, so the other
  // options are what stops the start.
  for (const QStringList& args :
       {QStringList{QStringLiteral("--root"), root, QStringLiteral("--tls-cert"), cert},
        QStringList{QStringLiteral("--root"), root, QStringLiteral("--tls-cert"), key,
                    QStringLiteral("--tls-key"), cert},
        QStringList{QStringLiteral("--root"), root, QStringLiteral("--accounts"), accounts},
        QStringList{QStringLiteral("--root"), root, QStringLiteral("--accounts"),
                    env.file(QStringLiteral("none"))}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess bad;
    bad.start(QStringLiteral(QVTEST_QVSERVER), args);
    ASSERT_TRUE(bad.waitForFinished(20000));
    // Any failure code will do here, unlike the exact 2 expected for bad arguments.
    EXPECT_NE(bad.exitCode(), 0);
  }
}

}  // namespace
