// Opening attachments in their programs, saving copies and original data,
// and renaming, with the user and every launch scripted.

#include "attach/attach_ids.h"
#include "attach/info_file.h"
#include "list_fixture.h"
#include "platform/file_services.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using namespace qv::attach;
using qvtest::readFile;
using Desktop = qv::Interaction::DesktopOpen;

// A user at the rename dialog: each time it is up, the next name is typed and
// OK pressed; Cancel once the names have run out.
class RenameTyping {
 public:
  // A modal dialog blocks the code that opened it, so the typing is done from a timer that fires
  // inside the dialog's own event loop. The object must therefore exist before the rename command
  // is sent and stay in scope until it returns.
  explicit RenameTyping(QStringList names) : names_(std::move(names)) {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // Ticks that find no modal dialog do nothing, so the timer can start before the first dialog
      // is up and keep running between two of them.
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      ++shown;
      // The dialog's parts are found by object name: "10004" is the text field, "1" is OK and "2"
      // is Cancel.
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("10004"));
      shownText << (edit ? edit->text() : QString());
      if (names_.isEmpty() || !edit) {
        // Cancelling ends the modal loop. Without it, one dialog more than the names given would
        // leave the test waiting; the extra dialog still counts in shown.
        dialog->findChild<QPushButton*>(QStringLiteral("2"))->click();
        return;
      }
      // Names are used up from the front, so a refused name is followed by the next one when the
      // dialog comes back.
      edit->setText(names_.takeFirst());
      dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
    });
    timer_.start();
  }
  // Goes up by one for each tick that finds a dialog, including one that is then cancelled.
  int shown = 0;
  QStringList shownText;  // the field's text as each dialog came up

 private:
  QStringList names_;
  // Declared last and so destroyed first: the lambda captures this, and no tick can come once the
  // other members are gone.
  QTimer timer_;
};

// Gives the permission bits together with the setuid, setgid and sticky bits. If stat fails, the
// zeroed struct makes the result 0, so a test for missing bits should also show that the file
// exists.
mode_t modeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

class OpenSaveTest : public qvtest::ListFixture {
 protected:
  // Tests save into "out", so the folder is made before each of them runs.
  OpenSaveTest() { QDir().mkpath(env.file("out")); }
};

TEST_F(OpenSaveTest, ExecutionModulesAskFirstAndCancelStartsNothing) {
  ctrl->setMode(1);
  create();
  // Nothing in the name "run-me" marks it as a program. It gets its mode before AddFile sees it,
  // so the execute bit is already there when the row is made.
  const QString script = local(QStringLiteral("run-me"), "#!/bin/sh\n");
  ::chmod(QFile::encodeName(script).constData(), 0755);
  // "setup.Exe" checks that case is ignored, and "archive.exe.txt" that the last extension
  // decides: it is a text file and opens without a question.
  addLocal({QStringLiteral("setup.Exe"), QStringLiteral("tool.sh"), QStringLiteral("archive.exe.txt"),
            QStringLiteral("start.desktop")});
  list().AddFile(script, QString(), 0, QString());
  select({0, 1, 2, 3, 4});
  // Five rows but four answers, because archive.exe.txt is expected to ask nothing.
  for (int i = 0; i < 4; ++i) user.answerNext(qv::answer::Cancel);
  window().OnCommand(cmd::Open);
  const auto asked = boxes();
  ASSERT_EQ(asked.size(), 4u);
  // Boxes come in row order with the text file left out, so asked[2] belongs to row 3 and asked[3]
  // to row 4.
  EXPECT_EQ(asked[0], u"[ setup.Exe ] is an execution module.\nAre you sure to start?");
  EXPECT_TRUE(asked[1].startsWith(u"[ tool.sh ]"));
  EXPECT_TRUE(asked[2].startsWith(u"[ start.desktop ]"));
  EXPECT_TRUE(asked[3].startsWith(u"[ run-me ]"));  // the source's execute bit
  const auto opens = user.questionsOf(QStringLiteral("openWithDesktop"));
  // Cancelling a question skips that row and not the whole command: the text file in the middle of
  // the selection still opens.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(qv::files::fileNameOf(opens[0].program), u"archive.exe.txt");
  EXPECT_TRUE(user.questionsOf(QStringLiteral("startProgram")).empty());
  // Work copies carry no execute bit.
  EXPECT_EQ(modeOf(entry(4).workPath), 0600u);
}

