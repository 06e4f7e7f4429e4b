/*
 * Checks the folder paths, the activex.ini settings and the small exports around them. The fixture
 * points the temporary folder at a place of its own, and the helpers name the settings folder and
 * file below it. Writing works only after iniDirMake has made the folder, while reading falls back
 * to a block size of 20 and debug 0 when the folder or file cannot be used.
 */
#include "common/services/settings.h"

#include "common/QvCommon.h"
#include "platform/text.h"
#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

QString fromBuf(const char16_t* b) { return qv::fromU16(b); }

mode_t modeOf(const QString& p) {
  // Zeroed first, so a path that cannot be read gives mode 0 and not whatever was in memory.
  struct stat st {};
  stat(QFile::encodeName(p).constData(), &st);
  return st.st_mode & 0777;
}

class Settings : public ::testing::Test {
 protected:
  // Ends in a slash, as the functions under test return it. Calls that need the bare name cut it
  // off with chopped(1).
  QString folder() const { return env.userTemp() + QStringLiteral("helvard5 suite/"); }
  QString file() const { return folder() + QStringLiteral("activex.ini"); }
  qvtest::TempEnv env;
};

}  // namespace

TEST_F(Settings, EverySpecialFolderIsTheUsersTemporaryFolder) {
  EXPECT_EQ(GetOsVersion(), 0);
  for (int32_t csidl : {0, 5, 26, 28, 35}) {
    // Filled beforehand, so a call that leaves the buffer untouched is noticed.
    char16_t out[260] = {u'x'};
    EXPECT_EQ(GetSpecialFolderPath(nullptr, csidl, out), 1);
    EXPECT_EQ(fromBuf(out), env.userTemp()) << csidl;
  }
  EXPECT_EQ(GetSpecialFolderPath(nullptr, 26, nullptr), 0);

  char16_t out[260];
  EXPECT_EQ(GetSysTempDir(out), 1);
  EXPECT_EQ(fromBuf(out), env.userTemp() + QStringLiteral("helvard5 suite temp/"));
  EXPECT_FALSE(QFile::exists(fromBuf(out)));  // named, not made
  EXPECT_EQ(qv::settings::tempRoot(), fromBuf(out));
  EXPECT_EQ(qv::settings::settingsFile(), file());
}

TEST_F(Settings, IniDirMakeCreatesAPrivateFolder) {
  char16_t out[260];
  ASSERT_EQ(iniDirMake(out), 1);
  EXPECT_EQ(fromBuf(out), folder());
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(iniDirMake(out), 1);  // already there
  EXPECT_EQ(fromBuf(out), folder());

  ASSERT_TRUE(QDir(folder()).removeRecursively());
  // A plain file now has the folder's name. iniDirMake cannot make the folder, returns 0 and
  // empties the buffer, which still held the path from the call before.
  ASSERT_TRUE(qvtest::writeFile(folder().chopped(1), "a file in the way"));
  EXPECT_EQ(iniDirMake(out), 0);
  EXPECT_EQ(fromBuf(out), QString());
}

TEST_F(Settings, DefaultsWithoutSettingsFile) {
  EXPECT_EQ(GetIniBlockSize(), 20);
  EXPECT_EQ(GetIniDebug(), 0);
  // Writing needs the settings folder.
  EXPECT_EQ(SetIniBlockSize(100), 0);
  EXPECT_FALSE(QFile::exists(folder()));
}

TEST_F(Settings, ValuesAreParsedLikeTheRuntimeDoes) {
  struct Case {
    QByteArray file;
    int32_t blocksize;
  } cases[] = {
      {"[common]\nblocksize= 64 \n", 64},
      {"[common]\nblocksize=\t64\t\n", 64},
      {"[common]\nblocksize=64KiB\n", 64},
      {"[common]\nblocksize=abc\n", 0},
      {"[common]\nblocksize=\n", 20},
      {"[common]\nblocksize=\"\"\n", 20},
      {"[common]\nblocksize=\"  \"\n", 0},  // not empty: blanks only
      {"[common]\nblocksize=\v64\f\n", 64},
      {"[common]\nblocksize=5\n", 5},  // no range here
      {"[common]\nblocksize=-12x\n", -12},
      {"[common]\nblocksize=+7\n", 7},
      {"[common]\nblocksize=\"30\"\n", 30},
      {"[COMMON]\nBlockSize=31\n", 31},
      {"[common]\nblocksize=99999999999\n", 2147483647},
      {"[common]\nblocksize=-99999999999\n", -2147483647 - 1},
      {"[other]\nblocksize=64\n", 20},
      {"", 20},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(qvtest::writeFile(file(), c.file));
    EXPECT_EQ(GetIniBlockSize(), c.blocksize) << c.file.constData();
    EXPECT_EQ(GetIniDebug(), 0) << c.file.constData();
  }
}

