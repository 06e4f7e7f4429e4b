#include "common/QvCommon.h"
#include "platform/text.h"
#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Encoding : public ::testing::Test {
 protected:
  QString f(const char* name) { return env.file(QString::fromUtf8(name)); }
  QStringList entries() {
    return QDir(env.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  qvtest::TempEnv env;
};

}  // namespace

TEST_F(Encoding, FileByteSize) {
  ASSERT_TRUE(qvtest::writeFile(f("empty"), ""));
  ASSERT_TRUE(qvtest::writeFile(f("five"), "12345"));
  int32_t size = 77;
  EXPECT_EQ(GetFileByteSize(qv::u16(f("missing")), &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(GetFileByteSize(qv::u16(f("empty")), &size), 1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(GetFileByteSize(qv::u16(f("five")), &size), 1);
  EXPECT_EQ(size, 5);

  // Sizes a 32-bit result cannot hold are failures, not wrapped numbers.
  ASSERT_TRUE(qvtest::writeFile(f("big"), ""));
  ASSERT_EQ(truncate(QFile::encodeName(f("big")).constData(), 3LL << 30), 0);
  size = 77;
  EXPECT_EQ(GetFileByteSize(qv::u16(f("big")), &size), 0);
  EXPECT_EQ(size, 0);

  size = 77;
  EXPECT_EQ(GetFileByteSize(nullptr, &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(GetFileByteSize(qv::u16(f("five")), nullptr), 0);
  EXPECT_EQ(GetFileByteSize(qv::u16(env.path() + QLatin1Char('/') + QString(260, QLatin1Char('x'))), &size),
            0);
}

TEST_F(Encoding, ShiftJisToUtf8) {
  char target[8];
  std::memset(target, 0x55, sizeof target);
  EXPECT_EQ(MultiByteChange("\x82\xA0", target, 932, 65001), 3);
  EXPECT_EQ(QByteArray(target, 4), QByteArray("\xE3\x81\x82\x55"));  // no terminator written

  const char* utf8 = "a\xE3\x81\x82\xE3\x82\xA2";
  EXPECT_EQ(MultiByteChange(utf8, target, 65001, 932), 5);
  EXPECT_EQ(QByteArray(target, 5), QByteArray("a\x82\xA0\x83\x41"));
  EXPECT_EQ(MultiByteChange("\xE3\x81\x82", target, 65001, 1252), 1);  // no such character there
  EXPECT_EQ(target[0], '?');
  EXPECT_EQ(MultiByteChange("ab", target, 65001, 1200), 4);
  EXPECT_EQ(QByteArray(target, 4), QByteArray("a\0b\0", 4));
}

TEST_F(Encoding, ConversionFailures) {
  char target[16] = {};
  EXPECT_EQ(MultiByteChange("", target, 932, 65001), -1);  // nothing to convert
  EXPECT_EQ(MultiByteChange("a", target, 12345, 65001), -1);
  EXPECT_EQ(MultiByteChange("a", target, 932, 0), -1);
  EXPECT_EQ(MultiByteChange("a", target, -1, -1), -1);
  EXPECT_EQ(MultiByteChange(nullptr, target, 932, 65001), -1);
  EXPECT_EQ(MultiByteChange("a", nullptr, 932, 65001), -1);
}

TEST_F(Encoding, FileChangeConvertsInPlace) {
  ASSERT_TRUE(qvtest::writeFile(f("sjis.txt"), QByteArray("\x82\xA0\r\nx\0y\x83\x41", 9)));
  const QStringList before = entries();
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("sjis.txt")), 932, 65001), 1);
  // Every byte is converted, a zero byte included.
  EXPECT_EQ(qvtest::readFile(f("sjis.txt")), QByteArray("\xE3\x81\x82\r\nx\0y\xE3\x82\xA2", 11));
  EXPECT_EQ(entries(), before);

  // Through a symbolic link: the file it names is converted, its permissions kept.
  ASSERT_TRUE(qvtest::writeFile(f("target.txt"), "\x82\xA0"));
  ASSERT_EQ(chmod(QFile::encodeName(f("target.txt")).constData(), 0640), 0);
  ASSERT_EQ(symlink("target.txt", QFile::encodeName(f("link.txt")).constData()), 0);
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("link.txt")), 932, 65001), 1);
  EXPECT_EQ(qvtest::readFile(f("target.txt")), QByteArray("\xE3\x81\x82"));
  EXPECT_TRUE(QFileInfo(f("link.txt")).isSymLink());
  EXPECT_EQ(QFile::permissions(f("target.txt")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);

  // A UTF-16 file with its byte-order mark: the mark is converted like any character.
  ASSERT_TRUE(qvtest::writeFile(f("u16.txt"), QByteArray("\xFF\xFE"
                                                         "a\0",
                                                         4)));
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("u16.txt")), 1200, 65001), 1);
  EXPECT_EQ(qvtest::readFile(f("u16.txt")), QByteArray("\xEF\xBB\xBF"
                                                       "a"));

  // Invalid bytes become replacement characters; the result is still written.
  ASSERT_TRUE(qvtest::writeFile(f("bad.txt"), "a\xFF"));
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("bad.txt")), 65001, 65001), 1);
  EXPECT_EQ(qvtest::readFile(f("bad.txt")), QByteArray("a\xEF\xBF\xBD"));
}

TEST_F(Encoding, FileChangeOfAnEmptyFileDoesNothing) {
  ASSERT_TRUE(qvtest::writeFile(f("empty.txt"), ""));
  const QStringList before = entries();
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("empty.txt")), 932, 65001), 1);
  EXPECT_EQ(entries(), before);  // no "Ex" file
  EXPECT_EQ(QFileInfo(f("empty.txt")).size(), 0);
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("empty.txt")), 99999, 65001), 1);
}

TEST_F(Encoding, FileChangeFailuresLeaveTheFileAlone) {
  ASSERT_TRUE(qvtest::writeFile(f("text.txt"), "\x82\xA0"));
  ASSERT_TRUE(qvtest::writeFile(f("ro.txt"), "\x82\xA0"));
  ASSERT_EQ(chmod(QFile::encodeName(f("ro.txt")).constData(), 0444), 0);
  const QStringList before = entries();
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("text.txt")), 12345, 65001), 0);
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("text.txt")), 932, 12345), 0);
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("ro.txt")), 932, 65001), 0);
  EXPECT_EQ(MultiByteFileChange(qv::u16(f("missing.txt")), 932, 65001), 0);
  EXPECT_EQ(MultiByteFileChange(qv::u16(env.path()), 932, 65001), 0);  // a folder
  EXPECT_EQ(MultiByteFileChange(nullptr, 932, 65001), 0);
  EXPECT_EQ(MultiByteFileChange(qv::u16(env.path() + QLatin1Char('/') + QString(260, QLatin1Char('x'))), 932,
                                65001),
            0);
  EXPECT_EQ(qvtest::readFile(f("text.txt")), QByteArray("\x82\xA0"));
  EXPECT_EQ(qvtest::readFile(f("ro.txt")), QByteArray("\x82\xA0"));
  EXPECT_EQ(entries(), before);
}
