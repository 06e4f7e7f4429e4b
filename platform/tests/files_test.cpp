/*
 * Runs the file helpers against real files in a temporary folder and checks the results through
 * separate system calls. Attributes are derived from permission bits and the name, copies must
 * carry content, time and mode, and a refused copy must leave both sides as they were. Failures
 * are told apart by the error number handed back through the last argument.
 */
#include "platform/files.h"

#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = qv::files;

namespace {

class Files : public ::testing::Test {
 protected:
  QString f(const char* name) { return env.file(QString::fromUtf8(name)); }
  qvtest::TempEnv env;
};

// Permission bits only: the mask drops the file type that st_mode also holds.
mode_t modeOf(const QString& p) {
  struct stat st {};
  stat(QFile::encodeName(p).constData(), &st);
  return st.st_mode & 07777;
}

// Sets access and modification time alike, in whole seconds, so that a later comparison in seconds
// is exact.
void setMtime(const QString& p, time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0);
}

}  // namespace

TEST_F(Files, AttributesFollowThePermissionBitsAndTheName) {
  ASSERT_TRUE(qvtest::writeFile(f("plain"), "abc"));
  ASSERT_TRUE(qvtest::writeFile(f(".hidden"), ""));
  ASSERT_TRUE(QDir().mkdir(f("dir")));
  EXPECT_EQ(fs::attributes(f("plain")), fs::attr::Normal);
  EXPECT_EQ(fs::attributes(f(".hidden")), fs::attr::Hidden);
  EXPECT_EQ(fs::attributes(f("dir")), fs::attr::Directory);
  EXPECT_EQ(fs::attributes(f("missing")), fs::attr::Invalid);

  EXPECT_TRUE(fs::setAttributes(f("plain"), fs::attr::ReadOnly));
  // Read-only means that no write bit is left for owner, group or others. Going back to Normal is
  // only required to return the owner's.
  EXPECT_EQ(modeOf(f("plain")) & 0222, 0u);
  EXPECT_EQ(fs::attributes(f("plain")), fs::attr::ReadOnly);
  EXPECT_TRUE(fs::setAttributes(f("plain"), fs::attr::Normal));
  EXPECT_NE(modeOf(f("plain")) & S_IWUSR, 0u);
  EXPECT_FALSE(fs::setAttributes(f("missing"), fs::attr::Normal));
}

TEST_F(Files, FactsGive64BitSizesAndSeconds) {
  ASSERT_TRUE(qvtest::writeFile(f("big"), ""));
  // 5 GiB is 5368709120, beyond 32 bits; a size cut to 32 bits would come out as 1 GiB.
  ASSERT_EQ(truncate(QFile::encodeName(f("big")).constData(), 5LL << 30), 0);  // sparse
  setMtime(f("big"), 1191997094);
  const auto facts = fs::facts(f("big"));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, 5LL << 30);
  EXPECT_EQ(facts->mtime, 1191997094);
  EXPECT_FALSE(facts->isDir);
  EXPECT_FALSE(fs::facts(f("missing")));
}

TEST_F(Files, CopyReplacesAndKeepsTimeAndPermissions) {
  ASSERT_TRUE(qvtest::writeFile(f("src"), "new content"));
  // Longer than the source, so that a copy written over it without truncation would leave a
  // visible tail.
  ASSERT_TRUE(qvtest::writeFile(f("dst"), "old, longer content"));
  setMtime(f("src"), 1000000000);
  chmod(QFile::encodeName(f("src")).constData(), 0640);
  // A value no success would give, which proves that the copy sets the error to 0 itself.
  uint32_t err = 99;
  ASSERT_TRUE(fs::copyFile(f("src"), f("dst"), &err));
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(qvtest::readFile(f("dst")), QByteArray("new content"));
  EXPECT_EQ(fs::facts(f("dst"))->mtime, 1000000000);
  EXPECT_EQ(modeOf(f("dst")), 0640u);
  EXPECT_TRUE(fs::copyFile(f("src"), f("fresh")));
  EXPECT_EQ(qvtest::readFile(f("fresh")), QByteArray("new content"));
  // The three are src, dst and fresh. Hidden files are listed too, so a leftover temporary with a
  // dot name would be counted.
  EXPECT_EQ(QDir(env.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);  // no temporaries left
}

TEST_F(Files, CopyFailuresKeepTheDestinationAndNameTheCause) {
  ASSERT_TRUE(qvtest::writeFile(f("src"), "new"));
  ASSERT_TRUE(qvtest::writeFile(f("ro"), "keep"));
  ASSERT_TRUE(fs::setAttributes(f("ro"), fs::attr::ReadOnly));
  ASSERT_TRUE(QDir().mkdir(f("dir")));
  ASSERT_EQ(mkfifo(QFile::encodeName(f("pipe")).constData(), 0600), 0);
  struct Case {
    const char* from;
    const char* to;
    uint32_t error;
  } cases[] = {
      {"src", "ro", 5},       // read-only destination, even for a privileged user
      {"src", "dir", 5},      // a folder
      {"missing", "x", 2},    // no source
      {"src", "nodir/x", 3},  // no destination folder
      {"src", "src", 32},     // onto itself
      {"pipe", "x", 5},       // not a regular file: the copy would wait for a writer
  };
  for (const Case& c : cases) {
    // Reset for each case, so a code from the case before cannot pass.
    uint32_t err = 0;
    EXPECT_FALSE(fs::copyFile(f(c.from), f(c.to), &err)) << c.from << " -> " << c.to;
    EXPECT_EQ(err, c.error) << c.from << " -> " << c.to;
  }
  // The refusals must come before the destination is opened for writing; copying src onto itself
  // would otherwise empty it.
  EXPECT_EQ(qvtest::readFile(f("ro")), QByteArray("keep"));
  EXPECT_EQ(qvtest::readFile(f("src")), QByteArray("new"));
}

TEST_F(Files, FreeSpaceOfAFolder) {
  const auto free = fs::freeSpace(env.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  // A folder that does not exist gives no value, which differs from a full disk with 0 bytes free.
  EXPECT_FALSE(fs::freeSpace(f("missing")));
}
