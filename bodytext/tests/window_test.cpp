// The editing window through real key and mouse events: the keyboard rules
// of both modes, the context menus, button states, links, fonts, pictures.

#include "body_fixture.h"
#include "bodytext/body_ids.h"
#include "bodytext/body_images.h"
#include "common/QvCommon.h"
#include "common/services/qt_translations.h"
#include "rtf/rtf.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextList>
#include <QTimer>

namespace bodytest {
namespace {

using namespace qv::body;

// Each test builds a control with make(), puts text and a cursor or selection into the field,
// sends Qt events to the field, its viewport or a toolbar button, and then checks the document,
// the button states and the requests recorded in `user`. Dialogs, menus and opened addresses
// normally end in that recorder, so an answer has to be set before the click that asks for it.
// Tests that run a real modal dialog start a timer first, because the call blocks until the
// timer's handler closes the dialog. Positions are document positions, in which a paragraph break
// counts as one character.
class WindowTest : public BodyFixture {
 protected:
  void setText(const QString& t, int cursor) {
    field()->setPlainText(t);
    QTextCursor c = field()->textCursor();
    c.setPosition(cursor);
    field()->setTextCursor(c);
  }
  // The first setPosition() moves anchor and cursor together, the second leaves the anchor behind.
  // The cursor therefore ends at `to`, and equal arguments give a plain cursor with no selection,
  // as select(5, 5) does further down.
  void select(int from, int to) {
    QTextCursor c = field()->textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    field()->setTextCursor(c);
  }
  QPushButton* button(int command) const { return ctrl->dialog()->button(command); }
};

TEST_F(WindowTest, KeyboardRulesInViewAndEditMode) {
  // A row that names no anchor keeps 2, so select(2, 2) just places the cursor. The row with
  // anchor 1 selects "b"; Return then turns "abcd" into "a", a break and "cd", with the cursor at
  // 2, right after the break.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    short mode;
    QString text;  // after the key, from "ab|cd"
    int cursor;
    int anchor = 2;  // "a[b|cd" with 1
  } cases[] = {
      {Qt::Key_Backspace, {}, 0, "abcd", 2},
      {Qt::Key_Backspace, {}, 1, "acd", 1},
      {Qt::Key_Delete, {}, 0, "abcd", 2},
      {Qt::Key_Delete, {}, 1, "abd", 2},
      {Qt::Key_Tab, {}, 0, "abcd", 2},
      {Qt::Key_Tab, {}, 1, "ab\tcd", 3},
      {Qt::Key_Return, {}, 0, "abcd", 2},
      {Qt::Key_Return, {}, 1, "ab\ncd", 3},
      {Qt::Key_Return, Qt::ShiftModifier, 1, "ab\ncd", 3},  // one paragraph break, no line break
      {Qt::Key_Left, {}, 0, "abcd", 1},
      {Qt::Key_Right, {}, 1, "abcd", 3},
      {Qt::Key_End, {}, 0, "abcd", 4},
      {Qt::Key_Home, {}, 1, "abcd", 0},
      {Qt::Key_X, {}, 0, "abcd", 2},
      {Qt::Key_X, {}, 1, "abxcd", 3},
      {Qt::Key_Z, Qt::ControlModifier, 0, "abcd", 2},
      {Qt::Key_A, Qt::ControlModifier, 0, "abcd", 4},
      {Qt::Key_Return, {}, 1, "a\ncd", 2, 1},  // the break replaces the selection
      // A negative mode edits, but Backspace, Delete and Tab need mode > 0.
      {Qt::Key_Backspace, {}, -1, "abcd", 2},
      {Qt::Key_Delete, {}, -1, "abcd", 2},
      {Qt::Key_Tab, {}, -1, "abcd", 2},
      {Qt::Key_Return, {}, -1, "ab\ncd", 3},
      {Qt::Key_X, {}, -1, "abxcd", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " mode " + std::to_string(c.mode));
    // Every row gets its own control in the row's mode, so text, undo steps and selection of one
    // key can't reach the next.
    make(c.mode);
    field()->setFocus();
    setText(QStringLiteral("abcd"), 2);
    select(c.anchor, 2);
    QTest::keyClick(field(), c.key, c.mods);
    EXPECT_EQ(text(), c.text);
    EXPECT_EQ(field()->textCursor().position(), c.cursor);
  }
  // Ctrl shortcuts in both modes: copy works in view mode, cut and paste
  // only when editing (a negative mode edits as well).
  for (short mode : {0, 1, -1}) {
    // When editing, the text goes "abcd", "ad" after the cut of "bc", "abcd" after the paste at 1,
    // and "ad" again when undo takes the paste back. In view mode it has to read "abcd" after
    // every step.
    make(mode);
    setText(QStringLiteral("abcd"), 0);
    select(1, 3);
    QApplication::clipboard()->clear();
    QTest::keyClick(field(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "bc");
    QTest::keyClick(field(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(text(), mode ? "ad" : "abcd");
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(text(), "abcd");
    QTest::keyClick(field(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), mode ? "ad" : "abcd");
    int finds = 0;
    // A call for replace adds 10 and one for find adds 1, so the expected total of 1 means exactly
    // one find dialog and no replace dialog. The lambda refers to a variable of this loop pass and
    // must not be called after it.
    ctrl->dialog()->openFindDialog = [&](bool replace) { finds += replace ? 10 : 1; };
    QTest::keyClick(field(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(finds, 1);
  }
}

// maxlength 0: the limit of 64 Ki characters. A refused key changes nothing:
// no modified flag, no undo step, and the text still shows.
TEST_F(WindowTest, AKeyRefusedAtTheTextLimitChangesNothing) {
  make(1, 1, 0);
  // "first line" and its break are 11 characters, so 65536 - 11 = 65525 x's fill the text to
  // exactly 65536. One more character of any kind would go over the limit.
  const QString full = QStringLiteral("first line\n") + QString(65536 - 11, u'x');
  setText(full, 3);
  doc()->setModified(false);
  // Filling the field is preparation, not an edit by the user. The flag and the undo stacks are
  // cleared so that whatever the checks in the loop find can only come from the refused keys.
  doc()->clearUndoRedoStacks();
  field()->setFocus();
  for (Qt::Key key : {Qt::Key_A, Qt::Key_Return, Qt::Key_Tab}) {
    QTest::keyClick(field(), key);
    SCOPED_TRACE(key);
    EXPECT_EQ(text(), full);
    EXPECT_FALSE(ctrl->checkModify());
    EXPECT_FALSE(doc()->isUndoAvailable());
    EXPECT_FALSE(ctrl->dialog()->button(cmd::Undo)->isEnabled());
  }
  // Text committed by an input method arrives in its own event and not as a key press, so the
  // limit has to hold on this path as well.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("語"));
  QApplication::sendEvent(field(), &commit);
  EXPECT_EQ(text(), full);
  EXPECT_FALSE(ctrl->checkModify());
  settle();
  // The first paragraph must still have its one line with a real width. This catches a refusal
  // that keeps the characters but loses their layout, which would leave the field blank.
  EXPECT_EQ(doc()->begin().layout()->lineCount(), 1);
  EXPECT_GT(doc()->begin().layout()->lineAt(0).naturalTextWidth(), 0);
  // Replacing a selection may keep the length.
  select(0, 1);
  // The selected "f" goes and "b" comes, so the length is 65536 before and after. A limit check
  // that looked at the current length alone, without taking off the selection, would refuse this
  // key.
  QTest::keyClick(field(), Qt::Key_B);
  EXPECT_TRUE(text().startsWith(u"birst"));
  EXPECT_TRUE(ctrl->checkModify());
}

// A piece of a list item pasted into a plain paragraph brings its text and
// character formats, not the list.
TEST_F(WindowTest, PastingAPieceOfAParagraphKeepsTheTargetsParagraphFormat) {
  // The document becomes "First" at 0 to 5, the break at 5, "Second" in bold at 6 to 12 and "
  // item" at 12 to 17. Only the second paragraph is in the list.
  make(1, 1);
  QTextCursor c(doc());
  c.insertText(QStringLiteral("First"));
  c.insertBlock();
  c.createList(QTextListFormat::ListDisc);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  c.insertText(QStringLiteral("Second"), bold);
  c.insertText(QStringLiteral(" item"), QTextCharFormat());
  field()->setFocus();
  // The copy pass comes first and undoes its paste at the end, so the cut pass starts from the
  // same text and the same positions.
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    select(6, 12);  // "Second"
    QTest::keyClick(field(), cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
    select(5, 5);  // the end of "First"
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    const QTextBlock first = doc()->begin();
    EXPECT_EQ(first.text(), "FirstSecond");
    EXPECT_FALSE(first.textList());
    QTextCursor probe(doc());
    // A cursor reports the format of the character before it. In "FirstSecond" position 8 stands
    // behind the "c", which is inside the pasted part.
    probe.setPosition(8);
    EXPECT_EQ(probe.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(doc()->blockCount(), 2);
    EXPECT_TRUE(first.next().textList());
    EXPECT_EQ(first.next().text(), cut ? " item" : "Second item");
    const QByteArray rtf = qv::rtf::write(*doc());
    // The backslash after "list" keeps the pattern from matching longer control words such as
    // \listtable. One match means the paste added no second list definition to the written file.
    EXPECT_EQ(rtf.count("{\\list\\"), 1);
    const QByteArray dir = qgetenv("QV_BODY_SCREENSHOTS");
    if (!dir.isEmpty())
      ctrl->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/body_paste%1.png").arg(cut ? 1 : 0));
    if (!cut) {
      // One undo must take back the whole paste, text and formats together.
      QTest::keyClick(field(), Qt::Key_Z, Qt::ControlModifier);
      EXPECT_EQ(doc()->begin().text(), "First");
    }
  }
}

TEST_F(WindowTest, InputMethodCompositionKeepsItsKeys) {
  make(0);
  setText(QStringLiteral("abcd"), 2);
  // An event with composition text and no commit string opens a composition. The control is in
  // view mode, so composing() has to follow the input method even where typing is not allowed.
  QInputMethodEvent start(QStringLiteral("か"), {});
  QApplication::sendEvent(field(), &start);
  EXPECT_TRUE(field()->composing());
  // The field's own handling runs (no rule of ours consumes it).
  QTest::keyClick(field(), Qt::Key_Right);
  QInputMethodEvent commit;
  // With neither composition text nor commit text, this event ends the composition and inserts
  // nothing.
  commit.setCommitString(QString());
  QApplication::sendEvent(field(), &commit);
  EXPECT_FALSE(field()->composing());
}

TEST_F(WindowTest, ContextMenusGrayByModeSelectionAndLanguage) {
  // The first two items depend on the selection, and in view mode only the second stays enabled.
  // Without a selection view mode has nothing to offer, so that row expects no menu at all.
  // Language 7 is not one of the three known ones and gets the Japanese captions.
  struct Case {
    short mode, lang;
    bool selection;
    bool shown;
    std::vector<bool> enabled;  // the six items, separators left out
    QString firstCaption;
  } cases[] = {
      {1, 1, false, true, {false, false, true, true, true, false}, "Cu&t"},
      {1, 0, true, true, {true, true, true, true, true, false}, "切り取り(&T)"},
      {1, 2, true, true, {true, true, true, true, true, false}, "剪切(&T)"},
      {1, 7, true, true, {true, true, true, true, true, false}, "切り取り(&T)"},
      {0, 1, false, false, {}, {}},
      {0, 1, true, true, {false, true, false, false, false, false}, "Cu&t"},
  };
  QApplication::clipboard()->setText(QStringLiteral("clip"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.lang));
    make(c.mode, c.lang);
    setText(QStringLiteral("abcd"), 0);
    if (c.selection) select(0, 2);
    // Drops the menus recorded by earlier rows; the size check below counts this row's menu alone.
    user.clear();
    QTest::mouseClick(field()->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    const auto menus = user.questionsOf("popupMenu");
    ASSERT_EQ(menus.size(), c.shown ? 1u : 0u);
    if (!c.shown) continue;
    std::vector<bool> enabled;
    for (const auto& item : menus[0].menu)
      if (!item.separator) enabled.push_back(item.enabled);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(menus[0].menu[0].text, c.firstCaption);
    // Six items and two separators make the eight entries.
    EXPECT_EQ(menus[0].menu.size(), 8u);
    // The click is given in viewport coordinates, while the menu has to be asked for in screen
    // coordinates.
    EXPECT_EQ(menus[0].pos, field()->viewport()->mapToGlobal(QPoint(5, 5)));
  }
  // A chosen item runs its command.
  make(1);
  setText(QStringLiteral("abcd"), 0);
  select(0, 2);
  // The answer is set before the click because the menu is asked for and answered while the click
  // is being handled.
  user.answerMenu(cmd::Cut);
  QTest::mouseClick(field()->viewport(), Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(text(), "cd");
}

TEST_F(WindowTest, ButtonStatesFollowTheSelection) {
  make(1);
  setText(QStringLiteral("one\ntwo\nthree"), 0);
  EXPECT_FALSE(button(cmd::Cut)->isEnabled());
  EXPECT_TRUE(button(cmd::Left)->isChecked());
  select(0, 2);
  EXPECT_TRUE(button(cmd::Cut)->isEnabled());
  EXPECT_TRUE(button(cmd::Copy)->isEnabled());
  QTest::mouseClick(button(cmd::Center), Qt::LeftButton);
  // The alignment value can carry vertical flags too; the mask leaves the horizontal part for the
  // comparison.
  EXPECT_EQ(doc()->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_TRUE(button(cmd::Center)->isChecked());
  EXPECT_FALSE(button(cmd::Left)->isChecked());
  // The bullet button is a toggle: the first click puts the paragraph in a list, the second takes
  // it out, and the checked state follows both times.
  QTest::mouseClick(button(cmd::Bullet), Qt::LeftButton);
  EXPECT_TRUE(doc()->firstBlock().textList());
  EXPECT_TRUE(button(cmd::Bullet)->isChecked());
  EXPECT_TRUE(ctrl->dialog()->bulletState());
  QTest::mouseClick(button(cmd::Bullet), Qt::LeftButton);
  EXPECT_FALSE(doc()->firstBlock().textList());
  EXPECT_FALSE(button(cmd::Bullet)->isChecked());
  // A justified paragraph leaves the alignment buttons as they were.
  select(0, 0);
  QTextBlockFormat justify;
  justify.setAlignment(Qt::AlignJustify);
  QTextCursor(doc()->findBlockByNumber(2)).mergeBlockFormat(justify);
  setText(text(), 0);
  QTest::mouseClick(button(cmd::Right), Qt::LeftButton);
  QTextCursor third(doc()->findBlockByNumber(2));
  // The justified format is merged a second time because setText() in between replaced the
  // document's content with plain text, which carries no paragraph formats. The click on Right
  // changed only the first paragraph, where the cursor was, so moving into the justified third one
  // must leave Right checked.
  third.mergeBlockFormat(justify);
  field()->setTextCursor(third);
  EXPECT_TRUE(button(cmd::Right)->isChecked());
  // Undo follows the modified flag.
  doc()->setModified(false);
  // The alignment changes above were edits as well, yet clearing the modified flag is enough to
  // disable the button. The next typed key sets the flag and enables it again.
  EXPECT_FALSE(button(cmd::Undo)->isEnabled());
  QTest::keyClick(field(), Qt::Key_Q);
  EXPECT_TRUE(button(cmd::Undo)->isEnabled());
}

TEST_F(WindowTest, OnlyWebAndMailLinksOpenOnALeftClick) {
  make(0);
  struct Case {
    QString text;
    QString opened;
  } cases[] = {
      {"see https://example.com/a?b=1.", "https://example.com/a?b=1"},
      {"mail mailto:someone@example.com now", "mailto:someone@example.com"},
      {"go www.example.org", "http://www.example.org"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"plain words", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    field()->setPlainText(c.text);
    // Detection is run directly here, so the links are known before the click and the test needn't
    // wait for it.
    field()->updateLinks();
    user.clear();
    // The last character of the text: on the link where there is one.
    QTextCursor end(doc());
    // For the first row the text has 30 characters, and 30 - 3 = 27 stands before the "=" in
    // "b=1", inside the link and clear of the full stop. Taking off 5 skips " now" and one
    // character of the address; otherwise 2 lands before the last but one character.
    end.setPosition(c.text.size() - (c.text.endsWith(u'.')                   ? 3
                                     : c.text.endsWith(QLatin1String("now")) ? 5
                                                                             : 2));
    // The caret rectangle lies at the edge between two characters. Two pixels to the right put the
    // click on the character that follows.
    const QPoint at = field()->cursorRect(end).center() + QPoint(2, 0);
    QTest::mouseClick(field()->viewport(), Qt::RightButton, {}, at);
    EXPECT_TRUE(user.questionsOf("openUrl").empty());  // a right click never opens
    QTest::mouseClick(field()->viewport(), Qt::LeftButton, {}, at);
    const auto opened = user.questionsOf("openUrl");
    if (c.opened.isEmpty()) {
      EXPECT_TRUE(opened.empty());
    } else {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].text, c.opened);
      EXPECT_FALSE(field()->detectedLinks().isEmpty());
    }
  }
}

TEST_F(WindowTest, FontDialogAppliesOrCancels) {
  make(1);
  setText(QStringLiteral("abcd"), 0);
  select(0, 2);
  // An empty answer stands for a cancelled dialog; the click must then leave the text's format
  // alone.
  user.answerFont(std::nullopt);
  QTest::mouseClick(button(cmd::Font), Qt::LeftButton);
  ASSERT_EQ(user.questionsOf("fontDialog").size(), 1u);
  EXPECT_FALSE(QTextCursor(doc()->findBlock(0)).charFormat().fontItalic());
  QFont chosen(QStringLiteral("Liberation Serif"));
  chosen.setPointSize(18);
  chosen.setBold(true);
  chosen.setItalic(true);
  user.answerFont(qv::Interaction::FontChoice{chosen, QColor(Qt::red)});
  QTest::mouseClick(button(cmd::Font), Qt::LeftButton);
  QTextCursor probe(doc());
  // Position 1 reads the format of "a", inside the selection of 0 to 2. Position 3 below reads
  // that of "c", the first character outside it, which must not have changed.
  probe.setPosition(1);
  const QTextCharFormat f = probe.charFormat();
  EXPECT_TRUE(f.fontItalic());
  EXPECT_EQ(f.fontWeight(), QFont::Bold);
  EXPECT_EQ(f.fontPointSize(), 18);
  EXPECT_EQ(f.foreground().color(), QColor(Qt::red));
  probe.setPosition(3);
  EXPECT_FALSE(probe.charFormat().fontItalic());
  // The next dialog starts from the selection's font.
  select(0, 2);
  QTest::mouseClick(button(cmd::Font), Qt::LeftButton);
  EXPECT_TRUE(user.questionsOf("fontDialog").back().font.font.italic());
}

// The real font dialog: in the control's language (Qt's own texts loaded
// for it), colours by name, the selection's real face preselected, and
// Escape closes all of it.
TEST_F(WindowTest, TheFontDialogSpeaksTheLanguageAndEscapeClosesIt) {
  struct Case {
    short lang;
    const char16_t* cancel;
    const char16_t* red;
  } cases[] = {{0, u"キャンセル", u"赤"}, {2, u"取消", u"红色"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    make(1, c.lang);
    user.clear();
    setText(QStringLiteral("abcd"), 0);
    select(0, 2);
    // "Sans Serif" is an alias and not the name of an installed face. The selection gets it so
    // that the control has to find the real face before it opens the dialog.
    QTextCharFormat alias;
    alias.setFontFamilies({QStringLiteral("Sans Serif")});
    field()->textCursor().mergeCharFormat(alias);
    // This first click goes to the recorder and only captures the font the control would start
    // with. That value is then handed to the real dialog below.
    user.answerFont(std::nullopt);
    QTest::mouseClick(button(cmd::Font), Qt::LeftButton);
    ASSERT_EQ(user.questionsOf("fontDialog").size(), 1u);
    const qv::Interaction::FontChoice initial = user.questionsOf("fontDialog").back().font;
    EXPECT_NE(initial.font.family(), "Sans Serif");
    EXPECT_TRUE(QFontDatabase::families().contains(initial.font.family()))
        << initial.font.family().toStdString();

    QString cancelText, redText;
    bool stillOpen = false;
    // The timer has to be set before fontDialog() is called. That call blocks in its own event
    // loop, and the handler runs inside it, once the dialog is the active modal window.
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_TRUE(dialog);
      if (auto* box = dialog->findChild<QDialogButtonBox*>())
        cancelText = box->button(QDialogButtonBox::Cancel)->text();
      // Index 9 is the place of red in the dialog's colour list, so a change in the order of that
      // list has to be followed here.
      if (auto* colors = dialog->findChild<QComboBox*>()) redText = colors->itemText(9);
      auto* fonts = dialog->findChild<QFontDialog*>();
      ASSERT_TRUE(fonts);
      // The font dialog is a child of the outer window and handles Escape itself. The key goes to
      // the widget that has the focus, as a user's key press would, to show that the outer window
      // closes along with it.
      QWidget* target = fonts->focusWidget() ? fonts->focusWidget() : fonts;
      QTest::keyClick(target, Qt::Key_Escape);
      stillOpen = dialog->isVisible();
      // If Escape left the outer window open, it is closed here; otherwise the blocking call would
      // not return and the test would hang instead of failing.
      if (stillOpen) static_cast<QDialog*>(dialog)->reject();
    });
    // Naming the base class in the call bypasses the recorder's override and runs the real dialog.
    const auto chosen =
        static_cast<qv::Interaction&>(user).qv::Interaction::fontDialog(ctrl->dialog(), initial);
    EXPECT_FALSE(chosen);
    EXPECT_FALSE(stillOpen);
    // The ampersand that marks the shortcut letter is removed, so that only the caption is
    // compared.
    EXPECT_EQ(cancelText.remove(u'&'), QString::fromUtf16(c.cancel));
    EXPECT_EQ(redText, QString::fromUtf16(c.red));
    // A choice of an alias writes the face that stands in for it.
    QFont aliasFont(QStringLiteral("Sans Serif"));
    user.answerFont(qv::Interaction::FontChoice{aliasFont, QColor(Qt::black), {}, {}});
    select(0, 2);
    QTest::mouseClick(button(cmd::Font), Qt::LeftButton);
    QTextCursor probe(doc());
    probe.setPosition(1);
    const QStringList written = probe.charFormat().fontFamilies().toStringList();
    ASSERT_FALSE(written.isEmpty());
    EXPECT_NE(written.front(), "Sans Serif");
    EXPECT_TRUE(QFontDatabase::families().contains(written.front()));
  }
  // The passes above loaded Qt's texts for Japanese and Chinese. Translations apply to the whole
  // process, so language 1 is set again for the tests that run after this one.
  qv::useQtTranslations(1);
}

TEST_F(WindowTest, PicturesAreInsertedAndOpenedAsCopies) {
  make(1, 1);
  setText(QStringLiteral("ab"), 1);
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  const QString png = env.file("pic.png");
  ASSERT_TRUE(picture.save(png));
  // The name ends in .png but the content is no picture, so the file is found and the failure
  // comes from reading it. The message must appear and the text must stay "ab".
  qvtest::writeFile(env.file("broken.png"), "not a picture");
  user.answerFiles({env.file("broken.png")});
  QTest::mouseClick(button(cmd::InsertObject), Qt::LeftButton);
  auto boxes = user.questionsOf("messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "EDIT BODY");
  EXPECT_EQ(boxes[0].text, "Failed to create object.");
  EXPECT_EQ(boxes[0].style & qv::mb::IconMask, qv::mb::IconExclamation);
  EXPECT_EQ(text(), "ab");

  user.answerFiles({png});
  QTest::mouseClick(button(cmd::InsertObject), Qt::LeftButton);
  // A picture takes up one character in the text, the object replacement character, here at
  // position 1 between "a" and "b". That is why select(1, 2) selects exactly the picture.
  EXPECT_EQ(text(), QStringLiteral("a") + QChar::ObjectReplacementCharacter + "b");
  select(1, 2);
  EXPECT_TRUE(field()->selectionIsObject());
  user.answerMenu(cmd::OpenObject);
  QTest::mouseClick(field()->viewport(), Qt::RightButton, {}, QPoint(3, 3));
  const auto opened = user.questionsOf("openUrl");
  ASSERT_EQ(opened.size(), 1u);
  // What gets opened is a file under the temporary root, not pic.png itself. The pixel comparison
  // shows that it holds the same picture.
  const QString copy = QUrl(opened[0].text).toLocalFile();
  EXPECT_TRUE(copy.startsWith(tempRoot()));
  EXPECT_EQ(QImage(copy).pixel(0, 0), picture.pixel(0, 0));
  // The picture goes into the saved RTF.
  ctrl->setLocalFilesTrusted(true);
  ctrl->localSave(env.file("park"));
  const QString id = ctrl->localID();
  // The folder name is the local ID without its last character, and the body is saved in it as
  // body.rtf.
  EXPECT_TRUE(qvtest::readFile(env.file("park/" + id.chopped(1) + "/body.rtf")).contains("\\pict"));
}

TEST_F(WindowTest, CtrlAltBOpensThePacketSizeDialog) {
  make(1);
  const int before = GetIniBlockSize();
  QString opened;
  // The dialog blocks inside keyClick(), so the handler that notes its name and rejects it must be
  // waiting beforehand. A rejected dialog has to leave the stored block size as it was.
  QTimer::singleShot(0, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      opened = box->objectName();
      QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    }
  });
  QTest::keyClick(field(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(opened, "129");
  EXPECT_EQ(GetIniBlockSize(), before);
  EXPECT_EQ(text(), "");
  // Only the first press counts: a B held down does not reopen it.
  opened.clear();
  // A timer object is used instead of singleShot() because it can be stopped. When no dialog
  // opens, as expected, the handler must not fire later; should one open, the handler closes it
  // and the test fails rather than hangs.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      opened = box->objectName();
      QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    }
  });
  guard.start(0);
  // The last argument marks the event as an automatic repeat, which is what a held key sends.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, QString(), true);
  QApplication::sendEvent(field(), &repeat);
  guard.stop();
  EXPECT_EQ(opened, "");
}

// Dialog units of the template's font, Arial 10, to pixels.
QRect fromDialogUnits(const QWidget* w, int x, int y, int cx, int cy) {
  QFont arial(QStringLiteral("Arial"));
  // Points become pixels at 72 points to the inch: at 96 dpi, 10 * 96 / 72 gives 13 in whole
  // numbers.
  arial.setPixelSize(10 * w->logicalDpiY() / 72);
  const QFontMetrics fm(arial);
  // The average width of the 52 letters, rounded: the sum is divided by 26, then 1 is added and
  // the result halved. A sum of 312 pixels gives 12, then 13 / 2 = 6.
  const int baseX =
      (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 +
       1) /
      2;
  const int baseY = fm.height();
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height; adding half the divisor rounds to the nearest pixel. With a base width of 6, 43 units
  // are (258 + 2) / 4 = 65 pixels.
  auto px = [&](int v) { return (v * baseX + 2) / 4; };
  auto py = [&](int v) { return (v * baseY + 4) / 8; };
  return QRect(px(x), py(y), px(cx), py(cy));
}

// Where a line starts on screen, in viewport pixels.
int lineLeft(const QTextBlock& b) { return int(b.layout()->lineAt(0).cursorToX(0)); }

// Centre and right alignment show within the field's width, for a short text
// without a scroll bar and when set with the buttons.
TEST_F(WindowTest, CentreAndRightAlignmentShowInTheFieldsWidth) {
  make(1, 1);
  ctrl->resize(760, 260);
  settle();
  server.serve("/body", 200, R"({\rtf1 left line\par\qc centered line\par\pard\qr right line\par})",
               "text/rtf");
  ctrl->load();
  ASSERT_EQ(lastEvent(), (std::pair{0, 0}));
  settle();
  ASSERT_EQ(doc()->blockCount(), 3);
  // This width also serves the second half of the test, where a new control is resized to the same
  // 760 by 260.
  const int width = field()->viewport()->width();
  auto check = [&] {
    const QTextBlock left = doc()->findBlockByNumber(0);
    const QTextBlock centre = left.next();
    const QTextBlock right = centre.next();
    // The expected places come from the width of the text itself. In a field 740 wide, a centred
    // text of 100 should start near (740 - 100) / 2 = 320, and a right-aligned one should end near
    // 740. The tolerance of 12 pixels leaves room for margins.
    const int centreWidth = int(centre.layout()->lineAt(0).naturalTextWidth());
    const int rightWidth = int(right.layout()->lineAt(0).naturalTextWidth());
    EXPECT_LT(lineLeft(left), 10);
    EXPECT_NEAR(lineLeft(centre), (width - centreWidth) / 2, 12);
    EXPECT_NEAR(lineLeft(right) + rightWidth, width, 12);
  };
  check();
  const QByteArray dir = qgetenv("QV_BODY_SCREENSHOTS");
  if (!dir.isEmpty()) ctrl->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/body_alignment.png"));
  // The buttons, in a field that loaded nothing: the first line centred,
  // then right-aligned.
  make(1, 1);
  ctrl->resize(760, 260);
  settle();
  setText(QStringLiteral("one\ntwo\nthree"), 0);
  QTest::mouseClick(button(cmd::Center), Qt::LeftButton);
  settle();
  const QTextBlock first = doc()->begin();
  EXPECT_NEAR(lineLeft(first), (width - int(first.layout()->lineAt(0).naturalTextWidth())) / 2, 12);
  QTest::mouseClick(button(cmd::Right), Qt::LeftButton);
  settle();
  EXPECT_NEAR(lineLeft(first) + int(first.layout()->lineAt(0).naturalTextWidth()), width, 12);
  EXPECT_TRUE(button(cmd::Right)->isChecked());
  // A line longer than the field still scrolls sideways instead of wrapping.
  setText(QString(400, u'w'), 0);
  settle();
  // A single line shows that nothing was wrapped, and a scroll range above zero that the rest can
  // be reached sideways.
  EXPECT_EQ(doc()->begin().layout()->lineCount(), 1);
  EXPECT_GT(field()->horizontalScrollBar()->maximum(), 0);
}

// A load shows a new document: addresses are detected in it, and the marks
// of the one before are gone.
TEST_F(WindowTest, LinksAreDetectedInALoadedBody) {
  make(1, 1);
  server.serve("/body", 200, "see https://a.example/ now", "text/plain");
  ctrl->load();
  field()->updateLinks();
  ASSERT_EQ(field()->detectedLinks().size(), 1);
  EXPECT_EQ(field()->extraSelections().size(), 1);
  // The second body has no address, so marks that outlived the first document would show up here
  // as leftover selections.
  server.serve("/body", 200, "no address here", "text/plain");
  ctrl->load();
  field()->updateLinks();
  EXPECT_TRUE(field()->detectedLinks().isEmpty());
  EXPECT_TRUE(field()->extraSelections().isEmpty());
  // Typing goes on in the loaded document, as an edit.
  field()->setFocus();
  // A load leaves the cursor at the start, so the typed character comes before the loaded text.
  QTest::keyClicks(field(), QStringLiteral("x"));
  EXPECT_EQ(text(), "xno address here");
  EXPECT_TRUE(ctrl->checkModify());
  EXPECT_TRUE(ctrl->dialog()->button(cmd::Undo)->isEnabled());
}

// A long body loaded into an empty field or one scrolled to its end shows
// from its top, laid out in the field's width beside the scroll bar, and is
// laid out to its last paragraph; a short one then shows without the bar.
TEST_F(WindowTest, ALoadedBodyShowsFromItsTopAndIsLaidOutToItsEnd) {
  QByteArray rtf = R"({\rtf1\qc centred first\par\pard )";
  for (int n = 0; n < 3000; ++n) rtf += "paragraph " + QByteArray::number(n) + "\\par ";
  // The viewport's width is read anew on each call, because it differs with and without the
  // vertical scroll bar.
  const auto centred = [&] {
    const QTextBlock first = doc()->begin();
    ASSERT_TRUE(first.layout() && first.layout()->lineCount() == 1);
    const int width = field()->viewport()->width();
    EXPECT_NEAR(lineLeft(first), (width - int(first.layout()->lineAt(0).naturalTextWidth())) / 2, 12);
  };
  for (const bool scrolled : {false, true}) {
    SCOPED_TRACE(scrolled);
    make(1, 1, -1);
    if (scrolled) {
      QString lines;
      for (int n = 0; n < 300; ++n) lines += QStringLiteral("line %1\n").arg(n);
      field()->setPlainText(lines);
      field()->moveCursor(QTextCursor::End);
      settle();
      // Makes sure the field really is scrolled down; otherwise this pass would repeat the one
      // with the empty field.
      ASSERT_GT(field()->verticalScrollBar()->value(), 0);
    }
    server.serve("/body", 200, (rtf + "last}").toStdString(), "text/rtf");
    ctrl->load();
    ASSERT_EQ(lastEvent(), (std::pair{0, 0}));
    // There is no settle() between the load and these checks: the bar, the scroll position and the
    // centred first line must be right as soon as load() returns, even if the end of the body is
    // laid out later.
    EXPECT_TRUE(field()->verticalScrollBar()->isVisible());
    EXPECT_EQ(field()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(field()->textCursor().position(), 0);
    centred();
    const QTextBlock last = doc()->lastBlock();
    QElapsedTimer bound;
    bound.start();
    // The remaining paragraphs may get their lines while events are processed, so the loop runs
    // the event loop until the last one has a line. The limit of 60 seconds turns a layout that
    // never finishes into a failed check.
    while (!(last.layout() && last.layout()->lineCount() > 0) && bound.elapsed() < 60'000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(last.text(), "last");
    EXPECT_EQ(last.layout()->lineCount(), 1);
    // Laying out the rest must not move the view away from the top.
    EXPECT_EQ(field()->verticalScrollBar()->value(), 0);
    EXPECT_GT(field()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(field()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  }
  // The short body goes into the control that still shows the long one, so the scroll bar has to
  // disappear and the first line be centred in the wider viewport.
  server.serve("/body", 200, R"({\rtf1\qc centred first\par\pard short\par})", "text/rtf");
  ctrl->load();
  settle();
  EXPECT_FALSE(field()->verticalScrollBar()->isVisible());
  centred();
}

TEST_F(WindowTest, LayoutImagesAndScreenshots) {
  for (short lang : {0, 1, 2}) {
    make(1, lang);
    // Template 201 in every language, whatever the window font.
    const QWidget* dlg = ctrl->dialog();
    EXPECT_EQ(button(cmd::Cut)->geometry(), fromDialogUnits(dlg, 1, 1, 43, 10));
    EXPECT_EQ(button(cmd::Undo)->geometry(), fromDialogUnits(dlg, 137, 1, 43, 10));
    EXPECT_EQ(button(cmd::Center)->geometry(), fromDialogUnits(dlg, 45, 13, 43, 10));
    EXPECT_EQ(button(cmd::InsertObject)->geometry(), fromDialogUnits(dlg, 233, 13, 43, 10));
    // Only the position is compared with the template. The field's width follows the control, as
    // the check against the control's width less 4 shows.
    EXPECT_EQ(field()->pos(), fromDialogUnits(dlg, 1, 24, 332, 74).topLeft());
    QString sample = lang == 0 ? QStringLiteral("本文の編集：日本語のテキストと https://example.com/")
                     : lang == 1 ? QStringLiteral("Editing the body: English text and https://example.com/")
                                 : QStringLiteral("编辑正文：中文文本 https://example.com/");
    field()->setPlainText(sample + QStringLiteral("\n第二段落 second paragraph"));
    field()->updateLinks();
    for (const ButtonImage& b : kButtonImages) {
      QPushButton* pb = button(b.command);
      EXPECT_TRUE(pb->isVisible());
      // The image table has one entry per language, and `lang` is used directly as its index; this
      // works because the loop stays within 0 to 2.
      EXPECT_EQ(pb->property("imageId").toInt(), b.image[lang]);
      EXPECT_EQ(pb->iconSize(), QSize(kImageWidth, kImageHeight));
      EXPECT_GE(pb->width(), kImageWidth);
    }
    // Sharp on a dense screen: the picture has twice the pixels.
    EXPECT_EQ(buttonImage(cmd::Find, lang, 2.0).size(), QSize(144, 32));
    EXPECT_GT(field()->y(), button(cmd::Left)->geometry().bottom());
    EXPECT_EQ(field()->width(), ctrl->width() - 4);
    const QByteArray dir = qgetenv("QV_BODY_SCREENSHOTS");
    if (!dir.isEmpty())
      ctrl->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/body_lang%1.png").arg(lang));
  }
  // Any other lang shows the Japanese pictures, as it gets the Japanese menu.
  make(1, 7);
  for (const ButtonImage& b : kButtonImages) {
    EXPECT_EQ(button(b.command)->property("imageId").toInt(), b.image[0]);
    EXPECT_FALSE(button(b.command)->icon().isNull());
  }
  // The picture function itself must fall back to the first language for an unknown number, not
  // just the buttons that use it.
  EXPECT_EQ(buttonImage(cmd::Find, 3, 1.0).toImage(), buttonImage(cmd::Find, 0, 1.0).toImage());
}

}  // namespace
}  // namespace bodytest
