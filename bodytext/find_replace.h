#pragma once
// Find and replace in the body field: the modeless dialog that collects the
// user's choices (CMyFindReplaceDialog) and the controller that owns the search
// state and carries out every search and replacement on the field
// (FindReplace). The dialog reports to the controller through notifications
// with the find/replace flags below.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCursor>

#include <cstdint>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace qv::body {

// Find/replace flags, with their Windows values.
namespace fr {
enum : uint32_t {
  Down = 0x1,
  MatchCase = 0x4,
  FindNext = 0x8,
  Replace = 0x10,
  ReplaceAll = 0x20,
  DialogTerm = 0x40,
  HideWholeWord = 0x10000,
};
}  // namespace fr

// Control ids of the dialog, used as the widgets' object names.
namespace frid {
inline constexpr int kFindNext = 1;  // also the default button
inline constexpr int kCancel = 2;
inline constexpr int kExpand = 199;  // "Replace>>", find form only
inline constexpr int kReplace = 1024;
inline constexpr int kReplaceAll = 1025;
inline constexpr int kMatchCase = 1041;
inline constexpr int kUp = 1056;
inline constexpr int kDown = 1057;
inline constexpr int kFindWhat = 1152;
inline constexpr int kReplaceWith = 1153;
}  // namespace frid

// Message ids of the catalog used here.
namespace frmsg {
inline constexpr int32_t kFindCaption = 1001;
inline constexpr int32_t kFindDone = 1002;
inline constexpr int32_t kReplaceCaption = 1003;
inline constexpr int32_t kReplaceDone = 1004;
}  // namespace frmsg

// Longest find or replace text, in UTF-16 units.
inline constexpr int kFindTextMax = 127;

// FindNext results.
inline constexpr int kFound = 0;
inline constexpr int kNotFound = 1;

// The dialog. Find form (findOnly): find what, match case, direction, Find
// Next, Cancel and "Replace>>". Replace form: find what, replace with, match
// case, Find Next, Replace, Replace All, Cancel; its searches keep the
// direction it was opened with. The search buttons are disabled while the
// find text is empty. Closing it (Cancel, Escape, the close box) sends
// DialogTerm and deletes the dialog.
class CMyFindReplaceDialog : public QDialog {
  Q_OBJECT

 public:
  CMyFindReplaceDialog(bool findOnly, const QString& findText, const QString& replaceText, uint32_t flags,
                       int16_t lang, QWidget* owner);

  bool findOnly() const { return findOnly_; }
  // Set when the dialog was closed by "Replace>>".
  bool expand() const { return expand_; }
  // The dialog's options now: Down, MatchCase, HideWholeWord.
  uint32_t options() const;
  QString findString() const;
  QString replaceString() const;

  void done(int result) override;

 signals:
  // A notification: options() plus one of FindNext, Replace, ReplaceAll,
  // DialogTerm.
  void notify(uint32_t flags);

 private:
  void updateButtons();
  void onExpand();

  const bool findOnly_;
  const bool openedDown_;
  bool expand_ = false;
  bool terminated_ = false;
  QLineEdit* findEdit_ = nullptr;
  QLineEdit* replaceEdit_ = nullptr;
  QCheckBox* matchCase_ = nullptr;
  QRadioButton* up_ = nullptr;
  QRadioButton* down_ = nullptr;
  QPushButton* findNext_ = nullptr;
  QPushButton* replace_ = nullptr;
  QPushButton* replaceAll_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// The search state of one editing field and its dialog, at most one open at a
// time. Find text, replace text, direction and match case outlive the dialog
// and preset the next one.
class FindReplace : public QObject {
  Q_OBJECT

 public:
  // owner: the window that owns the dialog and the message boxes.
  FindReplace(QTextEdit* editor, QWidget* owner);
  ~FindReplace() override;

  void setLang(int16_t lang) { lang_ = lang; }
  // Called just before a new dialog opens (the window clears its Ctrl-held
  // flag there).
  void setBeforeOpen(std::function<void()> fn) { beforeOpen_ = std::move(fn); }

  // Opens the find form (replace false) or the replace form; does nothing
  // while a dialog is open.
  void OpenFindDialog(bool replace);
  // One notification of the dialog. Returns 0.
  int OnFindReplace(uint32_t flags, const QString& findText, const QString& replaceText);
  // One search step from the selection with the stored find text and match
  // case; selects the match. kFound, or kNotFound after the end-of-search box.
  int FindNext(bool down);

  CMyFindReplaceDialog* dialog() const { return dialog_; }
  QString findText() const { return findText_; }
  QString replaceText() const { return replaceText_; }
  bool searchDown() const { return searchDown_; }
  bool matchCase() const { return matchCase_; }

 private:
  QTextCursor search(int from, bool down) const;
  bool sameText(const QString& selected) const;
  void replaceSelection();
  void replaceAll();
  void showDone(int32_t captionId, int32_t textId);

  QTextEdit* editor_;
  QWidget* owner_;
  int16_t lang_ = 0;
  std::function<void()> beforeOpen_;
  QPointer<CMyFindReplaceDialog> dialog_;
  QString findText_;
  QString replaceText_;
  bool searchDown_ = true;
  bool matchCase_ = false;
};

}  // namespace qv::body
