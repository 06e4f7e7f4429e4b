// The desktop's real paths with a real pointer on a real X server: the
// control in a real window of this program, the pointer driven by xdotool,
// and a program of its own (drop_target/) on the other side. Dragged out,
// every file arrives byte-exact and each is fetched once from the loopback
// server; dropped in from the other program, a file is added; opened with a
// double-click, the desktop (xdg-open) starts the program of its type with
// the whole file. Skipped where Xvfb, xdotool or xdg-open is missing.

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_env.h"
#include "testsupport/x11_display.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDrag>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace qv::attach;

std::unique_ptr<qvtest::X11Display> display;

constexpr int kStepTimeoutMs = 60000;
constexpr int kPollMs = 50;
constexpr int kNudgeMs = 400;

QByteArray content(uint64_t size) {
  QByteArray bytes(static_cast<qsizetype>(size), '\0');
  qvtest::fillPattern(bytes.data(), bytes.size(), 0);
  return bytes;
}

// Steps of a scripted session, each an action and the condition that ends
// it, run from a timer: the drag loop is a nested event loop, so the script
// goes on inside it.
class Script : public QObject {
 public:
  struct Step {
    QString what;
    std::function<void()> act;
    std::function<bool()> done;
    // Run again now and then while not done (pointer moves that the
    // receiving program may have merged into one).
    std::function<void()> nudge;
  };
  void add(QString what, std::function<void()> act, std::function<bool()> done,
           std::function<void()> nudge = nullptr) {
    steps_.push_back({std::move(what), std::move(act), std::move(done), std::move(nudge)});
  }
  // Runs every step; "" or the step that timed out.
  QString run() {
    QEventLoop loop;
    QTimer timer;
    size_t next = 0;
    bool started = false;
    QElapsedTimer clock, sinceNudge;
    QString failed;
    connect(&timer, &QTimer::timeout, &loop, [&] {
      if (next == steps_.size()) {
        loop.quit();
        return;
      }
      Step& s = steps_[next];
      if (!started) {
        started = true;
        clock.start();
        sinceNudge.start();
        if (s.act) s.act();
      }
      if (s.done()) {
        ++next;
        started = false;
      } else if (s.nudge && sinceNudge.elapsed() > kNudgeMs) {
        sinceNudge.start();
        s.nudge();
      } else if (clock.elapsed() > kStepTimeoutMs) {
        failed = s.what;
        next = steps_.size();
      }
    });
    timer.start(kPollMs);
    while (next < steps_.size() || timer.isActive()) {
      loop.exec();
      if (next == steps_.size()) timer.stop();
    }
    return failed;
  }

 private:
  std::vector<Step> steps_;
};

class DesktopX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display) GTEST_SKIP() << "no Xvfb";
    xdotool = qvtest::findProgram("xdotool");
    if (xdotool.isEmpty()) GTEST_SKIP() << "no xdotool";
  }
  void TearDown() override {
    if (target.state() != QProcess::NotRunning) {
      target.kill();
      target.waitForFinished();
    }
  }
  // Runs xdotool with these arguments; true once it has ended well.
  std::function<bool()> xdo(const QStringList& args) {
    auto p = std::make_shared<QProcess>();
    p->start(xdotool, args);
    processes.push_back(p);
    return [p] { return p->state() == QProcess::NotRunning && p->exitCode() == 0; };
  }
  // Every xdotool run has ended (its last key release is through).
  bool idle() const {
    return std::all_of(processes.begin(), processes.end(),
                       [](const auto& p) { return p->state() == QProcess::NotRunning; });
  }
  bool targetSaid(const QString& word) {
    output += QString::fromUtf8(target.readAllStandardOutput());
    return output.contains(u'\n' + word) || output.startsWith(word);
  }

  qvtest::TempEnv env;
  qvtest::HttpServer server;
  QString xdotool;
  QProcess target;
  QString output;
  std::vector<std::shared_ptr<QProcess>> processes;
};

