// The attachment control as a host sees it: properties, stored state,
// dispatch table, registration, window layout, and the server round trip with
// the real transfer engine against a loopback HTTP server.

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "common/QvCommon.h"
#include "common/transfer/errors.h"
#include "common/transfer/transfer.h"
#include "platform/registry.h"
#include "testsupport/control_tables.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <set>

namespace {

using namespace qv::attach;

using qvtest::HttpServer;
using qvtest::RecordedRequest;

QString q(const std::string& s) { return QString::fromStdString(s); }

// One decoded part. The content is a std::string because it may hold zero bytes, as the
// placeholder upload does. filename and contentType stay empty when the part has no such header
// field.
struct Part {
  std::string name, filename, contentType, content;
};

// The parts of a multipart/form-data body, in order.
std::vector<Part> partsOf(const RecordedRequest& r) {
  const std::string type = r.header("Content-Type");
  // The 9 skips "boundary=". Everything after it counts as the boundary, so the parameter has to
  // be the last one in the header and stand without quotes.
  const std::string boundary = type.substr(type.find("boundary=") + 9);
  const std::string delimiter = "--" + boundary;
  std::vector<Part> parts;
  size_t pos = r.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // "--" right after a delimiter marks the closing one, where no further part follows.
    if (r.body.compare(pos, 2, "--") == 0) break;
    // Without a further delimiter next is npos: the piece then runs to the end of the body and the
    // loop stops after it.
    const size_t next = r.body.find(delimiter, pos);
    const std::string piece = r.body.substr(pos, next - pos);  // "\r\n" headers "\r\n\r\n" content "\r\n"
    const size_t headEnd = piece.find("\r\n\r\n");
    const std::string head = piece.substr(2, headEnd - 2);
    Part p;
    // Four bytes of blank line stand before the content and two of line end after it, hence the 6.
    // With the content "2" the piece is headEnd + 7 bytes long, which gives a length of 1.
    p.content = piece.substr(headEnd + 4, piece.size() - headEnd - 6);
    // Returns the text between the quotes after key=, or an empty string without the key.
    // Searching for name would also match inside filename, so the result relies on name standing
    // first in the header.
    auto quoted = [&](const std::string& key) {
      const size_t at = head.find(key + "=\"");
      if (at == std::string::npos) return std::string();
      const size_t start = at + key.size() + 2;
      return head.substr(start, head.find('"', start) - start);
    };
    p.name = quoted("name");
    p.filename = quoted("filename");
    const size_t ct = head.find("Content-Type: ");
    // 14 is the length of "Content-Type: ". When this is the last header line no line end follows
    // in head; the count then becomes huge and substr cuts it at the end of head.
    if (ct != std::string::npos) p.contentType = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
    parts.push_back(p);
    pos = next;
  }
  return parts;
}

// The result points into the vector passed in, so that vector must outlive it. It is null when no
// part has the name; of several with the same name the first is taken.
const Part* partNamed(const std::vector<Part>& parts, const std::string& name) {
  for (const Part& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

class ControlTest : public ::testing::Test {
 protected:
  // The control is made but not shown, so a test can set mode, action and the like before create()
  // builds the window from them. Lang 1 gives the English texts that the tests compare, and 600 x
  // 200 is the size behind the layout numbers.
  ControlTest() {
    ctrl = std::make_unique<CAttachFiles5Ctrl>();
    ctrl->setLang(1);
    ctrl->resize(600, 200);
  }

  // Showing the widget creates the control window and its work folder. A failed assertion here
  // leaves this helper alone; the calling test goes on.
  void create() {
    ctrl->show();
    ASSERT_TRUE(ctrl->checkStatus());
  }
  void settle() {
    // Several rounds, because handling one posted event may post another, such as the row rebuild
    // after a load.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  QString local(const QString& name, const QByteArray& content) {
    QString path = env.file("docs/" + name);
    qvtest::writeFile(path, content);
    return path;
  }
  // The ids differ in the query alone. The server answers by path, so every id served at /file
  // yields the same bytes.
  std::string fileUrl(const std::string& id) { return server.url("/file?id=" + id); }
  // A load list of (name, id) records served at /list, each file at /file.
  void serveList(const std::vector<std::pair<std::string, std::string>>& files) {
    // A record is five lines: name, name again, size, URL and id. The size 5 matches the "12345"
    // served for the file.
    std::string list;
    for (const auto& [name, id] : files)
      list += name + "\n" + name + "\n5\n" + fileUrl(id) + "\n" + id + "\n";
    server.serve("/list", 200, list);
    server.serve("/file", 200, "12345");
  }
  // The names in row order. Deleted entries have no row and so do not show up here, although
  // entries() still holds them.
  std::vector<QString> rowNames() const {
    std::vector<QString> names;
    AttachList& l = *ctrl->attachList();
    for (int r = 0; r < l.rowCount(); ++r) names.push_back(l.rowEntry(r)->name);
    return names;
  }
  // Compares the path without its query; the query can then be checked through the target of the
  // copies returned.
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // Members are destroyed in reverse order, so the control goes first, while the server, the
  // scripted user and the temporary environment that it works with still exist.
  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  HttpServer server;
  std::unique_ptr<CAttachFiles5Ctrl> ctrl;
};

TEST_F(ControlTest, DefaultsAndStoredState) {
  const CAttachFiles5Ctrl c;
  const QMetaObject* mo = c.metaObject();
  int own = 0;
  // Starting at propertyOffset() leaves out the properties inherited from the base classes, so the
  // count of 25 covers the control's own ones.
  for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
    const QMetaProperty p = mo->property(i);
    ++own;
    const QVariant v = p.read(&c);
    const QString name = QString::fromLatin1(p.name());
    if (name == "dispUrl" || name == "defaultUpdateSecurity")
      EXPECT_EQ(v.toInt(), 1) << p.name();
    else if (name == "progress")
      EXPECT_EQ(v.toInt(), 100);
    else if (name == "maximumFiles")
      EXPECT_EQ(v.toInt(), -1);
    else if (p.metaType().id() == QMetaType::QString)
      EXPECT_EQ(v.toString(), "") << p.name();
    else
      EXPECT_EQ(v.toInt(), 0) << p.name();
  }
  EXPECT_EQ(own, 25);
  // The exact type matters as well as the value: lang is a short, maximumFiles an int.
  EXPECT_EQ(mo->property(mo->indexOfProperty("lang")).metaType().id(), QMetaType::Short);
  EXPECT_EQ(mo->property(mo->indexOfProperty("maximumFiles")).metaType().id(), QMetaType::Int);

  qv::PropertyBag bag;
  bag.version = "1.0";
  // Just four of the properties are given. The others must keep their defaults, which the check of
  // progress against 100 shows.
  bag.values = {{"mode", 1}, {"action", "http://h/x?a=1"}, {"dispUrl", 0}, {"maximumFileSize", 12}};
  CAttachFiles5Ctrl loaded;
  loaded.loadState(bag);
  EXPECT_EQ(loaded.mode(), 1);
  EXPECT_EQ(loaded.action(), "http://h/x?a=1");
  EXPECT_EQ(loaded.dispUrl(), 0);
  EXPECT_EQ(loaded.progress(), 100);
  const qv::PropertyBag saved = loaded.saveState();
  EXPECT_EQ(saved.version, "1.0");
  // Saving writes the full set of 25, not just the four values that were loaded.
  EXPECT_EQ(saved.values.size(), 25);
  EXPECT_EQ(saved.values.value("maximumFileSize").toInt(), 12);
  // Another version leaves the defaults.
  bag.version = "2.0";
  CAttachFiles5Ctrl other;
  // The bag still holds mode 1 and dispUrl 0, but its version differs, so none of it is taken
  // over.
  other.loadState(bag);
  EXPECT_EQ(other.mode(), 0);
  EXPECT_EQ(other.dispUrl(), 1);
  // Page parameters arrive as text.
  bag.version = "1.0";
  bag.values = {{"mode", "3"}, {"maximumFiles", "7"}};
  CAttachFiles5Ctrl texts;
  // The text "3" has to arrive as the number 3 in a short property, and "7" in an int one.
  texts.loadState(bag);
  EXPECT_EQ(texts.mode(), 3);
  EXPECT_EQ(texts.maximumFiles(), 7);
  // resetState goes back to the defaults, including those that are not zero: -1 for maximumFiles
  // and 100 for progress.
  texts.resetState();
  EXPECT_EQ(texts.mode(), 0);
  EXPECT_EQ(texts.maximumFiles(), -1);
  EXPECT_EQ(texts.progress(), 100);
  // The shared change handler marks the state modified.
  EXPECT_FALSE(other.isModified());
  other.setProperty("docName", "Plan");
  EXPECT_TRUE(other.isModified());
}

TEST_F(ControlTest, PropertyTableStoredStateAndScriptViewAgree) {
  CAttachFiles5Ctrl c;
  qvtest::expectControlTablesAgree(&c);
}

TEST_F(ControlTest, DispatchTableMatchesTheObject) {
  const QList<qv::DispatchEntry> table = ctrl->dispatchTable();
  EXPECT_EQ(table.size(), 46);
  // The kind is part of the key: an id must be unique among properties, among methods and among
  // events, but different kinds may share a number.
  std::set<std::pair<int, int>> ids;
  const QMetaObject* mo = ctrl->metaObject();
  for (const auto& e : table) {
    EXPECT_TRUE(ids.insert({static_cast<int>(e.kind), e.dispid}).second) << e.name;
    if (e.kind == qv::DispatchEntry::Kind::Property) {
      EXPECT_GE(mo->indexOfProperty(e.name), 0) << e.name;
    } else {
      // An event must be declared as a signal and a method as an invokable method. Comparing the
      // name alone would also accept an entry listed under the wrong kind.
      bool found = false;
      for (int i = 0; i < mo->methodCount(); ++i)
        found |= mo->method(i).name() == e.name &&
                 mo->method(i).methodType() ==
                     (e.kind == qv::DispatchEntry::Kind::Event ? QMetaMethod::Signal : QMetaMethod::Method);
      EXPECT_TRUE(found) << e.name;
    }
    // These four methods are in the dispatch table but flagged as outside the type library; for
    // the other entries the flag must be set.
    const bool hidden = QByteArray(e.name) == "loadAttachFiles" || QByteArray(e.name) == "saveAttachFiles" ||
                        QByteArray(e.name) == "GetAttachFileName" ||
                        QByteArray(e.name) == "GetAttachFileSize";
    EXPECT_EQ(e.inTypeLibrary, !hidden) << e.name;
  }
  // Methods outside the type library are callable by name.
  int count = -1;
  // The call goes by name, with the argument types stated exactly: short for the kind, int for the
  // index. count starts at -1 and name at "x", so the expected 0 and "" can come from the call
  // alone.
  ASSERT_TRUE(
      QMetaObject::invokeMethod(ctrl.get(), "GetAttachFileCount", Q_RETURN_ARG(int, count), Q_ARG(short, 1)));
  EXPECT_EQ(count, 0);
  QString name = "x";
  ASSERT_TRUE(QMetaObject::invokeMethod(ctrl.get(), "GetAttachFileName", Q_RETURN_ARG(QString, name),
                                        Q_ARG(short, 1), Q_ARG(int, 0)));
  EXPECT_EQ(name, "");
}

TEST_F(ControlTest, CreationAndRegistration) {
  QWidget* w = QvCreateControl(u"ATTACHFILES5.AttachFiles5Ctrl.1", nullptr);
  ASSERT_NE(w, nullptr);
  // The factory returns a plain QWidget; the cast shows that it is a hosted control too. With no
  // parent passed, the test owns the widget and deletes it.
  EXPECT_NE(dynamic_cast<qv::HostedControl*>(w), nullptr);
  delete w;
  w = QvCreateControl(u"{285088ba-eabf-492c-8e77-f0cc821b24ad}", nullptr);
  EXPECT_NE(w, nullptr);
  delete w;
  // An unknown name gives null instead of some default control.
  EXPECT_EQ(QvCreateControl(u"Other.Control.1", nullptr), nullptr);
  // The property page class gives the placeholder page.
  for (const char16_t* page :
       {u"ATTACHFILES5.AttachFiles5PropPage.1", u"{74675FF4-6C8F-437A-81B4-27ACE148922F}"}) {
    const std::unique_ptr<QWidget> made(QvCreateControl(page, nullptr));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->windowTitle(), "General");
    ASSERT_TRUE(made->findChild<QLabel*>());
    EXPECT_EQ(made->findChild<QLabel*>()->text(), "QvAttachFiles5 Property Page");
  }

  // Registration stores the library path under the class id and links the class id and the program
  // id in both directions. The two category keys mark the control for scripting and for
  // initialization.
  ASSERT_EQ(QvRegisterServer(u"/opt/qv/libQvAttachFiles5.so"), 1);
  const QString clsid = QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\") + kAttachClassId;
  EXPECT_EQ(qv::registry::readString(clsid + "\\InprocServer32", ""), "/opt/qv/libQvAttachFiles5.so");
  EXPECT_EQ(qv::registry::readString(clsid + "\\ProgID", ""), kAttachProgId);
  EXPECT_EQ(qv::registry::readString(QStringLiteral("HKEY_CLASSES_ROOT\\") + kAttachProgId + "\\CLSID", ""),
            kAttachClassId);
  for (const char* cat : {qv::kCatSafeForScripting, qv::kCatSafeForInitializing})
    EXPECT_TRUE(qv::registry::keyExists(clsid + "\\Implemented Categories\\" + cat)) << cat;
  EXPECT_EQ(
      qv::registry::readString(
          QStringLiteral("HKEY_CLASSES_ROOT\\Component Categories\\") + qv::kCatSafeForScripting, "409"),
      "Controls that are safely scriptable");
  ASSERT_EQ(QvUnregisterServer(), 1);
  // Unregistering has to take away both roots, the class id key and the program id key.
  EXPECT_FALSE(qv::registry::keyExists(clsid));
  EXPECT_FALSE(qv::registry::keyExists(QStringLiteral("HKEY_CLASSES_ROOT\\") + kAttachProgId));
}

