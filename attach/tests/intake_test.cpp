// Adding files through the Add button's file dialog and through addfile, with
// the intake limits, shortcuts, duplicate names and the dialog's errors.

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "platform/file_services.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace qv::attach;

// Each test gets its own temporary folder, scripted user and control. The constructor sets the
// properties common to the tests but does not show the control, so a test can change settings
// before create() makes the window. Answers must be queued with answerFiles or answerNext before
// the click or call that uses them, because the result is checked as soon as that call returns.
class IntakeTest : public ::testing::Test {
 protected:
  IntakeTest() {
    ctrl = std::make_unique<CAttachFiles5Ctrl>();
    ctrl->setLang(1);
    ctrl->setMode(1);
    ctrl->resize(600, 200);
  }
  // Kept apart from the constructor because the quiet flag and the security column are taken here;
  // changing those properties later does not alter them.
  void create() { ctrl->show(); }
  QString local(const QString& name, const QByteArray& content = "content") {
    QString path = env.file("docs/" + name);
    qvtest::writeFile(path, content);
    return path;
  }
  void clickAdd() { ctrl->button(321)->click(); }
  AttachList& list() { return *ctrl->attachList(); }
  // The file dialog is recorded as a question too, so only message boxes are picked out here.
  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const auto& q : user.questions())
      if (q.kind == "messageBox") out.push_back(q.text);
    return out;
  }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  // Declared last and so destroyed first, while the scripted user and the temporary folder still
  // exist.
  std::unique_ptr<CAttachFiles5Ctrl> ctrl;
};

// With a limit of 2 and one row present, a.txt fills the list, b.txt gets the message and c.txt is
// not tried. That is why a single box is expected for two files left over.
TEST_F(IntakeTest, MaximumFilesStopsTheLoop) {
  ctrl->setMaximumFiles(2);
  create();
  user.answerFiles({local("one.txt")});
  clickAdd();
  ASSERT_EQ(list().rowCount(), 1);
  const QString folder = ctrl->lastAddFolder();
  QDir().mkpath(env.file("more"));
  // These files lie in another folder than one.txt, so a change of lastAddFolder would show.
  const QString a = env.file("more/a.txt"), b = env.file("more/b.txt"), c = env.file("more/c.txt");
  for (const QString& p : {a, b, c}) qvtest::writeFile(p, "x");
  user.answerFiles({a, b, c});
  clickAdd();
  EXPECT_EQ(list().rowCount(), 2);
  EXPECT_EQ(texts(), std::vector<QString>{"The attached file cannot be added any further. "});
  EXPECT_EQ(ctrl->lastAddFolder(), folder);  // the loop stopped before the folder was taken
  // A full list refuses before the dialog opens.
  user.clear();
  clickAdd();
  // No file answer is queued here; the only question being a message box shows that the dialog was
  // not opened.
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(user.questions()[0].kind, "messageBox");
}

TEST_F(IntakeTest, SingleFileModeAndMissingFiles) {
  ctrl->setMode(3);
  create();
  // The missing file comes first, so the row count of 0 below proves that it ends the whole batch:
  // later.txt exists and is still not added.
  user.answerFiles({env.file("docs/none.txt"), local("later.txt")});
  clickAdd();
  EXPECT_EQ(texts(), std::vector<QString>{"The file may not exist or too many files are selected."});
  EXPECT_EQ(list().rowCount(), 0);
  user.clear();
  // Here both files exist: the first becomes a row and the second is refused with a different
  // message.
  user.answerFiles({local("one.txt"), local("two.txt")});
  clickAdd();
  EXPECT_EQ(list().rowCount(), 1);
  EXPECT_EQ(texts(), std::vector<QString>{"Unable to add more than one file."});
}

