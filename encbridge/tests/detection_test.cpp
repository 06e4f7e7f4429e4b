/*
 * Tests product detection through the registry file, the loadable service library, and the
 * cabinet, file type and path helpers. The fixture writes registry.reg in a temporary environment,
 * copies a test library into an install folder and names the cabinet folder in an environment
 * variable. KS_LoadMerxLibrary follows the registry to that library and must succeed before the
 * listing and naming calls work, until KS_FreeMerxLibrary releases it. The loaded library is
 * shared by the whole process, so the fixture also releases it after each test. The tests after
 * the fixture's own need no library.
 */
#include "encbridge/KsEncCom.h"
#include "platform/text.h"
#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

const QByteArray kHeader = "Windows Registry Editor Version 5.00\n";
const QByteArray kMerx = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MERX\\Ver.1.1]\n";
const QByteArray kKestrine = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumbrel\\Vorlan Client\\info]\n";

// A backslash is the escape character in registry file strings, so each one is doubled. The copy
// is needed because replace changes its string in place.
QByteArray regString(const QString& s) {
  return QString(s).replace(QLatin1String("\\"), QLatin1String("\\\\")).toUtf8();
}

class Detection : public ::testing::Test {
 protected:
  void TearDown() override {
    // Frees until nothing is left, so a test that stops early on a failed ASSERT does not hand its
    // library to the next one.
    while (KS_FreeMerxLibrary()) {
    }
  }

  // A failed ASSERT leaves only this helper; the calling test goes on.
  void registry(const QByteArray& text) { ASSERT_TRUE(qvtest::writeFile(env.file("registry.reg"), text)); }

  // An install folder holding the given service library, registered with
  // install = 1.
  QString install(const char* library, const QString& folder = QStringLiteral("merx")) {
    const QString dir = env.file(folder);
    EXPECT_TRUE(QDir().mkpath(dir));
    // QFile::copy does not replace an existing file, so a second install in the same test needs
    // another folder name. The loader does not care about the .dll ending.
    EXPECT_TRUE(QFile::copy(QString::fromUtf8(library), dir + QStringLiteral("/merxsvcl.dll")));
    registry(kHeader + kMerx + "\"install\"=dword:00000001\n\"installdir\"=\"" + regString(dir) + "/\"\n");
    return dir;
  }

  // The stand-in reports this cabinet folder.
  void cabinet(const QByteArray& folder) { folder_.emplace("QV_TEST_VAULTRY_FOLDER", folder); }

  qvtest::TempEnv env;
  // emplace destroys the previous guard before it makes the next one, so guards never overlap.
  // Declared after env, it is also destroyed before env.
  std::optional<qvtest::EnvGuard> folder_;
};

// Starts from an empty list because KS_GetVaultryFiles appends to what is there.
QStringList files() {
  QStringList list;
  EXPECT_EQ(KS_GetVaultryFiles(&list), 1);
  return list;
}

}  // namespace

TEST_F(Detection, VersionPrecedence) {
  struct Case {
    QByteArray file;
    int32_t version;
  };
  // The install value wins if it is a dword of exactly 1 and gives version 2. Otherwise the other
  // product's info key gives 1, even if only a subkey of it is listed, and without it the result
  // is 0. Key and value names ignore case. Without the header line, or with a key line that lacks
  // its closing bracket, the install value does not count.
  const Case cases[] = {
      {kHeader + kMerx + "\"install\"=dword:00000001\n" + kKestrine, 2},
      {kHeader + kMerx + "\"install\"=dword:00000000\n", 0},
      {kHeader + kMerx + "\"install\"=dword:00000000\n" + kKestrine, 1},
      {kHeader + kMerx + "\"install\"=dword:00000002\n" + kKestrine, 1},
      {kHeader + kMerx + "\"install\"=\"1\"\n", 0},  // a string is not the dword
      {kHeader + kKestrine, 1},
      {kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumbrel\\Vorlan Client\\info\\sub]\n", 1},
      {kHeader + "[hkey_local_machine\\software\\orvane\\merx\\VER.1.1]\n\"INSTALL\"=dword:1\n", 2},
      {kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumbrel\\Vorlan Client]\n", 0},
      {"", 0},
      {kMerx + "\"install\"=dword:00000001\n" + kKestrine, 0},  // no header
      {kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MERX\\Ver.1.1\n\"install\"=dword:1\n", 0},
  };
  EXPECT_EQ(KS_GetKsVersion(), 0);  // no registry file at all
  for (const Case& c : cases) {
    registry(c.file);
    EXPECT_EQ(KS_GetKsVersion(), c.version) << c.file.constData();
  }
}

