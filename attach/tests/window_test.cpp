// The control's window as a user meets it: captions that fit their buttons,
// columns that fill the list with whole security values, the keyboard,
// rows scrolled into view, and the whole name as a shortened name's tooltip.

#include "attach/attach_ids.h"
#include "attach/row_delegate.h"
#include "attach/row_model.h"
#include "list_fixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>

namespace {

using namespace qv::attach;

class WindowTest : public qvtest::ListFixture {
 protected:
  bool rowInView(int row) {
    const QRect r = window().visualRect(window().model()->index(row, 0));
    return window().viewport()->rect().contains(r);
  }
  std::vector<QString> names() {
    std::vector<QString> out;
    for (int r = 0; r < list().rowCount(); ++r) out.push_back(entry(r).name);
    return out;
  }
};

TEST_F(WindowTest, CaptionsFitTheirButtonsInEveryLanguage) {
  for (const int16_t lang : {int16_t{0}, int16_t{1}, int16_t{2}}) {
    SCOPED_TRACE(lang);
    ctrl = std::make_unique<CAttachFiles5Ctrl>();
    ctrl->setLang(lang);
    ctrl->setMode(1);
    ctrl->setDispFromDocument(1);
    ctrl->setDispOrder(1);
    ctrl->resize(640, 240);
    create();
    for (int id : {ctl::AddFile, ctl::AddFromDocument, ctl::Delete, ctl::DeleteAll, ctl::MoveTop, ctl::MoveUp,
                   ctl::MoveDown, ctl::MoveBottom}) {
      QPushButton* b = ctrl->button(id);
      ASSERT_TRUE(b) << id;
      EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()), captionRoom(*b))
          << b->text().toStdString();
    }
  }
}

TEST_F(WindowTest, ColumnsFillTheListAndSecurityValuesShowWhole) {
  ctrl->setMode(1);
  ctrl->setUpdateSecurity(1);
  create();
  load({{"a.txt", "1", "A", ",0,0,1"}, {"b.txt", "2", "B", ",0,0,2"}, {"c.txt", "3", "C", ",0,0,3"}});
  for (const int width : {640, 1000, 1400}) {
    SCOPED_TRACE(width);
    ctrl->resize(width, 240);
    settle();
    const QHeaderView* header = window().horizontalHeader();
    // No empty band: the last column ends where the list does, and so does
    // a selected row's highlight.
    EXPECT_EQ(header->sectionPosition(2) + header->sectionSize(2), window().viewport()->width());
    const QRect last = window().visualRect(window().model()->index(0, 2));
    EXPECT_EQ(last.right(), window().viewport()->rect().right());
    for (int row = 0; row < 3; ++row) {
      const QModelIndex i = window().model()->index(row, 2);
      const QString text = i.data().toString();
      ASSERT_FALSE(text.isEmpty());
      EXPECT_EQ(shownCellText(QFontMetrics(window().font()), i, window().visualRect(i)), text) << row;
    }
  }
}

TEST_F(WindowTest, KeysDoWhatTheButtonsAndTheMenuDo) {
  ctrl->setMode(1);
  ctrl->setDispOrder(1);
  ctrl->setDispRename(1);
  create();
  addLocal(
      {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt")});
  window().setFocus();
  // Ctrl+Down and Ctrl+Up move the selection as the order buttons do.
  select({0});
  QTest::keyClick(&window(), Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(names(), (std::vector<QString>{"b.txt", "a.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(window().selectedRows(), std::vector<int>{1});
  QTest::keyClick(&window(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(names(), (std::vector<QString>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  // Enter opens the selected rows.
  select({1, 2});
  QTest::keyClick(&window(), Qt::Key_Return);
  const auto opens = user.questionsOf(QStringLiteral("openWithDesktop"));
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].program, entry(1).workPath);
  // F2 renames: the rename dialog comes up (cancelled here).
  int dialogs = 0;
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ++dialogs;
      d->reject();
    }
  });
  cancel.start(5);
  select({0});
  QTest::keyClick(&window(), Qt::Key_F2);
  cancel.stop();
  EXPECT_EQ(dialogs, 1);
  // Delete deletes the selection as the Delete button does, and not while
  // that button is disabled.
  select({1, 2});
  QTest::keyClick(&window(), Qt::Key_Delete);
  EXPECT_EQ(names(), (std::vector<QString>{"a.txt", "d.txt"}));
  deleteButton()->setEnabled(false);
  select({0});
  QTest::keyClick(&window(), Qt::Key_Delete);
  EXPECT_EQ(list().rowCount(), 2);
  // The Menu key still opens the context menu, at the current row.
  user.clear();
  user.answerMenu(0);
  QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0),
                            window().viewport()->mapToGlobal(QPoint(0, 0)));
  QApplication::sendEvent(window().viewport(), &menuKey);
  EXPECT_EQ(user.questionsOf(QStringLiteral("popupMenu")).size(), 1u);
  // Tab leaves the list for the buttons, which take the focus.
  window().setFocus();
  QTest::keyClick(&window(), Qt::Key_Tab);
  QWidget* focused = ctrl->window()->focusWidget();
  ASSERT_TRUE(focused);
  EXPECT_NE(focused, &window());
  EXPECT_TRUE(qobject_cast<QPushButton*>(focused)) << focused->objectName().toStdString();
}

TEST_F(WindowTest, AddedAndMovedRowsAreScrolledIntoView) {
  ctrl->setMode(1);
  ctrl->setDispOrder(1);
  ctrl->resize(640, 120);
  create();
  for (int i = 0; i < 29; ++i) addLocal({QStringLiteral("file%1.txt").arg(i, 2, 10, QChar(u'0'))});
  settle();
  ASSERT_FALSE(rowInView(28));
  // Through the Add button.
  user.answerFiles({local(QStringLiteral("added.txt"))});
  ctrl->button(ctl::AddFile)->click();
  EXPECT_TRUE(rowInView(29));
  // Top, then Bottom: the moved row is in view each time.
  select({29});
  ctrl->button(ctl::MoveTop)->click();
  EXPECT_TRUE(rowInView(0));
  ctrl->button(ctl::MoveBottom)->click();
  EXPECT_TRUE(rowInView(29));
  window().scrollToTop();
  server.serve("/f/9", 200, "0123456789");
  // A server file the page adds (Add from Doc ends so) comes into view too.
  EXPECT_TRUE(ctrl->addfile(QStringLiteral("fromdoc.pdf"), 10, QString::fromStdString(server.url("/f/9?n=1")),
                            QString()));
  EXPECT_TRUE(rowInView(30));
}

TEST_F(WindowTest, AShortenedNameHasItsWholeNameAsTooltip) {
  ctrl->setMode(1);
  create();
  const QString longName = QStringLiteral("a very long name that cannot fit in the name column at all %1.txt")
                               .arg(QString(40, u'x'));
  addLocal({QStringLiteral("short.txt"), longName});
  settle();
  auto tooltipAt = [&](int row) {
    QToolTip::hideText();
    const QRect r = window().visualRect(window().model()->index(row, 0));
    QHelpEvent e(QEvent::ToolTip, r.center(), window().viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(window().viewport(), &e);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(tooltipAt(0), QString());
  EXPECT_EQ(tooltipAt(1), longName);
}

}  // namespace
