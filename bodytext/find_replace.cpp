/*
 * Runs the modeless find and replace dialogs of the rich text field and carries out what they ask.
 * The dialog does no searching: it emits notify with a set of flags, and FindReplace answers in
 * OnFindReplace by searching the document, changing it or, at DialogTerm, letting go of the
 * dialog. Find text, replacement, case choice and direction are kept in FindReplace, so a dialog
 * opened later starts from them. It holds one dialog at a time; turning Find into Replace ends the
 * first before the second is made.
 */
#include "bodytext/find_replace.h"

#include "common/QvCommon.h"
#include "common/catalog_text.h"
#include "platform/interaction.h"
#include "platform/text.h"

#include <QCheckBox>
#include <QCollator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace qv::body {

namespace {

// The dialog's own labels, which the platform's dialog took from the system.
struct Labels {
  // The tables below fill these fields by position. All have the same type, so a swapped pair
  // would compile and show the wrong caption.
  const char* findTitle;
  const char* replaceTitle;
  const char* findWhat;
  const char* replaceWith;
  const char* matchCase;
  const char* direction;
  const char* up;
  const char* down;
  const char* findNext;
  const char* replace;
  const char* replaceAll;
  const char* cancel;
};

constexpr Labels kJapanese = {
    "検索",
    "置換",
    "検索する文字列(&N):",
    "置換後の文字列(&P):",
    "大文字と小文字を区別する(&C)",
    "検索する方向",
    "上へ(&U)",
    "下へ(&D)",
    "次を検索(&F)",
    "置換して次に(&R)",
    "すべて置換(&A)",
    "キャンセル",
};
constexpr Labels kEnglish = {
    "Find", "Replace", "Fi&nd what:", "Re&place with:", "Match &case",  "Direction",
    "&Up",  "&Down",   "&Find Next",  "&Replace",       "Replace &All", "Cancel",
};
constexpr Labels kChinese = {
    "查找",     "替换",     "查找内容(&N):",  "替换为(&P):", "区分大小写(&C)", "方向",
    "向上(&U)", "向下(&D)", "查找下一个(&F)", "替换(&R)",    "全部替换(&A)",   "取消",
};

const Labels& labelsFor(int16_t lang) {
  if (lang == kLangEnglish) return kEnglish;
  if (lang == kLangChinese) return kChinese;
  return kJapanese;
}

QString tr8(const char* s) { return QString::fromUtf8(s); }

QString idName(int id) { return QString::number(id); }

}  // namespace

// ---------------------------------------------------------------- dialog

