/*
 * Exercises the folder checks and the file opening against real folders, links and a FIFO in a
 * temporary environment. The fixture gives each test a private folder, priv, and a folder outside
 * that holds a file "precious". Several tests plant links to outside and then confirm that nothing
 * there was changed or created. Tables of cases pair a path or name with the fault or errno it
 * must give.
 */
#include "platform/safe_open.h"

#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace safe = qv::safe;
using safe::FolderFault;
using safe::OpenMode;

namespace {

QByteArray nat(const QString& p) { return QFile::encodeName(p); }

bool exists(const QString& p) {
  // lstat does not follow links, so a dangling link counts as existing.
  struct stat st {};
  return lstat(nat(p).constData(), &st) == 0;
}

mode_t modeOf(const QString& p) {
  struct stat st {};
  // If lstat fails, st stays zeroed and the mode reads 0, which no test expects.
  lstat(nat(p).constData(), &st);
  return st.st_mode & 07777;
}

bool makeFolder(const QString& p, mode_t mode) {
  // chmod follows because mkdir subtracts the umask: with 022, a requested 0777 would end up 0755
  // and no longer be writable by others.
  return mkdir(nat(p).constData(), 0700) == 0 && chmod(nat(p).constData(), mode) == 0;
}

bool link(const QString& target, const QString& at) {
  return symlink(nat(target).constData(), nat(at).constData()) == 0;
}

// A folder owned by another user: made and given away when we may, else one
// the system owns.
QString foreignFolder(const qvtest::TempEnv& env) {
  // Giving a folder away takes root; for other users "/" serves. An empty result means the setup
  // failed, and the name "foreign" can be made only once per environment.
  if (geteuid() != 0) return QStringLiteral("/");
  const QString p = env.file(QStringLiteral("foreign"));
  if (!makeFolder(p, 0700) || chown(nat(p).constData(), 65534, 65534) != 0) return {};
  return p;
}

bool writeAll(int fd, const QByteArray& bytes) {
  return write(fd, bytes.constData(), bytes.size()) == bytes.size();
}

class SafeOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeFolder(priv, 0700));
    ASSERT_TRUE(qvtest::writeFile(outside + QStringLiteral("/precious"), "precious"));
  }
  // Declared before the paths, whose initializers call env.file(): members are initialized in the
  // order of declaration.
  qvtest::TempEnv env;
  QString priv = env.file(QStringLiteral("private"));
  QString outside = env.file(QStringLiteral("outside"));
};

}  // namespace

TEST_F(SafeOpen, FoldersAreCheckedBeforeUse) {
  const QString open755 = env.file(QStringLiteral("readable"));
  const QString open777 = env.file(QStringLiteral("open"));
  const QString group = env.file(QStringLiteral("group"));
  const QString others = env.file(QStringLiteral("others"));
  const QString sticky = env.file(QStringLiteral("sticky"));
  const QString linked = env.file(QStringLiteral("linked"));
  const QString file = env.file(QStringLiteral("file"));
  ASSERT_TRUE(makeFolder(open755, 0755));
  ASSERT_TRUE(makeFolder(open777, 0777));
  ASSERT_TRUE(makeFolder(group, 0770));
  ASSERT_TRUE(makeFolder(others, 0702));
  ASSERT_TRUE(makeFolder(sticky, 01777));
  ASSERT_TRUE(link(priv, linked));  // a link to a private folder is still a link
  ASSERT_TRUE(qvtest::writeFile(file, "x"));
  const QString foreign = foreignFolder(env);
  ASSERT_FALSE(foreign.isEmpty());
  // The write bits decide: 0755 & 022 is 0, so a folder others can read is still private, while
  // 0770 leaves 020, 0702 leaves 002, and the sticky bit of 01777 does not excuse its 022. The
  // slashes after the link must be stripped, or the kernel would follow it to priv and the fault
  // would be None.
  struct Case {
    QString path;
    FolderFault fault;
  } cases[] = {
      {priv, FolderFault::None},
      {priv + QStringLiteral("/"), FolderFault::None},
      {open755, FolderFault::None},
      {open777, FolderFault::OpenToOthers},
      {group, FolderFault::OpenToOthers},
      {others, FolderFault::OpenToOthers},
      {sticky, FolderFault::OpenToOthers},
      {linked, FolderFault::Link},
      {linked + QStringLiteral("/"), FolderFault::Link},
      {linked + QStringLiteral("//"), FolderFault::Link},
      {file, FolderFault::NotFolder},
      {env.file(QStringLiteral("missing")), FolderFault::Missing},
      {QString(), FolderFault::Missing},
      {foreign, FolderFault::NotOwned},
  };
  for (const Case& c : cases) {
    const auto f = safe::PrivateFolder::open(c.path);
    EXPECT_EQ(f.fault(), c.fault) << c.path.toStdString();
    EXPECT_EQ(f.ok(), c.fault == FolderFault::None);
    EXPECT_EQ(f.fd() >= 0, f.ok());
    // make() finds what is there and judges it the same way.
    if (c.fault != FolderFault::Missing) {
      // Missing paths are skipped because make() would create the folder, and the ENOENT check
      // after the loop would then find it.
      EXPECT_EQ(safe::PrivateFolder::make(c.path).fault(), c.fault);
    }
  }
  EXPECT_EQ(safe::PrivateFolder::open(env.file(QStringLiteral("missing"))).error(), ENOENT);
}