TEST_F(Settings, WrittenValuesReadBack) {
  // Passing null still makes the folder; the path is just not handed back.
  ASSERT_EQ(iniDirMake(nullptr), 1);
  EXPECT_EQ(SetIniBlockSize(100), 1);
  EXPECT_EQ(qvtest::readFile(file()), QByteArray("[common]\nblocksize=100\n"));
  EXPECT_EQ(GetIniBlockSize(), 100);
  EXPECT_EQ(SetIniDebug(1), 1);
  // Rewrites a key that is already there: its line changes in place and the debug line after it
  // stays.
  EXPECT_EQ(SetIniBlockSize(-3), 1);
  EXPECT_EQ(GetIniDebug(), 1);
  EXPECT_TRUE(qv::settings::debug());
  EXPECT_EQ(GetIniBlockSize(), -3);
  EXPECT_EQ(qv::settings::blockSize(), -3);
  EXPECT_EQ(qvtest::readFile(file()), QByteArray("[common]\nblocksize=-3\ndebug=1\n"));
}

// The watch looks at the file at most once per interval; a change is taken
// by the first call after a look, the default below 1 as everywhere.
TEST_F(Settings, BlockSizeWatchTakesAChangeAtItsNextLook) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  ASSERT_EQ(iniDirMake(nullptr), 1);
  ASSERT_EQ(SetIniBlockSize(64), 1);
  // An interval of 0 looks at the file on each call; the hourly watch keeps its first value for
  // the rest of the test.
  qv::settings::BlockSizeWatch everyCall(milliseconds(0));
  qv::settings::BlockSizeWatch hourly(hours(1));
  EXPECT_EQ(everyCall.bytes(), 64 * 1024);
  EXPECT_EQ(hourly.bytes(), 64 * 1024);
  ASSERT_EQ(SetIniBlockSize(256), 1);
  EXPECT_EQ(everyCall.bytes(), 256 * 1024);
  EXPECT_EQ(hourly.bytes(), 64 * 1024);  // not looked at again yet
  ASSERT_EQ(SetIniBlockSize(0), 1);
  // 0 is below 1, so the default of 20 KiB applies, just as when the file is removed.
  EXPECT_EQ(everyCall.bytes(), 20 * 1024);
  ASSERT_TRUE(QFile::remove(file()));
  EXPECT_EQ(everyCall.bytes(), 20 * 1024);
}

TEST_F(Settings, WithoutATemporaryFolderReadersGiveDefaultsAndWritersFail) {
  ASSERT_EQ(iniDirMake(nullptr), 1);
  // A valid file with 64 exists before the folder is lost, so the 20 read below comes from the
  // unusable path and not from a missing setting.
  ASSERT_EQ(SetIniBlockSize(64), 1);
  // A temporary folder whose path does not fit a path buffer cannot be used.
  qvtest::EnvGuard longTmp("TMPDIR", QByteArray(300, 'a'));
  char16_t out[260] = {u'x'};
  EXPECT_EQ(GetSpecialFolderPath(nullptr, 26, out), 0);
  // Reports success even here and hands out an empty path, unlike GetSpecialFolderPath, so the
  // return value alone does not tell a caller that there is a folder.
  EXPECT_EQ(GetSysTempDir(out), 1);
  EXPECT_EQ(fromBuf(out), QString());
  EXPECT_EQ(iniDirMake(out), 0);
  EXPECT_EQ(GetIniBlockSize(), 20);
  EXPECT_EQ(GetIniDebug(), 0);
  EXPECT_EQ(SetIniBlockSize(1), 0);
  EXPECT_EQ(SetIniDebug(1), 0);
}

TEST_F(Settings, PathArgumentsOverTheLimitAreRefused) {
  // A path buffer has 260 units and one is for the closing null, so 259 characters are the longest
  // path that fits.
  const QString ok(259, QLatin1Char('a'));
  const QString tooLong(260, QLatin1Char('a'));
  EXPECT_EQ(qv::settings::pathArgument(qv::u16(ok)), ok);
  EXPECT_FALSE(qv::settings::pathArgument(qv::u16(tooLong)));
  EXPECT_FALSE(qv::settings::pathArgument(nullptr));
  // A folder gets its closing slash added, while an empty name is refused.
  EXPECT_EQ(qv::settings::folderArgument(u"/a"), QStringLiteral("/a/"));
  EXPECT_FALSE(qv::settings::folderArgument(u""));
}