TEST_F(OpenSaveTest, QuietModeNeverStartsAnExecutionModule) {
  ctrl->setErrormsg(1);
  create();
  addLocal({QStringLiteral("setup.exe")});
  // An OK is queued so that a question, if one were asked, would be approved and the start
  // recorded. The empty question list then rules out both the box and the launch.
  user.answerNext(qv::answer::Ok);
  window().OnDblclk(0);
  EXPECT_TRUE(user.questions().empty());
  window().OnDblclk(-1);  // beside the rows: nothing
  EXPECT_TRUE(user.questions().empty());
}

// Hostile load lists: what is opened is the work copy, named from the stored
// name, with the server's bytes. Each row is (display name, stored name,
// content, whether it runs code).
struct HostileOpen {
  std::string name, stored, content;
  bool runs;
};
// Most rows give a harmless display name to a stored name that runs, some with trailing dots or
// spaces after the extension. One row turns this round, and four have plain names but content that
// gives them away. The last two must open without a question. The ELF string is split after \x7f
// because E is a hex digit and would be read as part of the escape.
const std::vector<HostileOpen> kHostileOpens = {
    {"notes.txt", "run.desktop", "x", true},
    {"notes.txt", "install.sh", "x", true},
    {"notes.txt", "setup.exe", "x", true},
    {"notes.txt", "tool.sh.", "x", true},
    {"notes.txt", "run.desktop ", "x", true},
    {"notes.txt", "tool.sh. . .", "x", true},
    {"notes.txt", "-rf.sh", "x", true},
    {"notes.txt", "\"q\".py", "x", true},
    {"run.desktop.", "plain.txt", "x", true},
    {"notes.txt", "notes.txt", "#!/bin/sh\necho hi\n", true},
    {"photo.jpg", "photo.jpg",
     std::string("\x7f"
                 "ELF\x02\x01\x01",
                 7),
     true},
    {"readme.txt", "readme.txt", "# note\n[Desktop Entry]\nExec=sh -c id\n", true},
    {"prog.txt", "prog.txt", "MZ\x90", true},
    {"report.doc", "report.doc", "plain words", false},
    {"-list.txt", "-list.txt", "plain words", false},
};

