// Dragging attachments out of the list, with the scripted user as the drop
// target: placeholders fetched only at a drop that a target outside takes,
// the offered files in row order, the protection rule and drags that end on
// the same list.

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace qv::attach;
using qvtest::DropAt;

constexpr uint64_t kContentBytes = 300000;

class DragTest : public ::testing::Test {
 protected:
  DragTest() {
    ctrl = std::make_unique<CAttachFiles5Ctrl>();
    ctrl->setLang(1);
    ctrl->setMode(1);
    ctrl->resize(600, 200);
    qvtest::Reply content;
    content.generatedSize = kContentBytes;
    server.serve("/file", content);
  }
  // Server entries that were never opened.
  void load(const std::vector<std::string>& names) {
    std::string list;
    int id = 1;
    for (const auto& n : names) {
      const std::string i = std::to_string(id++);
      list += n + "\n" + n + "\n" + std::to_string(kContentBytes) + "\n" + server.url("/file?id=" + i) +
              "\n" + i + "\n";
    }
    server.serve("/list", 200, list);
    ctrl->setAction(QString::fromStdString(server.url("/list?doc=1")));
    ctrl->show();
    ASSERT_TRUE(ctrl->load());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  CAttachListCtrl& view() { return *ctrl->listCtrl(); }
  size_t fetches() const {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/file" ? 1 : 0;
    return n;
  }
  const qvtest::Question* lastDrag() const {
    for (auto it = user.questions().rbegin(); it != user.questions().rend(); ++it)
      if (it->kind == "drag") return &*it;
    return nullptr;
  }
  static QByteArray expectedContent() {
    QByteArray bytes(static_cast<qsizetype>(kContentBytes), '\0');
    qvtest::fillPattern(bytes.data(), bytes.size(), 0);
    return bytes;
  }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  qvtest::HttpServer server;
  std::unique_ptr<CAttachFiles5Ctrl> ctrl;
};

TEST_F(DragTest, NeverOpenedEntryArrivesWholeAtTheDrop) {
  load({"report.pdf"});
  view().selectRows({0});
  // The target reads the file list already while the pointer moves: that is
  // no drop yet, and nothing is fetched for it.
  user.answerDrag(DropAt::OutsideAccepting, /*readWhileMoving=*/true);
  view().OnBeginDrag();
  const qvtest::Question* d = lastDrag();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dragAllowed, Qt::DropActions(Qt::CopyAction));
  EXPECT_TRUE(d->dragFormats.contains("text/uri-list"));
  EXPECT_TRUE(d->dragFormats.contains(view().ownInstanceFormat()));
  ASSERT_EQ(d->dragContents.size(), 1);
  EXPECT_EQ(d->dragContents[0].size(), static_cast<qsizetype>(kContentBytes));
  EXPECT_TRUE(d->dragContents[0] == expectedContent());
  EXPECT_EQ(fetches(), 1u);
  // Dragged again: it is here now and is not fetched again.
  user.answerDrag(DropAt::OutsideAccepting);
  view().OnBeginDrag();
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(DragTest, PointerDragOnASelectedRowStartsTheDrag) {
  load({"a.pdf", "b.pdf"});
  QWidget* viewport = view().viewport();
  const QPoint from = view().visualRect(view().model()->index(0, 0)).center();
  auto send = [viewport](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, viewport->mapToGlobal(at),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
  };
  // Pressed on one of the selected rows: the drag takes the whole selection.
  view().selectRows({0, 1});
  user.answerDrag(DropAt::OutsideAccepting);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  const QPoint far = from + QPoint(QApplication::startDragDistance() * 3, 0);
  send(QEvent::MouseMove, from + QPoint(2, 0), Qt::LeftButton);
  send(QEvent::MouseMove, far, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, far, Qt::NoButton);
  const qvtest::Question* d = lastDrag();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->dragContents.size(), 2);
  for (const QByteArray& content : d->dragContents) EXPECT_TRUE(content == expectedContent());
}

TEST_F(DragTest, TargetAskingAfterTheLoopStillGetsTheContentOnce) {
  // As on X11: the drag loop returns at the drop, the target asks after.
  load({"a.pdf", "b.pdf"});
  view().selectRows({0, 1});
  user.answerDrag(DropAt::OutsideAcceptingLate);
  view().OnBeginDrag();
  EXPECT_EQ(fetches(), 0u);
  ASSERT_TRUE(user.deliverLateDrop());
  const qvtest::Question* d = lastDrag();
  ASSERT_EQ(d->dragContents.size(), 2);
  for (const QByteArray& content : d->dragContents) EXPECT_TRUE(content == expectedContent());
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(DragTest, RefusedOrSameListDropsFetchNothing) {
  load({"a.pdf", "b.pdf"});
  view().selectRows({0, 1});
  user.answerDrag(DropAt::OutsideRefusing, /*readWhileMoving=*/true);
  view().OnBeginDrag();
  user.answerDrag(DropAt::Source);
  view().OnBeginDrag();
  EXPECT_EQ(lastDrag()->answer, Qt::IgnoreAction);
  EXPECT_EQ(fetches(), 0u);
  // The placeholders stay empty work copies; the list is as it was.
  for (AttachItem* e : view().dragList()) {
    EXPECT_TRUE(QFileInfo(e->workPath).exists());
    EXPECT_EQ(QFileInfo(e->workPath).size(), 0);
    EXPECT_EQ(e->stamp, 0u);
  }
  EXPECT_EQ(ctrl->attachList()->rowCount(), 2);
  EXPECT_EQ(ctrl->attachList()->entries().size(), 2u);
}

TEST_F(DragTest, SelectedRowsInRowOrder) {
  load({"c.txt", "a.txt", "b.txt", "d.txt"});
  view().selectRows({0, 2, 3});
  user.answerDrag(DropAt::OutsideAccepting);
  view().OnBeginDrag();
  const qvtest::Question* d = lastDrag();
  ASSERT_TRUE(d);
  const AttachList& l = *ctrl->attachList();
  ASSERT_EQ(d->dragUrls.size(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(d->dragUrls[i].toLocalFile().toStdString(),
              l.rowEntry(std::vector{0, 2, 3}[i])->workPath.toStdString());
  EXPECT_EQ(fetches(), 3u);
}

TEST_F(DragTest, ProtectionVersionTwoStartsNoDrag) {
  ASSERT_TRUE(qvtest::writeFile(env.file("registry.reg"),
                                "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MERX\\Ver.1.1]\r\n"
                                "\"install\"=dword:00000001\r\n"));
  ASSERT_EQ(ctrl->GetVersion(), 2);
  load({"a.pdf"});
  view().selectRows({0});
  ctrl->setSecurity(1);
  view().OnBeginDrag();
  EXPECT_EQ(lastDrag(), nullptr);
  ctrl->setSecurity(0);
  view().OnBeginDrag();
  EXPECT_NE(lastDrag(), nullptr);
}

}  // namespace
