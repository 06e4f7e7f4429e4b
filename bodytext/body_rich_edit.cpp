#include "bodytext/body_rich_edit.h"

#include "bodytext/body_settings.h"
#include "common/QvCommon.h"
#include "platform/keys.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

namespace qv::body {
namespace {

// Web and mail addresses; other schemes are not links here.
const QRegularExpression& addressPattern() {
  // Built once and shared by linkAt and updateLinks, so what is marked and what can be clicked
  // follow the same rule. White space, angle brackets and double quotes end an address.
  static const QRegularExpression re(QStringLiteral(R"((?:https?://|mailto:|www\.)[^\s<>"]+)"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Punctuation that ends a sentence rather than an address.
int trimmedEnd(const QString& text, int start, int end) {
  while (end > start && QStringLiteral(".,;:!?)]}'").contains(text[end - 1])) --end;
  return end;
}

constexpr int kLinkPauseMs = 150;
constexpr int kLayoutPaceMs = 40;

}  // namespace

CBodyRichEdit::CBodyRichEdit(const BodySettings* settings, QWidget* parent)
    : QTextEdit(parent), settings_(settings) {
  setObjectName(QStringLiteral("ctl201"));
  setProperty("controlId", 201);
  // Lines do not wrap but are laid out in the field's width, so that centred
  // and right-aligned paragraphs align within it (the toolkit's no-wrap
  // mode aligns them within the widest line).
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabChangesFocus(false);
  // The selection stays visible without the focus.
  QPalette p = palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText,
             p.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(p);
  linkTimer_.setSingleShot(true);
  linkTimer_.setInterval(kLinkPauseMs);
  connect(&linkTimer_, &QTimer::timeout, this, &CBodyRichEdit::updateLinks);
  layoutPacer_.setInterval(kLayoutPaceMs);
  connect(&layoutPacer_, &QTimer::timeout, this, &CBodyRichEdit::paceLayout);
  connectDocument();
}

void CBodyRichEdit::connectDocument() {
  connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
    enforceLimit(position, added);
    linkTimer_.start();
  });
}

std::unique_ptr<QTextDocument> CBodyRichEdit::newDocument() const {
  const QTextDocument* current = document();
  auto fresh = std::make_unique<QTextDocument>();
  fresh->setDefaultFont(font());  // the field's own, not the last body's default font
  fresh->setDefaultTextOption(current->defaultTextOption());
  fresh->setDocumentMargin(current->documentMargin());
  fresh->setIndentWidth(current->indentWidth());
  fresh->setUseDesignMetrics(current->useDesignMetrics());
  fresh->setDefaultStyleSheet(current->defaultStyleSheet());
  fresh->setUndoRedoEnabled(current->isUndoRedoEnabled());
  return fresh;
}

void CBodyRichEdit::adoptDocument(std::unique_ptr<QTextDocument> document) {
  // The field's default document belongs to its text control, which deletes
  // it in setDocument; an adopted one is ours.
  // The marks hold cursors of the old document: gone with it.
  setExtraSelections({});
  detected_.clear();
  QTextDocument* ours = this->document()->parent() == this ? this->document() : nullptr;
  document->setParent(this);
  // Without a page size the layout made in setDocument lays nothing out; the
  // field then sets its width and the document is laid out once, not twice.
  document->setPageSize(QSizeF(0, 0));
  // A body of many more lines than the field shows gets its vertical scroll
  // bar before it is laid out, so that the bar's narrowing the viewport does
  // not lay it out again. The policy is given back at once, and decides.
  const bool tall = verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
                    int64_t{document->blockCount()} * fontMetrics().lineSpacing() > 2 * viewport()->height();
  if (tall) setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setDocument(document.release());
  if (tall) setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWordWrapMode(QTextOption::NoWrap);
  delete ours;
  connectDocument();
  layoutPacer_.start();
  linkTimer_.start();
  emit documentReplaced();
}