TEST_F(Settings, PutLogCountsAndWritesNothing) {
  ASSERT_EQ(iniDirMake(nullptr), 1);
  // With debug on, the lack of any file shows that logging is not merely switched off.
  ASSERT_EQ(SetIniDebug(1), 1);
  const QStringList before =
      QDir(env.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  char16_t root[260];
  GetSysTempDir(root);
  const QString log = fromBuf(root) + QStringLiteral("QvBodyText.log");
  // The result is the length of the path, not of the message: "/tmp/abc.log" has 12 characters.
  // The Japanese letter below counts as 1, so characters are counted and not UTF-8 bytes.
  EXPECT_EQ(PutLog(u"/tmp/abc.log", u"%s %d", u"x", 5), 12);
  EXPECT_EQ(PutLog(qv::u16(log), u"step %s %d %ld", u"y", 1, 2L), log.size());
  EXPECT_EQ(PutLog(u"\u3042", nullptr), 1);
  EXPECT_EQ(PutLog(nullptr, nullptr), 0);
  EXPECT_FALSE(QFile::exists(log));
  EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/abc.log")));
  EXPECT_EQ(QDir(env.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("activex.ini")});
}

// Callers may look functions up by number, so each number must keep giving the same function.
TEST(Ordinals, ResolveTheseExports) {
  const std::pair<int32_t, void*> table[] = {
      {1, reinterpret_cast<void*>(&GetSysTempDir)},
      {2, reinterpret_cast<void*>(&tempDirMake)},
      {3, reinterpret_cast<void*>(&GetSpecialFolderPath)},
      {4, reinterpret_cast<void*>(&GetOsVersion)},
      {8, reinterpret_cast<void*>(&GetIniBlockSize)},
      {9, reinterpret_cast<void*>(&SetIniBlockSize)},
      {11, reinterpret_cast<void*>(&PutLog)},
      {12, reinterpret_cast<void*>(&GetFileByteSize)},
      {15, reinterpret_cast<void*>(&MultiByteChange)},
      {16, reinterpret_cast<void*>(&MultiByteFileChange)},
      {17, reinterpret_cast<void*>(&bDirDelelte)},
      {18, reinterpret_cast<void*>(&iniDirMake)},
      {19, reinterpret_cast<void*>(&GetIniDebug)},
      {20, reinterpret_cast<void*>(&SetIniDebug)},
      {22, reinterpret_cast<void*>(&GetLocalDir)},
  };
  for (const auto& [ordinal, fn] : table) EXPECT_EQ(QvCommonByOrdinal(ordinal), fn) << ordinal;
}

TEST_F(Settings, ASettingsFolderThatIsNotPrivateIsRefused) {
  const QString outside = env.file(QStringLiteral("outside"));
  ASSERT_TRUE(
      qvtest::writeFile(outside + QStringLiteral("/activex.ini"), "[common]\nblocksize=64\ndebug=1\n"));
  // Without the closing slash the path names the entry itself, which is needed to create a
  // symbolic link there.
  const QByteArray at = QFile::encodeName(folder().chopped(1));
  // Each is something another user of a shared $TMPDIR could leave there.
  const std::function<bool()> plants[] = {
      [&] { return symlink(QFile::encodeName(outside).constData(), at.constData()) == 0; },
      [&] { return mkdir(at.constData(), 0700) == 0 && chmod(at.constData(), 0777) == 0; },
      [&] {
        if (geteuid() != 0) return false;  // only a privileged user can give a folder away
        return mkdir(at.constData(), 0700) == 0 && chown(at.constData(), 65534, 65534) == 0;
      },
  };
  int planted = 0;
  for (const auto& plant : plants) {
    unlink(at.constData());
    rmdir(at.constData());
    if (!plant()) continue;
    ++planted;
    // The file holds valid values that differ from the defaults, so reading 20 and 0 below proves
    // that it was not used.
    ASSERT_TRUE(
        qvtest::writeFile(folder() + QStringLiteral("activex.ini"), "[common]\nblocksize=64\ndebug=1\n"));
    char16_t out[260] = {u'x'};
    EXPECT_EQ(iniDirMake(out), 0) << planted;
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(GetIniBlockSize(), 20) << planted;
    EXPECT_EQ(GetIniDebug(), 0) << planted;
    EXPECT_EQ(SetIniBlockSize(100), 0) << planted;
    EXPECT_EQ(SetIniDebug(0), 0) << planted;
    // The refused writes must leave the file as it was.
    EXPECT_EQ(qvtest::readFile(file()), QByteArray("[common]\nblocksize=64\ndebug=1\n")) << planted;
  }
  // The first two cases need no special rights, so both must have been tried whoever runs the
  // test.
  EXPECT_GE(planted, 2);
  // Nothing was written through the link into the folder it points to.
  EXPECT_EQ(qvtest::readFile(outside + QStringLiteral("/activex.ini")),
            QByteArray("[common]\nblocksize=64\ndebug=1\n"));
}