TEST_F(ControlTest, CheckStatusFollowsWindowCreation) {
  EXPECT_FALSE(ctrl->checkStatus());
  create();
  EXPECT_TRUE(QFileInfo(ctrl->workFolder()).isDir());
  // The folder path ends in a separator, which is why file names are simply appended to it. QDir
  // drops that separator, so dirName() gives the folder's own name.
  EXPECT_TRUE(QDir(ctrl->workFolder()).dirName().startsWith("Attach"));
  EXPECT_EQ(ctrl->loadListPath(), ctrl->workFolder() + "QvAttachFiles5Load.txt");
  EXPECT_TRUE(user.questions().empty());
  // The path is copied because the control is gone by the time it is checked.
  const QString folder = ctrl->workFolder();
  // A file the control did not create itself: the private folder is removed with whatever it
  // contains.
  qvtest::writeFile(folder + "copy.txt", "x");
  ctrl.reset();
  EXPECT_FALSE(QFileInfo::exists(folder));  // the work folder goes with the control
}

TEST_F(ControlTest, WorkFolderFailureStillCreates) {
  // A file where the temp root should be: no work folder can be made.
  QString root = ctrl->tempRoot();
  QDir(root).removeRecursively();
  // Drops the trailing separator, so that the path names a file in the place of the folder.
  root.chop(1);
  ASSERT_TRUE(qvtest::writeFile(root, "in the way"));
  create();
  // The fallback is the temp root path itself, although it is not a folder here; the control still
  // comes up and reports the trouble in a message.
  EXPECT_EQ(ctrl->workFolder(), ctrl->tempRoot());
  ASSERT_GE(user.questions().size(), 1u);
  EXPECT_EQ(user.questions()[0].text, "The system directory for appending work was unacquirable. ");
  QFile::remove(root);
}