void CBodyRichEdit::paceLayout() {
  const QTextBlock last = document()->lastBlock();
  if (last.layout() && last.layout()->lineCount() > 0) {
    layoutPacer_.stop();
    return;
  }
  document()->markContentsDirty(0, 0);
}

// Text already in the field is not cut here; a lower limit takes effect at the next insertion.
void CBodyRichEdit::setTextLimit(int64_t characters) { limit_ = characters; }

// characterCount includes the closing paragraph mark, so an empty document gives 0. Each other
// paragraph break counts as one character.
int CBodyRichEdit::textLength() const { return document()->characterCount() - 1; }

int64_t CBodyRichEdit::reportedLength() const { return int64_t{textLength()} + document()->blockCount() - 1; }

// Cuts the excess from the end of what was just inserted, not from the end of the document. With a
// limit of 10 and 8 characters present, inserting 5 at position 3 gives 13: over is 3, end is 8,
// and positions 5 to 8 are removed, so the older text behind the insertion survives.
void CBodyRichEdit::enforceLimit(int position, int added) {
  if (trimming_ || added <= 0) return;
  const int64_t over = int64_t{textLength()} - limit_;
  if (over <= 0) return;
  // The change may count the document's closing paragraph mark.
  const int end = std::min(position + added, textLength());
  // Never reaches back before the insertion. If 12 characters stand under a limit of 10 and one is
  // typed, over is 3 but just that one is dropped.
  const int drop = static_cast<int>(std::min<int64_t>(over, end - position));
  if (drop <= 0) return;
  trimming_ = true;
  QTextCursor c(document());
  // Joins the cut to the edit that caused it, so that one undo reverts both.
  c.joinPreviousEditBlock();
  c.setPosition(end - drop);
  c.setPosition(end, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  c.endEditBlock();
  trimming_ = false;
}

bool CBodyRichEdit::fits(qsizetype added) const {
  const QTextCursor c = textCursor();
  return int64_t{textLength()} - (c.selectionEnd() - c.selectionStart()) + added <= limit_;
}

void CBodyRichEdit::keyPressEvent(QKeyEvent* event) {
  const qv::KeyMessage m = qv::keyMessage(*event);
  if (composing_) return QTextEdit::keyPressEvent(event);
  // A key that would pass the text limit is refused before it edits (an
  // edit cut back afterwards would still count as a change).
  const bool typing = !event->text().isEmpty() && event->text().front().isPrint() &&
                      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  const bool breaking = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                        (event->key() == Qt::Key_Tab && settings_->mode > 0);
  if ((typing || breaking) && !isReadOnly() && !fits(typing ? event->text().size() : 1)) {
    QApplication::beep();
    return;
  }
  // Only the first press of B itself (not a repeat, not Ctrl or Alt last).
  if (m.key == qv::vk::B && !(m.flags & qv::keyflag::WasDown) && CheckCtrlAltB(m.key, m.repeat, m.flags)) {
    // The key itself is not text (some keyboards would type a "b").
    emit packetSizeRequested();
    setFocus();
    return;
  }
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      if (settings_->mode > 0) QTextEdit::keyPressEvent(event);
      return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (settings_->mode > 0 && !isReadOnly()) textCursor().insertText(QStringLiteral("\t"));
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Exactly one paragraph break, whatever the modifiers.
      if (!isReadOnly()) {
        QTextCursor c = textCursor();
        c.insertBlock();
        setTextCursor(c);
        ensureCursorVisible();
      }
      return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down: return QTextEdit::keyPressEvent(event);
    default: break;
  }
  if (ctrl && !(event->modifiers() & Qt::AltModifier)) {
    switch (event->key()) {
      case Qt::Key_A: selectAll(); return;
      case Qt::Key_C: copy(); return;
      case Qt::Key_F: emit findRequested(); return;
      case Qt::Key_V:
        if (!isReadOnly()) paste();
        return;
      case Qt::Key_X:
        if (!isReadOnly()) cut();
        return;
      case Qt::Key_Z:
        if (!isReadOnly()) undo();
        return;
      default: break;
    }
  }
  QTextEdit::keyPressEvent(event);
}

