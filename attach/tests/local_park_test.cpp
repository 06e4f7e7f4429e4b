// Parking the attachment list in a local folder and bringing it back: the
// record file's layout, localSave and localLoad with their failure pairs, and
// hostile record files.

#include "attach/local_park.h"

#include "attach/attach_ctrl.h"
#include "common/QvCommon.h"
#include "platform/file_services.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

using namespace qv::attach;

QString q(const std::string& s) { return QString::fromStdString(s); }

// An independent builder of record bytes (not the code under test).
void le32(QByteArray& r, int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void utf16(QByteArray& r, int at, const QString& s) {
  for (int i = 0; i < s.size(); ++i) {
    r[at + 2 * i] = static_cast<char>(s[i].unicode() & 0xFF);
    r[at + 2 * i + 1] = static_cast<char>(s[i].unicode() >> 8);
  }
}

class LocalParkTest : public ::testing::Test {
 protected:
  LocalParkTest() { ctrl = make(); }
  std::unique_ptr<CAttachFiles5Ctrl> make() {
    auto c = std::make_unique<CAttachFiles5Ctrl>();
    c->setLang(1);
    c->setMode(1);
    c->resize(600, 200);
    c->setLocalFilesTrusted(true);
    c->show();
    return c;
  }
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  QString local(const QString& name, const QByteArray& content) {
    QString path = env.file("docs/" + name);
    qvtest::writeFile(path, content);
    return path;
  }
  // Two server entries (never fetched) and their content.
  void loadFromServer(CAttachFiles5Ctrl& c) {
    std::string list;
    for (const char* id : {"11", "12"})
      list += std::string("S") + id + ".txt\nS" + id + ".txt\n5\n" + server.url("/file?id=") + id + "\n" +
              id + "\n";
    server.serve("/list", 200, list);
    server.serve("/file", 200, "12345");
    c.setAction(q(server.url("/list?doc=1")));
    ASSERT_TRUE(c.load());
    settle();
  }
  QString park() const { return env.file("park"); }
  QString localFolder(const CAttachFiles5Ctrl& c) const { return park() + "/" + c.localID() + "/"; }
  std::vector<std::pair<int, int>> pairs(const QSignalSpy& spy) const {
    std::vector<std::pair<int, int>> out;
    for (const auto& args : spy) out.emplace_back(args[0].toInt(), args[1].toInt());
    return out;
  }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  qvtest::HttpServer server;
  std::unique_ptr<CAttachFiles5Ctrl> ctrl;
};

TEST(LocalRecord, EveryFieldAtItsOffset) {
  AttachItem e;
  e.stamp = 0x01020304;
  e.kind = 5;
  e.deleted = true;
  e.size = 4000000000u;
  e.name = "名前.txt";
  e.savedName = "saved";
  e.sourcePath = "/home/u/src.txt";
  e.url = "http://h/f?id=1";
  e.spareText = "spare";
  e.fileId = "ID-9";
  e.synced = true;
  e.spareValue = -7;
  e.orderKey = 42;
  e.serverName = "server.txt";
  e.indent = -2;
  e.nameChanged = true;
  e.locked = 3;
  e.updateSecurityValue = -1;
  e.securityChanged = true;
  QByteArray want(4208, '\0');
  le32(want, 0, 0x01020304);
  le32(want, 4, 5);
  le32(want, 8, 1);
  le32(want, 12, 4000000000u);
  utf16(want, 16, "名前.txt");
  utf16(want, 536, "saved");
  utf16(want, 1056, "/home/u/src.txt");
  utf16(want, 1576, "/park/Attach1/server0.txt");
  utf16(want, 2096, "http://h/f?id=1");
  utf16(want, 2616, "spare");
  utf16(want, 3136, "ID-9");
  le32(want, 3656, 1);
  le32(want, 3660, static_cast<uint32_t>(-7));
  le32(want, 3664, 42);
  utf16(want, 3668, "server.txt");
  le32(want, 4188, static_cast<uint32_t>(-2));
  le32(want, 4192, 1);
  le32(want, 4196, 3);
  le32(want, 4200, 0xFFFFFFFFu);
  le32(want, 4204, 1);
  const auto got = encodeAttachRecord(e, "/park/Attach1/server0.txt");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->toHex(), want.toHex());

  AttachItem back;
  QString file;
  decodeAttachRecord(want, back, &file);
  EXPECT_EQ(back.stamp, e.stamp);
  EXPECT_EQ(back.size, e.size);
  EXPECT_EQ(back.name, e.name);
  EXPECT_EQ(back.sourcePath, e.sourcePath);
  EXPECT_EQ(back.serverName, e.serverName);
  EXPECT_EQ(back.indent, -2);
  EXPECT_EQ(back.updateSecurityValue, -1);
  EXPECT_EQ(back.spareValue, -7);
  EXPECT_TRUE(back.deleted && back.synced && back.nameChanged && back.securityChanged);
  EXPECT_EQ(file, "server0.txt");  // the file name part only

  // A partial record: the missing bytes read as zeros.
  AttachItem part;
  decodeAttachRecord(QByteArrayView(want).first(540), part);
  EXPECT_EQ(part.name, e.name);
  EXPECT_EQ(part.savedName, "sa");  // 540 - 536 = 4 bytes: the field cut short
  EXPECT_EQ(part.orderKey, 0);
  EXPECT_TRUE(part.url.isEmpty());

  // 259 code units fit with the terminator; 260 are refused, never cut.
  e.sourcePath = QString(259, u'x');
  EXPECT_TRUE(encodeAttachRecord(e, {}));
  e.sourcePath = QString(260, u'x');
  EXPECT_FALSE(encodeAttachRecord(e, {}));

  // A field without its terminator reads its first 259 units, so a restored
  // entry can always be parked again.
  QByteArray full(4208, '\0');
  utf16(full, 16, QString(260, u'n'));
  AttachItem unended;
  decodeAttachRecord(full, unended);
  EXPECT_EQ(unended.name, QString(259, u'n'));
  EXPECT_TRUE(encodeAttachRecord(unended, {}));
}