TEST_F(Detection, InstallPath) {
  char16_t out[qv::kPathChars];
  EXPECT_EQ(KS_GetInstallPath(out), 0);  // no registry file
  // With the terminator, 259 characters take 260 places. One more is refused, not cut short.
  const QString n259(259, QLatin1Char('d')), n260(260, QLatin1Char('d'));
  struct Case {
    QByteArray value;
    int32_t result;
    QString path;
  };
  const Case cases[] = {
      {"\"/opt/merx/\"", 1, QStringLiteral("/opt/merx/")},
      {"\"\"", 0, {}},
      {"dword:00000001", 0, {}},
      {"\"" + n259.toUtf8() + "\"", 1, n259},
      {"\"" + n260.toUtf8() + "\"", 0, {}},
  };
  for (const Case& c : cases) {
    registry(kHeader + kMerx + "\"installdir\"=" + c.value + "\n");
    out[0] = u'?';
    EXPECT_EQ(KS_GetInstallPath(out), c.result) << c.value.constData();
    // The buffer is compared only after success; a failure is judged by the return value alone.
    if (c.result) {
      EXPECT_EQ(qv::fromU16(out), c.path);
    }
  }
  EXPECT_EQ(KS_GetInstallPath(nullptr), 0);
}

TEST_F(Detection, CabinetFunctionsNeedTheServiceLibrary) {
  // Filled beforehand, so the lambda can show that a failed call leaves both outputs as they were.
  QStringList list{QStringLiteral("kept")};
  QString out = QStringLiteral("kept");
  const auto unloaded = [&] {
    EXPECT_EQ(KS_GetVaultryFiles(&list), 0);
    EXPECT_EQ(KS_SetVaultryFileName(u"a.doc", &out), 0);
    EXPECT_EQ(list, QStringList{QStringLiteral("kept")});
    EXPECT_EQ(out, QStringLiteral("kept"));
  };
  EXPECT_EQ(KS_LoadMerxLibrary(), 0);  // no registry file
  unloaded();

  const QString dir = install(QV_TEST_NOENTRY);
  EXPECT_EQ(KS_LoadMerxLibrary(), 0);  // the library lacks its entry
  unloaded();

  // Removed for this case, and also so that the copy further down finds the name free.
  QFile::remove(dir + QStringLiteral("/merxsvcl.dll"));
  EXPECT_EQ(KS_LoadMerxLibrary(), 0);  // no library in the install folder
  unloaded();

  // A relative install folder is never loaded from the current folder.
  ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TEST_STANDIN), dir + QStringLiteral("/merxsvcl.dll")));
  // From here \"merx/\" does lead to a working library, so the refusal can only come from the path
  // being relative.
  ASSERT_TRUE(QDir::setCurrent(env.path()));
  registry(kHeader + kMerx + "\"install\"=dword:1\n\"installdir\"=\"merx/\"\n");
  EXPECT_EQ(KS_LoadMerxLibrary(), 0);
  unloaded();
  // None of the failed loads above may leave something to release.
  EXPECT_EQ(KS_FreeMerxLibrary(), 0);
}

