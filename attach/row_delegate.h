#pragma once
// The painting of the attachment list's rows: whole rows selected, texts
// that do not fit shortened with "...", cells aligned by their column,
// indented rows drawn after a blank icon slot, the selection shown
// with the focus (or always), and a focus rectangle around the current row.
// Colours come from the view's palette.

#include <QStyledItemDelegate>

class QAbstractItemView;
class QFontMetrics;
class QHelpEvent;
class QRect;

namespace qv::attach {

// Room kept beside a cell's text: the first column's and the others'.
inline constexpr int kFirstColumnOffset = 4;
inline constexpr int kColumnOffset = 12;

// text when it fits width with offset; else the longest head of it followed
// by "..." that fits; "..." alone when none does.
QString MakeShortString(const QFontMetrics& metrics, const QString& text, int width, int offset);

// The text a cell shows in this rectangle: its own, or shortened.
QString shownCellText(const QFontMetrics& metrics, const QModelIndex& index, const QRect& cell);

class RowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // showSelectionAlways: selected rows look selected without the focus too
  // (in the palette's inactive colours).
  RowDelegate(QAbstractItemView* view, bool showSelectionAlways);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // A cell shown shortened has its whole text as its tooltip.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  QAbstractItemView* view_;
  bool showSelectionAlways_;
};

}  // namespace qv::attach