class RoundTrip : public LocalParkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RoundTrip, RestoresEntriesInOrderWithTheirWorkCopies) {
  loadFromServer(*ctrl);
  AttachList& a = *ctrl->attachList();
  // Two local files whose work copies get distinct names, one fetched server entry.
  ASSERT_EQ(a.AddFile(local("one/x:y.txt", "first"), {}, 0, {}), 1);
  ASSERT_EQ(a.AddFile(local("two/x_y.txt", "second"), {}, 0, {}), 1);
  ASSERT_TRUE(a.makeWorkCopy(*a.entries()[1], true));
  a.DeleteRows({0});  // S11 deleted
  ASSERT_EQ(a.entries().size(), 4u);
  QStringList workNames;
  for (const auto& e : a.entries()) workNames << QFileInfo(e->workPath).fileName();
  EXPECT_NE(workNames[2], workNames[3]);
  QDir().mkpath(park());
  const QString base = GetParam() ? park() + "/" : park();
  ASSERT_TRUE(ctrl->localSave(base));
  EXPECT_TRUE(QRegularExpression("^Attach\\d{17}$").match(ctrl->localID()).hasMatch())
      << ctrl->localID().toStdString();
  const QString folder = localFolder(*ctrl);
  EXPECT_EQ(QFileInfo(folder + "QvAttachFiles5Local.dat").size(), 4 * 4208);

  auto other = make();
  other->setLocalID(ctrl->localID());
  ASSERT_TRUE(other->localLoad(base)) << user.questions().size();
  settle();
  const AttachList& b = *other->attachList();
  ASSERT_EQ(b.entries().size(), a.entries().size());
  for (size_t i = 0; i < a.entries().size(); ++i) {
    const AttachItem &x = *a.entries()[i], &y = *b.entries()[i];
    EXPECT_EQ(y.name, x.name);
    EXPECT_EQ(y.url, x.url);
    EXPECT_EQ(y.fileId, x.fileId);
    EXPECT_EQ(y.deleted, x.deleted);
    EXPECT_EQ(y.stamp, x.stamp);
    EXPECT_EQ(y.orderKey, x.orderKey);
    // A local entry's source is its parked copy.
    EXPECT_EQ(y.sourcePath, x.url.isEmpty() ? folder + qv::files::fileNameOf(y.workPath) : QString());
    // The work copy it had, or (never made) the one its safe name gives.
    const QString workName = workNames[static_cast<int>(i)];
    EXPECT_EQ(y.workPath.toStdString(),
              (other->workFolder() + (workName.isEmpty() ? x.safeName() : workName)).toStdString());
    if (x.stamp != 0) {
      EXPECT_EQ(qvtest::readFile(y.workPath), qvtest::readFile(x.workPath)) << i;
    }
  }
  EXPECT_EQ(b.rowCount(), 3);              // the deleted entry has no row
  EXPECT_TRUE(QFileInfo::exists(folder));  // the local folder stays
  // The restored list is one the control can go on with: the fetched entry
  // is unchanged, the new local ones are new.
  EXPECT_EQ(other->GetAttachFileCount(2), 2);
}

INSTANTIATE_TEST_SUITE_P(TrailingSeparator, RoundTrip, ::testing::Bool());

