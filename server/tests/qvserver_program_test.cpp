// The qvserver program: arguments, the port file and stopping on SIGTERM.

#include "testsupport/temp_env.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>

namespace {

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
  EXPECT_NE(res->body.find("readme.txt\n"), std::string::npos);
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(p.readAllStandardOutput().contains("stopping"));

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

}  // namespace
