// The qvhost program: registration on the command line, exit codes,
// screenshots and signals.

#include "host/tests/qvhost_process.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_env.h"
#include "testsupport/x11_display.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using hosttest::Outcome;

// Copies this process's environment at each call, so variables a test changes beforehand reach the
// child. A run still going after 60 s is killed and gives -1, which matches no exit code the tests
// expect.
Outcome qvhost(const QStringList& args, int killAfterMs = -1, int finishWithinMs = 60000) {
  return hosttest::runQvhost(args, QProcessEnvironment::systemEnvironment(), killAfterMs, finishWithinMs);
}

TEST(QvhostProgram, RegistersOpensPagesAndEndsWithTheirExitCode) {
  // Declared first so that it outlives the runs below: the pages and the screenshot lie under it,
  // and what the first run registers is needed by the later ones.
  qvtest::TempEnv env;
  Outcome r = qvhost({QStringLiteral("--register"), QStringLiteral(QVTEST_CONTROL_MODULE)});
  // Stops the test on failure, because the page below calls add on the registered control.
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("registered")));
  // A module that does not exist gives 1, which keeps a failed registration apart from the 2 of a
  // missing page or a bad command line.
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
  // The doubled backslash leaves \n for the script to turn into a line break, which qvhost prints
  // as " / ". alert blocks the script, so exit(6) is reached only after the box has closed, and
  // only when the address has a query.
  ASSERT_TRUE(qvtest::writeFile(
      box, "<script>alert('Hello\\nthere'); if (location.search) qvhost.exit(6);</script>"));
  const QString shot = env.file(QStringLiteral("shot.png"));
  // The 5 comes from the page's own exit call. "sum 3" is the control's answer to add(1, 2), so
  // the line also shows that the control was created and called.
  r = qvhost({page + QStringLiteral("?end=5"), QStringLiteral("--screenshot"), shot});
  EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("sum 3 ?end=5")));
  // QImage stays null when the file is missing or cannot be decoded, so this checks for a readable
  // picture and not just for a file.
  QImage image(shot);
  EXPECT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 100);

  // Several cases share an exit code, 3 for the time limit and 2 for a page that cannot be opened
  // or is not named, so a piece of stderr is needed to tell them apart.
  struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    const char* stderrText;
  };
  // The script error case expects 3 and not a code of its own: the error is printed, the page
  // stays open, and the one second limit ends it. The unattended case has no time limit and must
  // reach exit(6) by itself.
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
       "did not end within"},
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

  // Without a query or a time limit only the signal can end this page. A process killed by SIGTERM
  // itself would count as crashed and give -1, so 130 shows that qvhost caught the signal and
  // exited in order.
  r = qvhost({page}, 1500);
  EXPECT_EQ(r.exitCode, 130) << "SIGTERM ends the page like a closed window";
  r = qvhost({loop}, 1500);
  EXPECT_EQ(r.exitCode, 130) << "also while a script loops";
}

}  // namespace

namespace {

// Pages that took long to open, lay out or serve end within their time limit
// or on a signal; the bound on the run is generous, the outcome is exact.
TEST(QvhostProgram, BigPagesEndWithinTheirTimeout) {
  qvtest::TempEnv env;
  ASSERT_EQ(qvhost({QStringLiteral("--register"), QStringLiteral(QVTEST_CONTROL_MODULE)}).exitCode, 0);
  const QString timers = env.file(QStringLiteral("timers.html"));
  // The reporting timer is set last with the same delay, so it fires after the 100,000 others. A
  // lost timer would show as a smaller number in the output.
  ASSERT_TRUE(qvtest::writeFile(timers, R"(<script>
var n = 0;
for (var i = 0; i < 100000; ++i) setTimeout(function () { ++n; }, 0);
setTimeout(function () { console.log("timers", n); qvhost.exit(4); }, 0);
</script>)"));
  struct Page {
    const char* name;
    QByteArray html;
  };
  // None of these pages calls qvhost.exit, so only the time limit or a signal can end them. The
  // sizes follow from the repeats: "word " is 5 bytes, times 2,000,000 gives 10 MB; the short
  // paragraph with its line break is 9 bytes, times 1,200,000 gives 10.8 MB.
  const Page pages[] = {
      {"1 MB of &", "<p>" + QByteArray(1000000, '&') + "</p>"},
      {"a paragraph of 10 MB", "<p>" + QByteArray("word ").repeated(2000000) + "</p>"},
      {"10 MB of paragraphs", QByteArray("<p>x</p>\n").repeated(1200000)},
      {"100,000 timers", "<script>for (var i = 0; i < 100000; ++i) setTimeout(function () {}, 0);</script>"},
  };
  // In milliseconds, and far above the 2 s limit and the 1 s signal used below. A run that exceeds
  // it is killed, so it fails on the exit code as well.
  const int bound = 30000;
  for (const Page& p : pages) {
    SCOPED_TRACE(p.name);
    const QString file = env.file(QStringLiteral("big.html"));
    ASSERT_TRUE(qvtest::writeFile(file, p.html));
    // Each page runs twice, first ended by its time limit (3), then by SIGTERM after one second
    // (130). The second run has no --timeout, so a missed signal cannot be hidden by the limit.
    Outcome r = qvhost({file, QStringLiteral("--timeout"), QStringLiteral("2")}, -1, bound);
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    r = qvhost({file}, 1000, bound);
    EXPECT_EQ(r.exitCode, 130) << r.err.toStdString();
  }
  // Many timers run and leave the event loop free.
  const Outcome r = qvhost({timers, QStringLiteral("--timeout"), QStringLiteral("25")}, -1, bound);
  // 4 comes from the page's last timer; 3 would mean that the 25 s limit struck before the timers
  // were through.
  EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("timers 100000")));
}