TEST_F(LocalParkTest, EmptyListAndSubfoldersOfTheWorkFolder) {
  QDir().mkpath(ctrl->workFolder() + "sub");
  qvtest::writeFile(ctrl->workFolder() + "sub/inner.txt", "x");
  qvtest::writeFile(ctrl->workFolder() + "loose.txt", "y");
  // A named pipe is no plain file: opening it to copy would wait for a writer.
  ASSERT_EQ(::mkfifo(QFile::encodeName(ctrl->workFolder() + "pipe").constData(), 0600), 0);
  ASSERT_TRUE(ctrl->localSave(park()));
  const QString folder = localFolder(*ctrl);
  EXPECT_EQ(QFileInfo(folder + "QvAttachFiles5Local.dat").size(), 0);
  EXPECT_FALSE(QFileInfo::exists(folder + "sub"));
  EXPECT_FALSE(QFileInfo::exists(folder + "pipe"));
  EXPECT_EQ(qvtest::readFile(folder + "loose.txt"), "y");
  auto other = make();
  other->setLocalID(ctrl->localID());
  ASSERT_TRUE(other->localLoad(park()));
  EXPECT_TRUE(other->attachList()->entries().empty());
  EXPECT_TRUE(user.questions().empty());
}

// The folder of an empty filePath is the control's temp folder, which needs no
// trust; a parked folder there survives the sweep of later work folders.
TEST_F(LocalParkTest, ParkedFolderInTheTempFolderSurvivesTheSweep) {
  ctrl->setLocalFilesTrusted(false);
  ASSERT_EQ(ctrl->attachList()->AddFile(local("a.txt", "abc"), {}, 0, {}), 1);
  ASSERT_TRUE(ctrl->localSave(""));
  const QString root = ctrl->tempRoot();
  const QString old = root + "Attach20000101000000000";
  ASSERT_TRUE(QDir().rename(root + ctrl->localID(), old));
  QDir().mkdir(root + "Attach20000102000000000");  // an old work folder
  char16_t out[260] = {};
  ASSERT_EQ(tempDirMake(qv::u16(root), u"Attach", out), 1);
  EXPECT_FALSE(QFileInfo::exists(root + "Attach20000102000000000"));
  EXPECT_TRUE(QFileInfo::exists(old + "/QvAttachFiles5Local.dat"));
  EXPECT_EQ(qvtest::readFile(old + "/a.txt"), "abc");
}

TEST_F(LocalParkTest, FailurePairs) {
  ASSERT_EQ(ctrl->attachList()->AddFile(local("keep.txt", "k"), {}, 0, {}), 1);
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  // localID empty or not a plain folder name: nothing happens to the list.
  for (const char* id : {"", ".", "..", "../docs", "a/b"}) {
    ctrl->setLocalID(id);
    EXPECT_FALSE(ctrl->localLoad(park())) << id;
  }
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>(5, {3, 20008})));
  EXPECT_EQ(ctrl->attachList()->entries().size(), 1u);
  // A folder without a record file: the list is emptied.
  errors.clear();
  user.clear();
  QDir().mkpath(park() + "/Attach1");
  ctrl->setLocalID("Attach1");
  EXPECT_FALSE(ctrl->localLoad(park()));
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>{{3, 20001}}));
  EXPECT_TRUE(ctrl->attachList()->entries().empty());
  ASSERT_GE(user.questions().size(), 1u);
  const QString record = park() + "/Attach1/QvAttachFiles5Local.dat";
  EXPECT_TRUE(user.questions()[0].text.startsWith("Failed to open [ " + record + " ]. --> ErrorNo[2]\n("))
      << user.questions()[0].text.toStdString();
  // The local folder cannot be made (the base is a file).
  errors.clear();
  qvtest::writeFile(env.file("afile"), "x");
  EXPECT_FALSE(ctrl->localSave(env.file("afile")));
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>{{3, 20003}}));
  // A text that does not fit its field: refused, nothing cut.
  errors.clear();
  ASSERT_EQ(ctrl->attachList()->AddFile(local(QString(200, u'd') + "/" + QString(70, u'n') + ".txt", "n"), {},
                                        0, {}),
            1);
  EXPECT_FALSE(ctrl->localSave(park()));
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>{{3, 20006}}));
  // A page that may not name local folders.
  errors.clear();
  ctrl->setLocalFilesTrusted(false);
  const QString before = ctrl->localID();
  EXPECT_FALSE(ctrl->localSave(park()));
  EXPECT_FALSE(ctrl->localLoad(park()));
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>(2, {3, code::LocalPathRefused})));
  EXPECT_EQ(ctrl->localID(), before);
}

