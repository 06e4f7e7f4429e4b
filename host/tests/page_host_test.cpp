/*
 * Runs small HTML pages in a real PageHost window with a test control and checks what comes out.
 * The fixture registers the control's module, writes each page to a temporary file and opens it;
 * script then reports through console.log, and the tests read those lines, the host's error list,
 * the widgets found by object name and the questions put to the scripted user. Scripts in the page
 * run while it opens, so their results are checked at once, whereas timers, navigation and exit
 * need the event loop and are waited for. The cases go from reaching controls and window functions
 * through error reports, registration and navigation to nested event loops, the process-wide stop
 * and the limits on timers and layout.
 */
#include "host/page_host.h"

#include "host/control_factory.h"
#include "platform/control_host.h"
#include "platform/registry.h"
#include "platform/stop.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the global namespace
// beside QString and not in the unnamed one below. With it, a failed comparison shows readable
// text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The class id of the test control; registration is expected to file it under this key and under
// the ProgID QVTEST.TestCtrl.1.
const QString kClassId = QStringLiteral("{5E0C1A20-7F11-4C55-9A3D-0D1E2F3A4B5C}");
const QString kClsKey = QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\");

class PageHostTest : public ::testing::Test {
 protected:
  // Registers the test control anew for each test, so a test may unregister it or remove parts of
  // its keys without affecting the next one.
  void SetUp() override {
    QString error;
    ASSERT_TRUE(qvhost::registerModule(QStringLiteral(QVTEST_CONTROL_MODULE), &error)) << error.toStdString();
  }

  // Writes the page and opens it in the host window.
  void open(const QString& html, const QString& query = QString()) {
    // The file name is the same for each page, which is why the expected error messages begin with
    // page.html and a line number.
    const QString path = env.file(QStringLiteral("page.html"));
    ASSERT_TRUE(qvtest::writeFile(path, html.toUtf8()));
    host.show();
    // The query is joined to the path and is not part of the file name; script sees it as
    // location.search. This check ends only this helper on failure, not the test that called it.
    ASSERT_TRUE(host.open(path + query));
  }

  bool hasConsole(const QString& line) const { return host.consoleLines().contains(line); }
  // Runs the event loop while it waits, so the page's timers can fire; returns false when the line
  // has not appeared in time.
  bool waitConsole(const QString& line, int ms = 5000) {
    return QTest::qWaitFor([&] { return hasConsole(line); }, ms);
  }
  // Joins the messages into one text, so that comparing it with an empty string prints every
  // message when it fails.
  QString errors() const { return host.errors().join(QLatin1Char('\n')); }

  // The host is declared last and so destroyed first, while the environment and the scripted user
  // are still there.
  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  qvhost::PageHost host;
};

TEST_F(PageHostTest, ControlsAreReachableWithPropertiesMethodsAndEvents) {
  open(QStringLiteral(R"HTML(<html><body>
<object id="ctl" classid="clsid:%1" width="100" height="30">
  <param name="lang" value="1"><param name="action" value="http://a/?doc=1">
</object>
<object id="byProgId" classid="QVTEST.TestCtrl.1"></object>
<p id="out"></p>
<script for="ctl" event="errorEvent(type, code)">
  document.getElementById("out").innerText = "error " + type + "," + code;
</script>
<script>
console.log("lang", ctl.lang, "action", ctl.action, "progress", ctl.progress);
ctl.lang = 2;
console.log("sum", ctl.add(2, 3), "echo", ctl.echo("hi"), "status", byProgId.checkStatus());
byProgId.changed.connect(function (t) { console.log("changed", t); });
byProgId.echo("x");
ctl.fire(6, 404);
console.log("same", document.getElementById("ctl") === ctl);
</script>
</body></html>)HTML")
           .arg(kClassId));
  EXPECT_EQ(errors(), QString());
  // The first two values come from the param elements, which must therefore be applied before the
  // script runs; progress has none and shows the control's own value.
  EXPECT_TRUE(hasConsole(QStringLiteral("lang 1 action http://a/?doc=1 progress 100")));
  EXPECT_TRUE(hasConsole(QStringLiteral("sum 5 echo hi status true")));
  // The handler was connected from script before echo("x") was called, and it receives the echoed
  // text as its argument.
  EXPECT_TRUE(hasConsole(QStringLiteral("changed x")));
  EXPECT_TRUE(hasConsole(QStringLiteral("same true")));
  auto* out = host.findChild<QLabel*>(QStringLiteral("out"));
  ASSERT_NE(out, nullptr);
  // ctl.fire(6, 404) raises errorEvent, the handler script gets 6 as type and 404 as code, and
  // writes them into the paragraph's label. It must have run by the time the page is open.
  EXPECT_EQ(out->text(), QStringLiteral("error 6,404"));
  ASSERT_NE(host.control(QStringLiteral("ctl")), nullptr);
  // The script's assignment came after the param value 1, so the widget itself has to hold 2.
  EXPECT_EQ(host.control(QStringLiteral("ctl"))->property("lang").toInt(), 2);
  EXPECT_EQ(host.control(QStringLiteral("ctl"))->width(), 100);
}