// Ending the page while its script waits in a control's nested event loop
// (a transfer): a control that polls the stop ends at once; one that ignores
// it is ended with the process a few seconds later.
TEST(QvhostProgram, PagesEndWhileAControlRunsANestedEventLoop) {
  qvtest::TempEnv env;
  ASSERT_EQ(qvhost({QStringLiteral("--register"), QStringLiteral(QVTEST_CONTROL_MODULE)}).exitCode, 0);
  const QString page = env.file(QStringLiteral("page.html"));
  // "stopped" is logged only once waitForStop has returned, so seeing it proves that the control
  // gave control back to the script. With "?ignore" the script is held in spin first.
  ASSERT_TRUE(qvtest::writeFile(page, R"(<object id="c" classid="QVTEST.TestCtrl.1"></object><script>
setTimeout(function () {
  if (location.search === "?ignore") c.spin(600000);
  console.log("stopped", c.waitForStop(600000));
}, 1);
</script>)"));
  // The exit code alone would not tell a stopped control from a process forced down; the "stopped
  // true" line does.
  Outcome r = qvhost({page, QStringLiteral("--timeout"), QStringLiteral("1")}, -1, 15000);
  EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("stopped true"))) << r.out.toStdString();
  r = qvhost({page}, 1000, 15000);
  EXPECT_EQ(r.exitCode, 130) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("stopped true"))) << r.out.toStdString();
  // The bound is twice that of the runs above to leave room for the wait before the process is
  // forced down. Even then the exit code remains 3, that of the time limit.
  r = qvhost({page + QStringLiteral("?ignore"), QStringLiteral("--timeout"), QStringLiteral("1")}, -1, 30000);
  EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QLatin1String("ending the process"))) << r.err.toStdString();
}

// A page whose attachment control waits on a server that never answers ends
// at its time limit or a signal: the transfer stops (load returns), the
// process is not forced down.
TEST(QvhostProgram, TimeoutAndSignalsEndAPageDuringAStalledDownload) {
  qvtest::TempEnv env;
  ASSERT_EQ(qvhost({QStringLiteral("--register"), QStringLiteral(QVTEST_ATTACH_MODULE)}).exitCode, 0);
  qvtest::HttpServer server;
  qvtest::Reply stalled;
  stalled.neverAnswer = true;
  server.serve("/list", stalled);
  const QString page = env.file(QStringLiteral("stalled.html"));
  // arg puts the server's address in place of %1. The load starts from a timer, and its message is
  // printed only when the call comes back.
  ASSERT_TRUE(qvtest::writeFile(
      page,
      QStringLiteral(R"(<object id="a" classid="ATTACHFILES5.AttachFiles5Ctrl.1" width="400" height="200">
<param name="action" value="%1"><param name="errormsg" value="1"></object><script>
setTimeout(function () { console.log("load returned", a.load()); }, 1);
</script>)")
          .arg(QString::fromStdString(server.url("/list?doc=1")))
          .toUtf8()));
  // Two signs together show an orderly end: the script went on after load, and stderr lacks the
  // message of the forced end.
  Outcome r = qvhost({page, QStringLiteral("--timeout"), QStringLiteral("1")}, -1, 20000);
  EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("load returned"))) << r.out.toStdString();
  EXPECT_FALSE(r.err.contains(QLatin1String("ending the process"))) << r.err.toStdString();
  // The signal must arrive after the page has called load, or "load returned" could not be
  // printed; the 1500 ms leave time for qvhost to start and open the page.
  r = qvhost({page}, 1500, 20000);
  EXPECT_EQ(r.exitCode, 130) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("load returned"))) << r.out.toStdString();
  EXPECT_FALSE(r.err.contains(QLatin1String("ending the process"))) << r.err.toStdString();
}

