/*
 * Maps POSIX file metadata and errors to Windows attribute bits and error codes, and copies files
 * under those rules. A copy first checks both ends, then normally fills a temporary file beside
 * the destination, gives it the source's mode and times, and renames it over the destination. The
 * queries report failure as an empty optional or the invalid attribute value, while the copy
 * translates errno into a code for the caller. The functions share no state, so each call looks at
 * the disk afresh.
 */
#include "platform/files.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qv::files {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Returns false so that a caller can record the code and leave in one statement.
bool fail(uint32_t* winError, uint32_t code) {
  if (winError) *winError = code;
  return false;
}

// Write all of [data, data + n) to fd.
bool writeAll(int fd, const char* data, size_t n) {
  // write may accept fewer bytes than asked, so the loop advances by what was taken; an
  // interrupted call is simply repeated.
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copy the rest of src into dst.
bool copyBytes(int src, int dst) {
  std::vector<char> buf(size_t{256} * 1024);
  for (;;) {
    const ssize_t r = read(src, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    if (!writeAll(dst, buf.data(), static_cast<size_t>(r))) return false;
  }
}

}  // namespace

uint32_t winErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;
    case ENOMEM: return 8;
    case EBUSY:
    case ETXTBSY: return 32;
    case EAGAIN: return 33;
    case EEXIST: return 80;
    case ENOSPC:
    case EDQUOT: return 112;
    case ENAMETOOLONG: return 206;
    default: return 31;
  }
}

std::optional<Facts> facts(const QString& path) {
  struct stat st {};
  // stat follows links, so a dangling link has no facts.
  if (path.isEmpty() || stat(native(path).constData(), &st) != 0) return std::nullopt;
  Facts f;
  f.isDir = S_ISDIR(st.st_mode);
  f.size = f.isDir ? 0 : static_cast<int64_t>(st.st_size);
  f.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (f.isDir) f.attributes |= attr::Directory;
  if (!(st.st_mode & S_IWUSR)) f.attributes |= attr::ReadOnly;
  if (QFileInfo(path).fileName().startsWith(QLatin1Char('.'))) f.attributes |= attr::Hidden;
  // Normal stands only when no other bit is set: a 0444 file named ".x" gives ReadOnly and Hidden,
  // 0x3.
  if (f.attributes == 0) f.attributes = attr::Normal;
  return f;
}

uint32_t attributes(const QString& path) {
  const auto f = facts(path);
  return f ? f->attributes : attr::Invalid;
}

bool setAttributes(const QString& path, uint32_t attributes) {
  const QByteArray p = native(path);
  struct stat st {};
  if (path.isEmpty() || stat(p.constData(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Mode 0664 becomes 0444 with ReadOnly. Without it 0444 becomes 0644, as only the owner's bit is
  // restored.
  mode = (attributes & attr::ReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  // chmod is skipped when the mode already fits, so the call also succeeds on such a file owned by
  // someone else.
  return mode == (st.st_mode & 07777) || chmod(p.constData(), mode) == 0;
}

bool copyFile(const QString& from, const QString& to, uint32_t* winError) {
  if (winError) *winError = 0;
  if (from.isEmpty() || to.isEmpty()) return fail(winError, 3);
  struct stat src {};
  if (stat(native(from).constData(), &src) != 0) return fail(winError, winErrorFromErrno(errno));
  // Only regular files: a pipe or a device would block the copy or never end.
  if (!S_ISREG(src.st_mode)) return fail(winError, 5);

  // Write where a symbolic link at the destination points.
  QString target = to;
  struct stat dst {};
  const bool exists = stat(native(to).constData(), &dst) == 0;
  if (exists) {
    if (S_ISDIR(dst.st_mode) || !(dst.st_mode & S_IWUSR)) return fail(winError, 5);
    // Equal device and inode mean one file under two names, such as a hard link; it is reported as
    // a sharing violation instead of being copied onto itself.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return fail(winError, 32);
    // rename would replace the link itself, so the path it leads to becomes the target.
    const QString canonical = QFileInfo(to).canonicalFilePath();
    if (!canonical.isEmpty()) target = canonical;
  }
  const QFileInfo ti(target);
  const QByteArray finalPath = native(target);

  const int in = open(native(from).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(winError, winErrorFromErrno(errno));

  // The temporary file lies in the destination's folder because rename cannot cross file systems.
  // mkostemp replaces the six X in this buffer, so tmpl later holds the real name for rename and
  // unlink.
  QByteArray tmpl =
      native(ti.absolutePath() + QLatin1String("/.") + ti.fileName() + QLatin1String(".qvXXXXXX"));
  int out = mkostemp(tmpl.data(), O_CLOEXEC);
  bool direct = false;
  if (out < 0) {
    const int err = errno;
    // A folder we may not create in, holding a destination we may write:
    // write the destination directly.
    if (exists && (err == EACCES || err == EPERM)) {
      // Here the old bytes are gone as soon as the open succeeds, unlike with the temporary file.
      out = open(finalPath.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      direct = out >= 0;
    }
    if (out < 0) {
      close(in);
      // ENOENT while creating the temporary file means that the folder is missing, hence 3 (path)
      // rather than 2 (file).
      return fail(winError, err == ENOENT ? 3 : winErrorFromErrno(err));
    }
  }

  bool ok = copyBytes(in, out);
  // errno is saved at once, before the later calls can overwrite it.
  int err = ok ? 0 : errno;
  // mkostemp creates the file with mode 0600, so the source's mode must be set. When writing
  // directly a failure is tolerated, since the existing file has a mode of its own.
  if (ok && fchmod(out, src.st_mode & 07777) != 0 && !direct) ok = false, err = errno;
  if (ok) {
    // The times come after the data, because writing would change them again. A failure here does
    // not fail the copy.
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    futimens(out, times);
  }
  // close can report a delayed write error, so it is checked before the rename makes the copy
  // visible.
  if (close(out) != 0 && ok) ok = false, err = errno;
  close(in);
  if (!direct) {
    if (ok && rename(tmpl.constData(), finalPath.constData()) != 0) ok = false, err = errno;
    if (!ok) unlink(tmpl.constData());
  }
  // EIO stands in when a step failed without setting errno, such as a write that took no bytes.
  return ok ? true : fail(winError, winErrorFromErrno(err ? err : EIO));
}

std::optional<uint64_t> freeSpace(const QString& folder) {
  struct statvfs vfs {};
  if (folder.isEmpty() || statvfs(native(folder).constData(), &vfs) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
  // blocks of 4096 give 4096000 bytes.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

}  // namespace qv::files