TEST_F(DesktopX11Test, FilesDraggedToAnotherProgramArriveWholeAndFetchedOnce) {
  const std::map<std::string, uint64_t> files{{"report.pdf", 300000}, {"notes.txt", 70001}};
  std::string list;
  int id = 1;
  for (const auto& [name, size] : files) {
    qvtest::Reply r;
    r.generatedSize = size;
    const std::string path = "/file" + std::to_string(id);
    server.serve(path, r);
    list += name + "\n" + name + "\n" + std::to_string(size) + "\n" + server.url(path + "?id=1") + "\n" +
            std::to_string(id) + "\n";
    ++id;
  }
  server.serve("/list", 200, list);

  CAttachFiles5Ctrl ctrl;
  ctrl.setLang(1);
  ctrl.setMode(1);
  ctrl.setGeometry(20, 20, 600, 200);
  ctrl.setAction(QString::fromStdString(server.url("/list?doc=1")));
  ctrl.show();
  ASSERT_TRUE(ctrl.load());
  CAttachListCtrl& view = *ctrl.listCtrl();
  Script script;
  script.add("control shown", nullptr, [&] { return view.isVisible() && view.model()->rowCount() == 2; });
  script.add(
      "target shown",
      [&] {
        target.start(QStringLiteral(QV_DROP_TARGET), {QStringLiteral("760"), QStringLiteral("120")});
      },
      [&] { return targetSaid(QStringLiteral("ready")); });
  QPoint from, to(760 + 150, 120 + 100);
  script.add(
      "rows selected by the pointer",
      [&] {
        // A click on the first row, a shift-click on the second.
        from = view.viewport()->mapToGlobal(view.visualRect(view.model()->index(0, 0)).center());
        const QPoint second =
            view.viewport()->mapToGlobal(view.visualRect(view.model()->index(1, 0)).center());
        xdo({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y()), "click", "1",
             "mousemove", "--sync", QString::number(second.x()), QString::number(second.y()), "keydown",
             "shift", "click", "1", "keyup", "shift"});
      },
      [&] {
        return idle() && view.selectedRows() == std::vector<int>{0, 1};
      });
  // Small moves to and fro around a point, one per nudge.
  int wiggle = 0;
  auto moveNear = [&](QPoint at) {
    wiggle = wiggle == 0 ? 3 : 0;
    xdo({"mousemove", QString::number(at.x() + wiggle), QString::number(at.y())});
  };
  QPoint dragged;
  script.add(
      "drag started",
      [&] {
        dragged = from + QPoint(40, 10);
        xdo({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
             "mousemove", QString::number(dragged.x()), QString::number(dragged.y())});
      },
      [&] { return view.findChild<QDrag*>() != nullptr; }, [&] { moveNear(dragged); });
  script.add(
      "over the target", [&] { moveNear(to); }, [&] { return targetSaid(QStringLiteral("over")); },
      [&] { moveNear(to); });
  script.add(
      "dropped and read",
      [&] {
        xdo({"mouseup", "1"});
      },
      [&] { return targetSaid(QStringLiteral("done")) && target.state() == QProcess::NotRunning; });
  const QString failed = script.run();
  output += QString::fromUtf8(target.readAllStandardOutput());
  ASSERT_TRUE(failed.isEmpty()) << "timed out: " << failed.toStdString() << "\ntarget said:\n"
                                << output.toStdString();

  std::map<std::string, std::pair<qsizetype, std::string>> received;
  for (const QString& line : output.split(u'\n')) {
    const QStringList f = line.split(u' ');
    if (f.size() == 4 && f[0] == u"file")
      received[f[1].toStdString()] = {f[2].toLongLong(), f[3].toStdString()};
  }
  ASSERT_EQ(received.size(), files.size()) << output.toStdString();
  for (const auto& [name, size] : files) {
    const QByteArray expected = content(size);
    EXPECT_EQ(received[name].first, static_cast<qsizetype>(size)) << name;
    EXPECT_EQ(received[name].second,
              QCryptographicHash::hash(expected, QCryptographicHash::Sha1).toHex().toStdString())
        << name;
  }
  std::map<std::string, int> fetched;
  for (const auto& r : server.requests()) ++fetched[r.path];
  EXPECT_EQ(fetched["/file1"], 1);
  EXPECT_EQ(fetched["/file2"], 1);
}

TEST_F(DesktopX11Test, AFileDroppedFromAnotherProgramIsAdded) {
  const QString file = env.file("docs/plan.txt");
  const QByteArray content = "plan for the week\n";
  ASSERT_TRUE(qvtest::writeFile(file, content));
  CAttachFiles5Ctrl ctrl;
  ctrl.setLang(1);
  ctrl.setMode(1);
  ctrl.setGeometry(20, 20, 600, 200);
  ctrl.show();
  CAttachListCtrl& view = *ctrl.listCtrl();
  // The drag as the list sees it.
  struct Moves : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::DragMove) ++count;
      return false;
    }
  } moves;
  view.viewport()->installEventFilter(&moves);
  Script script;
  script.add("control shown", nullptr, [&] { return view.isVisible(); });
  script.add(
      "source shown",
      [&] {
        target.start(QStringLiteral(QV_DROP_TARGET), {QStringLiteral("760"), QStringLiteral("120"), file});
      },
      [&] { return targetSaid(QStringLiteral("ready")); });
  const QPoint from(760 + 150, 120 + 100);
  int wiggle = 0;
  auto moveNear = [&](QPoint at) {
    wiggle = wiggle == 0 ? 3 : 0;
    xdo({"mousemove", QString::number(at.x() + wiggle), QString::number(at.y())});
  };
  script.add(
      "drag started",
      [&] {
        xdo({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
             "mousemove", QString::number(from.x() + 30), QString::number(from.y())});
      },
      [&] { return targetSaid(QStringLiteral("dragging")); }, [&] { moveNear(from + QPoint(30, 0)); });
  QPoint over;
  script.add(
      "over the list",
      [&] {
        over = view.viewport()->mapToGlobal(view.viewport()->rect().center());
        moveNear(over);
      },
      [&] { return moves.count >= 2; }, [&] { moveNear(over); });
  script.add(
      "dropped",
      [&] {
        xdo({"mouseup", "1"});
      },
      [&] { return targetSaid(QStringLiteral("dragged")) && ctrl.attachList()->rowCount() == 1; });
  const QString failed = script.run();
  output += QString::fromUtf8(target.readAllStandardOutput());
  ASSERT_TRUE(failed.isEmpty()) << "timed out: " << failed.toStdString() << "\nsource said:\n"
                                << output.toStdString();
  ASSERT_EQ(ctrl.attachList()->rowCount(), 1);
  const AttachItem& e = *ctrl.attachList()->rowEntry(0);
  EXPECT_EQ(e.name, "plan.txt");
  EXPECT_EQ(qvtest::readFile(e.workPath), content);
  // The list answers a drop from outside with a link.
  EXPECT_TRUE(output.contains(QStringLiteral("dragged %1").arg(int(Qt::LinkAction)))) << output.toStdString();
}