TEST_F(LocalParkTest, CopyBackFailureLeavesTheListReplaced) {
  ASSERT_EQ(ctrl->attachList()->AddFile(local("ro.txt", "new"), {}, 0, {}), 1);
  ASSERT_TRUE(ctrl->localSave(park()));
  auto other = make();
  other->setLocalID(ctrl->localID());
  // A read-only file of that name in the work folder cannot be replaced.
  qvtest::writeFile(other->workFolder() + "ro.txt", "old");
  QFile::setPermissions(other->workFolder() + "ro.txt", QFile::ReadOwner);
  QSignalSpy errors(other.get(), &CAttachFiles5Ctrl::errorEvent);
  EXPECT_FALSE(other->localLoad(park()));
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>{{3, 20006}}));
  EXPECT_EQ(other->attachList()->entries().size(), 1u);
}

// A record's source path never brings in a file from elsewhere: the bytes of a
// restored entry come only from the parked folder, also from the control's
// own temp folder, which needs no trust.
TEST_F(LocalParkTest, ARecordsSourcePathPullsInNoLocalFile) {
  ctrl->setLocalFilesTrusted(false);
  const QString secret = local("secret.key", "PRIVATE KEY");
  const QString folder = ctrl->tempRoot() + "Attach3/";
  QByteArray r(4208, '\0');
  utf16(r, 16, "harmless.txt");
  utf16(r, 1056, secret);
  utf16(r, 1576, folder + "harmless.txt");
  utf16(r, 3668, "harmless.txt");
  qvtest::writeFile(folder + "QvAttachFiles5Local.dat", r);
  ctrl->setLocalID("Attach3");
  ctrl->setErrormsg(1);
  ASSERT_TRUE(ctrl->localLoad(""));
  AttachList& a = *ctrl->attachList();
  ASSERT_EQ(a.entries().size(), 1u);
  AttachItem& e = *a.entries()[0];
  EXPECT_EQ(e.sourcePath, folder + "harmless.txt");
  EXPECT_FALSE(a.makeWorkCopy(e, true));  // no parked copy: nothing to open
  EXPECT_FALSE(QFileInfo::exists(ctrl->workFolder() + "harmless.txt"));
  // With its parked copy it opens that.
  qvtest::writeFile(folder + "harmless.txt", "parked");
  ASSERT_TRUE(ctrl->localLoad(""));
  ASSERT_TRUE(a.makeWorkCopy(*a.entries()[0], true));
  EXPECT_EQ(qvtest::readFile(a.entries()[0]->workPath), "parked");
}

TEST_F(LocalParkTest, HostileRecordFiles) {
  const QString folder = park() + "/Attach2/";
  const QString record = folder + "QvAttachFiles5Local.dat";
  auto recordNamed = [](const QString& name, const QString& localFile, const QString& serverName) {
    QByteArray r(4208, '\0');
    utf16(r, 16, name);
    utf16(r, 1576, localFile);
    utf16(r, 3668, serverName);
    return r;
  };
  // Names that would leave the work folder or hit our own files; a final
  // partial record.
  QByteArray bytes = recordNamed("a", "/x/../../etc/passwd", "") +
                     recordNamed("b", "/x/QvAttachFiles5Load.txt", "b.txt") +
                     recordNamed("c", "", "../../up.txt") + recordNamed("d", "", "").left(100);
  qvtest::writeFile(record, bytes);
  ctrl->setLocalID("Attach2");
  ASSERT_TRUE(ctrl->localLoad(park()));
  const auto& entries = ctrl->attachList()->entries();
  ASSERT_EQ(entries.size(), 4u);
  const QString work = ctrl->workFolder();
  EXPECT_EQ(entries[0]->workPath, work + "passwd");
  EXPECT_EQ(entries[1]->workPath, work + "b.txt");
  EXPECT_EQ(entries[2]->workPath, work + ".._.._up.txt");
  EXPECT_EQ(entries[3]->name, "d");
  for (const auto& e : entries) EXPECT_EQ(QFileInfo(e->workPath).absolutePath() + "/", work);

  // A name that is only ours, in both fields, makes no entry.
  qvtest::writeFile(record, recordNamed("e", "/x/qvattachfiles5.INFO", "QvAttachFiles5.info") +
                                recordNamed("f", "", "QVATTACHFILES5LOCAL.DAT") +
                                recordNamed("QvAttachFiles5Load.txt", "", "g.txt"));
  ASSERT_TRUE(ctrl->localLoad(park()));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->workPath, work + "g.txt");

  // More records than the list holds: refused whole.
  QFile big(record);
  ASSERT_TRUE(big.resize(static_cast<qint64>(9999) * 4208 + 1));
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  EXPECT_FALSE(ctrl->localLoad(park()));
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>{{3, 20001}}));
  EXPECT_TRUE(ctrl->attachList()->entries().empty());
}

}  // namespace