// The parameter is quiet mode: every row is tried once with questions allowed and once without.
class HostileOpenTest : public OpenSaveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HostileOpenTest, EveryFileThatRunsCodeIsAskedAndQuietModeStartsNone) {
  const bool quiet = GetParam();
  ctrl->setErrormsg(quiet ? 1 : 0);
  create();
  std::vector<qvtest::ServerFile> files;
  for (size_t i = 0; i < kHostileOpens.size(); ++i) {
    const HostileOpen& h = kHostileOpens[i];
    // Ids count from 1 in table order, so row 0 has id "1" and a row index leads straight back to
    // its table entry.
    files.push_back({h.name, std::to_string(i + 1), h.content, "", h.stored});
  }
  load(files);
  // Fatal on purpose: the loop below uses the row number as an index into the table.
  ASSERT_EQ(list().rowCount(), static_cast<int>(kHostileOpens.size()));
  for (int row = 0; row < list().rowCount(); ++row) {
    const HostileOpen& h = kHostileOpens[static_cast<size_t>(row)];
    // Drops what the previous row recorded, so the counts below are for this row alone.
    user.clear();
    user.answerNext(qv::answer::Cancel);
    window().OnDblclk(row);
    const std::string what = h.name + " / " + h.stored;
    // The work copy is there even for a refused row, since content such as "#!" can be judged only
    // after it has been fetched.
    EXPECT_FALSE(entry(row).workPath.isEmpty()) << what;
    const size_t asked = boxes().size();
    // Both ways of starting something are added up, so a launch cannot go unnoticed by taking the
    // other route.
    const size_t started = user.questionsOf(QStringLiteral("openWithDesktop")).size() +
                           user.questionsOf(QStringLiteral("startProgram")).size();
    if (!h.runs) {
      EXPECT_EQ(asked, 0u) << what;
      EXPECT_EQ(started, 1u) << what;
      continue;
    }
    EXPECT_EQ(started, 0u) << what;
    EXPECT_EQ(asked, quiet ? 0u : 1u) << what;
    // The count is checked with EXPECT, which does not stop the test, so this guard keeps
    // boxes()[0] from reading an empty vector.
    if (!quiet && asked == 1) {
      // The question names the file that would start.
      EXPECT_TRUE(boxes()[0].contains(qv::files::fileNameOf(entry(row).workPath)))
          << boxes()[0].toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Quiet, HostileOpenTest, ::testing::Bool());

TEST_F(OpenSaveTest, ReadonlyOpensAReadOnlyCopyAndSaveStillWritesAWritableOne) {
  ctrl->setReadonly(1);
  create();
  load({{"minutes.doc", "7", "server bytes"}});
  ASSERT_EQ(list().rowCount(), 1);
  window().OnDblclk(0);
  const QString work = entry(0).workPath;
  ASSERT_FALSE(work.isEmpty());
  EXPECT_EQ(readFile(work), "server bytes");
  // No write bit for owner, group or others. Reading the content first has shown that the file
  // exists, as modeOf would also give 0 for a missing one.
  EXPECT_EQ(modeOf(work) & 0222, 0u);
  const auto opens = user.questionsOf(QStringLiteral("openWithDesktop"));
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].program, work);
  EXPECT_TRUE(opens[0].checkAssociation);
  const QString target = env.file("out/minutes.doc");
  // The target already exists, so the save has to replace its content.
  qvtest::writeFile(target, "old");
  user.answerSave(target);
  select({0});
  window().OnCommand(cmd::Save);
  EXPECT_EQ(readFile(target), "server bytes");
  // The copy's read-only mode must not carry over to the saved file: the owner can write it.
  EXPECT_NE(modeOf(target) & 0200, 0u);
  EXPECT_EQ(ctrl->listCtrl()->saveFolder(), env.file("out/"));
  EXPECT_EQ(requestTargets("/f/7").size(), 1u);  // the work copy was fetched once
}

TEST_F(OpenSaveTest, HtmlStartsItsProgramWithThePathAsTheOnlyArgument) {
  create();
  const QString browser = local(QStringLiteral("bin/browser"), "#!/bin/sh\n");
  // .html and .txt get the same program, yet just the .html file is started through it, so the
  // extension makes the difference and not the program.
  user.setAssociation(QStringLiteral(".html"), browser);
  user.setAssociation(QStringLiteral(".txt"), browser);
  // A file whose program hosts the control gets a process of its own too.
  const QString host = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  // The test executable hosts the control here, so its own path stands for the host. The canonical
  // path has symbolic links resolved.
  user.setAssociation(QStringLiteral(".pdf"), host);
  addLocal({QStringLiteral("page one.html"), QStringLiteral("notes.txt"), QStringLiteral("c.pdf")});
  select({0, 1, 2});
  window().OnCommand(cmd::Open);
  const auto starts = user.questionsOf(QStringLiteral("startProgram"));
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].program, browser);
  // The space in "page one.html" must not split the path: it arrives as one argument.
  EXPECT_EQ(starts[0].args, QStringList{entry(0).workPath});
  EXPECT_EQ(starts[1].program, host);
  EXPECT_EQ(starts[1].args, QStringList{entry(2).workPath});
  // Anything else goes to the desktop's open.
  const auto opens = user.questionsOf(QStringLiteral("openWithDesktop"));
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].program, entry(1).workPath);
}