CMyFindReplaceDialog::CMyFindReplaceDialog(bool findOnly, const QString& findText, const QString& replaceText,
                                           uint32_t flags, int16_t lang, QWidget* owner)
    : QDialog(owner), findOnly_(findOnly), openedDown_((flags & fr::Down) != 0) {
  // findOnly decides which controls exist: the find form has direction buttons and no replace
  // controls, the replace form the reverse. The other methods therefore test those pointers before
  // use.
  const Labels& l = labelsFor(lang);
  setObjectName(findOnly ? QStringLiteral("FindDialog") : QStringLiteral("ReplaceDialog"));
  setWindowTitle(tr8(findOnly ? l.findTitle : l.replaceTitle));
  setModal(false);

  auto* fields = new QGridLayout;
  findEdit_ = new QLineEdit(findText.left(kFindTextMax), this);
  findEdit_->setObjectName(idName(frid::kFindWhat));
  findEdit_->setMaxLength(kFindTextMax);
  auto* findLabel = new QLabel(tr8(l.findWhat), this);
  findLabel->setBuddy(findEdit_);
  fields->addWidget(findLabel, 0, 0);
  fields->addWidget(findEdit_, 0, 1);
  if (!findOnly) {
    replaceEdit_ = new QLineEdit(replaceText.left(kFindTextMax), this);
    replaceEdit_->setObjectName(idName(frid::kReplaceWith));
    replaceEdit_->setMaxLength(kFindTextMax);
    auto* replaceLabel = new QLabel(tr8(l.replaceWith), this);
    replaceLabel->setBuddy(replaceEdit_);
    fields->addWidget(replaceLabel, 1, 0);
    fields->addWidget(replaceEdit_, 1, 1);
  }

  matchCase_ = new QCheckBox(tr8(l.matchCase), this);
  matchCase_->setObjectName(idName(frid::kMatchCase));
  matchCase_->setChecked((flags & fr::MatchCase) != 0);

  auto* optionRow = new QHBoxLayout;
  optionRow->addWidget(matchCase_, 0, Qt::AlignBottom);
  if (findOnly) {
    auto* direction = new QGroupBox(tr8(l.direction), this);
    up_ = new QRadioButton(tr8(l.up), direction);
    up_->setObjectName(idName(frid::kUp));
    down_ = new QRadioButton(tr8(l.down), direction);
    down_->setObjectName(idName(frid::kDown));
    (openedDown_ ? down_ : up_)->setChecked(true);
    auto* radios = new QHBoxLayout(direction);
    radios->addWidget(up_);
    radios->addWidget(down_);
    optionRow->addWidget(direction);
  }
  optionRow->addStretch();

  auto* left = new QVBoxLayout;
  left->addLayout(fields);
  left->addLayout(optionRow);
  left->addStretch();

  auto button = [this](const char* text, int id) {
    auto* b = new QPushButton(tr8(text), this);
    b->setObjectName(idName(id));
    // Left on, a focused button would become the dialog's default, and Enter would stop meaning
    // Find Next.
    b->setAutoDefault(false);
    return b;
  };
  auto* buttons = new QVBoxLayout;
  findNext_ = button(l.findNext, frid::kFindNext);
  findNext_->setDefault(true);
  buttons->addWidget(findNext_);
  connect(findNext_, &QPushButton::clicked, this, [this] { emit notify(options() | fr::FindNext); });
  if (findOnly) {
    // The extra button stands where Cancel would, Cancel below it.
    auto* expand = button(lang == kLangJapanese ? "置換(&R)>>" : "&Replace>>", frid::kExpand);
    buttons->addWidget(expand);
    connect(expand, &QPushButton::clicked, this, &CMyFindReplaceDialog::onExpand);
  } else {
    replace_ = button(l.replace, frid::kReplace);
    replaceAll_ = button(l.replaceAll, frid::kReplaceAll);
    buttons->addWidget(replace_);
    buttons->addWidget(replaceAll_);
    connect(replace_, &QPushButton::clicked, this, [this] { emit notify(options() | fr::Replace); });
    connect(replaceAll_, &QPushButton::clicked, this, [this] { emit notify(options() | fr::ReplaceAll); });
  }
  cancel_ = button(l.cancel, frid::kCancel);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* top = new QHBoxLayout(this);
  top->addLayout(left, 1);
  top->addLayout(buttons);

  connect(findEdit_, &QLineEdit::textChanged, this, &CMyFindReplaceDialog::updateButtons);
  updateButtons();
  findEdit_->selectAll();
  findEdit_->setFocus();
}

// Without direction buttons the direction the dialog was opened with is reported, so a replace
// dialog opened after an upward search goes on upward with Find Next.
uint32_t CMyFindReplaceDialog::options() const {
  uint32_t flags = fr::HideWholeWord;
  if (down_ ? down_->isChecked() : openedDown_) flags |= fr::Down;
  if (matchCase_->isChecked()) flags |= fr::MatchCase;
  return flags;
}

QString CMyFindReplaceDialog::findString() const { return findEdit_->text(); }

QString CMyFindReplaceDialog::replaceString() const {
  return replaceEdit_ ? replaceEdit_->text() : QString();
}

void CMyFindReplaceDialog::updateButtons() {
  // An empty find text cannot be searched for, and Replace All of it would
  // never end.
  const bool any = !findEdit_->text().isEmpty();
  findNext_->setEnabled(any);
  if (replace_) replace_->setEnabled(any);
  if (replaceAll_) replaceAll_->setEnabled(any);
}

