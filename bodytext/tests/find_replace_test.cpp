// Find and replace on a real QTextEdit, driven through the real dialog
// widgets; the end-of-search boxes are answered by the scripted user.

#include "bodytext/find_replace.h"

#include "common/services/catalog.h"
#include "testsupport/scripted_interaction.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace qv::body;

// Runs the controller and its dialog as a user would: the tests open a form, fill in its widgets
// and click its buttons, then read the outcome from the field's text, its selection and the boxes
// recorded by the scripted user. The helpers look the widgets up through fr->dialog() at each use,
// so they follow whichever form is open, also after one form has taken the place of another. The
// tests run no event loop of their own, so the deferred deletion of a closed dialog has to be sent
// by hand.
class FindReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    editor = new QTextEdit(window.get());
    window->show();
    fr = std::make_unique<FindReplace>(editor, window.get());
    fr->setLang(qv::kLangEnglish);
  }
  // The controller holds plain pointers to the field and the window, so it goes first, while both
  // still exist. The flush then carries out deletions still pending, so that they do not run into
  // the next test.
  void TearDown() override {
    fr.reset();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void setText(const QString& text) { editor->setPlainText(text); }
  // The start becomes the anchor and the end the caret; equal values leave a bare caret without a
  // selection.
  void select(int start, int end) {
    QTextCursor c(editor->document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    editor->setTextCursor(c);
  }
  // Gives the smaller position first whichever side the caret is on, so matches found upward and
  // downward compare alike.
  std::pair<int, int> selection() const {
    const QTextCursor c = editor->textCursor();
    return {c.selectionStart(), c.selectionEnd()};
  }

  // Null when no dialog is open, when the open form lacks the control (kExpand is in the find form
  // only) or when the widget with that id is not a W.
  template <class W>
  W* child(int id) const {
    return fr->dialog() ? fr->dialog()->findChild<W*>(QString::number(id)) : nullptr;
  }
  QPushButton* button(int id) const { return child<QPushButton>(id); }
  QLineEdit* findEdit() const { return child<QLineEdit>(frid::kFindWhat); }
  QLineEdit* replaceEdit() const { return child<QLineEdit>(frid::kReplaceWith); }
  // The assertion leaves only this helper: with a missing button the test records a failure and
  // runs on. Clicking a disabled button has no effect.
  void click(int id) {
    QPushButton* b = button(id);
    ASSERT_NE(b, nullptr) << id;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // Replaces the whole content in one step, so a text preset by the controller does not mix with
  // the new one.
  void type(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
  }
  // Opens the replace form with the given texts and match case.
  void openReplace(const QString& find, const QString& replace, bool matchCase = false) {
    fr->OpenFindDialog(true);
    type(findEdit(), find);
    type(replaceEdit(), replace);
    // Set for false as well, because the dialog opens with the match case remembered from the one
    // before.
    child<QCheckBox>(frid::kMatchCase)->setChecked(matchCase);
  }
  // Closing only schedules the deletion. Sending it here makes sure that the old dialog is gone
  // before the caller opens the next one or checks dialog() for null.
  void cancel() {
    click(frid::kCancel);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  qvtest::ScriptedInteraction user;
  std::unique_ptr<QWidget> window;
  QTextEdit* editor = nullptr;
  std::unique_ptr<FindReplace> fr;
};

TEST_F(FindReplaceTest, FirstDialogSearchesDownWithoutCaseAndOneDialogAtATime) {
  fr->OpenFindDialog(false);
  CMyFindReplaceDialog* dlg = fr->dialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->findOnly());
  EXPECT_TRUE(child<QRadioButton>(frid::kDown)->isChecked());
  EXPECT_FALSE(child<QCheckBox>(frid::kMatchCase)->isChecked());
  EXPECT_EQ(findEdit()->text(), QString());

  // Both requests are ignored while a dialog is open, even the one for the other form: the dialog
  // stays the same object and keeps its form.
  fr->OpenFindDialog(false);
  fr->OpenFindDialog(true);
  EXPECT_EQ(fr->dialog(), dlg);
  EXPECT_TRUE(fr->dialog()->findOnly());
}

TEST_F(FindReplaceTest, ReplaceButtonCaptionByLanguage) {
  struct Case {
    int16_t lang;
    const char* caption;
  } cases[] = {
      {qv::kLangJapanese, "置換(&R)>>"}, {qv::kLangEnglish, "&Replace>>"}, {qv::kLangChinese, "&Replace>>"}};
  for (const Case& c : cases) {
    // The dialog gets its language when it is constructed, so it has to be set before each
    // opening.
    fr->setLang(c.lang);
    fr->OpenFindDialog(false);
    ASSERT_NE(button(frid::kExpand), nullptr);
    EXPECT_EQ(button(frid::kExpand)->text(), QString::fromUtf8(c.caption)) << c.lang;
    cancel();
  }
  fr->OpenFindDialog(true);
  EXPECT_EQ(button(frid::kExpand), nullptr);
}

TEST_F(FindReplaceTest, DirectionAndMatchCaseAreRememberedForTheNextDialog) {
  setText(QStringLiteral("Abc abc"));
  select(7, 7);
  fr->OpenFindDialog(false);
  type(findEdit(), QStringLiteral("abc"));
  QTest::mouseClick(child<QRadioButton>(frid::kUp), Qt::LeftButton);
  child<QCheckBox>(frid::kMatchCase)->setChecked(true);
  // Direction and match case reach the controller with this click's notification. The search runs
  // upward from the caret at 7 and so selects 4 to 7.
  click(frid::kFindNext);
  EXPECT_EQ(selection(), std::make_pair(4, 7));
  cancel();
  EXPECT_EQ(fr->dialog(), nullptr);

  // Drops the selected "abc", which would preset the find text by itself and hide whether the
  // stored text is used.
  editor->moveCursor(QTextCursor::End);
  fr->OpenFindDialog(false);
  EXPECT_TRUE(child<QRadioButton>(frid::kUp)->isChecked());
  EXPECT_TRUE(child<QCheckBox>(frid::kMatchCase)->isChecked());
  EXPECT_EQ(findEdit()->text(), QStringLiteral("abc"));
  EXPECT_FALSE(fr->searchDown());
  EXPECT_TRUE(fr->matchCase());
}

TEST_F(FindReplaceTest, SelectionPresetsTheFindTextExceptSelectAll) {
  struct Case {
    const char* name;
    int start, end;
    const char* expected;
  } cases[] = {
      {"empty selection", 3, 3, "old"},
      {"part of the text", 0, 3, "one"},
      {"the whole text", 0, 17, "old"},
      {"across paragraphs", 4, 12, "old"},
  };
  // Each round stores "old" through a failed search, then makes its selection and opens a second
  // dialog, whose preset is what is checked.
  for (const Case& c : cases) {
    setText(QStringLiteral("one two\nthree xy"));
    fr->OpenFindDialog(false);
    type(findEdit(), QStringLiteral("old"));
    click(frid::kFindNext);  // not found: stores "old"
    cancel();
    // 17 is only a mark for "select all": the text has 7 + 1 + 8 = 16 characters, so 16 is the
    // last position a cursor can take.
    if (c.end == 17) {
      editor->selectAll();
    } else {
      // In the last row, 4 to 12 covers "two", the paragraph break at 7 and "thre"; a selection
      // with a break in it leaves the stored text in place.
      select(c.start, c.end);
    }
    fr->OpenFindDialog(false);
    EXPECT_EQ(findEdit()->text(), QString::fromUtf8(c.expected)) << c.name;
    cancel();
  }
}

TEST_F(FindReplaceTest, FindNextDownAndUpAndTheEndOfSearchBox) {
  setText(QStringLiteral("one two one two one"));
  select(4, 7);
  fr->OpenFindDialog(false);
  CMyFindReplaceDialog* dlg = fr->dialog();
  // Replaces the preset "two" taken from the selection. "one" stands at 0, 8 and 16, and the
  // search starts behind the selection's end at 7, so 8 comes first.
  type(findEdit(), QStringLiteral("one"));
  click(frid::kFindNext);
  EXPECT_EQ(selection(), std::make_pair(8, 11));
  click(frid::kFindNext);
  EXPECT_EQ(selection(), std::make_pair(16, 19));
  EXPECT_TRUE(user.questions().empty());
  // Nothing follows position 19 and the search does not wrap round to the match at 0: the box
  // appears and the selection stays.
  click(frid::kFindNext);
  EXPECT_EQ(selection(), std::make_pair(16, 19));
  ASSERT_EQ(user.questions().size(), 1u);
  const qvtest::Question& q = user.questions()[0];
  EXPECT_EQ(q.caption, QStringLiteral("FIND"));
  EXPECT_EQ(q.text, QStringLiteral("Finished searching the document."));
  EXPECT_EQ(q.style, qv::mb::Ok | qv::mb::IconInformation);
  EXPECT_EQ(q.owner, dlg);

  // Upward the search runs before the selection's start.
  QTest::mouseClick(child<QRadioButton>(frid::kUp), Qt::LeftButton);
  click(frid::kFindNext);
  EXPECT_EQ(selection(), std::make_pair(8, 11));
  click(frid::kFindNext);
  EXPECT_EQ(selection(), std::make_pair(0, 3));
  click(frid::kFindNext);
  EXPECT_EQ(selection(), std::make_pair(0, 3));
  EXPECT_EQ(user.questions().size(), 2u);
  // The argument decides the direction, not the Up button still checked in the dialog: from 0 to 3
  // the search goes down to the match at 8.
  EXPECT_EQ(fr->FindNext(true), kFound);
}

// Replace changes the selection only if it equals the find text, then searches on in either case.
// "ABC" equals "abc" without match case, giving "x abc" with 2 to 5 selected; with match case the
// text stays and 4 to 7 is selected. Kana kind and character width count as differences even
// without match case.
TEST_F(FindReplaceTest, ReplaceComparesTheSelectionThenSearchesOn) {
  // A user's locale with a real collation (the C locale compares plainly).
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  struct Case {
    const char* name;
    const char* text;
    const char* find;
    bool matchCase;
    const char* after;
    int selStart, selEnd;
  } cases[] = {
      {"differs in case only", "ABC abc", "abc", false, "x abc", 2, 5},
      {"case differs, match case", "ABC abc", "abc", true, "ABC abc", 4, 7},
      {"other kana kind is not a case", "アあ", "あ", false, "アあ", 1, 2},
      {"full width differs in case only", "ＡＢ", "ａｂ", false, "x", 1, 1},
      {"other width is not a case", "AB ＡＢ", "ＡＢ", false, "AB ＡＢ", 3, 5},
      {"Japanese exact", "あいあ", "あ", false, "xいあ", 2, 3},
  };
  for (const Case& c : cases) {
    setText(QString::fromUtf8(c.text));
    select(0, QString::fromUtf8(c.find).size());
    openReplace(QString::fromUtf8(c.find), QStringLiteral("x"), c.matchCase);
    click(frid::kReplace);
    EXPECT_EQ(editor->toPlainText(), QString::fromUtf8(c.after)) << c.name;
    EXPECT_EQ(selection(), std::make_pair(c.selStart, c.selEnd)) << c.name;
    cancel();
  }
  // The default locale is process-wide and would otherwise reach later tests. The loop has no
  // assertion that leaves the test, so this line is reached after failures too.
  QLocale::setDefault(saved);
}

TEST_F(FindReplaceTest, ReplaceAllCoversTheWholeTextAndEnds) {
  struct Case {
    const char* name;
    const char* text;
    const char* find;
    const char* replace;
    bool matchCase;
    const char* after;
  } cases[] = {
      {"replacement contains the find text", "cat Cat cat", "cat", "cats", false, "cats cats cats"},
      {"replacement doubles the find text", "aXa", "a", "aa", false, "aaXaa"},
      {"empty replacement deletes", "a-b--c-", "-", "", false, "abc"},
      {"match case", "Cat cat", "cat", "dog", true, "Cat dog"},
      {"nothing to replace", "abc", "zz", "y", false, "abc"},
  };
  for (const Case& c : cases) {
    user.clear();
    setText(QString::fromUtf8(c.text));
    select(QString::fromUtf8(c.text).size(), QString::fromUtf8(c.text).size());  // at the end
    openReplace(QString::fromUtf8(c.find), QString::fromUtf8(c.replace), c.matchCase);
    // Starts from the top although the caret is at the end, and does not search inserted text
    // again: "aXa" with "a" to "aa" gives "aaXaa", where a rescan would find new matches without
    // end.
    click(frid::kReplaceAll);
    EXPECT_EQ(editor->toPlainText(), QString::fromUtf8(c.after)) << c.name;
    // One box per run, also when nothing was replaced.
    ASSERT_EQ(user.questions().size(), 1u) << c.name;
    EXPECT_EQ(user.questions()[0].caption, QStringLiteral("REPLACE"));
    EXPECT_EQ(user.questions()[0].text, QStringLiteral("Finished replaceing the document."));
    cancel();
  }
}

TEST_F(FindReplaceTest, EachReplacementIsOneUndoStep) {
  setText(QStringLiteral("a a a"));
  select(0, 0);
  openReplace(QStringLiteral("a"), QStringLiteral("bb"));
  click(frid::kReplace);  // selects the first match only
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("a a a"));
  // The first click found no selection to compare and only moved to the first "a". From here each
  // click replaces the selected match and selects the next one.
  click(frid::kReplace);
  click(frid::kReplace);
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("bb bb a"));
  editor->undo();
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("bb a a"));
  editor->undo();
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("a a a"));

  // Replace All: one step per replacement, the last undone first.
  click(frid::kReplaceAll);
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("bb bb bb"));
  const QString steps[] = {QStringLiteral("bb bb a"), QStringLiteral("bb a a"), QStringLiteral("a a a")};
  for (const QString& expected : steps) {
    editor->undo();
    EXPECT_EQ(editor->toPlainText(), expected);
  }
}

