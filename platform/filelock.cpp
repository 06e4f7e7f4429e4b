#include "platform/filelock.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qv {
namespace {

bool officeLockFileBeside(const QString& path) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath() + QLatin1Char('/');
  const QString name = info.fileName();
  // One family of office suites: ".~lock." + the name + "#".
  if (QFileInfo::exists(dir + QStringLiteral(".~lock.") + name + QLatin1Char('#'))) return true;
  // Another family: "~$" + the name, with its first one or two characters
  // dropped for longer names.
  // A file whose own name has that form is not its own lock file.
  for (int drop = 0; drop <= 2 && drop < name.size(); ++drop) {
    const QString lockName = QStringLiteral("~$") + name.mid(drop);
    if (lockName != name && QFileInfo::exists(dir + lockName)) return true;
  }
  return false;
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

FileHold probeFileHold(const QString& path, int* error) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = errno;
    return FileHold::Failed;
  }
  const bool held = lockedByOtherProcess(fd);
  ::close(fd);
  if (held || officeLockFileBeside(path)) return FileHold::HeldOpen;
  return FileHold::Free;
}

}  // namespace qv