// The order matters: the click runs reject, done and the DialogTerm notification before it
// returns, and OnFindReplace reads expand() during that notification.
void CMyFindReplaceDialog::onExpand() {
  expand_ = true;
  cancel_->click();
}

// Cancel, Escape and closing the window all end here. terminated_ keeps DialogTerm to a single
// notification however often this is called. Deletion waits for the event loop because the dialog
// may still be inside a click handler of its own button.
void CMyFindReplaceDialog::done(int result) {
  QDialog::done(result);
  if (terminated_) return;
  terminated_ = true;
  emit notify(options() | fr::DialogTerm);
  deleteLater();
}

// ---------------------------------------------------------------- controller

FindReplace::FindReplace(QTextEdit* editor, QWidget* owner) : editor_(editor), owner_(owner) {}

FindReplace::~FindReplace() {
  if (dialog_) {
    // Cut the connection first, so that nothing the dialog emits while it is destroyed reaches
    // this object in the middle of its own destruction.
    dialog_->disconnect(this);
    delete dialog_.data();
  }
}

// With a dialog already open this does nothing, even if the other kind is asked for.
void FindReplace::OpenFindDialog(bool replace) {
  if (dialog_) return;

  uint32_t flags = fr::HideWholeWord;
  if (searchDown_) flags |= fr::Down;
  if (matchCase_) flags |= fr::MatchCase;

  // The selection presets the find text; a select-all selection (the whole
  // text) and a selection across paragraphs do not.
  const QTextCursor cursor = editor_->textCursor();
  const int start = cursor.selectionStart();
  const int end = cursor.selectionEnd();
  QTextCursor last(editor_->document());
  last.movePosition(QTextCursor::End);
  // Even a single paragraph counts as select-all when it is the whole text: with "abc" that is 0
  // to 3. The find text of the previous search then stays.
  const bool selectAll = start == 0 && end == last.position();
  if (start != end && !selectAll) {
    const QString selected = cursor.selectedText();
    if (!selected.contains(QChar::ParagraphSeparator)) findText_ = selected.left(kFindTextMax);
  }

  if (beforeOpen_) beforeOpen_();

  auto* dlg = new CMyFindReplaceDialog(!replace, findText_, replaceText_, flags, lang_, owner_);
  dialog_ = dlg;
  connect(dlg, &CMyFindReplaceDialog::notify, this,
          [this, dlg](uint32_t f) { OnFindReplace(f, dlg->findString(), dlg->replaceString()); });
  dlg->show();
}

int FindReplace::OnFindReplace(uint32_t flags, const QString& findText, const QString& replaceText) {
  if (flags & fr::DialogTerm) {
    // expand() must be read before the pointer is cleared, and the pointer cleared before
    // OpenFindDialog, which would otherwise return at once.
    const bool expand = dialog_ && dialog_->expand();
    dialog_ = nullptr;
    if (expand)
      OpenFindDialog(true);
    else
      editor_->setFocus();
    return 0;
  }
  const QString text = findText.left(kFindTextMax);
  if (text.isEmpty()) return 0;  // the dialog never sends one
  if (flags & fr::FindNext) {
    searchDown_ = (flags & fr::Down) != 0;
    matchCase_ = (flags & fr::MatchCase) != 0;
    findText_ = text;
    FindNext(searchDown_);
  } else if (flags & fr::Replace) {
    matchCase_ = (flags & fr::MatchCase) != 0;
    findText_ = text;
    replaceText_ = replaceText.left(kFindTextMax);
    // Replace changes text only when the selection already is a match. With the caret elsewhere,
    // the first press just moves to the next match, which the following press replaces.
    if (sameText(editor_->textCursor().selectedText())) replaceSelection();
    FindNext(searchDown_);
  } else if (flags & fr::ReplaceAll) {
    matchCase_ = (flags & fr::MatchCase) != 0;
    findText_ = text;
    replaceText_ = replaceText.left(kFindTextMax);
    replaceAll();
  }
  return 0;
}