void CBodyRichEdit::keyReleaseEvent(QKeyEvent* event) {
  qv::keyMessage(*event);
  QTextEdit::keyReleaseEvent(event);
}

void CBodyRichEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty() && !fits(event->commitString().size())) {
    QInputMethodEvent preeditOnly(event->preeditString(), event->attributes());
    composing_ = !preeditOnly.preeditString().isEmpty();
    QApplication::beep();
    return QTextEdit::inputMethodEvent(&preeditOnly);
  }
  composing_ = !event->preeditString().isEmpty();
  QTextEdit::inputMethodEvent(event);
}

// An anchor stored in the document wins over an address found in the text. The address is searched
// for afresh in the paragraph under the pointer, so the answer does not depend on whether the link
// timer has run yet.
QString CBodyRichEdit::linkAt(const QPoint& viewportPos) const {
  const QString anchor = anchorAt(viewportPos);
  if (!anchor.isEmpty()) return anchor;
  // hitTest expects document coordinates, hence the scroll offsets added to the viewport position.
  const QPointF at(viewportPos.x() + horizontalScrollBar()->value(),
                   viewportPos.y() + verticalScrollBar()->value());
  const int hit = document()->documentLayout()->hitTest(at, Qt::ExactHit);
  if (hit < 0) return {};
  const QTextBlock block = document()->findBlock(hit);
  const QString text = block.text();
  const int offset = hit - block.position();
  auto it = addressPattern().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    const int start = static_cast<int>(m.capturedStart());
    const int end = trimmedEnd(text, start, static_cast<int>(m.capturedEnd()));
    // The end is exclusive and already trimmed, so a click on the full stop after an address is
    // not a click on the link.
    if (offset >= start && offset < end) return text.mid(start, end - start);
  }
  return {};
}

// Scans just the paragraphs in view, which keeps the cost independent of the document's length.
// The marks are extra selections, an overlay that leaves the document's formats and undo history
// alone and so does not raise contentsChange and restart the timer.
void CBodyRichEdit::updateLinks() {
  detected_.clear();
  QList<QTextEdit::ExtraSelection> marks;
  const int first = cursorForPosition(QPoint(0, 0)).block().blockNumber();
  const int last = cursorForPosition(QPoint(viewport()->width(), viewport()->height())).block().blockNumber();
  QTextCharFormat look;
  look.setForeground(palette().color(QPalette::Link));
  look.setFontUnderline(true);
  for (QTextBlock b = document()->findBlockByNumber(first); b.isValid() && b.blockNumber() <= last;
       b = b.next()) {
    const QString text = b.text();
    auto it = addressPattern().globalMatch(text);
    while (it.hasNext()) {
      const auto m = it.next();
      const int start = static_cast<int>(m.capturedStart());
      const int end = trimmedEnd(text, start, static_cast<int>(m.capturedEnd()));
      if (end <= start) continue;
      detected_.push_back({b.position() + start, b.position() + end});
      QTextEdit::ExtraSelection mark;
      mark.cursor = QTextCursor(document());
      mark.cursor.setPosition(b.position() + start);
      mark.cursor.setPosition(b.position() + end, QTextCursor::KeepAnchor);
      mark.format = look;
      marks.push_back(mark);
    }
  }
  setExtraSelections(marks);
}

void CBodyRichEdit::scrollContentsBy(int dx, int dy) {
  QTextEdit::scrollContentsBy(dx, dy);
  // The marks cover just the paragraphs that were in view, so those scrolled into sight need a new
  // scan.
  linkTimer_.start();
}

void CBodyRichEdit::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  linkTimer_.start();
}

