// The painted rows: shortened texts, the selection with and without the
// focus, indented rows through deletes and moves. With QV_SCREENSHOT_DIR set
// the list is also written there as PNG files, in English and Japanese.

#include "attach/row_delegate.h"

#include "attach/attach_ids.h"
#include "list_fixture.h"

#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

using namespace qv::attach;

TEST(MakeShortString, KeepsTheLongestHeadThatFits) {
  QFont font(QStringLiteral("Liberation Mono"));
  font.setPixelSize(20);  // an advance of exactly 12 pixels
  const QFontMetrics m(font);
  const int w = m.horizontalAdvance(u'a');
  ASSERT_EQ(m.horizontalAdvance(QStringLiteral("abcdefghij")), 10 * w);  // a fixed font
  const QString text = QStringLiteral("abcdefghij");
  const struct {
    int width, offset;
    const char* shown;
  } cases[] = {
      {10 * w + 4, 4, "abcdefghij"},  // fits exactly
      {10 * w + 3, 4, "abcdef..."},   // 6 + "..." + offset
      {7 * w + 12, 12, "abcd..."},    // another column's offset
      {4 * w + 4, 4, "a..."},         // one character is the least
      {4 * w + 3, 4, "..."},          // none fits: "..." alone
      {0, 12, "..."},                 // narrower than "..." and its margins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(MakeShortString(m, text, c.width, c.offset), QString::fromLatin1(c.shown));
  }
  EXPECT_EQ(MakeShortString(m, QString(), 0, 4), u"");
  // A surrogate pair is never cut in half.
  const QString emoji = QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("bcdefgh");
  const QString cut = MakeShortString(m, emoji, m.horizontalAdvance(emoji.left(3)) + 3 * w + 4, 4);
  EXPECT_FALSE(cut.at(cut.size() - 4).isHighSurrogate());
}

QIcon solidIcon(Qt::GlobalColor colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

TEST(RowDelegate, AnIndentedRowLeavesTheSlotBeforeItsIconBlank) {
  // A red row above a blue indented one: the indented row shows a blank
  // slot, then its own icon one slot further, whatever row is above it.
  QStandardItemModel model(2, 1);
  model.setData(model.index(0, 0), solidIcon(Qt::red), Qt::DecorationRole);
  model.setData(model.index(1, 0), solidIcon(Qt::blue), Qt::DecorationRole);
  model.setData(model.index(1, 0), true, kIndentRole);
  QTableView view;
  view.setModel(&model);
  view.setItemDelegate(new RowDelegate(&view, true));
  view.resize(200, 100);
  const QImage image = view.viewport()->grab().toImage();
  const QRect row1 = view.visualRect(model.index(1, 0));
  const int y = row1.center().y();
  const QColor base = view.palette().color(QPalette::Active, QPalette::Base);
  EXPECT_EQ(image.pixelColor(view.visualRect(model.index(0, 0)).left() + 10,
                             view.visualRect(model.index(0, 0)).center().y()),
            QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(row1.left() + 10, y), base);  // the blank slot
  EXPECT_EQ(image.pixelColor(row1.left() + 26, y), QColor(Qt::blue));
}

class RowPaintTest : public qvtest::ListFixture {
 protected:
  void fill(int16_t lang) {
    ctrl->setLang(lang);
    ctrl->setMode(1);
    ctrl->setUpdateSecurity(1);
    ctrl->resize(560, 160);
    create();
    const bool ja = lang == 0;
    load({{ja ? "議事録.doc" : "minutes.doc", "1"},
          {ja ? "添付資料.xls" : "sheet.xls", "2", "12345", ",1,0,3"},
          {ja ? "とても長い名前の添付ファイルです_第二四半期の売上報告と来期の見通し.pdf"
              : "a very long attachment name that does not fit the first column.pdf",
           "3"}});
  }
  QImage shot(const char* name) {
    settle();
    const QImage image = window().grab().toImage();
    const QByteArray dir = qgetenv("QV_SCREENSHOT_DIR");
    if (!dir.isEmpty()) image.save(QString::fromLocal8Bit(dir) + u'/' + QLatin1String(name) + ".png");
    return image;
  }
  QColor rowColour(const QImage& image, int row) {
    const QRect r = window().visualRect(window().model()->index(row, 1));
    return image.pixelColor(window().viewport()->mapTo(&window(), QPoint(r.left() + 3, r.top() + 2)));
  }
};

TEST_F(RowPaintTest, TheSelectionFollowsTheFocusAndIndentsStayWithTheirRows) {
  fill(1);
  ASSERT_EQ(list().rowCount(), 3);
  select({0});
  window().setCurrentIndex(window().model()->index(0, 0));
  window().setFocus();
  window().activateWindow();
  const QImage focused = shot("list-en-focus");
  const QPalette& p = window().palette();
  EXPECT_EQ(rowColour(focused, 1), p.color(QPalette::Active, QPalette::Base));
  window().clearFocus();
  const QImage unfocused = shot("list-en-nofocus");
  EXPECT_EQ(rowColour(unfocused, 0), p.color(QPalette::Inactive, QPalette::Highlight));
  // The indent mark moves with its row.
  EXPECT_TRUE(window().model()->index(1, 0).data(kIndentRole).toBool());
  select({1});
  window().MoveRows(move::Bottom);
  EXPECT_TRUE(window().model()->index(2, 0).data(kIndentRole).toBool());
  EXPECT_FALSE(window().model()->index(1, 0).data(kIndentRole).toBool());
  select({0});
  window().DeleteSelected();
  EXPECT_TRUE(window().model()->index(1, 0).data(kIndentRole).toBool());
}

TEST_F(RowPaintTest, JapaneseRows) {
  fill(0);
  select({1});
  window().setFocus();
  shot("list-ja");
  EXPECT_EQ(list().rowCount(), 3);
}

}  // namespace