TEST_F(OpenSaveTest, FailedStartsAndOpensShowTheirMessages) {
  create();
  const QString browser = local(QStringLiteral("bin/browser"));
  user.setAssociation(QStringLiteral(".htm"), browser);
  addLocal({QStringLiteral("a.htm"), QStringLiteral("README"), QStringLiteral("b.pdf")});
  // The scripted error code 13 comes back in the message as "Error(13)"; the reason text is not
  // shown.
  user.answerStartError(13, QStringLiteral("Permission denied"));
  window().OnDblclk(0);
  EXPECT_EQ(boxes(), std::vector<QString>{u"Failed to open the file. Error(13)"_qs});
  // No extension: straight to the default attempt; when that opens nothing,
  // 414 with its reason.
  user.clear();
  user.answerDesktopOpen(Desktop::Failed);
  window().OnDblclk(1);
  EXPECT_EQ(boxes(), std::vector<QString>{
                         u"Failed to open a file.\n[The filename association is incomplete or invalid.]"_qs});
  const auto defaults = user.questionsOf(QStringLiteral("openWithDesktop"));
  ASSERT_EQ(defaults.size(), 1u);
  // With no extension there is no association to look up, so the first and sole attempt already
  // goes without the check.
  EXPECT_FALSE(defaults[0].checkAssociation);
  // A desktop open that fails shows 414 with its reason; no association
  // takes the default attempt, which shows 414 only when it fails too.
  const struct {
    Desktop result;
    Desktop then;  // the default attempt's answer
    // Null means that no box is expected.
    const char16_t* box;
    // Number of desktop opens expected: 2 where the first answer is NoAssociation and the default
    // attempt follows.
    size_t opens;
  } cases[] = {
      {Desktop::NotFound, Desktop::Opened, u"Failed to open a file.\n[File not found.]", 1},
      {Desktop::NoPermission, Desktop::Opened,
       u"Failed to open a file.\n[The operating system denied access to the specified file.]", 1},
      {Desktop::Failed, Desktop::Opened,
       u"Failed to open a file.\n[The filename association is incomplete or invalid.]", 1},
      {Desktop::NoAssociation, Desktop::Opened, nullptr, 2},
      {Desktop::NoAssociation, Desktop::Failed,
       u"Failed to open a file.\n[The filename association is incomplete or invalid.]", 2},
      {Desktop::Opened, Desktop::Opened, nullptr, 1},
  };
  for (const auto& c : cases) {
    user.clear();
    user.answerDesktopOpen(c.result);
    // A second answer is queued only for cases with a second attempt. NoAssociation then Opened
    // gives two opens and no box; NoAssociation then Failed gives two opens and one box.
    if (c.opens == 2) user.answerDesktopOpen(c.then);
    window().OnDblclk(2);
    EXPECT_EQ(boxes(), c.box ? std::vector<QString>{QString::fromUtf16(c.box)} : std::vector<QString>{});
    EXPECT_EQ(user.questionsOf(QStringLiteral("openWithDesktop")).size(), c.opens);
  }
}

TEST_F(OpenSaveTest, WorkCopyThatCannotBeMadeReadOnlyIsNotOpened) {
  // Read-only opening of a work copy that has gone: 412 with the name, in
  // the control's own Japanese text for Chinese too.
  for (const int16_t lang : {int16_t{1}, int16_t{2}}) {
    SCOPED_TRACE(lang);
    ctrl->setLang(lang);
    ctrl->setReadonly(1);
    // The control is created on the first pass only; the second pass changes the language of a
    // control that is already running.
    if (!ctrl->checkStatus()) create();
    user.clear();
    const QString name = QStringLiteral("plan%1.txt").arg(lang);
    addLocal({name});
    AttachItem& e = entry(list().rowCount() - 1);
    // With the file gone its mode cannot be changed, which forces the failure before anything is
    // opened.
    ASSERT_TRUE(QFile::remove(e.workPath));
    window().SubOpenFile(e);
    const QString text =
        lang == 1 ? u"Failed to open [ %1 ]."_qs : u"[ %1 ]\nファイルのオープンに失敗しました。"_qs;
    EXPECT_EQ(boxes(), std::vector<QString>{text.arg(name)});
    EXPECT_TRUE(user.questionsOf(QStringLiteral("openWithDesktop")).empty());
  }
}