TEST_F(ControlTest, AnOldWorkFolderThatCannotGoDoesNotStopANewOne) {
  const QString root = ctrl->tempRoot();
  // The name has the form of a work folder, "Attach" followed by digits, so creation treats it as
  // a leftover. The immutable file inside keeps it from being removed.
  const QString stuck = root + "Attach20000101000000000";
  qvtest::ImmutableFile kept(stuck + "/kept.txt");
  if (!kept.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
  create();
  EXPECT_NE(ctrl->workFolder(), root);
  EXPECT_TRUE(ctrl->workFolder().startsWith(root + "Attach")) << ctrl->workFolder().toStdString();
  // The leftover that stays behind is passed over without a message, and the new work folder is a
  // private one, not the root.
  EXPECT_TRUE(user.questions().empty());
  EXPECT_TRUE(QFileInfo::exists(stuck + "/kept.txt"));
}

TEST_F(ControlTest, WorkCopiesInTheSharedTempRootGoWithTheControl) {
  // A temp root others may write: no private work folder is made below it,
  // and the control falls back to the root itself.
  const QString root = ctrl->tempRoot();
  ASSERT_TRUE(QDir().mkpath(root));
  // The mode is set explicitly because mkpath applies the umask and would not give write access to
  // everyone.
  ASSERT_EQ(chmod(QFile::encodeName(root).constData(), 0777), 0);
  create();
  ASSERT_EQ(ctrl->workFolder(), root);
  ctrl->setLocalFilesTrusted(true);
  // Stands for another program's file. In the shared root the control may remove the copies it
  // made, but not the folder's other contents, unlike in a private work folder.
  const QString neighbour = ctrl->workFolder() + "neighbour.txt";
  ASSERT_TRUE(qvtest::writeFile(neighbour, "not ours"));
  ASSERT_TRUE(ctrl->addfile(local("mine.txt", "ours"), 4, {}, {}));
  ASSERT_EQ(ctrl->GetAttachFileCount(1), 1);
  const QString copy = ctrl->GetAttachFile(1, 0);
  ASSERT_TRUE(QFileInfo::exists(copy));
  ctrl.reset();
  EXPECT_FALSE(QFileInfo::exists(copy));
  EXPECT_TRUE(QFileInfo::exists(neighbour));
  QFile::remove(neighbour);
}

TEST_F(ControlTest, SettingsFolderFailureIsShownAndCreationGoesOn) {
  char16_t out[260] = {};
  // Asks for the settings folder to learn its path. The call also creates the folder, so it is
  // removed again before a file takes its place.
  ASSERT_EQ(iniDirMake(out), 1);
  QString settings = QString::fromUtf16(out);
  QDir(settings).removeRecursively();
  settings.chop(1);
  ASSERT_TRUE(qvtest::writeFile(settings, "in the way"));
  create();
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(user.questions()[0].text, "Failed to create a directory for work.");
  EXPECT_EQ(user.questions()[0].caption, "Qv ActiveX");
  // The two folders fail independently: without the settings folder the work folder and the load
  // list path are as usual.
  EXPECT_TRUE(QFileInfo(ctrl->workFolder()).isDir());
  EXPECT_EQ(ctrl->loadListPath(), ctrl->workFolder() + "QvAttachFiles5Load.txt");
  QFile::remove(settings);
}

TEST_F(ControlTest, LayoutRectangles) {
  // One combination of settings with the children it must produce. Id 320 is the list, 321 Add,
  // 324 Add from Doc, 323 Delete, 322 Delete all, and 316 to 319 the order buttons from Top to
  // Bottom.
  struct Case {
    short mode, notFileAdd, dispFromDocument, dispOrder;
    std::map<int, QRect> rects;  // control id -> rectangle; absent ids must not exist
  };
  // The list ends 10 pixels before the right edge: 600 - 10 - 10 = 580 wide in view mode, 600 -
  // 110 - 10 = 480 beside the buttons, and 420 when the order buttons take another 60. View mode
  // ignores dispFromDocument and dispOrder, and notFileAdd removes Add from Doc as well as Add, so
  // that Delete moves up to 5.
  const std::vector<Case> cases = {
      {0, 0, 1, 1, {{320, QRect(10, 4, 580, 192)}}},
      {1,
       0,
       0,
       0,
       {{321, QRect(10, 5, 90, 19)},
        {323, QRect(10, 35, 90, 19)},
        {322, QRect(10, 57, 90, 19)},
        {320, QRect(110, 4, 480, 192)}}},
      {1,
       1,
       1,
       0,
       {{323, QRect(10, 5, 90, 19)}, {322, QRect(10, 27, 90, 19)}, {320, QRect(110, 4, 480, 192)}}},
      {1,
       0,
       1,
       0,
       {{321, QRect(10, 5, 90, 19)},
        {324, QRect(10, 27, 90, 19)},
        {323, QRect(10, 52, 90, 19)},
        {322, QRect(10, 74, 90, 19)},
        {320, QRect(110, 4, 480, 192)}}},
      {1,
       0,
       0,
       1,
       {{321, QRect(10, 5, 90, 19)},
        {323, QRect(10, 35, 90, 19)},
        {322, QRect(10, 57, 90, 19)},
        {320, QRect(110, 4, 420, 192)},
        {316, QRect(540, 10, 50, 19)},
        {317, QRect(540, 32, 50, 19)},
        {318, QRect(540, 54, 50, 19)},
        {319, QRect(540, 76, 50, 19)}}},
  };
  for (const Case& c : cases) {
    CAttachFiles5Ctrl w;
    w.setLang(1);
    w.setMode(c.mode);
    w.setNotFileAdd(c.notFileAdd);
    w.setDispFromDocument(c.dispFromDocument);
    w.setDispOrder(c.dispOrder);
    w.resize(600, 200);
    w.show();
    // Goes through the whole range of ids, not just those in the case, so that a child that should
    // not exist is noticed.
    for (int id : {316, 317, 318, 319, 320, 321, 322, 323, 324}) {
      auto it = c.rects.find(id);
      // The list is not a button and has its own getter; button() gives null for a button that was
      // not created.
      QWidget* child = id == 320 ? static_cast<QWidget*>(w.listCtrl()) : w.button(id);
      if (it == c.rects.end()) {
        EXPECT_EQ(child, nullptr) << "mode " << c.mode << " id " << id;
        continue;
      }
      ASSERT_NE(child, nullptr) << "mode " << c.mode << " id " << id;
      EXPECT_EQ(child->geometry(), it->second) << "mode " << c.mode << " id " << id;
    }
    if (c.dispOrder && c.mode) {
      // The order buttons keep their rows and their gap to the list after a
      // resize, and come back to their first place with the first size.
      w.resize(700, 300);
      // 100 pixels more in each direction: the list grows from 420 to 520 and from 192 to 292,
      // while the order buttons move from 540 to 640 and keep their size and their step of 22.
      EXPECT_EQ(w.listCtrl()->geometry(), QRect(110, 4, 520, 292));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(w.button(316 + i)->geometry(), QRect(640, 10 + 22 * i, 50, 19));
      // Back at the first size every rectangle must be the original one, so repeated resizing may
      // not add up to a drift.
      w.resize(600, 200);
      EXPECT_EQ(w.listCtrl()->geometry(), c.rects.at(320));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(w.button(316 + i)->geometry(), c.rects.at(316 + i));
    }
  }
  CAttachFiles5Ctrl w;
  w.setLang(1);
  w.setMode(1);
  // Creates the children without showing the control, which is enough to read captions and
  // headers.
  w.createControlWindow();
  EXPECT_EQ(w.button(321)->text(), "Add");
  EXPECT_EQ(w.button(322)->text(), "Delete all");
  EXPECT_EQ(w.listCtrl()->model()->headerData(1, Qt::Horizontal).toString(), "Size[Byte]");
  EXPECT_EQ(w.listCtrl()->model()->columnCount(), 2);
}

TEST_F(ControlTest, ButtonCaptionsByLanguage) {
  // The order of the ids is that of the two caption lists below, which are read with the same
  // index.
  const int ids[] = {321, 324, 323, 322, 316, 317, 318, 319};
  const QStringList japanese{
      "ファイル追加", "文書から追加", "ファイル削除", "ファイル全削除", "▲", "△", "▽", "▼"};
  const QStringList english{"Add", "Add from Doc", "Delete", "Delete all", "Top", "Up", "Down", "Bottom"};
  // 1 is English; 0 and the unknown value 9 both give the Japanese captions. For 2 the test asks
  // just for a text that is not empty.
  for (short lang : {0, 1, 2, 9}) {
    CAttachFiles5Ctrl w;
    w.setLang(lang);
    w.setMode(1);
    // Together with edit mode these two settings make all eight buttons exist.
    w.setDispFromDocument(1);
    w.setDispOrder(1);
    w.createControlWindow();
    for (int i = 0; i < 8; ++i) {
      ASSERT_NE(w.button(ids[i]), nullptr);
      const QString text = w.button(ids[i])->text();
      if (lang == 1)
        EXPECT_EQ(text, english[i]);
      else if (lang == 2)
        EXPECT_FALSE(text.isEmpty()) << ids[i];
      else
        EXPECT_EQ(text, japanese[i]) << "lang " << lang;
    }
  }
}

TEST_F(ControlTest, AddFromDocButtonAndPacketSizeShortcut) {
  ctrl->setMode(1);
  ctrl->setDispFromDocument(1);
  create();
  QSignalSpy fromDoc(ctrl.get(), &CAttachFiles5Ctrl::addFromDocument);
  ctrl->button(324)->click();
  EXPECT_EQ(fromDoc.size(), 1);
  // Ctrl+Alt+B opens the packet-size dialog.
  QString opened;
  // Queued before the keys are sent: the modal dialog blocks sendEvent, and this timer fires
  // inside the dialog's own event loop and closes it. By the time sendEvent returns, opened is
  // set.
  QTimer::singleShot(0, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      opened = box->objectName();
      box->close();
    }
  });
  QKeyEvent ctrlDown(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
  QKeyEvent bDown(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
  QApplication::sendEvent(ctrl.get(), &ctrlDown);
  QApplication::sendEvent(ctrl.get(), &altDown);
  QApplication::sendEvent(ctrl.get(), &bDown);
  EXPECT_EQ(opened, "129");
  // The releases follow in reverse order, so that the sequence ends with no key held down.
  for (Qt::Key k : {Qt::Key_B, Qt::Key_Alt, Qt::Key_Control}) {
    QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(ctrl.get(), &up);
  }
}

// A click on the control's own background gives it the keyboard, so that
// Ctrl+Alt+B then reaches the control's key handler.
TEST_F(ControlTest, AClickOnTheBackgroundTakesTheKeyboard) {
  ctrl->setMode(1);
  create();
  // The focus is put into the list first; the click then has to move it, and the test cannot pass
  // on a focus that was there already.
  ctrl->listCtrl()->setFocus();
  ASSERT_EQ(ctrl->focusWidget(), ctrl->listCtrl());
  // x = 5 lies left of the margin of 10 where buttons and list begin, and y = 150 is below Delete
  // all, which ends at 57 + 19 = 76.
  QTest::mouseClick(ctrl.get(), Qt::LeftButton, {}, QPoint(5, 150));  // below the buttons
  ASSERT_EQ(ctrl->focusWidget(), ctrl.get());
  QString opened;
  QTimer::singleShot(0, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      opened = box->objectName();
      box->close();
    }
  });
  for (Qt::Key k : {Qt::Key_Control, Qt::Key_Alt, Qt::Key_B}) {
    // Alt is added to the modifiers from its own press onward; the press of Ctrl carries Ctrl
    // alone.
    QKeyEvent down(QEvent::KeyPress, k,
                   Qt::ControlModifier | (k == Qt::Key_Control ? Qt::NoModifier : Qt::AltModifier));
    // Sent to whatever has the focus, not to the control directly, so the dialog opens here as a
    // result of the click.
    QApplication::sendEvent(ctrl->focusWidget(), &down);
  }
  EXPECT_EQ(opened, "129");
  for (Qt::Key k : {Qt::Key_B, Qt::Key_Alt, Qt::Key_Control}) {
    QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(ctrl.get(), &up);
  }
}

