/*
 * Checks how the user's temporary folder is chosen: from TMPDIR when it is set, else a folder in
 * /tmp named after the effective user id. That folder must be a real directory with mode 0700
 * owned by the user.
 */
#include "platform/paths.h"

#include "testsupport/temp_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(Paths, TemporaryFolderFromTmpdir) {
  qvtest::TempEnv env;
  EXPECT_EQ(qv::paths::userTempFolder(), env.userTemp());
  qvtest::EnvGuard noSlash("TMPDIR", "/some/where");
  EXPECT_EQ(qv::paths::userTempFolder(), QStringLiteral("/some/where/"));
  qvtest::EnvGuard slashes("TMPDIR", "/some/where//");
  EXPECT_EQ(qv::paths::userTempFolder(), QStringLiteral("/some/where/"));
}

TEST(Paths, PrivateFolderWithoutTmpdir) {
  // An empty variable counts as unset.
  qvtest::EnvGuard empty("TMPDIR", "");
  const QString expected = QStringLiteral("/tmp/qv-%1/").arg(geteuid());
  EXPECT_EQ(qv::paths::userTempFolder(), expected);
  const QByteArray native = QFile::encodeName(expected);
  struct stat st {};
  // lstat does not follow links, so a symbolic link under this name would fail the directory
  // check.
  ASSERT_EQ(lstat(native.constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  // Opened up by someone: closed again before use.
  ASSERT_EQ(chmod(native.constData(), 0777), 0);
  EXPECT_EQ(qv::paths::userTempFolder(), expected);
  ASSERT_EQ(lstat(native.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Owned by another user: refused.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(native.constData(), 65534, 65534), 0);
    EXPECT_EQ(qv::paths::userTempFolder(), QString());
    // Ownership is handed back, since the folder outlives the test and later calls would be
    // refused.
    ASSERT_EQ(chown(native.constData(), 0, 0), 0);
  }
}

TEST(Paths, WithSlash) {
  EXPECT_EQ(qv::paths::withSlash(QStringLiteral("/a")), QStringLiteral("/a/"));
  EXPECT_EQ(qv::paths::withSlash(QStringLiteral("/a/")), QStringLiteral("/a/"));
  EXPECT_EQ(qv::paths::withSlash(QStringLiteral("/")), QStringLiteral("/"));
  // Adding a slash to an empty path would turn it into the root folder.
  EXPECT_EQ(qv::paths::withSlash(QString()), QString());
}