TEST_F(PageHostTest, WindowFunctionsButtonsAndAlert) {
  // The interval clears itself from inside its own callback when n reaches 3. The timers cover
  // extra arguments passed on to the callback, a string run as code, and one cleared before it is
  // due.
  open(QStringLiteral(R"HTML(<body>
<button id="b" onclick="console.log('clicked', event === undefined)">Go</button>
<script>
var t = setTimeout(function () { console.log("cancelled"); }, 10);
clearTimeout(t);
setTimeout(function (a, b) { console.log("timeout", a, b); }, 5, "x", 2);
var n = 0;
var iv = setInterval(function () { if (++n == 3) { clearInterval(iv); console.log("interval done"); } }, 1);
setTimeout("console.log('string timer')", 1);
alert("hello");
window.onload = function () { console.log("onload"); };
</script>
</body>)HTML"));
  EXPECT_TRUE(waitConsole(QStringLiteral("timeout x 2")));
  EXPECT_TRUE(waitConsole(QStringLiteral("interval done")));
  EXPECT_TRUE(waitConsole(QStringLiteral("string timer")));
  EXPECT_TRUE(waitConsole(QStringLiteral("onload")));
  // The cleared timer was set for 10 ms. These extra 50 ms give it time to fire if clearing it had
  // no effect; without them the next check could pass too early.
  QTest::qWait(50);
  EXPECT_FALSE(hasConsole(QStringLiteral("cancelled")));
  // The alert was answered by the scripted user, not by a real dialog, and names the host window
  // as its owner.
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(user.questions()[0].text, QStringLiteral("hello"));
  EXPECT_EQ(user.questions()[0].owner, &host);

  auto* button = host.findChild<QPushButton*>(QStringLiteral("b"));
  ASSERT_NE(button, nullptr);
  button->click();
  // The handler ran inside the click. The second word shows that the name event can be used in an
  // onclick script, with the value undefined.
  EXPECT_TRUE(hasConsole(QStringLiteral("clicked true")));
  EXPECT_EQ(errors(), QString());
}

TEST_F(PageHostTest, ScriptErrorsAreReportedWithTheirLineAndThePageGoesOn) {
  open(QStringLiteral(R"HTML(<body>
<object id="ctl" classid="QVTEST.TestCtrl.1"></object>
<script>undefinedFunction();</script>
<script>
var a = ;
</script>
<script for="ctl" event="errorEvent(t, c)">
  nope(t);
</script>
<button id="b" onclick="
  missing.call()">B</button>
<script>
setTimeout(function () {
  throw new Error("from a timer");
}, 1);
ctl.fire(1, 2);
ctl.changed.connect(function (t) {
  throw new Error("connected " + t);
});
ctl.echo("z");
console.log("still running");
</script>
</body>)HTML"));
  // This is the last statement of the last script, so neither the earlier failing scripts nor the
  // two handlers that threw during ctl.fire and ctl.echo stopped it.
  EXPECT_TRUE(hasConsole(QStringLiteral("still running")));
  host.findChild<QPushButton*>(QStringLiteral("b"))->click();
  // The timer's error is the one that comes from the event loop; the others are recorded while the
  // page opens or inside the click above, so the text is read after this wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return errors().contains(QLatin1String("from a timer")); }, 5000));
  const QString e = errors();
  // A script's text may start further down the page, and the line reported must be that of the
  // page, not of the script.
  EXPECT_TRUE(e.contains(QLatin1String("page.html:3: ReferenceError"))) << e.toStdString();
  EXPECT_TRUE(e.contains(QLatin1String("page.html:5: SyntaxError"))) << e.toStdString();
  EXPECT_TRUE(e.contains(QLatin1String("page.html:8: ReferenceError"))) << e.toStdString();
  EXPECT_TRUE(e.contains(QLatin1String("page.html:11: ReferenceError"))) << e.toStdString();
  EXPECT_TRUE(e.contains(QLatin1String("page.html:14: Error: from a timer"))) << e.toStdString();
  EXPECT_TRUE(e.contains(QLatin1String("page.html:18: Error: connected z"))) << e.toStdString();
  auto* shown = host.findChild<QLabel*>(QStringLiteral("qvhost-errors"));
  ASSERT_NE(shown, nullptr);
  // isHidden() tells whether the label itself is hidden, whatever the state of the windows around
  // it.
  EXPECT_FALSE(shown->isHidden());
}

TEST_F(PageHostTest, ControlsThatCannotBeCreatedGiveClearMessages) {
  using qv::registry::Value;
  auto str = [](const QString& s) { return Value{Value::Kind::String, s}; };
  // This file does exist, so the failure has to come from loading it and not from the check for a
  // missing file.
  const QString garbage = env.file(QStringLiteral("garbage.so"));
  ASSERT_TRUE(qvtest::writeFile(garbage, "not a shared library"));
  // One way in which creating a control can go wrong, with a part of the message that tells it
  // from the other ways.
  struct Case {
    const char* name;
    QString classId;
    QString module;  // registered for classId when not empty
    const char* expected;
  };
  // A class id that no module implements. The test control's module can be registered for it and
  // loaded, yet has to decline to create it.
  const QString otherId = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
  const Case cases[] = {
      {"unknown class id",
       QStringLiteral("clsid:{00000000-0000-0000-0000-000000000000}"),
       {},
       "is not registered"},
      {"unknown ProgID", QStringLiteral("NO.Such.Control"), {}, "no class is registered under the ProgID"},
      {"missing module", QStringLiteral("clsid:") + otherId, env.file(QStringLiteral("none.so")),
       "does not exist"},
      {"module that fails to load", QStringLiteral("clsid:") + otherId, garbage, "could not be loaded"},
      {"module without the entry point", QStringLiteral("clsid:") + otherId,
       QStringLiteral(QVTEST_PLATFORM_LIBRARY), "has no entry point QvCreateControl"},
      {"module without that class", QStringLiteral("clsid:") + otherId, QStringLiteral(QVTEST_CONTROL_MODULE),
       "did not create the class"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the case before registered, since several cases use the same class id with
    // different modules.
    qv::registry::deleteKey(kClsKey + otherId);
    if (!c.module.isEmpty()) {
      ASSERT_TRUE(qv::registry::writeValue(kClsKey + otherId + QStringLiteral("\\InprocServer32"), {},
                                           str(c.module)));
    }
    // The first script logs and then calls a method on x, which is null and throws a TypeError.
    // The second script shows that neither the missing control nor that error ends the page.
    open(QStringLiteral(R"HTML(<body><object id="x" classid="%1"></object>
<script>console.log("null", document.getElementById("x") === null); x.load();</script>
<script>console.log("alive");</script></body>)HTML")
             .arg(c.classId));
    EXPECT_TRUE(errors().contains(QLatin1String("page.html:1: the control x could not be created")))
        << errors().toStdString();
    EXPECT_TRUE(errors().contains(QLatin1String(c.expected))) << errors().toStdString();
    EXPECT_TRUE(errors().contains(QLatin1String("page.html:2: TypeError"))) << errors().toStdString();
    EXPECT_TRUE(hasConsole(QStringLiteral("null true")));
    EXPECT_TRUE(hasConsole(QStringLiteral("alive")));
    // A label takes the control's place in the layout and its id as object name, and shows the
    // reason to the reader of the page.
    auto* placeholder = host.findChild<QLabel*>(QStringLiteral("x"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->text().contains(QLatin1String(c.expected)));
  }
}

TEST_F(PageHostTest, ControlsWithoutTheSafetyCategoriesAreNotScriptedNorInitialized) {
  // Takes away the categories that mark the class for scripting and initializing but leaves the
  // class registered, so the control can still be created.
  ASSERT_TRUE(qv::registry::deleteKey(kClsKey + kClassId + QStringLiteral("\\Implemented Categories")));
  open(QStringLiteral(
      R"HTML(<body><object id="ctl" classid="QVTEST.TestCtrl.1"><param name="lang" value="2"></object>
<script>console.log(ctl, document.getElementById("ctl"));</script></body>)HTML"));
  // Both ways to the control, the global name and getElementById, have to give null.
  EXPECT_TRUE(hasConsole(QStringLiteral("null null")));
  EXPECT_TRUE(errors().contains(QLatin1String("not marked safe for scripting")));
  EXPECT_TRUE(errors().contains(QLatin1String("not marked safe for initializing")));
  QWidget* w = host.findChild<QWidget*>(QStringLiteral("ctl"));
  ASSERT_NE(w, nullptr);
  // The page asks for lang 2 through a param. A value of 0 on the existing widget shows that the
  // param was not applied.
  EXPECT_EQ(w->property("lang").toInt(), 0);
}

TEST_F(PageHostTest, RegistrationWritesAndRemovesTheClass) {
  const QString module = QStringLiteral(QVTEST_CONTROL_MODULE);
  // A key that cannot be read turns into an empty string, so the comparison fails with a readable
  // message instead of reading an absent value.
  EXPECT_EQ(qv::registry::readString(kClsKey + kClassId + QStringLiteral("\\InprocServer32"), {})
                .value_or(QString()),
            module);
  EXPECT_EQ(qv::registry::readString(QStringLiteral("HKEY_CLASSES_ROOT\\QVTEST.TestCtrl.1\\CLSID"), {})
                .value_or(QString()),
            kClassId);
  QString error;
  ASSERT_TRUE(qvhost::unregisterModule(module, &error)) << error.toStdString();
  EXPECT_FALSE(qv::registry::keyExists(kClsKey + kClassId));
  EXPECT_FALSE(qv::registry::keyExists(QStringLiteral("HKEY_CLASSES_ROOT\\QVTEST.TestCtrl.1")));
  // With the ProgID's key gone there is nothing left to look up, and the result is an empty class
  // id.
  EXPECT_TRUE(qvhost::resolveClassId(QStringLiteral("QVTEST.TestCtrl.1"), &error).isEmpty());

  EXPECT_FALSE(qvhost::registerModule(env.file(QStringLiteral("missing.so")), &error));
  EXPECT_TRUE(error.contains(QLatin1String("does not exist")));
  // This library exists and loads but does not export the registration function, which must give a
  // different message from the missing file above.
  EXPECT_FALSE(qvhost::registerModule(QStringLiteral(QVTEST_PLATFORM_LIBRARY), &error));
  EXPECT_TRUE(error.contains(QLatin1String("has no entry point QvRegisterServer")));
}

TEST_F(PageHostTest, NavigationReopensThePageAndExitEndsIt) {
  // The spy is made before the page opens, so an end of the page at any later point is counted.
  QSignalSpy finished(&host, &qvhost::PageHost::pageFinished);
  // The first pass has an empty search, sets lang to 3 and navigates from a timer. The second sees
  // ?step=2, logs lang and exits with 4. As lang reads 0 there, the control cannot be the one from
  // the first pass.
  open(QStringLiteral(R"HTML(<body><object id="ctl" classid="QVTEST.TestCtrl.1"></object><script>
if (location.search === "") {
  ctl.lang = 3;
  setTimeout(function () { location.assign("?step=2"); }, 1);
} else {
  console.log("step", location.search, ctl.lang);
  qvhost.exit(4);
}
</script></body>)HTML"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
  EXPECT_TRUE(hasConsole(QStringLiteral("step ?step=2 0")));  // a fresh control
  EXPECT_EQ(finished.at(0).at(0).toInt(), 4);
  EXPECT_TRUE(host.finished());
  EXPECT_EQ(host.exitCode(), 4);
  EXPECT_EQ(errors(), QString());
}

TEST_F(PageHostTest, NestedEventLoopsOfControlsAreNotReentered) {
  QSignalSpy finished(&host, &qvhost::PageHost::pageFinished);
  // The interval is due each millisecond, while spin(30) runs an event loop for far longer inside
  // the callback. If the host let a tick run there, inside would still be true and nested would be
  // raised. Ticks 1 and 2 spin this way; tick 3 clears the interval and logs the count.
  open(QStringLiteral(R"HTML(<body><object id="ctl" classid="QVTEST.TestCtrl.1"></object><script>
var ticks = 0, nested = 0, inside = false;
var iv = setInterval(function () {
  if (inside) ++nested;
  inside = true;
  ++ticks;
  if (ticks < 3) ctl.spin(30);
  inside = false;
  if (ticks == 3) {
    clearInterval(iv);
    console.log("nested", nested);
    // Exit while a control call is running: the page ends after it.
    setTimeout(function () { qvhost.exit(7); }, 5);
    ctl.spin(50);
    console.log("spin returned");
  }
}, 1);
</script></body>)HTML"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
  EXPECT_TRUE(hasConsole(QStringLiteral("nested 0")));
  // The exit timer is due after 5 ms, in the middle of spin(50). This line proves that the call
  // came back and its script went on before the page ended.
  EXPECT_TRUE(hasConsole(QStringLiteral("spin returned")));
  EXPECT_EQ(host.exitCode(), 7);
  EXPECT_EQ(errors(), QString());
}

// A dialog runs its own modal loop inside the code that opened it (a control
// command); the page, with its controls, is rebuilt only once it has closed.
TEST_F(PageHostTest, NavigationWaitsForAnOpenDialog) {
  open(QStringLiteral(R"HTML(<body><object id="ctl" classid="QVTEST.TestCtrl.1"></object><script>
console.log("opened " + location.search);
if (location.search === "") setTimeout(function () { location.assign("?again"); }, 10);
</script></body>)HTML"));
  // A guarded pointer turns null as soon as the control is deleted, which makes it a sign that the
  // page has been rebuilt.
  const QPointer<QWidget> ctl = host.control(QStringLiteral("ctl"));
  ASSERT_FALSE(ctl.isNull());
  QDialog dialog(&host);
  // Has to be set before exec(), which does not return until the dialog closes. The page navigates
  // after 10 ms, so at 300 ms the request has long been made while the dialog is still open.
  QTimer::singleShot(300, &dialog, &QDialog::reject);
  dialog.exec();
  EXPECT_FALSE(ctl.isNull()) << "the page was rebuilt while the dialog was open";
  // Once the dialog's loop has ended, the pending navigation must still take place; it is put off,
  // not dropped.
  EXPECT_TRUE(waitConsole(QStringLiteral("opened ?again")));
  EXPECT_EQ(errors(), QString());
}

// Script reaches exactly the members of the control's dispatch table: none
// of the widget's own slots and properties, every member of the table.
TEST_F(PageHostTest, ScriptReachesExactlyTheDispatchTable) {
  // The first handler names a signal that QObject has but the control's table has not. The second
  // writes errorEvent in capitals and must still be connected.
  open(QStringLiteral(R"HTML(<body><object id="ctl" classid="QVTEST.TestCtrl.1"></object>
<script for="ctl" event="destroyed()">console.log("destroyed");</script>
<script for="ctl" event="ERROREVENT(t, c)">console.log("handler", t, c);</script>
<script>
var widget = ["close", "hide", "setStyleSheet", "grab", "showFullScreen", "show", "objectName",
              "styleSheet", "windowTitle", "destroyed", "deleteLater", "setProperty", "parent"];
console.log("widget", widget.map(function (n) { return typeof ctl[n]; }).join(","));
console.log("emit", (function () { try { ctl.changed("x"); return "emitted"; } catch (e) { return "refused"; } })());
</script></body>)HTML"));
  // The script asks for 13 names. Repeating the word 13 times leaves a comma at the end, which
  // chopped(1) takes off to match what join gives.
  const QString widgetMembers = QStringLiteral("undefined,").repeated(13).chopped(1);
  EXPECT_TRUE(hasConsole(QStringLiteral("widget ") + widgetMembers))
      << host.consoleLines().join('\n').toStdString();
  // Script may connect to an event but not raise it by calling it; the call has to throw.
  EXPECT_TRUE(hasConsole(QStringLiteral("emit refused")));
  EXPECT_TRUE(errors().contains(QLatin1String("page.html:2: the control ctl has no event destroyed")))
      << errors().toStdString();
  QWidget* w = host.control(QStringLiteral("ctl"));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());

  // Every member of the table works: properties read and write, methods
  // (also those not in the type library) run, events connect.
  auto* hosted = dynamic_cast<qv::HostedControl*>(w);
  ASSERT_NE(hosted, nullptr);
  for (const qv::DispatchEntry& entry : hosted->dispatchTable()) {
    const QString name = QString::fromLatin1(entry.name);
    SCOPED_TRACE(entry.name);
    // Asks the running page for the type of each member, so a new entry in the control's table is
    // covered without a change here.
    const QString type = host.evaluate(QStringLiteral("typeof ctl.") + name).toString();
    switch (entry.kind) {
      case qv::DispatchEntry::Kind::Property: EXPECT_NE(type, QStringLiteral("undefined")); break;
      case qv::DispatchEntry::Kind::Method: EXPECT_EQ(type, QStringLiteral("function")); break;
      // An event shows itself in script as an object with a connect function.
      case qv::DispatchEntry::Kind::Event:
        EXPECT_EQ(host.evaluate(QStringLiteral("typeof ctl.%1.connect").arg(name)).toString(),
                  QStringLiteral("function"));
        break;
    }
  }
  host.evaluate(QStringLiteral(R"JS(
ctl.lang = 5; ctl.action = "http://h/?x"; ctl.progress = 7;
ctl.changed.connect(function (t) { console.log("changed", t); });
console.log("members", ctl.lang, ctl.action, ctl.progress, ctl.add(2, 3), ctl.echo("e"), ctl.fire(3, 4),
            ctl.checkStatus(), ctl.spin(1), ctl.filesTrusted());
)JS"));
  // Messages are joined by line breaks, so none of them means a single message: the one about the
  // event destroyed, already checked. The calls above must not add another.
  EXPECT_EQ(errors().count(QLatin1Char('\n')), 0) << errors().toStdString();
  EXPECT_TRUE(hasConsole(QStringLiteral("changed e")));
  EXPECT_TRUE(hasConsole(QStringLiteral("handler 3 4")));
  EXPECT_TRUE(hasConsole(QStringLiteral("members 5 http://h/?x 7 5 e true true true false")))
      << host.consoleLines().join('\n').toStdString();
  EXPECT_EQ(w->property("lang").toInt(), 5);
}

// Controls are trusted with local files as the host is told: by default not.
TEST_F(PageHostTest, ControlsCarryThePagesTrustForLocalFiles) {
  const QString page = QStringLiteral(
      R"HTML(<object id="ctl" classid="QVTEST.TestCtrl.1"></object><script>console.log("trusted", ctl.filesTrusted());</script>)HTML");
  open(page);
  EXPECT_TRUE(hasConsole(QStringLiteral("trusted false")));
  // The trust is set before the page is opened again, as the control is told of it when the page
  // is built.
  host.setLocalFilesTrusted(true);
  open(page);
  EXPECT_TRUE(hasConsole(QStringLiteral("trusted true")));
}

// Ending the page raises the process-wide stop at once, also while a script
// waits in a control's nested event loop (a transfer), which then ends; the
// next page starts with the stop cleared.
TEST_F(PageHostTest, EndingThePageRaisesTheStop) {
  // One way of ending the page, as a function to run on the host, with the exit code the page must
  // then report.
  struct Case {
    const char* name;
    std::function<void(qvhost::PageHost&)> end;
    int exitCode;
  };
  const Case cases[] = {
      {"time limit (qvhost --timeout)", [](qvhost::PageHost& h) { h.requestExit(3); }, 3},
      {"signal (qvhost on SIGTERM)", [](qvhost::PageHost& h) { h.requestExit(130); }, 130},
      {"window closed", [](qvhost::PageHost& h) { h.close(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends its page for good, so it gets a host of its own instead of the fixture's.
    qvhost::PageHost page;
    QSignalSpy finished(&page, &qvhost::PageHost::pageFinished);
    const QString path = env.file(QStringLiteral("wait.html"));
    ASSERT_TRUE(qvtest::writeFile(path, R"(<object id="ctl" classid="QVTEST.TestCtrl.1"></object><script>
setTimeout(function () { console.log("waiting"); console.log("stopped", ctl.waitForStop(60000)); }, 1);
</script>)"));
    // Raised on purpose before opening; otherwise the check after open() would hold even if
    // nothing cleared the stop.
    qv::requestStop();
    page.show();
    ASSERT_TRUE(page.open(path));
    EXPECT_FALSE(qv::stopRequested()) << "a new page clears the stop";
    // The script then waits in the control's nested event loop, where this
    // timer fires.
    bool waiting = false, raised = false;
    // At 100 ms the script's 1 ms timer has fired and sits in waitForStop. The lambda notes that
    // state, ends the page and reads the stop straight away, before control returns to the event
    // loop, which shows that it is raised at once and not later.
    QTimer::singleShot(100, &page, [&] {
      waiting = page.consoleLines().contains(QStringLiteral("waiting")) && !qv::stopRequested();
      c.end(page);
      raised = qv::stopRequested();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return raised; }, 10000));
    EXPECT_TRUE(waiting);
    // The page can finish only after the control's nested loop has returned, so this comes after
    // the stop and is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
    // The script could ask for up to 60000 ms; the result true within the shorter wait shows that
    // the stop ended it and not its time limit.
    EXPECT_TRUE(page.consoleLines().contains(QStringLiteral("stopped true")));
    EXPECT_EQ(finished.at(0).at(0).toInt(), c.exitCode);
  }
}

// Timers due together run in the order they were set, whatever their number.
TEST_F(PageHostTest, ManyTimersRunInOrderAndLeaveTheEventLoopFree) {
  // Of the 20000 timers those with a number divisible by 5000 leave a mark: 0, 5000, 10000 and
  // 15000. The cleared one must leave none, and the one set last must come last. The 60 ms timer
  // then prints the order.
  open(QStringLiteral(R"HTML(<script>
var order = [];
for (var i = 0; i < 20000; ++i) setTimeout(function (k) { if (k % 5000 == 0) order.push(k); }, 0, i);
var cleared = setTimeout(function () { order.push("cleared"); }, 0);
clearTimeout(cleared);
setTimeout(function () { order.push("last"); }, 0);
setTimeout(function () { console.log(order.join(",")); }, 60);
</script>)HTML"));
  bool otherEvent = false;
  // An event that has nothing to do with the page; it has to get its turn although thousands of
  // page timers are due at the same time.
  QTimer::singleShot(0, &host, [&] { otherEvent = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return otherEvent; }, 5000));
  EXPECT_TRUE(waitConsole(QStringLiteral("0,5000,10000,15000,last"), 20000))
      << host.consoleLines().join('\n').toStdString();
}

// A page shows a bounded number of blocks, each paragraph a bounded text.
TEST_F(PageHostTest, TheLayoutIsBounded) {
  // The long paragraph comes first, so it is within the limit on blocks. With the 2100 short ones
  // after it, the page has 2101 blocks.
  QString html = QStringLiteral("<p id=big>") + QString(150000, QLatin1Char('w')) + QStringLiteral("</p>");
  for (int i = 0; i < 2100; ++i) html += QStringLiteral("<p>x</p>");
  open(html);
  auto* big = host.findChild<QLabel*>(QStringLiteral("big"));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->text().size(), 100000);
  // Counts only the labels inside the content widget, so the host's own error label does not
  // disturb the number.
  EXPECT_EQ(host.findChild<QWidget*>(QStringLiteral("qvhost-content"))->findChildren<QLabel*>().size(), 2000);
  const QString notes = host.consoleLines().join(QLatin1Char('\n'));
  EXPECT_TRUE(
      notes.contains(QLatin1String("line 1: a paragraph of 150000 characters shows its first 100000")))
      << notes.toStdString();
  EXPECT_TRUE(notes.contains(QLatin1String("the page shows its first 2000 blocks only")))
      << notes.toStdString();
}

TEST_F(PageHostTest, AMissingPageIsAnError) {
  EXPECT_FALSE(host.open(env.file(QStringLiteral("nothing.html"))));
  EXPECT_TRUE(errors().contains(QLatin1String("cannot be read")));
}

}  // namespace