// With the focus in the list, Ctrl+Alt+B opens the dialog once: the list
// handles the key and does not pass it on to the control.
TEST_F(ControlTest, PacketSizeShortcutInTheListOpensOneDialog) {
  ctrl->setMode(1);
  create();
  int opened = 0;
  // A repeating timer instead of a single shot: if a second dialog opened, it would be closed and
  // counted too, and would not leave the test hanging.
  QTimer closer;
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      ++opened;
      box->close();
    }
  });
  closer.start();
  QWidget* list = ctrl->listCtrl();
  QKeyEvent ctrlDown(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
  QKeyEvent bDown(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
  QApplication::sendEvent(list, &ctrlDown);
  QApplication::sendEvent(list, &altDown);
  QApplication::sendEvent(list, &bDown);
  EXPECT_EQ(opened, 1);
  for (Qt::Key k : {Qt::Key_B, Qt::Key_Alt, Qt::Key_Control}) {
    QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(list, &up);
  }
}

TEST_F(ControlTest, AddfileFromScript) {
  create();
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  // A size of 0 is refused before anything is fetched: nothing is served at /file yet. The event
  // carries 4 and 20001.
  EXPECT_FALSE(ctrl->addfile("zero.pdf", 0, q(fileUrl("1")), "1"));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].value<short>(), 4);
  EXPECT_EQ(errors[0][1].toInt(), 20001);
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(user.questions()[0].text, "The size cannot append the file of 0.");
  // errormsg 1 turns off the message box but not the event: the negative size brings the second
  // event, while the count of questions stays at 1.
  ctrl->setErrormsg(1);
  EXPECT_FALSE(ctrl->addfile("zero.pdf", -5, q(fileUrl("1")), "1"));
  EXPECT_EQ(errors.size(), 2);
  EXPECT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(ctrl->GetAttachFileCount(1), 0);

  server.serve("/file", 200, "0123456789");
  EXPECT_TRUE(ctrl->addfile("doc.pdf", 10, q(fileUrl("99")), "99"));
  // The getters read the list that the last count made, so the count comes first.
  ASSERT_EQ(ctrl->GetAttachFileCount(1), 1);
  EXPECT_EQ(ctrl->GetAttachFileName(1, 0), "doc.pdf");
  EXPECT_EQ(ctrl->GetAttachFileSize(1, 0), 10);
  // GetAttachFile returns the path of a work copy whose content came from the server. The request
  // carries the URL's own query with ks_version appended.
  EXPECT_EQ(qvtest::readFile(ctrl->GetAttachFile(1, 0)), "0123456789");
  EXPECT_EQ(requestsTo("/file").back().target, "/file?id=99&ks_version=0");
}

TEST_F(ControlTest, AddfileTakesALocalPathOnlyFromATrustedPage) {
  create();
  ctrl->setErrormsg(1);
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  const QString secret = local("id_key", "private");
  // The refusal is reported through errorEvent alone, since errormsg is 1, and leaves no entry
  // behind.
  EXPECT_FALSE(ctrl->addfile(secret, 7, {}, {}));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].value<short>(), QV_RESULT_LOCAL_FILE);
  EXPECT_EQ(errors[0][1].toInt(), code::LocalPathRefused);
  EXPECT_EQ(ctrl->GetAttachFileCount(1), 0);

  // The same call with the same file now succeeds, so it was the page's standing and not the file
  // that decided.
  ctrl->setLocalFilesTrusted(true);
  EXPECT_TRUE(ctrl->addfile(secret, 7, {}, {}));
  EXPECT_EQ(ctrl->GetAttachFileCount(1), 1);
  EXPECT_EQ(errors.size(), 1);
}

// With a URL the name is a server file's name: a path there never brings in
// the local file, also when it replaces an entry of that name.
TEST_F(ControlTest, AddfileWithAUrlNeverCopiesALocalFile) {
  create();
  ctrl->setErrormsg(1);
  server.serve("/file", 200, "srv01");
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  const QString secret = local("id_secret", "PRIVATE KEY");
  ASSERT_TRUE(ctrl->addfile("id_secret", 5, q(fileUrl("1")), "1"));
  // The work copy has the plain name of the local file, so a mix-up between the two would show in
  // this very path.
  const QString work = ctrl->workFolder() + "id_secret";
  ASSERT_EQ(qvtest::readFile(work), "srv01");
  EXPECT_FALSE(ctrl->addfile(secret, 5, q(fileUrl("1")), "1"));  // a path from an untrusted page
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][1].toInt(), code::LocalPathRefused);
  EXPECT_EQ(qvtest::readFile(work), "srv01");
  // A trusted page may pass a path, but a URL entry still takes the server's bytes.
  ctrl->setLocalFilesTrusted(true);
  // The name is already in the list; Yes lets the new record replace that entry, which is why the
  // count stays at 1.
  user.answerNext(qv::answer::Yes);
  ctrl->setErrormsg(0);
  EXPECT_TRUE(ctrl->addfile(secret, 5, q(fileUrl("1")), "1"));
  ASSERT_EQ(ctrl->GetAttachFileCount(1), 1);
  // Both the path the getter returns and the first work path are checked, as the replacement could
  // have used either one.
  EXPECT_NE(qvtest::readFile(ctrl->GetAttachFile(1, 0)), "PRIVATE KEY");
  EXPECT_NE(qvtest::readFile(work), "PRIVATE KEY");
}

