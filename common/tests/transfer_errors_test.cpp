// libcurl failures as WinINet numbers, file causes, and the platform's
// "held open by another program" probe.

#include "common/transfer/errors.h"
#include "platform/filelock.h"
#include "testsupport/temp_env.h"

#include <QFile>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

using qv::FileHold;
using qv::probeFileHold;
using qv::transfer::fileCause;
using qv::transfer::winInetError;

TEST(TransferErrors, CurlFailuresMapToWinInetNumbers) {
  // Several libcurl codes share one number, so the mapping cannot be turned back: both failed
  // lookups give 12007, and send and receive errors both give 12031.
  const std::pair<CURLcode, int32_t> table[] = {
      {CURLE_OPERATION_TIMEDOUT, 12002},
      {CURLE_COULDNT_RESOLVE_HOST, 12007},
      {CURLE_COULDNT_RESOLVE_PROXY, 12007},
      {CURLE_COULDNT_CONNECT, 12029},
      {CURLE_PARTIAL_FILE, 12030},
      {CURLE_SEND_ERROR, 12031},
      {CURLE_RECV_ERROR, 12031},
      {CURLE_SEND_FAIL_REWIND, 12032},
      {CURLE_GOT_NOTHING, 12152},
      {CURLE_WEIRD_SERVER_REPLY, 12152},
      {CURLE_SSL_CONNECT_ERROR, 12175},
      {CURLE_SSL_CACERT_BADFILE, 12175},
      {CURLE_PEER_FAILED_VERIFICATION, 12045},
      {CURLE_TOO_MANY_REDIRECTS, 12156},
      {CURLE_UNSUPPORTED_PROTOCOL, 12006},
      {CURLE_URL_MALFORMAT, 12005},
      {CURLE_OUT_OF_MEMORY, 12004},
      {CURLE_FAILED_INIT, 12004},
  };
  for (const auto& [curl, wininet] : table) EXPECT_EQ(winInetError(curl), wininet) << "CURLcode " << curl;
}

TEST(TransferErrors, FileCauses) {
  // The causes come from errno values. ENOENT and ENOTDIR stay apart: a missing file, and a path
  // that runs through something that is not a folder.
  EXPECT_EQ(fileCause(ENOENT), 2);
  EXPECT_EQ(fileCause(ENOTDIR), 3);
  EXPECT_EQ(fileCause(EMFILE), 4);
  EXPECT_EQ(fileCause(EACCES), 5);
  EXPECT_EQ(fileCause(EIO), 10);
  EXPECT_EQ(fileCause(ENOSPC), 13);
  EXPECT_EQ(fileCause(EINVAL), 1);
}

TEST(FileHold, LocksAndOfficeLockFiles) {
  qvtest::TempEnv env;
  const QString path = env.file(QStringLiteral("report 2024.docx"));
  ASSERT_TRUE(qvtest::writeFile(path, "x"));
  EXPECT_EQ(probeFileHold(path), FileHold::Free);

  int err = 0;
  EXPECT_EQ(probeFileHold(env.file(QStringLiteral("missing")), &err), FileHold::Failed);
  EXPECT_EQ(err, ENOENT);

  const QByteArray native = QFile::encodeName(path);
  {  // a record lock, as office suites take on the documents they open
    const int fd = ::open(native.constData(), O_RDWR);
    // The zeroed fields matter: l_len 0 extends the lock to the end of the file, and open file
    // description locks demand l_pid 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The lock belongs to the open file description, not to the process. A classic F_SETLK lock
    // would not conflict with a probe from this same process, and the file would look free.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(probeFileHold(path), FileHold::HeldOpen);
    ::close(fd);
    // Closing the sole descriptor dropped the lock, so the file counts as free again at once.
    EXPECT_EQ(probeFileHold(path), FileHold::Free);
  }
  {  // a shared record lock counts as well
    const int fd = ::open(native.constData(), O_RDONLY);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(probeFileHold(path), FileHold::HeldOpen);
    ::close(fd);
  }
  {  // flock, shared
    const int fd = ::open(native.constData(), O_RDONLY);
    // Another shared lock could coexist with this one, so HeldOpen shows that readers count as
    // holders too.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(probeFileHold(path), FileHold::HeldOpen);
    ::close(fd);
    EXPECT_EQ(probeFileHold(path), FileHold::Free);
  }
  // Lock files beside the document count without a lock on the document itself. The last name
  // drops the first two letters of "report", the other two carry the full name.
  for (const char* lockName : {".~lock.report 2024.docx#", "~$report 2024.docx", "~$port 2024.docx"}) {
    SCOPED_TRACE(lockName);
    const QString lockFile = env.file(QString::fromUtf8(lockName));
    ASSERT_TRUE(qvtest::writeFile(lockFile, "user"));
    EXPECT_EQ(probeFileHold(path), FileHold::HeldOpen);
    QFile::remove(lockFile);
  }
  EXPECT_EQ(probeFileHold(path), FileHold::Free);

  // A file named like a lock file is not held by itself.
  const QString tilde = env.file(QStringLiteral("~$ab.txt"));
  ASSERT_TRUE(qvtest::writeFile(tilde, "x"));
  EXPECT_EQ(probeFileHold(tilde), FileHold::Free);
}

// One probe over many files of a folder reads the folder once, and again
// after it changed: a lock file that appears or goes between two files is
// seen; a dangling link of a lock file's name is no lock file. The folder's
// time is set back, as for a folder that has been still for a while (a
// fresh one is asked name by name).
TEST(FileHoldProbe, FollowsTheFolderBetweenFiles) {
  qvtest::TempEnv env;
  const QString a = env.file(QStringLiteral("a.docx")), b = env.file(QStringLiteral("b.docx"));
  ASSERT_TRUE(qvtest::writeFile(a, "a"));
  ASSERT_TRUE(qvtest::writeFile(b, "b"));
  const timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimes(QFile::encodeName(env.path()).constData(), hourAgo), 0);
  qv::FileHoldProbe probe;
  EXPECT_EQ(probe.probe(a), FileHold::Free);
  EXPECT_EQ(probe.probe(b), FileHold::Free);
  const QString lock = env.file(QStringLiteral("~$b.docx"));
  ASSERT_TRUE(qvtest::writeFile(lock, "user"));
  EXPECT_EQ(probe.probe(b), FileHold::HeldOpen);  // the folder is fresh: by name
  const timeval later[2] = {{hourAgo[0].tv_sec + 10, 0}, {hourAgo[0].tv_sec + 10, 0}};
  ASSERT_EQ(::utimes(QFile::encodeName(env.path()).constData(), later), 0);
  EXPECT_EQ(probe.probe(a), FileHold::Free);  // listed again: the time differs
  EXPECT_EQ(probe.probe(b), FileHold::HeldOpen);
  ASSERT_TRUE(QFile::remove(lock));
  EXPECT_EQ(probe.probe(b), FileHold::Free);
  ASSERT_EQ(
      ::symlink("/nonexistent/x", QFile::encodeName(env.file(QStringLiteral(".~lock.a.docx#"))).constData()),
      0);
  EXPECT_EQ(probe.probe(a), FileHold::Free);
  EXPECT_EQ(probe.probe(env.file(QStringLiteral("missing"))), FileHold::Failed);
}