// --unattended closes the dialogs a control opens itself; the page the user
// names is trusted with local files.
TEST(QvhostProgram, UnattendedClosesControlDialogsAndTheNamedPageIsTrusted) {
  qvtest::TempEnv env;
  ASSERT_EQ(qvhost({QStringLiteral("--register"), QStringLiteral(QVTEST_CONTROL_MODULE)}).exitCode, 0);
  const QString page = env.file(QStringLiteral("about.html"));
  // AboutBox holds the script while its dialog is open, so "about closed" appears only after
  // something has closed it. The query decides whether the page then exits with 6 or stays open.
  ASSERT_TRUE(qvtest::writeFile(page, R"(<object id="c" classid="QVTEST.TestCtrl.1"></object><script>
console.log("trusted", c.filesTrusted());
c.AboutBox();
console.log("about closed");
if (location.search) qvhost.exit(6);
</script>)"));
  Outcome r = qvhost({page + QStringLiteral("?exit"), QStringLiteral("--unattended")}, -1, 15000);
  EXPECT_EQ(r.exitCode, 6) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QLatin1String("qvhost: dialog \"About Test Control\" (closed)")))
      << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("trusted true")));
  EXPECT_TRUE(r.out.contains(QLatin1String("about closed")));
  // Without the query the page outlives its dialog and runs into the time limit, so closing a
  // dialog does not end the page.
  r = qvhost({page, QStringLiteral("--unattended"), QStringLiteral("--timeout"), QStringLiteral("1")}, -1,
             15000);
  EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QLatin1String("about closed")));
}

