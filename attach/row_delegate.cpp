#include "attach/row_delegate.h"

#include "attach/row_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>

namespace qv::attach {

namespace {

constexpr int kIconSize = 16;
constexpr int kIconLeft = 2;
constexpr int kIndent = 16;  // an indented row's shift
constexpr int kFirstMargin = 2, kCellMargin = 6;
const QString kEllipsis = QStringLiteral("...");

}  // namespace

// With characters 6 pixels wide, "..." 9 wide, width 60 and offset 12, ten characters need 72 and
// are too long. That leaves room 60 - 9 - 12 = 39, so the loop stops at six characters (36) and
// adds the dots.
QString MakeShortString(const QFontMetrics& metrics, const QString& text, int width, int offset) {
  if (text.isEmpty() || metrics.horizontalAdvance(text) + offset <= width) return text;
  const int room = width - metrics.horizontalAdvance(kEllipsis) - offset;
  // Starts one short of the full length, which has already failed. text[n] is the first character
  // cut off, and a negative room lets no head pass.
  for (qsizetype n = text.size() - 1; n >= 1; --n) {
    // Never between the halves of a surrogate pair.
    if (text[n].isLowSurrogate()) continue;
    if (metrics.horizontalAdvance(text.left(n)) <= room) return text.left(n) + kEllipsis;
  }
  return kEllipsis;
}

namespace {

// Where column 0 draws its icon and label.
struct FirstColumn {
  QRect icon, label;
  int shift = 0;
};
FirstColumn firstColumn(const QModelIndex& index, const QRect& cell) {
  FirstColumn f;
  f.icon = QRect(cell.left() + kIconLeft, cell.top() + (cell.height() - kIconSize) / 2, kIconSize, kIconSize);
  if (index.data(kIndentRole).toBool()) {
    // The blank icon of the indent, then the row's own one icon further.
    f.icon.translate(kIndent, 0);
    f.shift = kIndent;
  }
  f.label = cell;
  f.label.setLeft(f.icon.right() + 1 - f.shift);
  return f;
}

}  // namespace

QString shownCellText(const QFontMetrics& metrics, const QModelIndex& index, const QRect& cell) {
  const QString text = index.data(Qt::DisplayRole).toString();
  if (index.column() == 0)
    return MakeShortString(metrics, text, firstColumn(index, cell).label.width(), kFirstColumnOffset);
  return MakeShortString(metrics, text, cell.width(), kColumnOffset);
}

bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index) {
  if (!event || !view || event->type() != QEvent::ToolTip) return false;
  const QString text = index.data(Qt::DisplayRole).toString();
  if (shownCellText(QFontMetrics(option.font), index, option.rect) == text) {
    QToolTip::hideText();
    return true;
  }
  // The whole name, not the cut display text.
  const QString whole = index.column() == 0 ? index.data(kWholeNameRole).toString() : text;
  QToolTip::showText(event->globalPos(), whole.isEmpty() ? text : whole, view, option.rect);
  return true;
}

RowDelegate::RowDelegate(QAbstractItemView* view, bool showSelectionAlways)
    : QStyledItemDelegate(view), view_(view), showSelectionAlways_(showSelectionAlways) {}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
  const bool focus = view_->hasFocus();
  const bool selected = (option.state & QStyle::State_Selected) && (focus || showSelectionAlways_);
  const QPalette::ColorGroup group = focus ? QPalette::Active : QPalette::Inactive;
  const QPalette& palette = option.palette;
  painter->save();
  painter->fillRect(option.rect, palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
  painter->setPen(palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  painter->setFont(option.font);
  const QFontMetrics metrics(option.font);
  const QString text = index.data(Qt::DisplayRole).toString();
  const QIcon::Mode iconMode = selected ? QIcon::Selected : QIcon::Normal;

  if (index.column() == 0) {
    const FirstColumn f = firstColumn(index, option.rect);
    qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).paint(painter, f.icon, Qt::AlignCenter, iconMode);
    const QString shown = shownCellText(metrics, index, option.rect);
    painter->drawText(f.label.adjusted(kFirstMargin + f.shift, 0, -kFirstMargin, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  } else if (!text.isEmpty()) {
    const QString shown = shownCellText(metrics, index, option.rect);
    Qt::Alignment align = Qt::AlignLeft;
    const int wanted = index.data(Qt::TextAlignmentRole).toInt();
    if (shown == text && (wanted & Qt::AlignRight)) align = Qt::AlignRight;
    if (shown == text && (wanted & Qt::AlignHCenter)) align = Qt::AlignHCenter;
    painter->drawText(option.rect.adjusted(kCellMargin, 0, -kCellMargin, 0),
                      align | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }

  // The focus rectangle around the current row, drawn with its last cell.
  const QModelIndex current = view_->currentIndex();
  const int last = index.model()->columnCount() - 1;
  if (focus && current.isValid() && current.row() == index.row() && index.column() == last) {
    const QRect first = view_->visualRect(index.sibling(index.row(), 0));
    QStyleOptionFocusRect frame;
    frame.initFrom(view_);
    frame.rect = QRect(first.topLeft(), option.rect.bottomRight());
    frame.backgroundColor = palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
    view_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, view_);
  }
  painter->restore();
}

}  // namespace qv::attach
