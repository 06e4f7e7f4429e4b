// The host window with the browser engine, offscreen: controls made from a
// page's <object> elements, the element as the control for page script,
// events into handlers, controls kept over their elements, navigation,
// trust and the end of the page.

#include "host/page_host.h"

#include "host/control_factory.h"
#include "platform/control_host.h"
#include "platform/registry.h"
#include "platform/stop.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

// gtest finds this printer by argument-dependent lookup, so it stands in the global namespace
// beside QString. Moved into the unnamed namespace below, it would no longer be found, and failed
// comparisons would not print readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The braces are part of the constant: it goes unchanged both into "clsid:%1" in a page and behind
// kClsKey in a registry path.
const QString kClassId = QStringLiteral("{5E0C1A20-7F11-4C55-9A3D-0D1E2F3A4B5C}");
// Ends in a backslash, so a class id in braces can be appended directly.
const QString kClsKey = QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\");

// Each test gets its own environment, scripted user and host window. Console lines and errors pile
// up in the host over the pages a test opens, so a test that opens several must tell old entries
// from new ones.
class PageHostTest : public ::testing::Test {
 protected:
  // The module is registered before any page is opened, since pages name the class by its id or
  // ProgID. A fatal failure here makes gtest skip the test body.
  void SetUp() override {
    QString error;
    ASSERT_TRUE(qvhost::registerModule(QStringLiteral(QVTEST_CONTROL_MODULE), &error)) << error.toStdString();
    // A child widget counts as visible only while its window is shown, and waitPlaced() checks
    // just that.
    host.show();
  }

  // Writes the page, opens it and waits until it has loaded.
  void open(const QString& html, const QString& query = QString(), const QString& name = "page.html") {
    // The query is left out of the file name and added only to the address, so one file can be
    // opened with different queries.
    const QString path = env.file(name);
    ASSERT_TRUE(qvtest::writeFile(path, html.toUtf8()));
    // The spy is connected before open(), so a signal sent during that call is counted too. The
    // fatal checks return from this helper alone; the calling test runs on.
    QSignalSpy opened(&host, &qvhost::PageHost::pageOpened);
    ASSERT_TRUE(host.open(path + query));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() > 0; }, 30000));
  }

  // Compares whole lines: a line that merely contains the text does not match.
  bool hasConsole(const QString& line) const { return host.consoleLines().contains(line); }
  bool waitConsole(const QString& line, int ms = 10000) {
    return QTest::qWaitFor([&] { return hasConsole(line); }, ms);
  }
  QString console() const { return host.consoleLines().join(QLatin1Char('\n')); }
  QString errors() const { return host.errors().join(QLatin1Char('\n')); }
  // The result comes back as text whatever its type in script, so a length of 2 is compared with
  // "2".
  QString js(const QString& code) { return host.evaluate(code).toString(); }

  // The element's content box in the host window's coordinates.
  QRect elementBox(const QString& id) {
    // The rectangle is relative to the visible part of the page, so scrolling is already in it.
    const QVariantList r =
        host.evaluate(
                QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                               "return [r.left,r.top,r.width,r.height];})()")
                    .arg(id))
            .toList();
    // Anything but four numbers, such as the result for an id the page does not have, gives an
    // empty rectangle.
    if (r.size() != 4) return {};
    // Script measures in CSS pixels and widgets do not: at zoom 1.5 a left edge of 10 and a width
    // of 80 become 15 and 120.
    const double z = host.view()->page()->zoomFactor();
    // The view need not start at the window's corner; its offset is added so the result compares
    // directly with a control's geometry().
    const QPoint origin = host.view()->mapTo(&host, QPoint(0, 0));
    return QRect(qRound(r[0].toDouble() * z), qRound(r[1].toDouble() * z), qRound(r[2].toDouble() * z),
                 qRound(r[3].toDouble() * z))
        .translated(origin);
  }
  // Polls until the widget is visible and lies over its element. The element is measured anew in
  // each round, so a layout still in motion is followed instead of compared with a stale box.
  bool waitPlaced(QWidget* w, const QString& id) {
    return QTest::qWaitFor(
        [&] {
          const QRect box = elementBox(id);
          // The position may be off by 2 in x and y together, the width and height by 2 each,
          // which leaves room for rounding. A mask plays no part: geometry() is the full rectangle
          // even where the control is cut.
          return w->isVisible() && (w->geometry().topLeft() - box.topLeft()).manhattanLength() <= 2 &&
                 std::abs(w->width() - box.width()) <= 2 && std::abs(w->height() - box.height()) <= 2;
        },
        10000);
  }

  // Members are built in this order and destroyed in reverse, so the temporary files outlive the
  // window that uses them.
  qvtest::TempEnv env;
  // Set before the host is constructed, so the host already finds the variable empty.
  qvtest::EnvGuard engineDir{"QV_HOST_ENGINE_DIR", QByteArray()};  // nothing kept
  // Stands before the host, so it is there for as long as the window can ask something.
  qvtest::ScriptedInteraction user;
  // Last on purpose: it is built when the environment is ready and is the first to go.
  qvhost::PageHost host;
};

