/*
 * Opens folders and files through descriptors and judges the opened object itself, so a path
 * swapped after the check cannot change what was checked. openChecked creates the folder if asked,
 * opens it, then tests owner and mode; the PrivateFolder keeps the descriptor only when it passes.
 * openFile opens a single name relative to that descriptor. The work file functions split a full
 * path into these two steps and turn a folder fault into an errno.
 */
#include "platform/safe_open.h"

#include <QFile>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcPaths, "qv.paths")

namespace qv::safe {

namespace {

// Longest file name component, in bytes.
constexpr int kMaxNameBytes = 255;

// The path without trailing "/": a trailing "/" would make the kernel
// follow a link in the last component despite O_NOFOLLOW.
QByteArray nativeFolder(const QString& path) {
  QByteArray p = QFile::encodeName(path);
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return p;
}

// Classify a folder that could not be opened.
FolderFault faultOf(const QByteArray& p, int err) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link is reported as Link and not as Missing.
  if (lstat(p.constData(), &st) != 0) return errno == ENOENT ? FolderFault::Missing : FolderFault::Failed;
  if (S_ISLNK(st.st_mode)) return FolderFault::Link;
  if (!S_ISDIR(st.st_mode)) return FolderFault::NotFolder;
  return err == ENOENT ? FolderFault::Missing : FolderFault::Failed;
}

bool validName(const QByteArray& name) {
  // The limit counts encoded bytes, not characters: 86 characters of three bytes make 258 and are
  // refused. Refusing "/" and ".." keeps openat inside the folder.
  return !name.isEmpty() && name.size() <= kMaxNameBytes && !name.contains('/') && name != "." &&
         name != "..";
}

}  // namespace

const char* describe(FolderFault fault) {
  switch (fault) {
    case FolderFault::None: return "private";
    case FolderFault::Missing: return "missing";
    case FolderFault::Link: return "a symbolic link";
    case FolderFault::NotFolder: return "not a folder";
    case FolderFault::NotOwned: return "owned by another user";
    case FolderFault::OpenToOthers: return "writable by group or others";
    case FolderFault::Failed: return "not usable";
  }
  return "not usable";
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then store its stale number
  // again.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

PrivateFolder PrivateFolder::open(const QString& path) { return openChecked(path, false, false); }
PrivateFolder PrivateFolder::make(const QString& path) { return openChecked(path, true, false); }
PrivateFolder PrivateFolder::makeClosing(const QString& path) { return openChecked(path, true, true); }

PrivateFolder PrivateFolder::openChecked(const QString& path, bool create, bool closeUp) {
  PrivateFolder f;
  const QByteArray p = nativeFolder(path);
  if (p.isEmpty()) {
    f.error_ = ENOENT;
    f.fault_ = FolderFault::Missing;
    return f;
  }
  // EEXIST is no failure: whatever is there, a dangling link included, is left for the open and
  // the checks below to judge.
  if (create && mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
    f.error_ = errno;
    f.fault_ = FolderFault::Failed;
    qCWarning(lcPaths).noquote() << "cannot create folder" << path << ":" << strerror(f.error_);
    return f;
  }
  Fd fd(::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid()) {
    f.error_ = errno;
    f.fault_ = faultOf(p, f.error_);
    // Only Failed keeps the errno of the open; for a link or a non-folder the fault says enough
    // and the error becomes 0.
    if (f.fault_ != FolderFault::Failed) f.error_ = f.fault_ == FolderFault::Missing ? ENOENT : 0;
  } else if (fstat(fd.get(), &st) != 0) {
    f.error_ = errno;
    f.fault_ = FolderFault::Failed;
  } else if (st.st_uid != geteuid()) {
    f.fault_ = FolderFault::NotOwned;
  } else if (closeUp && (st.st_mode & 077) != 0) {
    // Reached only for a folder we own, since the owner test comes first. The mask 077 also
    // catches read access: 0755 leaves 055 and is closed to 0700. Going through the descriptor
    // cannot change a folder swapped in at the path.
    if (fchmod(fd.get(), 0700) == 0) {
      f.fault_ = FolderFault::None;
    } else {
      f.error_ = errno;
      f.fault_ = FolderFault::Failed;
    }
  } else {
    f.fault_ = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? FolderFault::OpenToOthers : FolderFault::None;
  }
  if (f.ok())
    f.fd_ = std::move(fd);
  else if (f.fault_ != FolderFault::Missing)
    qCWarning(lcPaths).noquote() << "refused folder" << path << ":" << describe(f.fault_);
  return f;
}

Fd openFile(const PrivateFolder& folder, const QString& name, OpenMode mode, int* error) {
  auto fail = [error](int err) {
    if (error) *error = err;
    return Fd();
  };
  if (error) *error = 0;
  if (!folder.ok()) return fail(EBADF);
  const QByteArray n = QFile::encodeName(name);
  if (!validName(n)) return fail(EINVAL);
  // O_NONBLOCK keeps the open from waiting on a FIFO; it is cleared again once the file is known
  // to be regular.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::Replace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  Fd fd(::openat(folder.fd(), n.constData(), flags, 0666));
  // ENXIO: a FIFO without a reader or a device without its driver.
  if (!fd.valid()) return fail(errno == ENXIO ? EINVAL : errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  const int fl = fcntl(fd.get(), F_GETFL);
  if (fl < 0 || fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return fail(errno);
  return fd;
}

WorkFilePlace workFilePlace(const QString& path) {
  WorkFilePlace place;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return place;
  place.hasFolder = true;
  // For "/w.txt" the slash is at 0 and left(0) would be empty, hence the explicit root. A path
  // ending in "/" yields an empty name, which openFile refuses with EINVAL.
  place.folder = PrivateFolder::open(slash == 0 ? QStringLiteral("/") : path.left(slash));
  place.name = path.mid(slash + 1);
  return place;
}

Fd openWorkFile(const QString& path, OpenMode mode, int* error) {
  return openWorkFile(workFilePlace(path), mode, error);
}

Fd openWorkFile(const WorkFilePlace& place, OpenMode mode, int* error) {
  if (error) *error = 0;
  if (!place.hasFolder) {
    if (error) *error = EINVAL;
    return Fd();
  }
  const PrivateFolder& folder = place.folder;
  if (!folder.ok()) {
    // A folder refused by the checks has error() 0, which would read as success, so it becomes
    // EACCES.
    if (error)
      *error = folder.fault() == FolderFault::Failed    ? folder.error()
               : folder.fault() == FolderFault::Missing ? ENOENT
                                                        : EACCES;
    return Fd();
  }
  return openFile(folder, place.name, mode, error);
}

}  // namespace qv::safe