TEST_F(SafeOpen, MakeCreatesAPrivateFolderAndNothingThroughALink) {
  const QString fresh = env.file(QStringLiteral("fresh/"));
  const auto made = safe::PrivateFolder::make(fresh);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(modeOf(fresh), 0700u);

  const QString planted = env.file(QStringLiteral("planted"));
  ASSERT_TRUE(link(outside, planted));
  EXPECT_EQ(safe::PrivateFolder::make(planted).fault(), FolderFault::Link);
  const QString dangling = env.file(QStringLiteral("dangling"));
  // mkdir on a dangling link fails with EEXIST and does not create the target; the open then fails
  // and the link is reported.
  ASSERT_TRUE(link(outside + QStringLiteral("/made-through-link"), dangling));
  EXPECT_EQ(safe::PrivateFolder::make(dangling).fault(), FolderFault::Link);
  EXPECT_FALSE(exists(outside + QStringLiteral("/made-through-link")));

  // Only one level is made. mkdir fails with ENOENT for the parent, which is reported as Failed,
  // not as Missing.
  const auto noParent = safe::PrivateFolder::make(env.file(QStringLiteral("a/b")));
  EXPECT_EQ(noParent.fault(), FolderFault::Failed);
  EXPECT_EQ(noParent.error(), ENOENT);
  EXPECT_FALSE(exists(env.file(QStringLiteral("a"))));
}

TEST_F(SafeOpen, MakeClosingClosesOurOpenFolderButRefusesOthers) {
  const QString open = env.file(QStringLiteral("open"));
  ASSERT_TRUE(makeFolder(open, 0777));
  EXPECT_TRUE(safe::PrivateFolder::makeClosing(open).ok());
  EXPECT_EQ(modeOf(open), 0700u);
  const QString planted = env.file(QStringLiteral("planted"));
  ASSERT_TRUE(link(outside, planted));
  EXPECT_EQ(safe::PrivateFolder::makeClosing(planted).fault(), FolderFault::Link);
  // Ownership is tested before the mode is changed, so even root, who could chmod the folder, gets
  // a refusal.
  EXPECT_EQ(safe::PrivateFolder::makeClosing(foreignFolder(env)).fault(), FolderFault::NotOwned);
}

