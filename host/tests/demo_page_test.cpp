// The main job's demo page as ./qv run opens it: served by the demo server,
// in qvhost processes. What Local save parks (the default place, the user's
// temporary folder) comes back after the host has ended and started again.

#include "host/tests/qvhost_process.h"
#include "server/demo_server.h"
#include "testsupport/temp_env.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using hosttest::Outcome;

Outcome qvhost(const QStringList& args, const QProcessEnvironment& env) {
  return hosttest::runQvhost(args, env);
}

TEST(DemoPage, ParkedBodyAndListSurviveARestartOfTheHost) {
  qvtest::TempEnv env;
  QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
  penv.insert(QStringLiteral("QV_HOST_ENGINE_DIR"), env.file(QStringLiteral("engine")));
  for (const char* module : {QVTEST_ATTACH_MODULE, QVTEST_BODY_MODULE}) {
    const Outcome r = qvhost({QStringLiteral("--register"), QString::fromUtf8(module)}, penv);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  }
  qvserver::ServerOptions options;
  options.root = env.file(QStringLiteral("store")).toStdString();
  options.pagesDir = QVTEST_EXAMPLES_DIR;
  qvserver::DemoServer server(options);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  const QString page = QString::fromStdString(server.baseUrl()) +
                       QStringLiteral("/pages/document_demo.html?doc=demo&lang=1&auto=");

  // Nothing parked yet: Local load has nothing to restore.
  Outcome r = qvhost({page + QStringLiteral("restore"), QStringLiteral("--unattended"),
                      QStringLiteral("--timeout"), QStringLiteral("60")},
                     penv);
  EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("Local load: nothing parked"))) << r.out.toStdString();

  r = qvhost({page + QStringLiteral("park"), QStringLiteral("--unattended"), QStringLiteral("--timeout"),
              QStringLiteral("60")},
             penv);
  ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("round: succeeded: parked 4 files and "))) << r.out.toStdString();
  const QString bodyChars =
      r.out.section(QStringLiteral("parked 4 files and "), 1).section(QLatin1Char(' '), 0, 0);

  // The host has ended; a new one restores both controls from the park.
  r = qvhost({page + QStringLiteral("restore"), QStringLiteral("--unattended"), QStringLiteral("--timeout"),
              QStringLiteral("60")},
             penv);
  ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(
      QStringLiteral("round: succeeded: the parked body (%1 characters) and list (4 files) are back")
          .arg(bodyChars)))
      << r.out.toStdString();
}

}  // namespace