TEST_F(ControlTest, ProtectedUploadMethodsReachThePage) {
  create();
  ctrl->setErrormsg(1);
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  // Beyond the query list: the empty path, which cannot be opened.
  EXPECT_EQ(ctrl->fileTypeCheck(3), -1);
  // A page's own path is looked at only for a trusted page.
  const QString plain = local("plain.txt", "plain");
  EXPECT_EQ(ctrl->fileTypeCheck2(plain), -1);
  ctrl->setLocalFilesTrusted(true);
  EXPECT_EQ(ctrl->fileTypeCheck2(plain), 0);
  ctrl->setLocalFilesTrusted(false);
  // A file the page names is sent only for a page trusted with local files.
  const QString file = local("report.txt", "report");
  // The refusal comes before any transfer: no request reaches the server and the file stays in
  // place.
  EXPECT_FALSE(ctrl->uploadKestrine2(1, file, q(server.url("/protected")), "/cache", "kestrine"));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].value<short>(), QV_RESULT_LOCAL_FILE);
  EXPECT_EQ(errors[0][1].toInt(), code::LocalPathRefused);
  EXPECT_TRUE(QFileInfo::exists(file));
  EXPECT_TRUE(requestsTo("/protected").empty());
  // Trusted: sent under its temporary name from a private folder in the temp
  // root, which goes afterwards; the file itself keeps its name.
  ctrl->setLocalFilesTrusted(true);
  ctrl->setCompanycode("ACME");
  ctrl->setUserid("u1");
  server.serve("/protected", 200, "ok");
  EXPECT_TRUE(ctrl->uploadKestrine2(1, file, q(server.url("/protected")), "/cache", "JavaCard"));
  EXPECT_EQ(errors.size(), 1);
  ASSERT_EQ(requestsTo("/protected").size(), 1u);
  // The part's filename shows the path that was sent: a folder starting with "Upload" below the
  // temp root, not the page's own path.
  EXPECT_NE(requestsTo("/protected")[0].body.find("filename=\"" + ctrl->tempRoot().toStdString() + "Upload"),
            std::string::npos);
  EXPECT_EQ(qvtest::readFile(file), "report");
  EXPECT_TRUE(QDir(ctrl->tempRoot()).entryList({"Upload*"}, QDir::Dirs).isEmpty());
}

TEST_F(ControlTest, AnAttachmentBeyondMaximumFileSizeIsNotFetched) {
  create();
  ctrl->setErrormsg(1);
  // The limit counts in megabytes, so 1 stands for kBytesPerMB bytes.
  ctrl->setMaximumFileSize(1);
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  // The server holds more than it announces in the list.
  qvtest::Reply big;
  // One byte above the limit, while addfile announces 10. The limit must therefore act on what is
  // received, not on the stated size.
  big.generatedSize = static_cast<uint64_t>(kBytesPerMB) + 1;
  server.serve("/file", std::move(big));
  ctrl->addfile("big.bin", 10, q(fileUrl("7")), "7");
  EXPECT_EQ(ctrl->GetAttachFileCount(1), 0);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back()[0].value<short>(), QV_RESULT_LIMIT);
  EXPECT_EQ(errors.back()[1].toInt(), qv::transfer::code::kDownloadTooLarge);
  // The part received before the stop must not stay in the work folder.
  EXPECT_TRUE(QDir(ctrl->workFolder()).entryList(QDir::Files).isEmpty());
  // At the limit it is fetched.
  qvtest::Reply fits;
  fits.generatedSize = static_cast<uint64_t>(kBytesPerMB);
  server.serve("/file", std::move(fits));
  ctrl->addfile("fits.bin", 10, q(fileUrl("8")), "8");
  ASSERT_EQ(ctrl->GetAttachFileCount(1), 1);
  // Exactly kBytesPerMB bytes arrive, so the limit itself is still allowed.
  EXPECT_EQ(QFileInfo(ctrl->GetAttachFile(1, 0)).size(), kBytesPerMB);
}

// maximumFileSize governs what is added: a file the server already holds is
// opened and saved whatever the page set it to.
TEST_F(ControlTest, ALowerMaximumFileSizeStillOpensAndSavesHeldFiles) {
  qvtest::Reply big;
  big.generatedSize = 2 * static_cast<uint64_t>(kBytesPerMB);
  server.serve("/list", 200, "big.bin\nbig.bin\n2097152\n" + fileUrl("5") + "\n5\n");
  server.serve("/file", std::move(big));
  ctrl->setAction(q(server.url("/list?doc=1")));
  ctrl->setErrormsg(1);
  create();
  ASSERT_TRUE(ctrl->load());
  settle();
  // Set after the load, so that the entry is already in the list when the limit drops below its 2
  // MB.
  ctrl->setMaximumFileSize(1);
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  AttachList& list = *ctrl->attachList();
  ASSERT_EQ(list.rowCount(), 1);
  user.answerNext(qv::answer::Ok);
  ctrl->listCtrl()->OnDblclk(0);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(QFileInfo(list.rowEntry(0)->workPath).size(), 2 * kBytesPerMB);
  const QString saved = env.file("saved.bin");
  // Saving takes another path than opening: fetchTo writes to the chosen file. Neither of them may
  // apply the limit.
  ASSERT_TRUE(list.fetchTo(*list.rowEntry(0), saved));
  EXPECT_EQ(QFileInfo(saved).size(), 2 * kBytesPerMB);
  EXPECT_TRUE(errors.empty());
}

// An attachment announced as 5 bytes whose answer never ends stops before the
// disk is nearly full: the disk-full pair, no partial file, and the progress
// dialog shows the bytes received against the size announced.
TEST_F(ControlTest, AnEndlessAttachmentStopsBeforeTheDiskIsFull) {
  constexpr int kDiskMB = 96;
  // Mounted over the temp root before create(), so that the work folder comes to lie on the small
  // disk.
  qvtest::SmallDisk disk(ctrl->tempRoot(), kDiskMB);
  if (!disk.ok()) GTEST_SKIP() << "no small disk can be mounted here";
  qvtest::Reply endless;
  // 2^40 bytes, far more than the 96 MB disk holds, so the transfer cannot end by itself.
  endless.generatedSize = uint64_t{1} << 40;
  server.serve("/list", 200, "tiny.txt\ntiny.txt\n5\n" + fileUrl("6") + "\n6\n");
  server.serve("/file", std::move(endless));
  ctrl->setAction(q(server.url("/list?doc=1")));
  ctrl->setErrormsg(1);  // the default threshold (100 KiB): no dialog for 5 bytes, until they are passed
  create();
  ASSERT_TRUE(ctrl->load());
  settle();
  AttachList& list = *ctrl->attachList();
  ASSERT_EQ(list.rowCount(), 1);
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  QString shown;
  QTimer watch;
  // The timer runs in the event loop of the transfer and keeps the last label text seen, because
  // the dialog is gone when makeWorkCopy returns.
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("progressDialog"))
        if (auto* label = w->findChild<QLabel*>(QStringLiteral("202"))) shown = label->text();
  });
  watch.start();
  EXPECT_FALSE(list.makeWorkCopy(*list.rowEntry(0), true));
  watch.stop();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].value<short>(), QV_RESULT_LOCAL_FILE);
  EXPECT_EQ(errors[0][1].toInt(), 13);
  EXPECT_TRUE(QDir(ctrl->workFolder()).entryList({"tiny*"}, QDir::Files).isEmpty());
  ASSERT_TRUE(shown.endsWith(" / 5")) << shown.toStdString();
  // The last line of the label reads "received / announced". The part before the slash is cut down
  // to its digits, as it may contain grouping characters.
  QString digits = shown.section(u'\n', -1).section(u'/', 0, 0);
  digits.remove(QRegularExpression("[^0-9]"));
  EXPECT_GT(digits.toLongLong(), 5);
  // 64 MB are kept in reserve, so at most 96 - 64 = 32 MB may have been received.
  EXPECT_LE(digits.toLongLong(), qint64{kDiskMB - 64} << 20);  // the reserve stayed free
  // More than 95 MB are free again, which shows that the partial file gave its space back.
  EXPECT_GT(QStorageInfo(ctrl->workFolder()).bytesAvailable(), qint64{kDiskMB - 1} << 20);
}

TEST_F(ControlTest, ALoadListBeyondItsCeilingIsRefusedAndLeavesNoFile) {
  qvtest::Reply huge;
  huge.generatedSize = static_cast<uint64_t>(qv::transfer::kLoadListCeiling) + 1;
  server.serve("/huge", std::move(huge));
  ctrl->setAction(q(server.url("/huge?doc=1")));
  ctrl->setErrormsg(1);
  create();
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  // load() returns true even though the transfer fails; the failure reaches the page through
  // errorEvent.
  EXPECT_TRUE(ctrl->load());
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].value<short>(), QV_RESULT_LIMIT);
  EXPECT_EQ(errors[0][1].toInt(), qv::transfer::code::kDownloadTooLarge);
  EXPECT_FALSE(QFileInfo::exists(ctrl->loadListPath()));
  EXPECT_EQ(ctrl->GetAttachFileCount(1), 0);
}

