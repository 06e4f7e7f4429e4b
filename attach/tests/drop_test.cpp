// Dropping files and folders onto the list window, with real Qt drag events
// on the list's viewport and real files: folders and their subfolders, the
// single-file mode, the file limit, refused paths and the drop effects.

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "attach/list_drop.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace qv::attach;

constexpr Qt::DropActions kAll = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

class DropTest : public ::testing::Test {
 protected:
  DropTest() {
    ctrl = std::make_unique<CAttachFiles5Ctrl>();
    ctrl->setLang(1);
    ctrl->setMode(1);
    ctrl->resize(600, 200);
  }
  void create() { ctrl->show(); }
  QString file(const QString& rel, const QByteArray& content = "content") {
    const QString path = env.file("drop/" + rel);
    qvtest::writeFile(path, content);
    return path;
  }
  QString folder(const QString& rel) {
    const QString path = env.file("drop/" + rel);
    QDir().mkpath(path);
    return path;
  }
  static QUrl u(const QString& path) { return QUrl::fromLocalFile(path); }

  struct Outcome {
    Qt::DropAction hover = Qt::IgnoreAction;  // what the list proposed while the pointer moved
    Qt::DropAction drop = Qt::IgnoreAction;
  };
  Outcome drop(QMimeData& data, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QWidget* vp = ctrl->listCtrl()->viewport();
    const QPoint at = vp->rect().center();
    Outcome o;
    QDragEnterEvent enter(at, kAll, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(vp, &enter);
    QDragMoveEvent move(at, kAll, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(vp, &move);
    if (!move.isAccepted()) return o;  // Qt delivers no drop where the move was refused
    o.hover = move.dropAction();
    QDropEvent dropped(at, kAll, &data, Qt::NoButton, keys);
    QApplication::sendEvent(vp, &dropped);
    if (dropped.isAccepted()) o.drop = dropped.dropAction();
    return o;
  }
  Outcome drop(const QList<QUrl>& urls, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QMimeData data;
    data.setUrls(urls);
    return drop(data, keys);
  }
  std::vector<QString> rowNames() const {
    std::vector<QString> names;
    const AttachList& l = *ctrl->attachList();
    for (int r = 0; r < l.rowCount(); ++r) names.push_back(l.rowEntry(r)->name);
    return names;
  }
  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const auto& q : user.questions()) out.push_back(q.text);
    return out;
  }
  QString message(int id) const { return ctrl->attachList()->LoadMessage(id); }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  std::unique_ptr<CAttachFiles5Ctrl> ctrl;
};

TEST_F(DropTest, SingleFileModeRefusesMoreThanOneFile) {
  ctrl->setMode(3);
  create();
  const QString two = folder("two");
  file("two/a.txt");
  file("two/b.txt");
  const QString deep = folder("deep");
  file("deep/sub/a.txt");
  file("deep/sub/b.txt");
  const std::vector<QList<QUrl>> drops = {{u(file("x.txt")), u(file("y.txt"))}, {u(two)}, {u(deep)}};
  for (const auto& urls : drops) {
    user.clear();
    const Outcome o = drop(urls);
    EXPECT_EQ(o.drop, Qt::IgnoreAction);
    EXPECT_EQ(texts(), std::vector<QString>{message(520)});
    EXPECT_TRUE(rowNames().empty());
  }
  // One file is taken; a second drop is refused before anything is read.
  EXPECT_EQ(drop({u(file("one.txt"))}).drop, Qt::LinkAction);
  user.clear();
  drop({u(file("more.txt"))});
  EXPECT_EQ(rowNames(), std::vector<QString>{"one.txt"});
  EXPECT_EQ(texts(), std::vector<QString>{message(520)});
}

// The question 503 comes once per dropped folder; Cancel keeps the folder's
// own files and skips all its subfolders. Hidden items are skipped silently,
// deeper levels ignored, a link to a folder is that folder.
TEST_F(DropTest, FoldersAndTheirSubfolders) {
  create();
  const QString a = folder("A");
  file("A/a1.txt");
  file("A/.hidden.txt");
  file("A/s1/x.txt");
  file("A/s2/y.txt");
  file("A/.hiddenSub/h.txt");
  const QString b = folder("B");
  file("B/b1.txt");
  file("B/s/z.txt");
  file("B/s/deeper/w.txt");
  ASSERT_TRUE(QFile::link(env.file("drop/A/s2"), env.file("drop/B/link")));
  user.answerNext(qv::answer::Cancel);
  user.answerNext(qv::answer::Ok);
  EXPECT_EQ(drop({u(a), u(b), u(file(".dotfile"))}).drop, Qt::LinkAction);
  EXPECT_EQ(texts(), (std::vector<QString>{message(503), message(503)}));
  // B's subfolders in name order: the link (A/s2) and s.
  EXPECT_EQ(rowNames(), (std::vector<QString>{"a1.txt", "b1.txt", "y.txt", "z.txt"}));
}