// Every kind of member: properties read and write, methods with arguments
// and results (missing arguments are empty, extra ones dropped), unknown
// members; the element is the control and its id a global name.
TEST_F(PageHostTest, TheElementIsTheControlForPageScript) {
  open(QStringLiteral(R"HTML(<!DOCTYPE html><html><body>
<object id="ctl" classid="clsid:%1" width="100" height="30">
  <param name="lang" value="1"><param name="action" value="http://a/?doc=1">
</object>
<object id="byProgId" classid="QVTEST.TestCtrl.1"></object>
<script>
console.log("lang", ctl.lang, "action", ctl.action, "progress", ctl.progress);
ctl.lang = 2;
ctl.action = 42;
console.log("after", ctl.lang, typeof ctl.action, ctl.action);
console.log("sum", ctl.add(2, 3), "short", ctl.add(7), "long", ctl.add(1, 2, 3), "text", ctl.add("4", "5"));
console.log("echo", ctl.echo("hi \u3042"), "status", byProgId.checkStatus(), "void", ctl.AboutBox === undefined);
console.log("same", document.getElementById("ctl") === ctl, window.ctl === ctl);
try { ctl.nosuch(); } catch (e) { console.log("unknown method", e.name); }
console.log("unknown property", ctl.nosuch);
</script>
</body></html>)HTML")
           .arg(kClassId));
  EXPECT_EQ(errors(), QString());
  // The first two values come from the param elements; progress is read without having been set.
  EXPECT_TRUE(hasConsole(QStringLiteral("lang 1 action http://a/?doc=1 progress 100")))
      << console().toStdString();
  // The number 42 was assigned to action but reads back as a string: the property's own type
  // decides, not the type script passed.
  EXPECT_TRUE(hasConsole(QStringLiteral("after 2 string 42"))) << console().toStdString();
  // add(7) counts the missing argument as 0 and gives 7, add(1, 2, 3) drops the 3 and gives 3, and
  // add("4", "5") converts to numbers and gives 9, where script alone would join the texts to 45.
  EXPECT_TRUE(hasConsole(QStringLiteral("sum 5 short 7 long 3 text 9"))) << console().toStdString();
  // The three bytes are the UTF-8 form of the character the page writes as an escape. The last
  // word is false because a method without a result still does not return undefined.
  EXPECT_TRUE(hasConsole(QString::fromUtf8("echo hi \xE3\x81\x82 status true void false")))
      << console().toStdString();
  EXPECT_TRUE(hasConsole(QStringLiteral("same true true")));
  EXPECT_TRUE(hasConsole(QStringLiteral("unknown method TypeError")));
  EXPECT_TRUE(hasConsole(QStringLiteral("unknown property undefined")));
  // The same state is now read from the native side: the value script assigned must have reached
  // the widget's Qt property.
  QWidget* w = host.control(QStringLiteral("ctl"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->property("lang").toInt(), 2);
  EXPECT_EQ(w->property("qvhostId").toString(), QStringLiteral("ctl"));
  EXPECT_EQ(w->window(), &host) << "a control is a child of the page's window";
  // The object without an id of "ctl", named by ProgID instead of class id, was made as well.
  EXPECT_EQ(host.controls().size(), 2);
}

// Script reaches exactly the members of the control's dispatch table: none
// of the widget's own slots and properties, every member of the table.
TEST_F(PageHostTest, ScriptReachesExactlyTheDispatchTable) {
  open(QStringLiteral(R"HTML(<object id="ctl" classid="QVTEST.TestCtrl.1"></object>
<script>
var widget = ["close", "hide", "setStyleSheet", "grab", "showFullScreen", "show", "objectName",
              "styleSheet", "windowTitle", "destroyed", "deleteLater", "setProperty", "parent"];
console.log("widget", widget.map(function (n) { return typeof ctl[n]; }).join(","));
</script>)HTML"));
  // One "undefined" for each of the 13 names in the page's list; chopped(1) takes off the last
  // comma. A name added to the list needs the number raised here.
  EXPECT_TRUE(hasConsole(QStringLiteral("widget ") + QStringLiteral("undefined,").repeated(13).chopped(1)))
      << console().toStdString();
  // QWidget knows nothing of the dispatch table, so the control's second interface is reached with
  // a run-time cast; a null result means the widget does not implement it.
  auto* hosted = dynamic_cast<qv::HostedControl*>(host.control(QStringLiteral("ctl")));
  ASSERT_NE(hosted, nullptr);
  // This is the other direction: after the names that must be missing, each entry of the table
  // must be there for script.
  for (const qv::DispatchEntry& entry : hosted->dispatchTable()) {
    SCOPED_TRACE(entry.name);
    const QString name = QString::fromLatin1(entry.name);
    switch (entry.kind) {
      // Only presence is checked, because the type script sees differs from property to property.
      case qv::DispatchEntry::Kind::Property: EXPECT_NE(js("typeof ctl." + name), "undefined"); break;
      case qv::DispatchEntry::Kind::Method: EXPECT_EQ(js("typeof ctl." + name), "function"); break;
      // An event appears as an object; its connect function is what shows it can be used.
      case qv::DispatchEntry::Kind::Event:
        EXPECT_EQ(js("typeof ctl." + name + ".connect"), "function");
        break;
    }
  }
}

// Events a control fires during a call reach their handlers before the
// call returns, in the order fired; a handler may call the control again;
// events fired outside a call are delivered as they happen.
TEST_F(PageHostTest, EventsReachHandlersDuringAndOutsideCalls) {
  // The two "script for" blocks use seen before the page declares it. That works because their
  // bodies run only when an event fires, and the first fire() comes after the declaration. One
  // block writes CHANGED, so the event name must match without regard to case.
  open(QStringLiteral(R"HTML(<object id="ctl" classid="QVTEST.TestCtrl.1"></object>
<script for="ctl" event="errorEvent(type, code)">
  seen.push("error " + type + "," + code + " " + this.id);
  if (type === 1) ctl.echo("from handler");
</script>
<script for="ctl" event="CHANGED(text)">seen.push("changed " + text);</script>
<script>
var seen = [];
ctl.attachEvent("errorEvent", function (t, c) { seen.push("attached " + t); });
var viaConnect = function (t) { seen.push("connected " + t); };
ctl.changed.connect(viaConnect);
ctl.fire(1, 2);
console.log("during", seen.join(" | "));
seen = [];
ctl.changed.disconnect(viaConnect);
ctl.echo("x");
ctl.fire(3, 4);
console.log("order", seen.join(" | "));
seen = [];
function outside() { console.log("outside", seen.join(" | ")); seen = []; }
</script>)HTML"));
  EXPECT_EQ(errors(), QString());
  // fire(1, 2) calls the first errorEvent handler, which calls echo(). The changed event of that
  // inner call reaches both of its handlers before the second errorEvent handler runs, so
  // "attached 1" comes last.
  EXPECT_TRUE(hasConsole(
      QStringLiteral("during error 1,2 ctl | changed from handler | connected from handler | attached 1")))
      << console().toStdString();
  // The connected handler is gone after disconnect, so echo("x") leaves one entry. Type 3 does not
  // make the first handler call echo() again.
  EXPECT_TRUE(hasConsole(QStringLiteral("order changed x | error 3,4 ctl | attached 3")))
      << console().toStdString();
  // The user's action: the control fires while no call of the page runs.
  QWidget* w = host.control(QStringLiteral("ctl"));
  ASSERT_NE(w, nullptr);
  // Called by name, so the Q_ARG types must be those of the slot's signature, short and int.
  QMetaObject::invokeMethod(w, "fire", Q_ARG(short, 5), Q_ARG(int, 6));
  // The event reaches the page some time after the call, so the test waits for two entries, one
  // from each errorEvent handler.
  ASSERT_TRUE(QTest::qWaitFor([&] { return js("seen.length") == QLatin1String("2"); }, 10000));
  // Logs the collected entries from inside the page, so they can be checked as one console line.
  host.evaluate(QStringLiteral("outside()"));
  EXPECT_TRUE(hasConsole(QStringLiteral("outside error 5,6 ctl | attached 5"))) << console().toStdString();
}

TEST_F(PageHostTest, ScriptErrorsAreReportedAndThePageGoesOn) {
  open(QStringLiteral(R"HTML(<object id="ctl" classid="QVTEST.TestCtrl.1"></object>
<script>undefinedFunction();</script>
<script>
var a = ;
</script>
<script for="ctl" event="errorEvent(t, c)">nope(t);</script>
<script for="ctl" event="noSuchEvent()">;</script>
<script for="nobody" event="errorEvent()">;</script>
<script>
ctl.fire(1, 2);
console.log("still running");
setTimeout(function () {
  throw new Error("from a timer");
}, 1);
</script>)HTML"));
  // The timer's error comes after the scripts have run, so once it is there the other messages can
  // be checked without further waiting.
  ASSERT_TRUE(QTest::qWaitFor([&] { return errors().contains(QLatin1String("from a timer")); }, 10000));
  EXPECT_TRUE(hasConsole(QStringLiteral("still running")));
  const QString e = errors();
  EXPECT_TRUE(e.contains(QLatin1String("page.html:2: ReferenceError: undefinedFunction is not defined")))
      << e.toStdString();
  EXPECT_TRUE(e.contains(QLatin1String("page.html:4: SyntaxError"))) << e.toStdString();
  EXPECT_TRUE(e.contains(QLatin1String("page.html:13: Error: from a timer"))) << e.toStdString();
  // An error in an event handler is reported with the control and event it belongs to, and without
  // a line number.
  EXPECT_TRUE(
      e.contains(QLatin1String("page.html: ReferenceError: nope is not defined (in a handler of "
                               "ctl.errorEvent)")))
      << e.toStdString();
  // Handlers that can never run, for an unknown event or an unknown control, are reported too
  // instead of being dropped silently.
  EXPECT_TRUE(e.contains(QLatin1String("page.html: the control ctl has no event noSuchEvent")))
      << e.toStdString();
  EXPECT_TRUE(e.contains(QLatin1String("the handler for nobody.errorEvent names no scriptable control")))
      << e.toStdString();
  // The widget is looked up by its object name. isHidden() asks for its own state, which does not
  // depend on whether the window around it is visible.
  EXPECT_FALSE(host.findChild<QWidget*>(QStringLiteral("qvhost-errors"))->isHidden());
}

// A control that cannot be made leaves the element as the page's fallback
// content, with one message; nothing else stops.
TEST_F(PageHostTest, ControlsThatCannotBeMadeLeaveTheFallbackContent) {
  using qv::registry::Value;
  auto str = [](const QString& s) { return Value{Value::Kind::String, s}; };
  // This file exists but is no library, which sets the case apart from none.so, a path where
  // nothing is written.
  const QString garbage = env.file(QStringLiteral("garbage.so"));
  ASSERT_TRUE(qvtest::writeFile(garbage, "not a shared library"));
  // One way for a control to fail: the classid the page uses, the module registered for it, and a
  // part of the message expected.
  struct Case {
    const char* name;
    QString classId;
    QString module;  // registered for classId when not empty
    const char* expected;
  };
  // A different id from kClassId, so that deleting and rewriting its key leaves the real test
  // control registered.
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
    // Removes what the previous case registered. In the first round there may be nothing to
    // delete, so the result is not checked.
    qv::registry::deleteKey(kClsKey + otherId);
    if (!c.module.isEmpty()) {
      // The path goes into the unnamed value of InprocServer32, where COM registration keeps a
      // class's module.
      ASSERT_TRUE(qv::registry::writeValue(kClsKey + otherId + QStringLiteral("\\InprocServer32"), {},
                                           str(c.module)));
    }
    // The host is shared by all cases and its errors add up; the count taken here lets mid(before)
    // pick out those of this case alone.
    const int before = int(host.errors().size());
    open(QStringLiteral(R"HTML(<body><object id="x" classid="%1"><p id="fb">No control here</p></object>
<script>console.log("fallback", typeof x.load, document.getElementById("fb").offsetHeight > 0);</script>
</body>)HTML")
             .arg(c.classId));
    const QStringList fresh = host.errors().mid(before);
    ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
    EXPECT_TRUE(fresh[0].startsWith(QLatin1String("page.html: the control x could not be created")))
        << fresh[0].toStdString();
    EXPECT_TRUE(fresh[0].contains(QLatin1String(c.expected))) << fresh[0].toStdString();
    // "undefined" shows that x has no control methods, and "true" that the paragraph inside the
    // object takes up room on the page.
    EXPECT_TRUE(hasConsole(QStringLiteral("fallback undefined true"))) << console().toStdString();
    EXPECT_EQ(host.control(QStringLiteral("x")), nullptr);
  }
}

TEST_F(PageHostTest, ControlsWithoutTheSafetyCategoriesAreNotScriptedNorInitialized) {
  // SetUp() registered the module, so the key must be there and a failed deletion would make the
  // test meaningless. The next test registers the module again.
  ASSERT_TRUE(qv::registry::deleteKey(kClsKey + kClassId + QStringLiteral("\\Implemented Categories")));
  open(QStringLiteral(
      R"HTML(<object id="ctl" classid="QVTEST.TestCtrl.1"><param name="lang" value="2"></object>
<script>console.log("members", typeof ctl.progress, typeof ctl.add, ctl.tagName);</script>)HTML"));
  // The control's members are missing, yet tagName still answers: to script it is an ordinary
  // object element.
  EXPECT_TRUE(hasConsole(QStringLiteral("members undefined undefined OBJECT"))) << console().toStdString();
  EXPECT_TRUE(errors().contains(QLatin1String("not marked safe for scripting")));
  EXPECT_TRUE(errors().contains(QLatin1String("not marked safe for initializing")));
  QWidget* w = host.control(QStringLiteral("ctl"));
  ASSERT_NE(w, nullptr) << "the control is made and shown, only script cannot reach it";
  // The page's param asks for 2; 0 shows it was not passed on to the control.
  EXPECT_EQ(w->property("lang").toInt(), 0);
}

// The native control stays over its element: on scroll, resize, zoom,
// layout changes and when hidden; a removed element destroys its control.
TEST_F(PageHostTest, TheControlFollowsItsElement) {
  // The control starts 300 + 80 = 380 pixels down the page and, at 120 high, ends at about 500,
  // the lower edge of the frame. The tall blocks in the frame and below it give both something to
  // scroll.
  open(QStringLiteral(R"HTML(<!DOCTYPE html><html><body style="margin:0">
<div id="top" style="height:300px">top</div>
<div id="frame" style="height:200px; overflow:auto"><div style="height:80px"></div>
<object id="ctl" classid="QVTEST.TestCtrl.1" style="width:50%; height:120px"></object>
<div style="height:400px"></div></div>
<div style="height:2000px">below</div>
</body></html>)HTML"));
  // A QPointer becomes null when the widget is destroyed, which is how the end of this test sees
  // the removal.
  QPointer<QWidget> w = host.control(QStringLiteral("ctl"));
  ASSERT_FALSE(w.isNull());
  // Code to run in the page, and whether the control should be visible afterwards.
  struct Step {
    const char* name;
    QString code;
    bool shown;
  };
  // The steps build on each other: each starts from the scroll positions and styles the earlier
  // ones left. The frame, for example, stays scrolled by 60 once the page itself is scrolled back.
  const Step steps[] = {
      {"as laid out", {}, true},
      {"page scrolled", QStringLiteral("window.scrollTo(0, 250)"), true},
      {"inner box scrolled", QStringLiteral("document.getElementById('frame').scrollTop = 60"), true},
      {"page scrolled back", QStringLiteral("window.scrollTo(0, 0)"), true},
      {"layout changed", QStringLiteral("document.getElementById('top').style.height = '120px'"), true},
      {"resized by the page", QStringLiteral("ctl.style.height = '90px'"), true},
      {"display none", QStringLiteral("ctl.style.display = 'none'"), false},
      {"shown again", QStringLiteral("ctl.style.display = ''"), true},
      {"visibility hidden", QStringLiteral("ctl.style.visibility = 'hidden'"), false},
      {"visible again", QStringLiteral("ctl.style.visibility = ''"), true},
      {"parent hidden", QStringLiteral("document.getElementById('frame').style.display = 'none'"), false},
      {"parent shown", QStringLiteral("document.getElementById('frame').style.display = ''"), true},
      {"scrolled out of view", QStringLiteral("window.scrollTo(0, 1500)"), false},
      {"scrolled back", QStringLiteral("window.scrollTo(0, 0)"), true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The first step has no code; it checks the layout as the page was loaded.
    if (!s.code.isEmpty()) host.evaluate(s.code);
    // The control follows its element with a delay, so both outcomes are waited for. For a hidden
    // control only the visibility counts, not its position.
    if (s.shown)
      EXPECT_TRUE(waitPlaced(w, QStringLiteral("ctl")))
          << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x" << w->height();
    else
      EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 10000));
  }
  // Partly scrolled out of its box: the control is cut at the box's edge.
  host.evaluate(QStringLiteral("document.getElementById('frame').scrollTop = 140"));
  // The control is now 90 high and begins 80 down the frame's content. Scrolled by 140, its upper
  // 60 pixels are outside and 30 remain, but its geometry still covers the whole element.
  ASSERT_TRUE(waitPlaced(w, QStringLiteral("ctl")));
  // An empty mask means in Qt that the widget is not cut at all, so it has to be ruled out before
  // the height is compared.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !w->mask().isEmpty() && w->mask().boundingRect().height() < w->height(); }, 10000));
  // The window resized, the page zoomed.
  host.resize(700, 500);
  EXPECT_TRUE(waitPlaced(w, QStringLiteral("ctl")));
  host.view()->page()->setZoomFactor(1.5);
  EXPECT_TRUE(waitPlaced(w, QStringLiteral("ctl")));
  // The style says 50%, so zoom cancels out: 700 wide at 1.5 is about 467 CSS pixels, half of that
  // about 233, and times 1.5 again 350. The tolerance leaves room for scroll bars.
  EXPECT_NEAR(w->width(), 700 / 2, 30);
  // Moved elsewhere in the document, then removed.
  host.evaluate(QStringLiteral("document.body.insertBefore(ctl, document.body.firstChild)"));
  // The move takes the element out of the frame; the same widget, still held in w, must turn up at
  // the new place.
  EXPECT_TRUE(waitPlaced(w, QStringLiteral("ctl")));
  QSignalSpy destroyed(&host, &qvhost::PageHost::controlDestroyed);
  host.evaluate(QStringLiteral("ctl.remove()"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.isNull(); }, 10000));
  // Exactly one signal for the one removal, with the element's id as its argument.
  ASSERT_EQ(destroyed.count(), 1);
  EXPECT_EQ(destroyed.at(0).at(0).toString(), QStringLiteral("ctl"));
  EXPECT_EQ(errors(), QString());
}

// Controls made by script after the page was read work as those of the
// page's markup.
TEST_F(PageHostTest, ControlsAddedByScriptAreMade) {
  // The element gets its id, classid and param before it enters the document, so the control can
  // be made with everything known. The promise callback runs right after the load handler, and the
  // members must work by then.
  open(QStringLiteral(R"HTML(<div id="place"></div><script>
var o = document.createElement("object");
o.id = "late";
o.setAttribute("classid", "QVTEST.TestCtrl.1");
var p = document.createElement("param"); p.name = "lang"; p.value = "2"; o.appendChild(p);
window.addEventListener("load", function () {
  document.getElementById("place").appendChild(o);
  Promise.resolve().then(function () { console.log("late", o.lang, o.add(1, 1)); });
});
</script>)HTML"));
  EXPECT_TRUE(waitConsole(QStringLiteral("late 2 2"))) << console().toStdString() << errors().toStdString();
  QWidget* w = host.control(QStringLiteral("late"));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(waitPlaced(w, QStringLiteral("late")));
}

// Navigating away destroys the page's controls one after another in the
// order they were made, before the next page's controls are made.
TEST_F(PageHostTest, NavigationDestroysTheControlsInOrder) {
  // All three spies are connected before the page opens, so they also count what happens while it
  // loads.
  QSignalSpy created(&host, &qvhost::PageHost::controlCreated);
  QSignalSpy destroyed(&host, &qvhost::PageHost::controlDestroyed);
  QSignalSpy finished(&host, &qvhost::PageHost::pageFinished);
  // One file plays both pages: without a query it navigates to itself with one, and with a query
  // it logs and ends with code 4.
  open(QStringLiteral(R"HTML(<object id="first" classid="QVTEST.TestCtrl.1"></object>
<object id="second" classid="QVTEST.TestCtrl.1"></object><script>
if (location.search === "") {
  first.lang = 3;
  setTimeout(function () { location.assign("?step=2"); }, 1);
} else {
  console.log("step", location.search, first.lang);
  qvhost.exit(4);
}
</script>)HTML"));
  const QPointer<QWidget> oldFirst = host.control(QStringLiteral("first"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 20000)) << console().toStdString();
  EXPECT_TRUE(oldFirst.isNull());
  // The first page set lang to 3, so the 0 read here can only come from a new control.
  EXPECT_TRUE(hasConsole(QStringLiteral("step ?step=2 0"))) << "a fresh control";
  QStringList order;
  for (const auto& c : created) order << "+" + c.at(0).toString();
  QStringList gone;
  for (const auto& d : destroyed) gone << "-" + d.at(0).toString();
  // Only the first two entries belong to the navigation; the page's end destroys the second pair,
  // which would follow them.
  EXPECT_EQ(gone.mid(0, 2), QStringList({"-first", "-second"}));
  EXPECT_EQ(order, QStringList({"+first", "+second", "+first", "+second"}));
  EXPECT_EQ(finished.at(0).at(0).toInt(), 4);
  EXPECT_EQ(host.exitCode(), 4);
  EXPECT_TRUE(host.controls().isEmpty()) << "the page's end destroys its controls";
  EXPECT_EQ(errors(), QString());
}

// A renderer that ends while a control call runs (its nested event loop)
// takes the controls with it only after the call has returned.
TEST_F(PageHostTest, ARendererThatEndsDuringACallDestroysTheControlsAfterIt) {
  open(QStringLiteral(R"HTML(<object id="ctl" classid="QVTEST.TestCtrl.1"></object>
<script>setTimeout(function () { ctl.spin(1500); }, 1);</script>)HTML"));
  // Held in a QPointer, so the test can watch the control go without touching a deleted widget.
  QPointer<QWidget> w = host.control(QStringLiteral("ctl"));
  ASSERT_FALSE(w.isNull());
  bool killed = false, aliveAfterKill = false;
  QTimer poll;
  // The timer fires inside the nested event loop of spin(). During qWait() it fires again, and the
  // killed flag makes those rounds return at once.
  QObject::connect(&poll, &QTimer::timeout, &host, [&] {
    if (killed || !host.scriptRunning()) return;
    // SIGKILL cannot be handled by the process, so the renderer gets no chance to end in an
    // orderly way.
    killed = ::kill(pid_t(host.view()->page()->renderProcessPid()), SIGKILL) == 0;
    // The crash is noticed inside the call; the control stays meanwhile.
    QTest::qWait(300);
    // The 300 ms waited are well within the 1500 passed to spin(), so the control is looked at
    // while the call is still running.
    aliveAfterKill = !w.isNull();
  });
  poll.start(10);
  // The wait ends when the control is destroyed; the two flags then tell whether that happened in
  // the right order.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isNull(); }, 20000));
  EXPECT_TRUE(killed);
  EXPECT_TRUE(aliveAfterKill);
  EXPECT_TRUE(errors().contains(QLatin1String("renderer ended abnormally"))) << errors().toStdString();
}

// A dialog runs its own modal loop inside the code that opened it (a control
// command); the page, with its controls, goes only once it has closed.
TEST_F(PageHostTest, NavigationWaitsForAnOpenDialog) {
  // Each load logs its query, so the second load can be recognised. Only the first one, without a
  // query, navigates.
  open(QStringLiteral(R"HTML(<object id="ctl" classid="QVTEST.TestCtrl.1"></object><script>
console.log("opened " + location.search);
if (location.search === "") setTimeout(function () { location.assign("?again"); }, 10);
</script>)HTML"));
  const QPointer<QWidget> ctl = host.control(QStringLiteral("ctl"));
  ASSERT_FALSE(ctl.isNull());
  QDialog dialog(&host);
  // Closes the dialog after 500 ms, long after the page asked to navigate at 10 ms, so the request
  // falls into the dialog's modal loop.
  QTimer::singleShot(500, &dialog, &QDialog::reject);
  dialog.exec();
  EXPECT_FALSE(ctl.isNull()) << "the page went while the dialog was open";
  // The test does nothing more to start the navigation: the one that was held back has to go ahead
  // by itself.
  EXPECT_TRUE(waitConsole(QStringLiteral("opened ?again")));
  EXPECT_EQ(errors(), QString());
}

// Ending the page while its script waits in a control's nested event loop
// (a transfer) raises the stop at once; the page ends after the call has
// returned; the next page starts with the stop cleared.
TEST_F(PageHostTest, EndingThePageRaisesTheStop) {
  // A way to end the page, and the code pageFinished must then carry.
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
    // Every case ends its page, so each gets a window and a spy of its own instead of the
    // fixture's.
    qvhost::PageHost page;
    QSignalSpy finished(&page, &qvhost::PageHost::pageFinished);
    const QString path = env.file(QStringLiteral("wait.html"));
    ASSERT_TRUE(qvtest::writeFile(path, R"(<object id="ctl" classid="QVTEST.TestCtrl.1"></object><script>
setTimeout(function () { console.log("waiting"); console.log("stopped", ctl.waitForStop(60000)); }, 1);
</script>)"));
    // Raised before the page opens, so that finding it cleared inside the call proves that opening
    // a page resets it.
    qv::requestStop();
    page.show();
    ASSERT_TRUE(page.open(path));
    // The script then waits in the control's nested event loop, where this
    // timer fires.
    bool waiting = false, raised = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &page, [&] {
      // Acts once, and only while a control call is running; before that there would be nothing to
      // interrupt.
      if (!page.scriptRunning() || raised) return;
      // The order matters: the stop is read before the page is ended and again right after, inside
      // the same timer callback. So raised can be true only if the request itself set the stop,
      // without waiting for the call to return.
      waiting = !qv::stopRequested();
      c.end(page);
      raised = qv::stopRequested();
    });
    poll.start(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 30000));
    EXPECT_TRUE(raised);
    EXPECT_TRUE(waiting) << "a new page clears the stop";
    // The script got its result and could still log it, so the page was not torn down under the
    // running call.
    EXPECT_TRUE(page.consoleLines().contains(QStringLiteral("stopped true")));
    EXPECT_EQ(finished.at(0).at(0).toInt(), c.exitCode);
  }
}

// Controls are trusted with local files only on local pages, and only when
// the host is told to trust them; a page from a server never is. A local
// page may reach a server from its script (where the server allows other
// origins); a server's page follows the same-origin rules.
TEST_F(PageHostTest, TrustAndReachDependOnWhereThePageCameFrom) {
  qvtest::HttpServer server;
  qvtest::Reply open;
  open.body = "from the server";
  // This header lets pages of other origins read the answer. /closed is served without it, and
  // that is the only difference that matters to fetch().
  open.headers = {{"Access-Control-Allow-Origin", "*"}};
  server.serve("/open", open);
  server.serve("/closed", 200, "same origin only");
  // The two requests run one after the other, and a refused one is logged by its error name
  // instead of ending the script.
  const QString page =
      QStringLiteral(
          R"HTML(<object id="ctl" classid="QVTEST.TestCtrl.1"></object><script>
console.log("trusted", ctl.filesTrusted());
function get(url) {
  return fetch(url).then(function (r) { return r.text(); })
    .then(function (t) { console.log("fetched", t); }, function (e) { console.log("refused", e.name); });
}
get("%1").then(function () { return get("%2"); });
</script>)HTML")
          .arg(QString::fromStdString(server.url("/open")), QString::fromStdString(server.url("/closed")));
  // The local variable open hides the fixture's method, hence this->.
  this->open(page);
  EXPECT_TRUE(hasConsole(QStringLiteral("trusted false")));
  EXPECT_TRUE(waitConsole(QStringLiteral("fetched from the server"))) << console().toStdString();
  // fetch() reports an answer withheld by the origin rules as a TypeError.
  EXPECT_TRUE(waitConsole(QStringLiteral("refused TypeError"))) << console().toStdString();
  // The page is opened again after the change, so that a new control is made under the new
  // setting.
  host.setLocalFilesTrusted(true);
  this->open(page);
  EXPECT_TRUE(hasConsole(QStringLiteral("trusted true")));

  // The same page from a server of its own: never trusted; its own server
  // answers it.
  qvtest::HttpServer other;
  QString same = page;
  // Only the /closed address becomes a relative one, which resolves to the server the page comes
  // from. /open still points to the first server.
  same.replace(QString::fromStdString(server.url("/closed")), QStringLiteral("/data"));
  other.serve("/page.html", 200, same.toStdString(), "text/html");
  other.serve("/data", 200, "its own server");
  // The fixture's helper is not used here because it writes the page to a local file.
  QSignalSpy opened(&host, &qvhost::PageHost::pageOpened);
  ASSERT_TRUE(host.open(QString::fromStdString(other.url("/page.html"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() > 0; }, 30000));
  // Lines of earlier pages are still in the list: the first local page logged one "trusted false",
  // the second "trusted true", so this page must bring the count to 2 although local files are
  // still trusted.
  EXPECT_EQ(host.consoleLines().count(QStringLiteral("trusted false")), 2) << console().toStdString();
  EXPECT_TRUE(waitConsole(QStringLiteral("fetched its own server"))) << console().toStdString();
}

// The page's own dialogs go through the interaction seam, owned by the
// window; the title is the page's.
TEST_F(PageHostTest, PageDialogsAndFrame) {
  // Queued before the page opens, because its script asks while it loads.
  user.answerNext(qv::answer::Cancel);
  // The page's prompt is a dialog of the window: the user types an answer.
  QTimer answer;
  // The prompt blocks in its own modal loop while the page is being opened, so only a timer can
  // answer it. The cast gives null while another dialog or none is open, and the next round tries
  // again.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
      // The answer is built from the label, so "name? yes" in the console shows both that the
      // page's question was displayed and that the typed text replaced the proposed "x".
      d->setTextValue(d->labelText() + QStringLiteral(" yes"));
      d->accept();
    }
  });
  answer.start(20);
  open(QStringLiteral(R"HTML(<title>Dialogs</title><script>
alert("hello");
console.log("confirm", confirm("sure?"));
console.log("prompt", prompt("name?", "x"));
</script>)HTML"));
  ASSERT_TRUE(waitConsole(QStringLiteral("confirm false")));
  EXPECT_TRUE(waitConsole(QStringLiteral("prompt name? yes"))) << console().toStdString();
  // Two, not three: alert and confirm go through the seam, while the prompt was answered in its
  // own dialog.
  ASSERT_EQ(user.questions().size(), 2u);
  EXPECT_EQ(user.questions()[0].text, QStringLiteral("hello"));
  EXPECT_EQ(user.questions()[0].owner, &host);
  EXPECT_EQ(user.questions()[1].text, QStringLiteral("sure?"));
  EXPECT_EQ(host.windowTitle(), QStringLiteral("Dialogs"));
  EXPECT_TRUE(host.findChild<QLineEdit*>(QStringLiteral("qvhost-address"))->text().endsWith("page.html"));
}

// A download is saved where the user says, or not at all.
TEST_F(PageHostTest, DownloadsAreAskedFor) {
  qvtest::HttpServer server;
  qvtest::Reply file;
  file.body = "downloaded content";
  file.contentType = "application/octet-stream";
  file.headers = {{"Content-Disposition", "attachment; filename=\"report.bin\""}};
  server.serve("/report", file);
  // The name differs from the server's report.bin, so the file found later shows that the user's
  // choice was followed.
  const QString target = env.file(QStringLiteral("saved/chosen.bin"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
  // Answers are used up in the order given: the first click gets a path, the second an empty one.
  user.answerSave(target);
  user.answerSave(QString());  // the second one is refused
  const QString page = QStringLiteral("<a id=\"get\" href=\"%1\">report</a>")
                           .arg(QString::fromStdString(server.url("/report")));
  qvtest::HttpServer site;
  site.serve("/page.html", 200, page.toStdString(), "text/html");
  QSignalSpy opened(&host, &qvhost::PageHost::pageOpened);
  ASSERT_TRUE(host.open(QString::fromStdString(site.url("/page.html"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() > 0; }, 30000));
  host.evaluate(QStringLiteral("document.getElementById('get').click()"));
  // The content is compared, not just the file's existence, so a file only partly written does not
  // end the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return qvtest::readFile(target) == "downloaded content"; }, 20000));
  const auto asked = user.questionsOf(QStringLiteral("saveFile"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].owner, &host);
  EXPECT_EQ(asked[0].saveFile.fileName, QStringLiteral("report.bin")) << "the server's name is proposed";
  host.evaluate(QStringLiteral("document.getElementById('get').click()"));
  // With nothing saved there is no file to wait for, so the second question itself is the sign
  // that the click was handled.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return user.questionsOf(QStringLiteral("saveFile")).size() == 2; }, 20000));
  // Gives a file saved against the user's answer time to appear before the folder is listed.
  QTest::qWait(300);
  EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files), QStringList({"chosen.bin"}));
}

// Tab moves the keyboard focus from the page into the control and on out
// of it back to the page's next element.
TEST_F(PageHostTest, TabMovesFocusBetweenPageAndControl) {
  // The document order is input, control, input, so one Tab leads into the control and the next
  // one out of it.
  open(QStringLiteral(
      R"HTML(<input id="before"><object id="ctl" classid="QVTEST.TestCtrl.1" width="80" height="30"></object><input id="after">
<script>document.getElementById("before").focus();</script>)HTML"));
  QWidget* w = host.control(QStringLiteral("ctl"));
  ASSERT_NE(w, nullptr);
  // A widget's default policy takes no focus; StrongFocus accepts it by Tab and by click.
  w->setFocusPolicy(Qt::StrongFocus);
  host.activateWindow();
  host.view()->setFocus();
  // Keys are sent only once the page reports the first input as active, or the Tab would start
  // from somewhere else.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return js("document.activeElement.id") == QLatin1String("before"); }, 10000));
  // The view hands its input to an inner widget, its focus proxy, so the key event has to go
  // there.
  QTest::keyClick(host.view()->focusProxy(), Qt::Key_Tab);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }, 10000))
      << js("document.activeElement.id + ' ' + document.activeElement.tagName + ' ' + ctl.tabIndex")
             .toStdString()
      << " "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  // Sent to the control itself, which has the keyboard now; from there the focus has to find its
  // way back into the page.
  QTest::keyClick(w, Qt::Key_Tab);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return js("document.activeElement.id") == QLatin1String("after"); }, 10000));
  EXPECT_FALSE(w->hasFocus());
}

TEST_F(PageHostTest, PagesThatCannotBeOpened) {
  // The file was never written. open() says so by returning false, and the reason is added to the
  // error list.
  EXPECT_FALSE(host.open(env.file(QStringLiteral("nothing.html"))));
  EXPECT_TRUE(errors().contains(QLatin1String("cannot be read")));
  // The scheme alone is the reason for the refusal, as the message checked next shows; the
  // reserved .invalid ending names no real host.
  EXPECT_FALSE(host.open(QStringLiteral("ftp://example.invalid/page.html")));
  EXPECT_TRUE(errors().contains(QLatin1String("qvhost opens http, https and file pages")));
}

}  // namespace