TEST_F(FindReplaceTest, ReplaceButtonTurnsTheFindFormIntoTheReplaceForm) {
  setText(QStringLiteral("one two"));
  auto* other = new QLineEdit(window.get());
  other->show();
  // Focus is put on a third widget so that a move to the field can be noticed: expanding must
  // leave it here, while cancelling gives it to the field.
  other->setFocus();
  fr->OpenFindDialog(false);
  QPointer<CMyFindReplaceDialog> findForm = fr->dialog();
  type(findEdit(), QStringLiteral("two"));
  click(frid::kFindNext);
  click(frid::kExpand);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(findForm.isNull());
  ASSERT_NE(fr->dialog(), nullptr);
  EXPECT_FALSE(fr->dialog()->findOnly());
  EXPECT_TRUE(fr->dialog()->isVisible());
  EXPECT_EQ(findEdit()->text(), QStringLiteral("two"));  // the last match
  EXPECT_NE(replaceEdit(), nullptr);

  EXPECT_EQ(window->focusWidget(), other);  // no focus change on expanding

  cancel();
  EXPECT_EQ(fr->dialog(), nullptr);
  EXPECT_EQ(window->focusWidget(), editor);
}

TEST_F(FindReplaceTest, SearchButtonsAreDisabledWhileTheFindTextIsEmpty) {
  setText(QStringLiteral("abc"));
  fr->OpenFindDialog(true);
  const int ids[] = {frid::kFindNext, frid::kReplace, frid::kReplaceAll};
  for (int id : ids) EXPECT_FALSE(button(id)->isEnabled()) << id;
  // Were the click to get through, the closing box of Replace All would show up in the questions.
  click(frid::kReplaceAll);
  EXPECT_TRUE(user.questions().empty());
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("abc"));

  type(findEdit(), QStringLiteral("b"));
  for (int id : ids) EXPECT_TRUE(button(id)->isEnabled()) << id;
  findEdit()->clear();
  for (int id : ids) EXPECT_FALSE(button(id)->isEnabled()) << id;
}

TEST_F(FindReplaceTest, AReadOnlyFieldIsSearchedButNotChanged) {
  setText(QStringLiteral("abc abc"));
  editor->setReadOnly(true);
  select(0, 3);
  openReplace(QStringLiteral("abc"), QStringLiteral("x"));
  // The selection equals the find text but stays as it is; the search still goes on to 4 to 7.
  click(frid::kReplace);
  EXPECT_EQ(selection(), std::make_pair(4, 7));
  click(frid::kReplaceAll);
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("abc abc"));
  EXPECT_EQ(user.questions().size(), 1u);  // the end-of-replace-all box
}

}  // namespace