TEST_F(IntakeTest, ShortcutAddsItsTargetAndRemembersItsOwnFolder) {
  create();
  const QString target = local("target.txt", "the target");
  QDir().mkpath(env.file("links"));
  const QString link = env.file("links/shortcut.txt");
  ASSERT_TRUE(QFile::link(target, link));
  user.answerFiles({link});
  clickAdd();
  ASSERT_EQ(list().rowCount(), 1);
  const AttachItem* e = list().rowEntry(0);
  EXPECT_EQ(e->name, "target.txt");
  // Name and source path come from the target, while the folder remembered for the next dialog is
  // the one the link was picked from.
  EXPECT_EQ(e->sourcePath, target);
  EXPECT_EQ(qvtest::readFile(e->workPath), "the target");
  EXPECT_EQ(ctrl->lastAddFolder(), env.file("links/"));
  // The next dialog opens there.
  user.answerFiles({});
  clickAdd();
  EXPECT_EQ(user.questions().back().openFile.folder, env.file("links/"));
  // A link whose target is gone is not resolved; a plain file is usable as it is.
  const QString dangling = env.file("links/gone.txt");
  ASSERT_TRUE(QFile::link(env.file("docs/nothing.txt"), dangling));
  // A separate copy, so the comparison after the call shows whether the argument was changed.
  QString path = dangling;
  EXPECT_EQ(CAttachListCtrl::ResolveShortcut(path), 0);
  EXPECT_EQ(path, dangling);
  path = target;
  EXPECT_EQ(CAttachListCtrl::ResolveShortcut(path), 1);
  EXPECT_EQ(path, target);
}

// A link to nothing is a missing source (425), not an empty file (434).
TEST_F(IntakeTest, DanglingLinkIsRefusedAsAMissingFile) {
  create();
  QDir().mkpath(env.file("links"));
  const QString dangling = env.file("links/gone.txt");
  ASSERT_TRUE(QFile::link(env.file("docs/nothing.txt"), dangling));
  user.answerFiles({dangling});
  clickAdd();
  EXPECT_EQ(list().rowCount(), 0);
  // The message names the link that was picked, not the target it points at.
  EXPECT_EQ(texts(), std::vector<QString>{"The file [ " + dangling + " ] does not exist."});
}

TEST_F(IntakeTest, DialogErrors) {
  create();
  // Code 0 stands for a dialog closed without an error and gives no box. A code without a text of
  // its own is shown in decimal: 0x1234 is 4096 + 512 + 48 + 4 = 4660.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, nullptr},
      {0x3001, "Since a memory was insufficient, it failed in creation of a file dialog. "},
      {0x3002, "An error occurred when attaching files.\nInvalid file name was specified for an attachment."},
      {0x3003, "An error occurred when attaching files.\nToo many files were specified at a time."},
      {0x1234, "It failed in appending of a file. Error=[ 4660 ] "},
  };
  for (const auto& c : cases) {
    user.clear();
    user.answerFiles({}, c.code);
    clickAdd();
    if (c.text)
      EXPECT_EQ(texts(), std::vector<QString>{QString::fromUtf8(c.text)}) << c.code;
    else
      EXPECT_TRUE(texts().empty());
  }
  EXPECT_EQ(list().rowCount(), 0);
}

TEST_F(IntakeTest, AddfileOfAServerFileTwice) {
  qvtest::HttpServer server;
  // One path serves every id, since the addresses below differ only in their query.
  server.serve("/f", 200, "0123456789");
  create();
  ASSERT_TRUE(ctrl->addfile("doc.pdf", 10, QString::fromStdString(server.url("/f?id=1")), "1"));
  AttachItem* e = list().rowEntry(0);
  EXPECT_FALSE(e->workPath.isEmpty());
  user.answerNext(qv::answer::Yes);
  // The Yes answers the overwrite question. The entry is updated in place, so e stays valid and
  // the row count stays 1.
  ASSERT_TRUE(ctrl->addfile("doc.pdf", 20, QString::fromStdString(server.url("/f?id=2")), "2"));
  EXPECT_EQ(list().rowCount(), 1);
  // The size is the one passed in; the server's body has only 10 bytes and is not fetched by this
  // call.
  EXPECT_EQ(e->size, 20u);
  EXPECT_EQ(e->fileId, "2");
  EXPECT_TRUE(e->workPath.isEmpty());  // fetched again on the next need
  // Names from script never leave the work folder.
  ASSERT_TRUE(ctrl->addfile("..", 10, QString::fromStdString(server.url("/f?id=3")), "3"));
  EXPECT_EQ(list().rowEntry(1)->workPath, ctrl->workFolder() + "_..");
  // A path is a name only for a trusted page, and then its file name.
  EXPECT_FALSE(ctrl->addfile("../../escape.txt", 10, QString::fromStdString(server.url("/f?id=4")), "4"));
  ctrl->setLocalFilesTrusted(true);
  ASSERT_TRUE(ctrl->addfile("../../escape.txt", 10, QString::fromStdString(server.url("/f?id=4")), "4"));
  // The new row has index 2, after doc.pdf and "..", so the refused call above left no row behind.
  EXPECT_EQ(list().rowEntry(2)->workPath, ctrl->workFolder() + "escape.txt");
}