TEST_F(ControlTest, MaximumFileSizeIsClampedWhenUsed) {
  create();
  ctrl->setMaximumFileSize(5000);
  // The setter keeps the value as given. Adding a file is what cuts it to 4095 and writes it back
  // into the property.
  EXPECT_EQ(ctrl->maximumFileSize(), 5000);
  ASSERT_EQ(ctrl->listCtrl()->AddFile(local("a.txt", "abc"), {}, 0, {}), 1);
  EXPECT_EQ(ctrl->maximumFileSize(), 4095);
}

TEST_F(ControlTest, LoadGettersAndQueryOrder) {
  serveList({{"A", "11"}, {"B", "12"}, {"C", "13"}});
  ctrl->setMode(1);
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  EXPECT_TRUE(ctrl->load());
  EXPECT_EQ(requestsTo("/list").at(0).target, "/list?doc=1&ks_version=0");
  // Entries are there when load returns; rows after the posted notification.
  EXPECT_EQ(ctrl->GetAttachFileCount(1), 3);
  // The rebuild of the rows is posted and needs the event loop, so there is no row before
  // settle().
  EXPECT_EQ(ctrl->attachList()->rowCount(), 0);
  settle();
  EXPECT_EQ(rowNames(), (std::vector<QString>{"A", "B", "C"}));
  EXPECT_EQ(ctrl->GetAttachFileCount(0), 0);
  EXPECT_EQ(ctrl->GetAttachFileCount(2), 0);

  ctrl->listCtrl()->selectRows({2});
  // Moves the selected row to the top: A, B, C becomes C, A, B. The count is then repeated, so
  // that the getters index the new order.
  ctrl->listCtrl()->MoveRows(1316);
  EXPECT_EQ(rowNames(), (std::vector<QString>{"C", "A", "B"}));
  ASSERT_EQ(ctrl->GetAttachFileCount(1), 3);
  EXPECT_EQ(ctrl->GetAttachFileName(1, 0), "C");
  EXPECT_EQ(ctrl->GetAttachFile(1, 0), ctrl->workFolder() + "C");
  // Index 3 is one past the end of three entries and gives an empty path, not an error.
  EXPECT_EQ(ctrl->GetAttachFile(1, 3), "");
  EXPECT_EQ(ctrl->GetAttachFileSize(1, 1), 5);
  // Field changes of listed entries are seen; new entries need a new count.
  ctrl->attachList()->rowEntry(0)->size = 77;
  EXPECT_EQ(ctrl->GetAttachFileSize(1, 0), 77);
  // Opening a server entry fetches its work copy; editing it makes it "changed".
  AttachItem* a = ctrl->attachList()->rowEntry(1);
  ASSERT_TRUE(ctrl->attachList()->makeWorkCopy(*a, true));
  EXPECT_EQ(requestsTo("/file").back().target, "/file?id=11&ks_version=0");
  // A work copy that was fetched but not touched does not count as changed.
  EXPECT_EQ(ctrl->GetAttachFileCount(2), 0);
  // An edit is recognized by the file time differing from the stamp taken at the fetch. Moving the
  // time on by 60 seconds is enough; the content stays as it was.
  struct utimbuf t {
    static_cast<time_t>(a->stamp + 60), static_cast<time_t>(a->stamp + 60)
  };
  utime(QFile::encodeName(a->workPath).constData(), &t);
  ASSERT_EQ(ctrl->GetAttachFileCount(2), 1);
  EXPECT_EQ(ctrl->GetAttachFileName(2, 0), "A");
  // A second load appends the records again.
  EXPECT_TRUE(ctrl->load());
  settle();
  EXPECT_EQ(ctrl->GetAttachFileCount(1), 6);
  EXPECT_EQ(ctrl->attachList()->rowCount(), 6);
}

TEST_F(ControlTest, LoadFailuresAndRemappedFetches) {
  ctrl->setAction(q(server.url("/missing?doc=1")));
  create();
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  // The HTTP status travels as the event's second value, here 404 together with 6, and load()
  // still returns true.
  EXPECT_TRUE(ctrl->load());
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].value<short>(), 6);
  EXPECT_EQ(errors[0][1].toInt(), 404);
  EXPECT_EQ(ctrl->GetAttachFileCount(1), 0);

  // An empty list: no entries, no event.
  server.serve("/empty", 200, "");
  ctrl->setAction(q(server.url("/empty?doc=1")));
  EXPECT_TRUE(ctrl->load());
  EXPECT_EQ(errors.size(), 1);

  // Under the protection client a 400 of a fetch becomes (6, 20003).
  server.serve("/list", 200, "A\nA\n5\n" + server.url("/bad?id=1") + "\n1\n");
  server.serve("/bad", 400, "no");
  ctrl->setAction(q(server.url("/list?doc=1")));
  ctrl->setSecurity(1);
  ctrl->setErrormsg(1);
  ctrl->load();
  settle();
  // The new record is the last entry, since a load appends.
  AttachItem* a = ctrl->attachList()->entries().back().get();
  EXPECT_FALSE(ctrl->attachList()->makeWorkCopy(*a, true));
  // A failed fetch leaves the entry as if it had never been opened: no path and stamp 0.
  EXPECT_EQ(a->workPath, "");
  EXPECT_EQ(a->stamp, 0u);
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[1][1].toInt(), 20003);
}

TEST_F(ControlTest, DeleteAndMoveButtonsKeepTheSelection) {
  ctrl->setMode(1);
  ctrl->setDispOrder(1);
  create();
  AttachList& list = *ctrl->attachList();
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    ASSERT_EQ(list.AddFile(local(name, "x"), {}, 0, {}), 1);
  list.rowEntry(1)->locked = 1;
  const QString workA = list.rowEntry(0)->workPath;
  CAttachListCtrl* view = ctrl->listCtrl();
  // Rows 0 to 2 are a, the locked b, and c. Deleting leaves b and d, and the selection follows b
  // to row 0.
  view->selectRows({0, 1, 2});
  ctrl->button(323)->click();  // Delete: the locked row stays, still selected
  EXPECT_EQ(rowNames(), (std::vector<QString>{"b.txt", "d.txt"}));
  EXPECT_EQ(view->selectedRows(), std::vector<int>{0});
  EXPECT_FALSE(QFileInfo::exists(workA));
  ctrl->button(318)->click();  // Down
  EXPECT_EQ(rowNames(), (std::vector<QString>{"d.txt", "b.txt"}));
  EXPECT_EQ(view->selectedRows(), std::vector<int>{1});
  // With an empty selection Delete must not fall back on the current row or on the row selected
  // last.
  view->selectRows({});
  ctrl->button(323)->click();  // nothing selected: nothing
  EXPECT_EQ(list.rowCount(), 2);
  ctrl->button(322)->click();  // Delete all: only the locked row stays
  EXPECT_EQ(rowNames(), std::vector<QString>{"b.txt"});
  // Neither Delete nor Delete all asks for confirmation.
  EXPECT_TRUE(user.questions().empty());
}

TEST_F(ControlTest, ButtonsAreRefusedWhileCommunicating) {
  ctrl->setMode(1);
  ctrl->setDispFromDocument(1);
  serveList({{"A", "11"}});
  qvtest::Reply slow;
  slow.body = "B\nB\n5\n" + fileUrl("12") + "\n12\n";
  // The delay keeps load() in its event loop long enough for the timer at 150 ms to press the
  // buttons during the transfer.
  slow.delay = std::chrono::milliseconds(600);
  server.serve("/slow", slow);
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  ctrl->load();
  settle();
  ASSERT_EQ(ctrl->attachList()->rowCount(), 1);
  ctrl->setAction(q(server.url("/slow?doc=1")));
  bool clicked = false;
  QSignalSpy fromDoc(ctrl.get(), &CAttachFiles5Ctrl::addFromDocument);
  QTimer::singleShot(150, ctrl.get(), [&] {
    // Records that the timer really fired while the control was communicating; without this, the
    // unchanged list would prove nothing.
    clicked = ctrl->communicating();
    ctrl->button(322)->click();  // Delete all
    ctrl->button(324)->click();  // Add from Doc: no event
  });
  ctrl->load();
  settle();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(fromDoc.size(), 0);
  EXPECT_EQ(rowNames(), (std::vector<QString>{"A", "B"}));
  // The same button works again once the transfer is over.
  ctrl->button(322)->click();
  EXPECT_EQ(ctrl->attachList()->rowCount(), 0);
}