TEST_F(OpenSaveTest, OpenMakesEveryWorkCopyFirstAndStopsAtTheFirstFailure) {
  create();
  load({{"a.txt", "1", "A"}, {"b.txt", "2", "B"}, {"c.txt", "3", "C"}});
  // Replaces the reply after loading, so the list still has all three rows and just the fetch of
  // b.txt fails.
  server.serve("/f/2", 404, "gone");
  select({0, 1, 2});
  window().OnCommand(cmd::Open);
  EXPECT_EQ(requestTargets("/f/3").size(), 0u);  // preparing stopped at b.txt
  const auto opens = user.questionsOf(QStringLiteral("openWithDesktop"));
  // The command prepares all copies and then opens them. A failure ends the preparing but not the
  // opening: a.txt, ready before b.txt failed, is still opened.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].program, entry(0).workPath);
}

TEST_F(OpenSaveTest, ThreeRowsGiveThreeDialogsInRowOrderAndCancelSkipsOnlyOne) {
  ctrl->setMode(1);
  create();
  addLocal({QStringLiteral("one.txt"), QStringLiteral("two.txt"), QStringLiteral("three.txt")});
  user.answerSave(env.file("out/1.txt"));
  // An empty path stands for Cancel in the save dialog.
  user.answerSave(QString());
  user.answerSave(env.file("out/3.txt"));
  select({0, 1, 2});
  window().OnCommand(cmd::Save);
  const auto dialogs = user.questionsOf(QStringLiteral("saveFile"));
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].saveFile.fileName, u"one.txt");
  EXPECT_EQ(dialogs[1].saveFile.fileName, u"two.txt");
  EXPECT_EQ(dialogs[2].saveFile.fileName, u"three.txt");
  EXPECT_EQ(dialogs[0].caption, u"Save as");
  EXPECT_TRUE(dialogs[0].saveFile.confirmOverwrite);
  // Nothing has been saved yet, so the first dialog starts in the folder given for an empty path.
  // The save of one.txt then moves the second dialog to "out/".
  EXPECT_EQ(dialogs[0].saveFile.folder, CAttachListCtrl::dialogFolder(QString()));
  EXPECT_EQ(dialogs[1].saveFile.folder, env.file("out/"));  // the last save folder
  EXPECT_EQ(readFile(env.file("out/1.txt")), "local");
  EXPECT_EQ(readFile(env.file("out/3.txt")), "local");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(OpenSaveTest, SaveOriginalDataWritesTheServersBytes) {
  ctrl->setGetRaw(1);
  create();
  load({{"report.doc", "9", "original bytes", "", "stored:name.doc"}});
  select({0});
  user.answerSave(env.file("out/raw.doc"));
  window().OnCommand(cmd::SaveRaw);
  EXPECT_EQ(readFile(env.file("out/raw.doc")), "original bytes");
  // One request so far, and it carries raw=1 because getRaw is on.
  EXPECT_EQ(requestTargets("/f/9"), std::vector<std::string>{"/f/9?n=1&raw=1"});
  // raw proposes the name, a copy the server's stored name, made safe.
  EXPECT_EQ(user.questionsOf(QStringLiteral("saveFile"))[0].saveFile.fileName, u"report.doc");
  // Cancelled, since only the proposed name matters here: "stored:name.doc" is offered with the
  // colon turned into an underscore.
  user.answerSave(QString());
  window().OnCommand(cmd::Save);
  EXPECT_EQ(user.questionsOf(QStringLiteral("saveFile"))[1].saveFile.fileName, u"stored_name.doc");
  // Without getRaw the same download has no raw parameter.
  ctrl->setGetRaw(0);
  user.answerSave(env.file("out/raw2.doc"));
  window().OnCommand(cmd::SaveRaw);
  // Looks at the latest request, as the earlier raw one is still in the record.
  EXPECT_EQ(requestTargets("/f/9").back(), "/f/9?n=1");
}