// The flag is 1 when the window is made and 0 when the file is added. A missing file normally
// brings a message box, so its absence shows that the earlier value is the one in force.
TEST_F(IntakeTest, QuietFlagIsTakenAtWindowCreation) {
  ctrl->setErrormsg(1);
  create();
  ctrl->setErrormsg(0);
  user.answerFiles({env.file("docs/none.txt")});
  clickAdd();
  EXPECT_TRUE(texts().empty());
}

TEST_F(IntakeTest, RowsShowSizeSecurityAndIndent) {
  ctrl->setUpdateSecurity(1);
  ctrl->setDefaultUpdateSecurity(3);
  create();
  // AddFile returns 1 when it adds a row, and 0 when the file is refused or only replaces the
  // content of a listed entry.
  ASSERT_EQ(ctrl->listCtrl()->AddFile(local("big.bin", QByteArray(1234567, 'b')), {}, 0, {}), 1);
  QAbstractItemModel* m = ctrl->listCtrl()->model();
  EXPECT_EQ(m->index(0, 0).data().toString(), "big.bin");
  EXPECT_EQ(m->index(0, 1).data().toString(), "1,234,567");
  EXPECT_EQ(m->index(0, 2).data().toString(), "Follow the template update authority");
  EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "Update Security");
  // UserRole carries the entry's address as an integer, which is usable only as long as the list
  // keeps that entry.
  EXPECT_EQ(reinterpret_cast<AttachItem*>(m->index(0, 0).data(Qt::UserRole).value<quintptr>()),
            list().rowEntry(0));
  // The name column gives the security column the room for its longest value.
  EXPECT_LE(ctrl->listCtrl()->columnWidth(0), 220);
  // Of the 600 pixels set in the constructor, at most 220 go to the name and 150 to the size,
  // which leaves about 230 for the security text.
  EXPECT_EQ(ctrl->listCtrl()->columnWidth(1), 150);
  list().SetUpdateSecurity({0}, 2);
  EXPECT_EQ(m->index(0, 2).data().toString(), "Everyone");
  EXPECT_EQ(list().rowEntry(0)->securityChanged, 1);
  // A record is five lines: name, server name, size, address, and the id with its flags. In "7,1"
  // the id is 7 and the indent is 1.
  list().parseLoadList("in.txt\nin.txt\n1\nhttp://h/x\n7,1\n");
  // Parsing only creates the entry; it has no row until the rows are refreshed.
  list().RefreshRows();
  EXPECT_TRUE(m->index(1, 0).data(Qt::UserRole + 1).toBool());
  EXPECT_FALSE(m->index(0, 0).data(Qt::UserRole + 1).toBool());
}

TEST_F(IntakeTest, SecurityColumnIsFixedAtCreation) {
  ctrl->setUpdateSecurity(1);
  create();
  ASSERT_EQ(ctrl->listCtrl()->AddFile(local("a.txt"), {}, 0, {}), 1);
  ctrl->setUpdateSecurity(0);
  ASSERT_EQ(ctrl->listCtrl()->AddFile(local("b.txt"), {}, 0, {}), 1);
  QAbstractItemModel* m = ctrl->listCtrl()->model();
  ASSERT_EQ(m->columnCount(), 3);
  EXPECT_EQ(m->index(0, 2).data().toString(), "Originator");
  EXPECT_EQ(m->index(1, 2).data().toString(), "");  // added while updateSecurity was 0
  // Overwriting a listed name empties its third column: the column is there.
  QDir().mkpath(env.file("other"));
  // The name differs from a.txt only in case, which still counts as the same name. The five bytes
  // of "newer" are the size expected in the second column.
  qvtest::writeFile(env.file("other/A.TXT"), "newer");
  user.answerNext(qv::answer::Yes);
  EXPECT_EQ(ctrl->listCtrl()->AddFile(env.file("other/A.TXT"), {}, 0, {}), 0);
  EXPECT_EQ(m->index(0, 1).data().toString(), "5");
  EXPECT_EQ(m->index(0, 2).data().toString(), "");
}