// The session's options: a CA file that cannot be read and a trusted site
// that is not one stop qvhost before any page.
TEST(QvhostProgram, SessionOptionsAreChecked) {
  qvtest::TempEnv env;
  const QString page = env.file(QStringLiteral("p.html"));
  ASSERT_TRUE(qvtest::writeFile(page, "<p>x</p>"));
  // The three cases are a file that does not exist, a site with a path and a site with an ftp
  // scheme. The page itself is valid and never exits, so an option wrongly accepted would leave it
  // running until the kill after 60 s, giving -1 and not 2.
  for (const QStringList& args :
       {QStringList{page, QStringLiteral("--ca-file"), env.file(QStringLiteral("missing.pem"))},
        QStringList{page, QStringLiteral("--trust-site"), QStringLiteral("https://x.example/path")},
        QStringList{page, QStringLiteral("--trust-site"), QStringLiteral("ftp://x.example")}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const Outcome r = qvhost(args);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
  }
}

// The engine takes the proxy of the environment, as the transfers do, and
// never for loopback.
TEST(QvhostProgram, TheEngineTakesTheProxyOfTheEnvironment) {
  qvtest::TempEnv env;
  qvtest::HttpServer proxy;
  const std::string page = "<p>x</p><script>setTimeout(function () { qvhost.exit(5); }, 200);</script>";
  // A proxy is asked for the whole address, so that is the target served here. Names under
  // .invalid never resolve, so the page can load only through the proxy.
  proxy.serve("http://qv-proxied.invalid/p", 200, page, "text/html");
  qvtest::HttpServer origin;
  origin.serve("/p", 200, page, "text/html");
  // Has to be set before the first run, since the child gets a copy of the environment as it is
  // when qvhost() is called.
  qvtest::EnvGuard httpProxy("http_proxy", QByteArray::fromStdString(proxy.url("")));
  qvtest::EnvGuard noProxy("no_proxy", "");
  qvtest::EnvGuard engineDir("QV_HOST_ENGINE_DIR", "");
  Outcome r = qvhost(
      {QStringLiteral("http://qv-proxied.invalid/p"), QStringLiteral("--timeout"), QStringLiteral("30")});
  EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
  // Must hold before the first request is read below. The count is a lower bound, because an
  // engine may ask for more than the page.
  ASSERT_GE(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://qv-proxied.invalid/p");
  // Forgets the first run's requests, so the zero checked at the end speaks for the loopback run
  // alone.
  proxy.clearRequests();
  r = qvhost({QString::fromStdString(origin.url("/p")), QStringLiteral("--timeout"), QStringLiteral("30")});
  EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
  EXPECT_GE(origin.requestCount(), 1u);
  EXPECT_EQ(proxy.requestCount(), 0u);
}

// Without QV_REGISTRY_FILE qvhost uses the per-user registry file, the one
// the main job registers into.
TEST(QvhostProgram, WithoutARegistryFileTheUsersOneIsUsed) {
  qvtest::TempEnv env;
  QProcess p;
  QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
  // Changes only the child's copy of the environment; this process keeps its own setting.
  penv.remove(QStringLiteral("QV_REGISTRY_FILE"));
  // Moves the per-user configuration into the temporary folder, so the test does not write to the
  // registry of whoever runs it.
  penv.insert(QStringLiteral("XDG_CONFIG_HOME"), env.file(QStringLiteral("config")));
  p.setProcessEnvironment(penv);
  p.start(QStringLiteral(QVTEST_QVHOST),
          {QStringLiteral("--register"), QStringLiteral(QVTEST_CONTROL_MODULE)});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // Finding the control's name under the moved folder shows both which path qvhost chose and that
  // the registration was written there.
  EXPECT_TRUE(qvtest::readFile(env.file(QStringLiteral("config/qvsuite/registry.reg")))
                  .contains("QVTEST.TestCtrl.1"));
}

// On a real X display (Xvfb): the control is drawn exactly over its
// element, next to a reference box the page draws itself.
TEST(QvhostProgram, OnARealDisplayTheControlCoversItsElement) {
  auto display = qvtest::X11Display::start();
  if (!display) GTEST_SKIP() << "no Xvfb";
  qvtest::TempEnv env;
  ASSERT_EQ(qvhost({QStringLiteral("--register"), QStringLiteral(QVTEST_CONTROL_MODULE)}).exitCode, 0);
  const QString page = env.file(QStringLiteral("x11.html"));
  // Absolute positions and a zero margin make the expected geometry plain: the blue reference box
  // is at (40, 30), the control at (100, 80) with 150 by 60 pixels. The 1.5 s before the exit give
  // the control time to be drawn.
  ASSERT_TRUE(qvtest::writeFile(page, R"(<body style="margin:0;background:#fff">
<div style="position:absolute;left:40px;top:30px;width:20px;height:20px;background:#0000ff"></div>
<object id="c" classid="QVTEST.TestCtrl.1" style="position:absolute;left:100px;top:80px;width:150px;height:60px"></object>
<script>console.log("sum", c.add(2, 3)); setTimeout(function () { qvhost.exit(7); }, 1500);</script></body>)"));
  const QString shot = env.file(QStringLiteral("x11.png"));
  QProcess p;
  QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
  // Both variables are needed: DISPLAY names the server just started, and QT_QPA_PLATFORM makes Qt
  // draw on it whatever platform the other tests use.
  penv.insert(QStringLiteral("DISPLAY"), display->name());
  penv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // The X libraries trip the strict string checks; GL drivers that the
  // engine unloads leave allocations no stack can name.
  penv.insert(QStringLiteral("ASAN_OPTIONS"), penv.value(QStringLiteral("ASAN_OPTIONS")) +
                                                  QStringLiteral(":strict_string_checks=0:detect_leaks=0"));
  p.setProcessEnvironment(penv);
  // The page's limit of 60 s is shorter than the 90 s waited for below, so a stuck page can still
  // end with qvhost's own exit code and messages.
  p.start(QStringLiteral(QVTEST_QVHOST),
          {page, QStringLiteral("--screenshot"), shot, QStringLiteral("--timeout"), QStringLiteral("60")});
  ASSERT_TRUE(p.waitForFinished(90000));
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  ASSERT_EQ(p.exitCode(), 7) << out.toStdString() << p.readAllStandardError().toStdString();
  EXPECT_TRUE(out.contains(QLatin1String("sum 5")));
  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  // Returns the smallest rectangle around all pixels of exactly this colour, ignoring alpha, or a
  // null one when there are none. One stray pixel of the same colour would stretch it, so the page
  // must not use either colour elsewhere.
  auto bounds = [&](QRgb colour) {
    QRect r;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) r |= QRect(x, y, 1, 1);
    return r;
  };
  const QRect reference = bounds(qRgb(0, 0, 255));
  const QRect control = bounds(qRgb(0, 200, 0));
  // Checks the measure itself first: if the page's own box is not 20 by 20, the picture is scaled
  // or incomplete and the control's numbers would mean nothing.
  ASSERT_EQ(reference.size(), QSize(20, 20));
  EXPECT_EQ(control.size(), QSize(150, 60));
  // Compares the distance between the two boxes, 100 - 40 = 60 across and 80 - 30 = 50 down, so
  // the result does not depend on where the page lies within the screenshot.
  EXPECT_EQ(control.topLeft() - reference.topLeft(), QPoint(60, 50));
}

}  // namespace