int FindReplace::FindNext(bool down) {
  if (findText_.isEmpty()) return kNotFound;
  const QTextCursor cursor = editor_->textCursor();
  // Starts from the edge of the selection that lies in the search direction, so the current match
  // is not found again: with 4 to 7 selected, down starts at 7 and up at 4. There is no
  // wrap-around; running out of matches shows the message.
  const QTextCursor found = search(down ? cursor.selectionEnd() : cursor.selectionStart(), down);
  if (found.isNull()) {
    showDone(frmsg::kFindCaption, frmsg::kFindDone);
    return kNotFound;
  }
  editor_->setTextCursor(found);
  return kFound;
}

QTextCursor FindReplace::search(int from, bool down) const {
  QTextDocument::FindFlags flags;
  if (!down) flags |= QTextDocument::FindBackward;
  if (matchCase_) flags |= QTextDocument::FindCaseSensitively;
  // A backward find can return a match that begins before from but reaches past it. For "ab" in
  // "abab" from 3 it yields 2 to 4; the loop below rejects that and retries from 2, giving 0 to 2.
  // Each retry starts further left, so the loop ends.
  QTextDocument* doc = editor_->document();
  QTextCursor found = doc->find(findText_, from, flags);
  // Upward, a match must end before the start point.
  while (!down && !found.isNull() && found.selectionEnd() > from)
    found = doc->find(findText_, found.selectionStart(), flags);
  return found;
}

// An empty selection does not pass, because OnFindReplace has already turned away an empty find
// text. With matchCase_ off, "Cat" passes for "cat".
bool FindReplace::sameText(const QString& selected) const {
  if (matchCase_) return selected == findText_;
  // Equal but for letter case as the search sees it, and equal to the user's
  // locale ignoring case. The collation alone would also let kana kind and
  // character width pass.
  if (selected.compare(findText_, Qt::CaseInsensitive) != 0) return false;
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator.compare(selected, findText_) == 0;
}

void FindReplace::replaceSelection() {
  // Edits through a QTextCursor ignore the widget's read-only state, so it has to be tested here.
  if (editor_->isReadOnly()) return;
  QTextCursor cursor = editor_->textCursor();
  cursor.beginEditBlock();
  // This overwrites the selection and leaves the cursor behind the new text, where a downward
  // search then goes on.
  cursor.insertText(replaceText_);
  cursor.endEditBlock();
  editor_->setTextCursor(cursor);
}

// Works from the start of the document, whatever the caret or direction. Replacing "a" with "aa"
// in "aba": 0 to 1 is replaced, giving "aaba", and the search resumes at 2; then 3 to 4 is
// replaced, giving "aabaa", and it resumes at 5, where nothing is left.
void FindReplace::replaceAll() {
  if (!editor_->isReadOnly()) {
    QTextDocument* doc = editor_->document();
    // A cursor apart from the field's own, so the field's caret is set just once, behind the last
    // replacement, and not at each match.
    QTextCursor edit(doc);
    QTextCursor found = search(0, true);
    const bool any = !found.isNull();
    while (!found.isNull()) {
      const int start = found.selectionStart();
      edit.setPosition(start);
      edit.setPosition(found.selectionEnd(), QTextCursor::KeepAnchor);
      // Each replacement is an undo step of its own.
      edit.beginEditBlock();
      edit.insertText(replaceText_);
      edit.endEditBlock();
      // Resume behind the replacement, so it is never matched again.
      found = search(start + int(replaceText_.size()), true);
    }
    if (any) editor_->setTextCursor(edit);
  }
  showDone(frmsg::kReplaceCaption, frmsg::kReplaceDone);
}

void FindReplace::showDone(int32_t captionId, int32_t textId) {
  // An open dialog becomes the parent of the message box, so the message stands over it and not
  // over the window behind.
  QWidget* owner = dialog_ ? static_cast<QWidget*>(dialog_.data()) : owner_;
  messageBox(owner, catalogText(textId, lang_), catalogText(captionId, lang_), mb::Ok | mb::IconInformation);
}

}  // namespace qv::body