// The worked example: A (11) and B (12) loaded, B deleted, new.txt added.
TEST_F(ControlTest, SaveSendsTheChangeListAndTheFiles) {
  serveList({{"A", "11"}, {"B", "12"}});
  server.serve("/save", 200, "OK");
  ctrl->setMode(1);
  ctrl->setCacheFolder("cache-7");
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  ctrl->load();
  settle();
  ctrl->listCtrl()->selectRows({1});
  ctrl->button(323)->click();  // Delete
  const QString added = local("new.txt", "new file content");
  // The scripted answer of the file dialog; the click on Add below uses it up.
  user.answerFiles({added});
  ctrl->button(321)->click();  // Add
  ASSERT_EQ(user.questions().size(), 1u);
  const qvtest::Question& dialog = user.questions()[0];
  EXPECT_EQ(dialog.kind, "openFiles");
  EXPECT_EQ(dialog.caption, "Select a attached file.");
  EXPECT_TRUE(dialog.openFile.multiSelect);
  EXPECT_TRUE(dialog.openFile.filter.startsWith("All Files(*.*)|*.*|Text Files(*.txt)|*.txt|"));
  EXPECT_EQ(ctrl->lastAddFolder(), env.file("docs/"));
  EXPECT_EQ(rowNames(), (std::vector<QString>{"A", "new.txt"}));

  ctrl->setAction(q(server.url("/save?doc=1")));
  EXPECT_TRUE(ctrl->save());
  const auto saves = requestsTo("/save");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].target, "/save?doc=1");
  const auto parts = partsOf(saves[0]);
  std::vector<std::string> names;
  for (const Part& p : parts) names.push_back(p.name);
  // uploadFiles starts with the info file, so its indexes run one ahead of attach: uploadFiles[1]
  // names the content in attach[0]. The number sent, 2, includes the info file.
  EXPECT_EQ(names, (std::vector<std::string>{"sizeofUploadFiles", "dir", "uploadFiles[0]", "uploadFiles[1]",
                                             "infofile", "attach[0]"}));
  EXPECT_EQ(partNamed(parts, "sizeofUploadFiles")->content, "2");
  EXPECT_EQ(partNamed(parts, "dir")->content, "cache-7");
  EXPECT_EQ(partNamed(parts, "uploadFiles[0]")->content, "QvAttachFiles5.info");
  EXPECT_EQ(partNamed(parts, "uploadFiles[1]")->content, "new.txt");
  const Part* info = partNamed(parts, "infofile");
  // A line holds id, name and state, with tabs between them. An empty state means unchanged, 0 new
  // and 2 deleted. The new file has no id yet, and the deleted entry comes after the rows.
  EXPECT_EQ(info->content, "11\tA\t\r\n\tnew.txt\t0\r\n12\tB\t2\r\n");
  EXPECT_EQ(info->contentType, "text/plain; charset=\"UTF-8\"");
  EXPECT_EQ(QFileInfo(q(info->filename)).fileName(), "QvAttachFiles5.info");
  const Part* file = partNamed(parts, "attach[0]");
  EXPECT_EQ(file->content, "new file content");
  // The path sent is that of the work copy, not of the file the user picked.
  EXPECT_EQ(q(file->filename), ctrl->workFolder() + "new.txt");
}

// load keeps the work copies of the entries that stay: a local file added
// before the load is still sent, and a local file merged with a loaded entry
// of the same name (overwrite answered Yes) is uploaded as that entry.
TEST_F(ControlTest, LoadKeepsTheWorkCopiesOfEntriesThatStay) {
  serveList({{"A.txt", "11"}, {"B.txt", "12"}});
  server.serve("/save", 200, "OK");
  ctrl->setMode(1);
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  ASSERT_EQ(ctrl->listCtrl()->AddFile(local("A.txt", "my edit of A"), {}, 0, {}), 1);
  ASSERT_EQ(ctrl->listCtrl()->AddFile(local("own.txt", "my own file"), {}, 0, {}), 1);
  user.answerNext(qv::answer::Yes);  // overwrite A.txt with the local file
  ctrl->load();
  settle();
  // The merged entry keeps its place in front; B.txt, which matches no local name, is appended.
  EXPECT_EQ(rowNames(), (std::vector<QString>{"A.txt", "own.txt", "B.txt"}));

  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  ctrl->setAction(q(server.url("/save?doc=1")));
  EXPECT_TRUE(ctrl->save());
  EXPECT_EQ(errors.size(), 0);
  const auto saves = requestsTo("/save");
  ASSERT_EQ(saves.size(), 1u);
  const auto parts = partsOf(saves[0]);
  // State 1 marks an entry the server knows whose content has changed. A.txt carries the id 11
  // from the list and the local file's content.
  EXPECT_EQ(partNamed(parts, "infofile")->content, "11\tA.txt\t1\r\n\town.txt\t0\r\n12\tB.txt\t\r\n");
  ASSERT_NE(partNamed(parts, "attach[1]"), nullptr);
  EXPECT_EQ(partNamed(parts, "attach[0]")->content, "my edit of A");
  EXPECT_EQ(partNamed(parts, "attach[1]")->content, "my own file");
}

// In the shared temp root a deleted entry's work copy path can be taken again
// by a new file of that name; load leaves the new file's copy alone.
TEST_F(ControlTest, LoadInTheSharedTempRootKeepsACopyThatADeletedEntryNamed) {
  const QString root = ctrl->tempRoot();
  ASSERT_TRUE(QDir().mkpath(root));
  ASSERT_EQ(chmod(QFile::encodeName(root).constData(), 0777), 0);
  // An empty list is enough: the point is what load does to existing work copies, not what it
  // brings.
  serveList({});
  ctrl->setMode(1);
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  ASSERT_EQ(ctrl->workFolder(), root);
  AttachList& list = *ctrl->attachList();
  ASSERT_EQ(list.AddFile(local("a.txt", "first"), {}, 0, {}), 1);
  // The entry loses its row but stays in entries(), still naming its former work path.
  list.DeleteRows({0});
  QDir().mkpath(env.file("other"));
  qvtest::writeFile(env.file("other/a.txt"), "second");
  ASSERT_EQ(list.AddFile(env.file("other/a.txt"), {}, 0, {}), 1);
  const QString copy = list.rowEntry(0)->workPath;
  // Makes sure that the situation really occurs: the deleted and the new entry name the same path.
  // Otherwise the last check would pass without testing anything.
  ASSERT_EQ(copy, list.entries()[0]->workPath);  // the deleted entry's path
  ctrl->load();
  settle();
  EXPECT_EQ(qvtest::readFile(copy), "second");
}

TEST_F(ControlTest, SaveAfterReorderAndEdit) {
  serveList({{"A", "11"}, {"B", "12"}, {"C", "13"}});
  server.serve("/save", 200, "OK");
  ctrl->setMode(1);
  ctrl->setDispOrder(1);
  // Adds the third column, and in the info file a fourth field with the update authority for the
  // entries still listed.
  ctrl->setUpdateSecurity(1);
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  ctrl->load();
  settle();
  ASSERT_EQ(ctrl->listCtrl()->model()->columnCount(), 3);
  // Open A and edit it; add a local file whose name needs a safe form; delete
  // B; move C up.
  AttachItem* a = ctrl->attachList()->rowEntry(0);
  ASSERT_TRUE(ctrl->attachList()->makeWorkCopy(*a, true));
  qvtest::writeFile(a->workPath, "edited A");
  // The time is set explicitly: the write may follow the fetch so closely that the file time would
  // equal the stamp, and the edit would go unnoticed.
  struct utimbuf t {
    static_cast<time_t>(a->stamp + 5), static_cast<time_t>(a->stamp + 5)
  };
  utime(QFile::encodeName(a->workPath).constData(), &t);
  ctrl->setLocalFilesTrusted(true);
  ASSERT_TRUE(ctrl->addfile(local("q\"x.txt", "quoted"), 6, {}, {}));
  ctrl->listCtrl()->selectRows({1});
  ctrl->button(323)->click();
  // With B deleted the rows are A, C and the new file, so row 1 is C; Up puts it in front of A.
  ctrl->listCtrl()->selectRows({1});
  ctrl->button(317)->click();  // Up
  EXPECT_EQ(rowNames(), (std::vector<QString>{"C", "A", "q\"x.txt"}));
  EXPECT_EQ(ctrl->listCtrl()->selectedRows(), std::vector<int>{0});

  ctrl->setAction(q(server.url("/save?doc=1")));
  EXPECT_TRUE(ctrl->save());
  const auto parts = partsOf(requestsTo("/save").at(0));
  // The info file keeps the quote in the name, while the upload uses q_x.txt. The deleted B has no
  // fourth field.
  EXPECT_EQ(partNamed(parts, "infofile")->content,
            "13\tC\t\t1\r\n11\tA\t1\t1\r\n\tq\"x.txt\t0\t1\r\n12\tB\t2\r\n");
  EXPECT_EQ(partNamed(parts, "sizeofUploadFiles")->content, "3");
  EXPECT_EQ(partNamed(parts, "uploadFiles[1]")->content, "A");
  EXPECT_EQ(partNamed(parts, "uploadFiles[2]")->content, "q_x.txt");
  // C is unchanged and not sent, so it takes no attach index: A is attach[0] although it stands
  // second in the list.
  EXPECT_EQ(partNamed(parts, "attach[0]")->content, "edited A");
  EXPECT_EQ(partNamed(parts, "attach[1]")->content, "quoted");
  EXPECT_EQ(QFileInfo(q(partNamed(parts, "attach[1]")->filename)).fileName(), "q_x.txt");
}

