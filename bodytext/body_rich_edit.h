#pragma once
// CBodyRichEdit: the body's rich text field. It applies the keyboard rules of
// the two modes, limits the text, detects web and mail addresses and tells
// its window about link clicks, right clicks, objects and the keys the window
// handles (find, packet size).

#include <QPoint>
#include <QTextEdit>
#include <QTimer>

#include <cstdint>
#include <limits>
#include <memory>

namespace qv::body {

struct BodySettings;

class CBodyRichEdit : public QTextEdit {
  Q_OBJECT
 public:
  // settings: the window's body settings, read for the mode of each key.
  CBodyRichEdit(const BodySettings* settings, QWidget* parent);

  // At most this many characters (the rest of an insertion is dropped).
  void setTextLimit(int64_t characters);
  // While one lives, edits are not cut to the text limit (a load checks the
  // limit itself and refuses what does not fit).
  class LimitPause {
   public:
    explicit LimitPause(CBodyRichEdit& edit) : edit_(edit), was_(edit.trimming_) { edit.trimming_ = true; }
    ~LimitPause() { edit_.trimming_ = was_; }
    LimitPause(const LimitPause&) = delete;
    LimitPause& operator=(const LimitPause&) = delete;

   private:
    CBodyRichEdit& edit_;
    bool was_;
  };
  int64_t textLimit() const { return limit_; }
  // The text length the text limit applies to (a paragraph break counts one).
  int textLength() const;
  // The text length as the field reports it to the page: a paragraph break
  // counts two (CR LF).
  int64_t reportedLength() const;

  // A blank document set up as the field's own (fonts, margins, options),
  // to be filled and then given to adoptDocument.
  std::unique_ptr<QTextDocument> newDocument() const;
  // Show document instead of the current one (which is deleted); tells
  // documentReplaced.
  void adoptDocument(std::unique_ptr<QTextDocument> document);

  // The link under a point of the viewport: a link of the text or a detected
  // address; empty when there is none.
  QString linkAt(const QPoint& viewportPos) const;
  // The detected addresses shown as links (document ranges), for the visible
  // part of the text.
  struct Range {
    int start = 0;
    int end = 0;
  };
  const QList<Range>& detectedLinks() const { return detected_; }
  // Detect now instead of after the next pause.
  void updateLinks();

  // Whether the selection is exactly one picture (an embedded object).
  bool selectionIsObject() const;
  bool composing() const { return composing_; }
  const QPoint& lastClick() const { return lastClick_; }

 signals:
  void linkClicked(const QString& link);
  void contextMenuRequested(const QPoint& viewportPos);
  void objectActivated(int position);
  void findRequested();
  void packetSizeRequested();
  // adoptDocument set a new document: its signals are to be connected.
  void documentReplaced();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;
  void insertFromMimeData(const QMimeData* source) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void enforceLimit(int position, int added);
  // Whether replacing the selection with added characters keeps the text
  // within its limit.
  bool fits(qsizetype added) const;
  void connectDocument();
  void paceLayout();

  const BodySettings* settings_;
  int64_t limit_ = std::numeric_limits<int64_t>::max();  // none until set
  bool composing_ = false;
  bool trimming_ = false;
  QPoint lastClick_;
  QList<Range> detected_;
  QTimer linkTimer_;
  QTimer layoutPacer_;
};

}  // namespace qv::body