TEST_F(DropTest, RefusedItemsEndTheDrop) {
  create();
  const QString loop = env.file("drop/loop");
  folder("");
  ASSERT_TRUE(QFile::link(loop, loop));  // a path through it cannot be read
  const QString dangling = env.file("drop/dangling.txt");
  ASSERT_TRUE(QFile::link(env.file("drop/nothing"), dangling));
  const struct {
    QUrl url;
    int message;  // 0: none
  } cases[] = {
      {u("/"), 506},
      {QUrl("http://example.invalid/file.txt"), 505},
      {u(env.file("drop/missing.txt")), 507},
      {u(loop + "/inside"), 508},
      {u(dangling), 0},
  };
  const QUrl later = u(file("later.txt"));
  for (const auto& c : cases) {
    user.clear();
    const Outcome o = drop({c.url, later});
    EXPECT_EQ(o.drop, Qt::LinkAction) << c.url.toString().toStdString();
    EXPECT_EQ(texts(), c.message ? std::vector<QString>{message(c.message)} : std::vector<QString>{})
        << c.url.toString().toStdString();
    EXPECT_TRUE(rowNames().empty()) << c.url.toString().toStdString();
  }
}

TEST_F(DropTest, MaximumFilesKeepsWhatWasAdded) {
  ctrl->setMaximumFiles(2);
  create();
  const Outcome o = drop({u(file("1.txt")), u(file("2.txt")), u(file("3.txt"))});
  EXPECT_EQ(o.drop, Qt::IgnoreAction);
  EXPECT_EQ(rowNames(), (std::vector<QString>{"1.txt", "2.txt"}));
  EXPECT_EQ(texts(), std::vector<QString>{message(525)});
}

// Copy with Ctrl, link otherwise (never move: the source keeps its files);
// nothing where the list takes no files, for the list's own drags and for
// the cabinet browser's outside the cabinet.
TEST_F(DropTest, EffectsAndRefusedSources) {
  create();
  const QString f = file("f.txt");
  Outcome o = drop({u(f)}, Qt::ControlModifier);
  EXPECT_EQ(o.hover, Qt::CopyAction);
  EXPECT_EQ(o.drop, Qt::LinkAction);
  EXPECT_EQ(drop({u(file("g.txt"))}).hover, Qt::LinkAction);
  EXPECT_EQ(rowNames().size(), 2u);
  EXPECT_TRUE(QFile::exists(f));

  for (const QString& format :
       {ctrl->listCtrl()->ownInstanceFormat(), registeredMimeType(QString::fromLatin1(kCabinetFormatName))}) {
    QMimeData data;
    data.setUrls({u(file("h.txt"))});
    data.setData(format, "x");
    o = drop(data);
    EXPECT_EQ(o.hover, Qt::IgnoreAction) << format.toStdString();
    EXPECT_EQ(o.drop, Qt::IgnoreAction) << format.toStdString();
  }
  EXPECT_EQ(rowNames().size(), 2u);

  ctrl->setNotFileAdd(1);
  EXPECT_EQ(drop({u(file("i.txt"))}).hover, Qt::IgnoreAction);
  ctrl->setNotFileAdd(0);
  ctrl->setMode(0);
  o = drop({u(file("j.txt"))});
  EXPECT_EQ(o.hover, Qt::IgnoreAction);
  EXPECT_EQ(o.drop, Qt::IgnoreAction);
  EXPECT_EQ(rowNames().size(), 2u);
}

// While the control talks to the server the list takes no drop.
TEST_F(DropTest, NoDropWhileCommunicating) {
  create();
  qvtest::HttpServer server;
  qvtest::Reply held;
  held.body = "s.txt\ns.txt\n5\n" + server.url("/file?id=1") + "\n1\n";
  held.neverAnswer = true;
  server.serve("/list", held);
  ctrl->setAction(QString::fromStdString(server.url("/list?doc=1")));
  const QString f = file("during.txt");
  Outcome during;
  QTimer::singleShot(0, ctrl.get(), [&] {
    during = drop({u(f)});
    server.releaseHeld();
  });
  ASSERT_TRUE(ctrl->load());
  QApplication::processEvents();
  EXPECT_EQ(during.hover, Qt::LinkAction);  // the pointer is not refused, the drop is
  EXPECT_EQ(during.drop, Qt::IgnoreAction);
  EXPECT_EQ(rowNames(), std::vector<QString>{"s.txt"});
  EXPECT_EQ(drop({u(f)}).drop, Qt::LinkAction);
  EXPECT_EQ(rowNames(), (std::vector<QString>{"s.txt", "during.txt"}));
}

}  // namespace