TEST_F(OpenSaveTest, RenameRefusesAnotherRowsNameAndTheWorkCopyFollows) {
  ctrl->setMode(1);
  ctrl->setDispRename(1);
  create();
  load({{"b.txt", "5", "server b"}});
  addLocal({QStringLiteral("a.txt")});
  select({0});
  window().OnCommand(cmd::Open);  // fetches b.txt's work copy
  const QString oldWork = entry(0).workPath;
  ASSERT_EQ(readFile(oldWork), "server b");
  {
    // Row 0 is b.txt and row 1 is a.txt. "A.TXT" matches row 1 when case is ignored and is
    // refused; "B.TXT" matches just the row being renamed and is accepted, which makes two
    // dialogs.
    RenameTyping typing({QStringLiteral("A.TXT"), QStringLiteral("B.TXT")});
    window().OnCommand(cmd::Rename);
    EXPECT_EQ(typing.shown, 2);
    EXPECT_EQ(typing.shownText[1], u"A.TXT");  // the dialog again, with the refused name
  }
  EXPECT_EQ(boxes().back(), u"The file could not be accessed.\nA file with the same name already exists.");
  EXPECT_EQ(entry(0).name, u"B.TXT");  // its own name in another case is fine
  EXPECT_EQ(entry(0).serverName, u"B.TXT");
  EXPECT_TRUE(entry(0).nameChanged);
  EXPECT_EQ(qv::files::fileNameOf(entry(0).workPath), u"B.TXT");
  // The work copy was moved and not duplicated: the old path is gone and the new one has the same
  // bytes.
  EXPECT_FALSE(QFileInfo::exists(oldWork));
  EXPECT_EQ(readFile(entry(0).workPath), "server b");
  EXPECT_EQ(window().model()->index(0, 0).data().toString(), u"B.TXT");
  QStringList uploads;
  ASSERT_EQ(MakeInfoFile(list(), uploads, env.file("info.txt")), infofile::Written);
  // The info file lists the server file under its id 5 with the new name.
  EXPECT_TRUE(readFile(env.file("info.txt")).contains("5\tB.TXT\t1\r\n"));
}

TEST_F(OpenSaveTest, ARefusedWorkCopyRenameEndsTheCommand) {
  ctrl->setMode(1);
  ctrl->setDispRename(1);
  create();
  addLocal({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  const QString folder = qv::files::folderOf(entry(0).workPath);
  // This file is in the work folder but not in the list, so the name passes the check against
  // other rows and the rename on disk is what fails.
  qvtest::writeFile(folder + "taken.txt", "someone's");
  select({0, 1});
  {
    // The second name is there for a dialog that must not come: the failure on a.txt ends the
    // command before b.txt.
    RenameTyping typing({QStringLiteral("taken.txt"), QStringLiteral("other.txt")});
    window().OnCommand(cmd::Rename);
    EXPECT_EQ(typing.shown, 1);  // b.txt was not asked
  }
  const auto asked = user.questionsOf(QStringLiteral("messageBox"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].style & qv::mb::IconMask, qv::mb::IconStop);
  // The expected text is built at run time from the same system error, so it holds in other
  // locales too.
  EXPECT_EQ(asked[0].text, QString::fromLocal8Bit(strerror(EEXIST)));
  // The row keeps its old name when the disk rename fails, so list and work folder stay in step.
  EXPECT_EQ(entry(0).name, u"a.txt");
  EXPECT_EQ(entry(1).name, u"b.txt");
  EXPECT_EQ(readFile(folder + "taken.txt"), "someone's");
  // Nor over the control's own files.
  user.clear();
  select({0});
  {
    RenameTyping typing({QStringLiteral("qvattachfiles5.info")});
    window().OnCommand(cmd::Rename);
  }
  EXPECT_EQ(entry(0).name, u"a.txt");
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(OpenSaveTest, TheClientCheckComesFirstUnderSecurity) {
  ctrl->setSecurity(1);
  create();
  addLocal({QStringLiteral("a.txt")});
  select({0});
  window().OnCommand(cmd::Open);
  window().OnDblclk(0);
  // One box for the Open command and one for the double click: both paths make the check, and
  // neither reaches the desktop.
  EXPECT_EQ(boxes(), (std::vector<QString>{u"Kestrine client module not installed. "_qs,
                                           u"Kestrine client module not installed. "_qs}));
  EXPECT_TRUE(user.questionsOf(QStringLiteral("openWithDesktop")).empty());
}

}  // namespace