TEST_F(DesktopX11Test, DoubleClickOpensTheFileInTheProgramOfItsType) {
  if (qvtest::findProgram("xdg-open").isEmpty() || qvtest::findProgram("xdg-mime").isEmpty())
    GTEST_SKIP() << "no xdg-utils";
  // The other program is the desktop's program for text files here.
  const QString data = env.file("data"), config = env.file("config"), report = env.file("opened.txt");
  ASSERT_TRUE(qvtest::writeFile(data + "/applications/qv-open-peer.desktop",
                                "[Desktop Entry]\nType=Application\nName=peer\nExec=" QV_DROP_TARGET
                                " open %f\nMimeType=text/plain;\n"));
  ASSERT_TRUE(qvtest::writeFile(config + "/mimeapps.list",
                                "[Default Applications]\ntext/plain=qv-open-peer.desktop\n"));
  const qvtest::EnvGuard home("HOME", env.path().toUtf8()), dataHome("XDG_DATA_HOME", data.toUtf8()),
      configHome("XDG_CONFIG_HOME", config.toUtf8()), desktop("XDG_CURRENT_DESKTOP", ""),
      reportTo("QV_OPEN_REPORT", report.toUtf8());
  // Text, so that the desktop's content check agrees with the name.
  std::string text;
  for (int i = 0; text.size() < 50000; ++i) text += "line " + std::to_string(i) + " of the notes\n";
  server.serve("/notes", 200, text);
  server.serve(
      "/list", 200,
      "notes.txt\nnotes.txt\n" + std::to_string(text.size()) + "\n" + server.url("/notes?id=1") + "\n1\n");

  CAttachFiles5Ctrl ctrl;
  ctrl.setLang(1);
  ctrl.setGeometry(20, 20, 600, 200);
  ctrl.setAction(QString::fromStdString(server.url("/list?doc=1")));
  ctrl.show();
  ASSERT_TRUE(ctrl.load());
  CAttachListCtrl& view = *ctrl.listCtrl();
  Script script;
  script.add("control shown", nullptr, [&] { return view.isVisible() && view.model()->rowCount() == 1; });
  script.add(
      "opened",
      [&] {
        const QPoint at = view.viewport()->mapToGlobal(view.visualRect(view.model()->index(0, 0)).center());
        xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
             "2", "--delay", "80", "1"});
      },
      [&] { return qvtest::readFile(report).endsWith('\n'); });
  const QString failed = script.run();
  ASSERT_TRUE(failed.isEmpty()) << "timed out: " << failed.toStdString();
  const QByteArray expected = QByteArray::fromStdString(text);
  EXPECT_EQ(qvtest::readFile(report).toStdString(),
            "opened notes.txt " + std::to_string(text.size()) + " " +
                QCryptographicHash::hash(expected, QCryptographicHash::Sha1).toHex().toStdString() + "\n");
  std::map<std::string, int> fetched;
  for (const auto& req : server.requests()) ++fetched[req.path];
  EXPECT_EQ(fetched["/notes"], 1);
}

}  // namespace

// This program runs on its own X server when there is one to start.
int main(int argc, char** argv) {
  // The X keyboard library hands strndup names without a final zero, which
  // strict string checks report: run again without them.
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan && !std::getenv("QV_X11_TEST_CHILD")) {
    setenv("ASAN_OPTIONS", (std::string(asan) + ":strict_string_checks=0").c_str(), 1);
    setenv("QV_X11_TEST_CHILD", "1", 1);
    execv("/proc/self/exe", argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) display = qvtest::X11Display::start();
  if (display) {
    setenv("DISPLAY", qPrintable(display->name()), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  display.reset();
  return result;
}
