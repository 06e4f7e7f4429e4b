// The qvhost program: registration on the command line, exit codes,
// screenshots and signals.

#include "testsupport/temp_env.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

Outcome qvhost(const QStringList& args, int killAfterMs = -1) {
  QProcess p;
  p.setProgram(QStringLiteral(QVTEST_QVHOST));
  p.setArguments(args);
  p.start();
  EXPECT_TRUE(p.waitForStarted());
  if (killAfterMs >= 0) {
    p.waitForFinished(killAfterMs);
    if (p.state() == QProcess::Running) ::kill(pid_t(p.processId()), SIGTERM);
  }
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(QvhostProgram, RegistersOpensPagesAndEndsWithTheirExitCode) {
  qvtest::TempEnv env;
  Outcome r = qvhost({QStringLiteral("--register"), QStringLiteral(QVTEST_CONTROL_MODULE)});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("registered")));
  EXPECT_EQ(qvhost({QStringLiteral("--register"), env.file(QStringLiteral("none.so"))}).exitCode, 1);

  const QString page = env.file(QStringLiteral("page.html"));
  ASSERT_TRUE(qvtest::writeFile(page, R"(<title>T</title><object id="c" classid="QVTEST.TestCtrl.1"></object>
<p>Some text</p>
<script>
console.log("sum", c.add(1, 2), location.search);
if (location.search === "?end=5") setTimeout(function () { qvhost.exit(5); }, 10);
if (location.search === "?error=1") { oops(); }
</script>)"));
  // A script that never returns to the event loop.
  const QString loop = env.file(QStringLiteral("loop.html"));
  ASSERT_TRUE(qvtest::writeFile(loop, "<p>x</p><script>console.log('looping'); while (true) {}</script>"));
  // A message box that nobody answers.
  const QString box = env.file(QStringLiteral("box.html"));
  ASSERT_TRUE(qvtest::writeFile(
      box, "<script>alert('Hello\\nthere'); if (location.search) qvhost.exit(6);</script>"));
  const QString shot = env.file(QStringLiteral("shot.png"));
  r = qvhost({page + QStringLiteral("?end=5"), QStringLiteral("--screenshot"), shot});
  EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("sum 3 ?end=5")));
  QImage image(shot);
  EXPECT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 100);

  struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    const char* stderrText;
  };
  const Case cases[] = {
      {"a page that does not end",
       {page, QStringLiteral("--timeout"), QStringLiteral("1")},
       3,
       "did not end within"},
      {"a script error is reported, the page goes on",
       {page + QStringLiteral("?error=1"), QStringLiteral("--timeout"), QStringLiteral("1")},
       3,
       "page.html:6: ReferenceError"},
      {"a script that never ends",
       {loop, QStringLiteral("--timeout"), QStringLiteral("1")},
       3,
       "Interrupted"},
      {"a message box nobody answers",
       {box, QStringLiteral("--timeout"), QStringLiteral("1")},
       3,
       "did not end"},
      {"unattended: boxes are printed and closed",
       {box + QStringLiteral("?exit"), QStringLiteral("--unattended")},
       6,
       "message box \"qvhost\": Hello / there (closed, answer 1)"},
      {"a missing page", {env.file(QStringLiteral("missing.html"))}, 2, "cannot be read"},
      {"no page", {}, 2, "name one page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = qvhost(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(r.err.contains(QLatin1String(c.stderrText))) << r.err.toStdString();
  }

  r = qvhost({page}, 1500);
  EXPECT_EQ(r.exitCode, 130) << "SIGTERM ends the page like a closed window";
  r = qvhost({loop}, 1500);
  EXPECT_EQ(r.exitCode, 130) << "also while a script loops";
}

}  // namespace