TEST_F(IntakeTest, ListServicesAtTheirEdges) {
  create();
  // Room is judged on the file system that will hold the destination, also
  // when its folder is still to be made.
  EXPECT_TRUE(list().HasRoomFor(local("f.txt"), env.file("not/yet/made/f.txt")));
  // A bare file name has no folder part and must still be accepted as a destination.
  EXPECT_TRUE(list().HasRoomFor(local("g.txt"), "g.txt"));
  EXPECT_TRUE(texts().empty());
  // A trailing dot counts as an extension, but a dot in a folder name does not.
  EXPECT_TRUE(qv::files::hasExtension("/x/a."));
  EXPECT_TRUE(qv::files::hasExtension("/x/a.b"));
  EXPECT_FALSE(qv::files::hasExtension("/x.y/a"));
  EXPECT_TRUE(qv::files::folderExists(env.file("docs/")));
  EXPECT_FALSE(qv::files::folderExists(env.file("nothing/")));
}

// Force-deleting a symbolic link removes the link only: the file it points
// at keeps its mode (a read-only file stays read-only).
TEST_F(IntakeTest, ForceDeleteOfALinkLeavesItsTargetAlone) {
  const QString target = local("kept.txt", "kept");
  ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner));
  const QString link = env.file("docs/link.txt");
  ASSERT_TRUE(QFile::link(target, link));
  EXPECT_TRUE(qv::files::forceDelete(link));
  EXPECT_FALSE(qv::files::nameExists(link));
  // Only the owner's write bit is compared. Changing permissions through the link would have set
  // it on the target.
  EXPECT_EQ(QFile::permissions(target) & QFileDevice::WriteOwner, QFileDevice::Permissions());
  EXPECT_EQ(qvtest::readFile(target), "kept");
  // A read-only file itself is made writable and goes.
  EXPECT_TRUE(qv::files::forceDelete(target));
  EXPECT_FALSE(qv::files::nameExists(target));
}

// The list has a fixed limit of 9999 rows even when maximumFiles is -1. The first 9998 entries go
// straight into the model, without files on disk, so that AddFile meets the limit at its second
// call.
TEST_F(IntakeTest, TheRowLimitHoldsWithoutMaximumFiles) {
  create();
  for (int i = 0; i < 9998; ++i) {
    auto e = std::make_unique<AttachItem>();
    e->name = QString::number(i);
    list().insertRow(list().appendEntry(std::move(e)));
  }
  ASSERT_EQ(ctrl->maximumFiles(), -1);
  EXPECT_EQ(ctrl->listCtrl()->AddFile(local("last.txt"), {}, 0, {}), 1);  // the 9999th
  EXPECT_TRUE(texts().empty());
  EXPECT_EQ(ctrl->listCtrl()->AddFile(local("over.txt"), {}, 0, {}), 0);
  EXPECT_EQ(texts(),
            std::vector<QString>{
                "An error occurred when attaching files.\nToo many files were specified at a time."});
  EXPECT_EQ(list().rowCount(), 9999);
  // Entries are counted as well as rows, because an entry without a row would not show in
  // rowCount.
  EXPECT_EQ(list().entries().size(), 9999u);
}

TEST_F(IntakeTest, AboutBox) {
  QString title, text;
  // AboutBox blocks until its box is closed, so this must be queued beforehand; it then runs
  // inside the box's own event loop. Capturing title and text by reference works because both
  // outlive that call.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    for (QObject* child : box->children())
      if (child->metaObject()->className() == QByteArray("QLabel")) text = child->property("text").toString();
    // Without this AboutBox would not return and the test would hang.
    box->close();
  });
  ctrl->AboutBox();
  EXPECT_EQ(title, "About AttachFiles5 Control");
  EXPECT_EQ(text, "AttachFiles5 Control, Version 1.0");
}

}  // namespace