TEST_F(ControlTest, UnchangedListStillSendsTheFields) {
  serveList({{"A", "11"}});
  server.serve("/save", 200, "OK");
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  ctrl->load();
  settle();
  ctrl->setAction(q(server.url("/save?doc=1")));
  EXPECT_TRUE(ctrl->save());
  const auto parts = partsOf(requestsTo("/save").at(0));
  // With no change there is neither an info file nor an attachment, just the number 0 and the
  // folder field.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "sizeofUploadFiles");
  EXPECT_EQ(parts[0].content, "0");
  EXPECT_EQ(parts[1].name, "dir");

  // An upload failure is reported and save still returns true.
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  ctrl->setErrormsg(1);
  server.serve("/save", 500, "down");
  // As with load(), the return value does not tell of a failed transfer; the event does.
  EXPECT_TRUE(ctrl->save());
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].value<short>(), 6);
}

// Under the second protection product (registry: MERX installed) a cabinet
// document is shown under its document name and uploaded as a placeholder.
TEST_F(ControlTest, ProtectedUploadNamesAndRemappedAnswers) {
  // Has to be written before the version is queried, since it supplies the installation entry that
  // makes GetVersion() return 2.
  ASSERT_TRUE(qvtest::writeFile(env.file("registry.reg"),
                                "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MERX\\Ver.1.1]\r\n"
                                "\"install\"=dword:00000001\r\n"));
  ASSERT_EQ(ctrl->GetVersion(), 2);
  server.serve("/list", 200, "A\nA\n5\n" + server.url("/denied?id=1") + "\n1\n");
  server.serve("/denied", 401, "no");
  server.serve("/save", 200, "OK");
  ctrl->setMode(1);
  ctrl->setSecurity(1);
  ctrl->setErrormsg(1);
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  ctrl->load();
  settle();
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  AttachItem* a = ctrl->attachList()->rowEntry(0);
  EXPECT_FALSE(ctrl->attachList()->makeWorkCopy(*a, true));
  ASSERT_EQ(errors.size(), 1);
  // Under this product the server's 401 reaches the page as 20001.
  EXPECT_EQ(errors[0][1].toInt(), 20001);

  ASSERT_EQ(ctrl->listCtrl()->AddFile(local("report_doc.qvc", "MERXGDOC protected"), {}, 0, {}), 1);
  // The shown name comes from the file name: report_doc.qvc loses its extension and the underscore
  // becomes a dot, giving report.doc.
  EXPECT_EQ(rowNames(), (std::vector<QString>{"A", "report.doc"}));
  ctrl->setAction(q(server.url("/save?doc=1")));
  EXPECT_TRUE(ctrl->save());
  const auto parts = partsOf(requestsTo("/save").at(0));
  EXPECT_EQ(partNamed(parts, "infofile")->content, "1\tA\t\r\n\treport.doc\t0\r\n");
  EXPECT_EQ(partNamed(parts, "uploadFiles[1]")->content, "report.doc");
  // The length 5 is given because the text contains zero bytes; without it the string would end
  // after the "d".
  EXPECT_EQ(partNamed(parts, "attach[0]")->content, std::string("d\0u\0m", 5));
}

// "Save original data": the content straight to a chosen path.
TEST_F(ControlTest, FetchToADestination) {
  serveList({{"A", "11"}});
  ctrl->setAction(q(server.url("/list?doc=1")));
  ctrl->setGetRaw(1);
  create();
  ctrl->load();
  settle();
  const QString target = env.file("out/raw-A");
  QDir().mkpath(env.file("out"));
  EXPECT_TRUE(ctrl->attachList()->fetchTo(*ctrl->attachList()->rowEntry(0), target));
  // With getRaw set the request carries raw=1 in place of ks_version.
  EXPECT_EQ(requestsTo("/file").back().target, "/file?id=11&raw=1");
  EXPECT_EQ(qvtest::readFile(target), "12345");
  // A local entry is copied, with the intake checks.
  ASSERT_EQ(ctrl->listCtrl()->AddFile(local("mine.txt", "mine"), {}, 0, {}), 1);
  EXPECT_TRUE(ctrl->attachList()->fetchTo(*ctrl->attachList()->rowEntry(1), env.file("out/mine")));
  EXPECT_EQ(qvtest::readFile(env.file("out/mine")), "mine");
  // The source is removed, not the work copy. fetchTo then fails, so for a local entry it reads
  // from the source.
  QFile::remove(env.file("docs/mine.txt"));
  ctrl->setErrormsg(0);
  EXPECT_FALSE(ctrl->attachList()->fetchTo(*ctrl->attachList()->rowEntry(1), env.file("out/again")));
  ASSERT_FALSE(user.questions().empty());
  EXPECT_TRUE(user.questions().back().text.contains("does not exist"));
}

// A user whose message boxes run the event loop, as real modal boxes do.
class PumpingUser : public qvtest::ScriptedInteraction {
 public:
  // Lets posted events run before the scripted answer is given, so a waiting row rebuild arrives
  // while the caller is still in the middle of its operation.
  int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override {
    QCoreApplication::processEvents();
    return ScriptedInteraction::messageBox(owner, text, caption, style);
  }
};

// The row rebuild after a load is posted; it may arrive inside a message box
// of an operation that holds a local entry which the rebuild would remove.
TEST_F(ControlTest, RowRebuildWaitsForOperationsHoldingEntries) {
  PumpingUser pumping;
  ctrl->setMode(1);
  serveList({{"x.doc", "11"}});
  ctrl->setAction(q(server.url("/list?doc=1")));
  create();
  AttachList& list = *ctrl->attachList();
  ASSERT_EQ(list.AddFile(local("x.doc", "x"), {}, 0, {}), 1);
  ASSERT_EQ(list.AddFile(local("y.doc", "y"), {}, 0, {}), 1);
  // Plain pointers into the list, valid just as long as the rebuild leaves these entries in place.
  AttachItem* x = list.entries()[0].get();
  AttachItem* y = list.entries()[1].get();

  // addfile of a bare name asks before replacing the local x.doc.
  ctrl->load();
  pumping.answerNext(qv::answer::Yes);
  ctrl->addfile("x.doc", 5, q(fileUrl("11")), "11");
  // x was not removed under addfile's hands: the same entry has become a server entry, with a URL
  // and no source path.
  EXPECT_EQ(x->url, q(fileUrl("11")));
  EXPECT_EQ(x->sourcePath, "");
  settle();
  // The replaced x.doc, y.doc and the loaded x.doc. The loaded record did not push out the first
  // one, which is no longer a local entry.
  EXPECT_EQ(list.rowCount(), 3);

  // A work copy whose source has gone shows 425 and fails.
  serveList({{"y.doc", "12"}});
  QFile::remove(y->sourcePath);
  // With source and work copy both gone, makeWorkCopy has nothing to copy from and must show its
  // message, during which the second rebuild arrives.
  QFile::remove(y->workPath);
  ctrl->load();
  EXPECT_FALSE(list.makeWorkCopy(*y, true));
  // Read before settle(), because the rebuild that then runs removes this entry and y must not be
  // used after it.
  EXPECT_EQ(y->workPath, "");
  settle();
  // The local y.doc gave way to the loaded one.
  EXPECT_EQ(list.rowCount(), 3);
  for (int r = 0; r < list.rowCount(); ++r) EXPECT_FALSE(list.rowEntry(r)->url.isEmpty()) << r;
}

}  // namespace
