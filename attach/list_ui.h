#pragma once
// ListUi: the user side of the list model and the info file writer. They ask
// their questions and show their messages through it only; the control gives
// the list the real one (message boxes through the interaction seam, owned by
// the list window).

#include <QString>

class QWidget;

namespace qv::attach {

class ListUi {
 public:
  virtual ~ListUi();
  // A modal box of style qv::mb::*; returns its qv::answer::*.
  virtual int box(const QString& text, const QString& caption, unsigned style) = 0;
};

// The message boxes of the interaction seam, owned by a window.
class WindowListUi : public ListUi {
 public:
  explicit WindowListUi(QWidget* owner) : owner_(owner) {}
  int box(const QString& text, const QString& caption, unsigned style) override;

 private:
  QWidget* owner_;
};

}  // namespace qv::attach