TEST_F(SafeOpen, FilesOpenInTheirModes) {
  const auto folder = safe::PrivateFolder::open(priv);
  ASSERT_TRUE(folder.ok());
  // Starts at -1 so that the 0 below proves openFile writes *error on success too.
  int err = -1;
  {
    safe::Fd fd = safe::openFile(folder, QStringLiteral("a.txt"), OpenMode::CreateNew, &err);
    ASSERT_TRUE(fd.valid()) << err;
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(writeAll(fd.get(), "first"));
    // The open itself uses O_NONBLOCK; the caller must get a blocking descriptor.
    EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_FALSE(safe::openFile(folder, QStringLiteral("a.txt"), OpenMode::CreateNew, &err).valid());
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(qvtest::readFile(priv + QStringLiteral("/a.txt")), QByteArray("first"));
  {
    safe::Fd fd = safe::openFile(folder, QStringLiteral("a.txt"), OpenMode::Replace, &err);
    ASSERT_TRUE(fd.valid());
    // Shorter than "first" on purpose: without truncation the file would read "2ndst".
    EXPECT_TRUE(writeAll(fd.get(), "2nd"));
  }
  EXPECT_EQ(qvtest::readFile(priv + QStringLiteral("/a.txt")), QByteArray("2nd"));
  {
    safe::Fd fd = safe::openFile(folder, QStringLiteral("a.txt"), OpenMode::Read, &err);
    ASSERT_TRUE(fd.valid());
    char buf[8] = {};
    EXPECT_EQ(read(fd.get(), buf, sizeof buf), 3);
  }
  EXPECT_FALSE(safe::openFile(folder, QStringLiteral("none"), OpenMode::Read, &err).valid());
  EXPECT_EQ(err, ENOENT);
  EXPECT_TRUE(
      safe::openFile(folder, QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt"), OpenMode::Replace).valid());
}

TEST_F(SafeOpen, APlantedLinkIsNeverFollowed) {
  ASSERT_TRUE(link(outside + QStringLiteral("/precious"), priv + QStringLiteral("/to-file")));
  // With O_CREAT a followed dangling link would create its target, which the last check of this
  // test rules out.
  ASSERT_TRUE(link(outside + QStringLiteral("/new"), priv + QStringLiteral("/dangling")));
  ASSERT_TRUE(link(outside, priv + QStringLiteral("/to-folder")));
  const auto folder = safe::PrivateFolder::open(priv);
  ASSERT_TRUE(folder.ok());
  for (const char* name : {"to-file", "dangling", "to-folder"}) {
    for (OpenMode mode : {OpenMode::Read, OpenMode::CreateNew, OpenMode::Replace}) {
      int err = 0;
      EXPECT_FALSE(safe::openFile(folder, QString::fromLatin1(name), mode, &err).valid()) << name;
      // O_EXCL makes an existing link fail with EEXIST; in the other modes O_NOFOLLOW gives ELOOP.
      EXPECT_EQ(err, mode == OpenMode::CreateNew ? EEXIST : ELOOP) << name;
    }
  }
  EXPECT_EQ(qvtest::readFile(outside + QStringLiteral("/precious")), QByteArray("precious"));
  EXPECT_FALSE(exists(outside + QStringLiteral("/new")));
}

TEST_F(SafeOpen, OnlyPlainNamesAndRegularFiles) {
  ASSERT_TRUE(QDir().mkdir(priv + QStringLiteral("/sub")));
  ASSERT_EQ(mkfifo(nat(priv + QStringLiteral("/fifo")).constData(), 0600), 0);
  const auto folder = safe::PrivateFolder::open(priv);
  struct Case {
    QString name;
    int error;
  } cases[] = {
      {QString(), EINVAL},
      {QStringLiteral("."), EINVAL},
      {QStringLiteral(".."), EINVAL},
      {QStringLiteral("sub/x"), EINVAL},
      {QStringLiteral("../outside/precious"), EINVAL},
      {QString(256, QLatin1Char('n')), EINVAL},
      {QStringLiteral("sub"), EISDIR},
      {QStringLiteral("fifo"), EINVAL},  // and no wait for a reader or writer
  };
  for (const Case& c : cases) {
    // CreateNew is left out: the existing "sub" and "fifo" would give EEXIST instead of the errors
    // listed. As for the FIFO, Read opens it without waiting and then rejects its type, while
    // Replace finds no reader and turns ENXIO into EINVAL.
    for (OpenMode mode : {OpenMode::Read, OpenMode::Replace}) {
      int err = 0;
      EXPECT_FALSE(safe::openFile(folder, c.name, mode, &err).valid()) << c.name.toStdString();
      EXPECT_EQ(err, c.error) << c.name.toStdString();
    }
  }
  EXPECT_TRUE(safe::openFile(folder, QString(255, QLatin1Char('n')), OpenMode::CreateNew).valid());
  int err = 0;
  EXPECT_FALSE(safe::openFile(safe::PrivateFolder::open(outside + QStringLiteral("/none")),
                              QStringLiteral("a"), OpenMode::Replace, &err)
                   .valid());
  EXPECT_EQ(err, EBADF);
}

TEST_F(SafeOpen, AnOpenFolderKeepsItsFilesWhereverItsPathLeads) {
  const auto folder = safe::PrivateFolder::open(priv);
  ASSERT_TRUE(folder.ok());
  // The path is swapped for a link after the check.
  ASSERT_EQ(rename(nat(priv).constData(), nat(env.file(QStringLiteral("moved"))).constData()), 0);
  // From here priv leads to outside, but folder still holds the descriptor of the directory now
  // named "moved".
  ASSERT_TRUE(link(outside, priv));
  {
    // outside also has a "precious", so opening by path would empty that file instead of creating
    // one in the moved folder.
    safe::Fd fd = safe::openFile(folder, QStringLiteral("precious"), OpenMode::Replace);
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(writeAll(fd.get(), "work"));
  }
  EXPECT_EQ(qvtest::readFile(env.file(QStringLiteral("moved/precious"))), QByteArray("work"));
  EXPECT_EQ(qvtest::readFile(outside + QStringLiteral("/precious")), QByteArray("precious"));
}

TEST_F(SafeOpen, WorkFilesByPath) {
  const QString open = env.file(QStringLiteral("open"));
  ASSERT_TRUE(makeFolder(open, 0777));
  const QString planted = env.file(QStringLiteral("planted"));
  ASSERT_TRUE(link(outside, planted));
  // Folder faults come back as errno: a link, an open folder and a foreign one give EACCES. The
  // path priv + "/" has a folder but an empty name, and "w.txt" has no folder part, so both give
  // EINVAL. When "/" stands for the foreign folder, "//w.txt" splits at its second slash into "/"
  // and "w.txt".
  struct Case {
    QString path;
    int error;
  } cases[] = {
      {priv + QStringLiteral("/w.txt"), 0},
      {planted + QStringLiteral("/precious"), EACCES},
      {planted + QStringLiteral("/new"), EACCES},
      {open + QStringLiteral("/w.txt"), EACCES},
      {foreignFolder(env) + QStringLiteral("/w.txt"), EACCES},
      {env.file(QStringLiteral("missing/w.txt")), ENOENT},
      {priv + QStringLiteral("/"), EINVAL},
      {QStringLiteral("w.txt"), EINVAL},
  };
  for (const Case& c : cases) {
    int err = -1;
    safe::Fd fd = safe::openWorkFile(c.path, OpenMode::Replace, &err);
    EXPECT_EQ(fd.valid(), c.error == 0) << c.path.toStdString();
    EXPECT_EQ(err, c.error) << c.path.toStdString();
    // In two steps: the same.
    int placeErr = -1;
    safe::Fd later = safe::openWorkFile(safe::workFilePlace(c.path), OpenMode::Replace, &placeErr);
    EXPECT_EQ(later.valid(), c.error == 0) << c.path.toStdString();
    EXPECT_EQ(placeErr, c.error) << c.path.toStdString();
  }
  // A place checked before its folder's path was swapped for a link keeps
  // the file in the folder it checked.
  const safe::WorkFilePlace place = safe::workFilePlace(priv + QStringLiteral("/precious"));
  // place already holds the open folder; only the file is still to be opened when the path
  // changes.
  ASSERT_EQ(rename(nat(priv).constData(), nat(env.file(QStringLiteral("moved"))).constData()), 0);
  ASSERT_TRUE(link(outside, priv));
  {
    safe::Fd fd = safe::openWorkFile(place, OpenMode::Replace);
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(writeAll(fd.get(), "work"));
  }
  EXPECT_EQ(qvtest::readFile(env.file(QStringLiteral("moved/precious"))), QByteArray("work"));
  EXPECT_EQ(qvtest::readFile(outside + QStringLiteral("/precious")), QByteArray("precious"));
  // The refused cases of the table must not have created their files.
  EXPECT_FALSE(exists(outside + QStringLiteral("/new")));
  EXPECT_FALSE(exists(open + QStringLiteral("/w.txt")));
}