namespace {
// Marks a copy of part of one paragraph, made here.
const QString kPieceFormat = QStringLiteral("application/x-qv-body-piece");
}  // namespace

QMimeData* CBodyRichEdit::createMimeDataFromSelection() const {
  const QTextCursor c = textCursor();
  if (document()->findBlock(c.selectionStart()) != document()->findBlock(c.selectionEnd()))
    return QTextEdit::createMimeDataFromSelection();
  const QTextDocumentFragment piece = c.selection();
  auto* data = new QMimeData;
  data->setHtml(piece.toHtml());
  data->setText(piece.toPlainText());
  data->setData(kPieceFormat, QByteArray("1"));
  return data;
}

void CBodyRichEdit::insertFromMimeData(const QMimeData* source) {
  // Whole paragraphs bring their paragraph format; a piece of one brings
  // only its text and character formats into the paragraph it goes into.
  if (!source->hasFormat(kPieceFormat) || !source->hasHtml()) return QTextEdit::insertFromMimeData(source);
  QTextDocument scratch;
  QTextCursor(&scratch).insertFragment(QTextDocumentFragment::fromHtml(source->html(), document()));
  QTextCursor c = textCursor();
  c.beginEditBlock();
  c.removeSelectedText();
  for (QTextBlock b = scratch.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment piece = it.fragment();
      if (piece.charFormat().isImageFormat()) {
        const QTextImageFormat image = piece.charFormat().toImageFormat();
        for (qsizetype i = 0; i < piece.text().size(); ++i) c.insertImage(image);
      } else {
        c.insertText(piece.text(), piece.charFormat());
      }
    }
  }
  c.endEditBlock();
  setTextCursor(c);
  ensureCursorVisible();
}

bool CBodyRichEdit::selectionIsObject() const {
  const QTextCursor c = textCursor();
  if (c.selectionEnd() - c.selectionStart() != 1) return false;
  if (document()->characterAt(c.selectionStart()) != QChar::ObjectReplacementCharacter) return false;
  QTextCursor probe(document());
  // charFormat describes the character before the cursor, so the probe stands behind the object.
  // The format test tells a real image from a bare U+FFFC in the text.
  probe.setPosition(c.selectionEnd());
  return probe.charFormat().isImageFormat();
}

void CBodyRichEdit::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    // Returning without the base class leaves the caret and the selection as they were, so the
    // menu's commands act on the existing selection.
    emit contextMenuRequested(pos);
    return;
  }
  if (event->button() == Qt::LeftButton) {
    lastClick_ = pos;
    const QString link = linkAt(pos);
    // Emitted on the press itself; the base class still handles the click afterwards and places
    // the caret.
    if (!link.isEmpty()) emit linkClicked(link);
  }
  QTextEdit::mousePressEvent(event);
}

void CBodyRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPointF at =
        event->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = document()->documentLayout()->hitTest(at, Qt::ExactHit);
    if (hit >= 0 && document()->characterAt(hit) == QChar::ObjectReplacementCharacter) {
      QTextCursor c(document());
      c.setPosition(hit);
      c.setPosition(hit + 1, QTextCursor::KeepAnchor);
      // The object is selected first because selectionIsObject judges the current selection. If it
      // says no, the base class handles the double click as usual.
      setTextCursor(c);
      if (selectionIsObject()) {
        emit objectActivated(hit);
        return;
      }
    }
  }
  QTextEdit::mouseDoubleClickEvent(event);
}

void CBodyRichEdit::contextMenuEvent(QContextMenuEvent* event) {
  // The window's own menu opens on the right button; the keyboard's menu key
  // opens it at the caret.
  if (event->reason() == QContextMenuEvent::Keyboard) emit contextMenuRequested(cursorRect().center());
  // Accepted for the mouse too, though nothing is emitted then: mousePressEvent has already asked
  // for the menu, and a second request would open it twice.
  event->accept();
}

}  // namespace qv::body