TEST_F(Detection, CabinetListingAndNames) {
  install(QV_TEST_STANDIN);
  const QString folder = env.file(QStringLiteral("cabinet"));
  // The cabinet gets a hidden file and a subfolder too; neither may show up in the listing.
  for (const char* name : {"b.txt", "a_doc.qvc", ".hidden", "sub/inner.txt"})
    ASSERT_TRUE(qvtest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x"));
  cabinet(QFile::encodeName(folder));
  ASSERT_EQ(KS_LoadMerxLibrary(), 1);

  QStringList list{QStringLiteral("earlier")};
  EXPECT_EQ(KS_GetVaultryFiles(&list), 1);
  // New names go behind the existing entry and come sorted: a_doc.qvc stands before b.txt although
  // it was written later.
  EXPECT_EQ(list,
            (QStringList{QStringLiteral("earlier"), QStringLiteral("a_doc.qvc"), QStringLiteral("b.txt")}));
  QString out;
  // The name is only joined to the folder; no file called report_doc.qvc exists here.
  EXPECT_EQ(KS_SetVaultryFileName(u"report_doc.qvc", &out), 1);
  EXPECT_EQ(out, folder + QStringLiteral("/report_doc.qvc"));

  // The folder is asked for on every call.
  const QString empty = env.file(QStringLiteral("empty"));
  ASSERT_TRUE(QDir().mkpath(empty));
  cabinet(QFile::encodeName(empty));
  EXPECT_EQ(files(), QStringList());
  cabinet(QFile::encodeName(env.file(QStringLiteral("missing"))));
  EXPECT_EQ(files(), QStringList());
  cabinet("");
  EXPECT_EQ(files(), QStringList());
  EXPECT_EQ(KS_SetVaultryFileName(u"x", &out), 0);  // no folder reported
  EXPECT_EQ(KS_GetVaultryFiles(nullptr), 0);
  EXPECT_EQ(KS_SetVaultryFileName(u"x", nullptr), 0);
}

TEST_F(Detection, CabinetFolderInTheLocaleCharset) {
  // The folder name arrives as bytes in the charset of the process locale, so the locale has to be
  // fixed before the calls.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
  install(QV_TEST_STANDIN);
  const QString folder = env.file(QStringLiteral("K\u00e4binett \u65e5\u672c"));
  ASSERT_TRUE(qvtest::writeFile(folder + QStringLiteral("/f.txt"), "x"));
  cabinet(folder.toUtf8());
  ASSERT_EQ(KS_LoadMerxLibrary(), 1);
  QString out;
  EXPECT_EQ(KS_SetVaultryFileName(u"n", &out), 1);
  EXPECT_EQ(out, folder + QStringLiteral("/n"));
  EXPECT_EQ(files(), QStringList{QStringLiteral("f.txt")});
  // Bytes that are not text in the charset give no folder.
  cabinet("/tmp/\xff\xfe");
  // The bytes FF and FE never occur in valid UTF-8.
  EXPECT_EQ(KS_SetVaultryFileName(u"n", &out), 0);
  // The C locale (plain ASCII) reads the folder as UTF-8.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_TRUE(std::setlocale(LC_CTYPE, "C"));
  cabinet(folder.toUtf8());
  EXPECT_EQ(KS_SetVaultryFileName(u"n", &out), 1);
  EXPECT_EQ(out, folder + QStringLiteral("/n"));
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST_F(Detection, EveryLoadStartsAfreshAndOneFreeReleases) {
  install(QV_TEST_STANDIN);
  cabinet(QFile::encodeName(env.path()));
  QString out;
  ASSERT_EQ(KS_LoadMerxLibrary(), 1);
  // Loads are not counted: after two loads a single free releases the library, and the next free
  // returns 0.
  ASSERT_EQ(KS_LoadMerxLibrary(), 1);  // a second control
  EXPECT_EQ(KS_FreeMerxLibrary(), 1);  // the first goes away: released for all
  EXPECT_EQ(KS_SetVaultryFileName(u"n", &out), 0);
  EXPECT_EQ(KS_FreeMerxLibrary(), 0);  // nothing left to release

  // A load reads the registry again; a failed one leaves nothing loaded.
  ASSERT_EQ(KS_LoadMerxLibrary(), 1);
  // Points the registry at a library without the entry while the good one is still loaded. The
  // failed load must drop the good one as well, which the next two checks show.
  install(QV_TEST_NOENTRY, QStringLiteral("other"));
  EXPECT_EQ(KS_LoadMerxLibrary(), 0);
  EXPECT_EQ(KS_SetVaultryFileName(u"n", &out), 0);
  EXPECT_EQ(KS_FreeMerxLibrary(), 0);
  install(QV_TEST_STANDIN, QStringLiteral("third"));
  EXPECT_EQ(KS_LoadMerxLibrary(), 1);
  EXPECT_EQ(KS_SetVaultryFileName(u"n", &out), 1);
  EXPECT_EQ(out, env.path() + QStringLiteral("/n"));
}

TEST(Cabinet, SearchForms) {
  struct Case {
    QStringList list;
    const char16_t* name;
    int16_t result;
  };
  // The result 2 means the stored form was found: dots become underscores and .qvc is added, so
  // a.b.doc is looked for as a_b_doc.qvc. The result 1 means the plain name was found. Both
  // comparisons respect case, and the list is searched in order, so the earlier entry decides when
  // both forms are present.
  const Case cases[] = {
      {{QStringLiteral("a_b_doc.qvc")}, u"a.b.doc", 2},
      {{QStringLiteral("a.b.doc")}, u"a.b.doc", 1},
      {{QStringLiteral("A_B_DOC.qvc")}, u"a.b.doc", 0},
      {{QStringLiteral("a_b_doc.QVC")}, u"a.b.doc", 0},
      {{QStringLiteral("A.B.DOC")}, u"a.b.doc", 0},
      {{QStringLiteral("a_b_doc.qvc"), QStringLiteral("a.b.doc")}, u"a.b.doc", 2},  // first match decides
      {{QStringLiteral("x"), QStringLiteral("a.b.doc"), QStringLiteral("a_b_doc.qvc")}, u"a.b.doc", 1},
      {{QStringLiteral("report.qvc")}, u"report.qvc", 1},
      {{QStringLiteral("report_qvc.qvc")}, u"report.qvc", 2},
      {{QStringLiteral("report.qvc")}, u"report", 2},  // no dot to replace
      {{}, u"a", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KS_SearchVaultryFiles(&c.list, c.name), c.result)
        << c.list.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(KS_SearchVaultryFiles(nullptr, u"a"), 0);
}

TEST(Cabinet, FileMagics) {
  qvtest::TempEnv env;
  struct Case {
    const char* name;
    QByteArray content;  // null: no such file
    int16_t typeCheck;
    int16_t open;
  };
  // KS_fileTypeCheck looks at the content alone: 1 for _PLYX_, 2 for MERXGDOC, 0 for anything else
  // and -1 if there is no file to read. KS_openFile also needs a name ending in lower-case .qvc;
  // then MERXGDOC gives 2, while QVX or a missing file gives 1. The rest gives 3, including
  // _PLYX_.
  const Case cases[] = {
      {"k.qvc", "_PLYX_ and more", 1, 3},
      {"k6.qvc", "_PLYX_", 1, 3},
      {"k3.qvc", "_PL", 0, 3},
      {"m.qvc", "MERXGDOC", 2, 2},
      {"m7.qvc", "MERXGDO", 0, 3},
      {"q.qvc", "QVX", 0, 1},
      {"q2.qvc", "QV", 0, 3},
      {"e.qvc", "", 0, 3},
      {"report.QVC", "MERXGDOC", 2, 3},  // upper case: not a cabinet name
      {"m.doc", "MERXGDOC", 2, 3},
      {"q.txt", "QVX", 0, 3},
      {"report.qvc", {}, -1, 1},  // missing
      {"sub.qvc/", "", -1, 1},    // a folder
  };
  for (const Case& c : cases) {
    QString path = env.file(QString::fromLatin1(c.name));
    // A trailing slash in the table marks a folder; it is cut off so that the calls see a plain
    // path.
    if (path.endsWith(QLatin1Char('/'))) {
      path.chop(1);
      ASSERT_TRUE(QDir().mkpath(path));
    } else if (!c.content.isNull()) {
      // An empty content is not null, so e.qvc is written as an empty file; only {} leaves the
      // file out.
      ASSERT_TRUE(qvtest::writeFile(path, c.content));
    }
    EXPECT_EQ(KS_fileTypeCheck(qv::u16(path)), c.typeCheck) << c.name;
    EXPECT_EQ(KS_openFile(qv::u16(path)), c.open) << c.name;
  }
  EXPECT_EQ(KS_fileTypeCheck(nullptr), -1);
  EXPECT_EQ(KS_openFile(nullptr), 3);
}

TEST(KeyTypes, Names) {
  // Names must match exactly, including case and trailing spaces. The numbers are not consecutive:
  // UID2 is 10.
  const std::pair<const char16_t*, int16_t> cases[] = {
      {u"MICCard", 0}, {u"Felica", 1}, {u"JavaCard", 2}, {u"eLWISE", 3}, {u"UID2", 10},
      {u"uid2", -1},   {u"UID2 ", -1}, {u"", -1},        {nullptr, -1},  {u"felica", -1},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(KS_GetKeyTypeNum(name), number);
}

TEST(MyDocumentTmp, FolderUnderTheUserTemp) {
  qvtest::TempEnv env;
  char16_t out[qv::kPathChars];
  ASSERT_EQ(KS_GetMyDocumentTmp(nullptr, out), 1);
  EXPECT_EQ(qv::fromU16(out), env.userTemp() + QStringLiteral("merx"));
  EXPECT_TRUE(QFileInfo(env.userTemp() + QStringLiteral("merx")).isDir());
  ASSERT_EQ(KS_GetMyDocumentTmp(nullptr, out), 1);  // already there
  EXPECT_EQ(KS_GetMyDocumentTmp(nullptr, nullptr), 0);

  // A single name of 250 characters is still within the usual 255-byte limit, so it is the whole
  // path that is too long.
  const QString deep = env.file(QString(250, QLatin1Char('d')));
  qvtest::EnvGuard tmp("TMPDIR", QFile::encodeName(deep));
  EXPECT_EQ(KS_GetMyDocumentTmp(nullptr, out), 0);  // does not fit 260 characters
}
