#include "platform/filelock.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace qv {
namespace {

const QString kDotLock = QStringLiteral(".~lock.");
const QString kTildeDollar = QStringLiteral("~$");

// The names of the lock files that would mark `name` as open.
QStringList lockNamesOf(const QString& name) {
  // One family of office suites: ".~lock." + the name + "#".
  QStringList out{kDotLock + name + QLatin1Char('#')};
  // Another family: "~$" + the name, with its first one or two characters
  // dropped for longer names.
  // A file whose own name has that form is not its own lock file.
  for (int drop = 0; drop <= 2 && drop < name.size(); ++drop) {
    const QString lockName = kTildeDollar + name.mid(drop);
    if (lockName != name) out.append(lockName);
  }
  return out;
}

bool lockedByOtherProcess(int fd) {
  // A write-lock query reports any conflicting record lock of another process.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  // flock locks live apart from record locks; an exclusive try fails while
  // anyone else holds one. Released at once when it succeeds.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

}  // namespace

bool FileHoldProbe::settled(const struct stat& folder) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t ageNs = (int64_t{now.tv_sec} - folder.st_mtim.tv_sec) * 1'000'000'000 +
                        (int64_t{now.tv_nsec} - folder.st_mtim.tv_nsec);
  return ageNs > kSettleNs;
}

bool FileHoldProbe::listFolder(const QString& dir, const struct stat& st) {
  listed_ = false;
  lockNames_.clear();
  const QByteArray native = QFile::encodeName(dir);
  DIR* d = ::opendir(native.constData());
  if (!d) return false;
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (std::strncmp(n, ".~lock.", 7) == 0 || std::strncmp(n, "~$", 2) == 0)
      lockNames_.insert(QFile::decodeName(n));
  }
  ::closedir(d);
  dir_ = dir;
  inode_ = st.st_ino;
  device_ = st.st_dev;
  seconds_ = st.st_mtim.tv_sec;
  nanoseconds_ = st.st_mtim.tv_nsec;
  listed_ = true;
  return true;
}

bool FileHoldProbe::lockFileBeside(const QString& path) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath() + QLatin1Char('/');
  const QStringList candidates = lockNamesOf(info.fileName());
  struct stat st {};
  const bool seen = ::stat(QFile::encodeName(dir).constData(), &st) == 0;
  const bool same = seen && listed_ && dir == dir_ && st.st_ino == inode_ && st.st_dev == device_ &&
                    st.st_mtim.tv_sec == seconds_ && st.st_mtim.tv_nsec == nanoseconds_;
  // A listing is trusted only for a folder that has been still for a while:
  // file times are coarse, so a change right after a recent one could keep
  // the same modification time. Such a folder is asked name by name.
  if (!same && !(seen && settled(st) && listFolder(dir, st))) {
    listed_ = false;
    for (const QString& c : candidates)
      if (QFileInfo::exists(dir + c)) return true;
    return false;
  }
  // A name in the listing is confirmed as an existing file (a dangling link
  // does not count).
  for (const QString& c : candidates)
    if (lockNames_.contains(c) && QFileInfo::exists(dir + c)) return true;
  return false;
}

FileHold FileHoldProbe::probe(const QString& path, int* error) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = errno;
    return FileHold::Failed;
  }
  const bool held = lockedByOtherProcess(fd);
  ::close(fd);
  if (held || lockFileBeside(path)) return FileHold::HeldOpen;
  return FileHold::Free;
}

FileHold probeFileHold(const QString& path, int* error) { return FileHoldProbe().probe(path, error); }

}  // namespace qv
