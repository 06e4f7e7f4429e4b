#pragma once
// Private folders and files opened without following symbolic links.
//
// A private folder is a real folder, not a symbolic link, owned by the
// effective user, that neither group nor others may write. The folders the
// system makes for itself (the fallback temporary folder, the temp root, the
// settings folder, work folders) must be private before anything is read or
// written in them; another local user who can write the folder above (a
// shared $TMPDIR) can then neither plant a link in their place nor slip a
// file into them. The user's temporary folder itself and folders the user or
// a page chose are never checked.
//
// Paths are QString with "/" separators; a trailing "/" is allowed. Only the
// last component of a folder path is opened without following a link; the
// folders above it are followed (the user's own $TMPDIR may be a link).

#include <QString>

#include <utility>

namespace qv::safe {

// Why a folder is not private.
enum class FolderFault {
  None,          // private
  Missing,       // nothing at the path (not logged)
  Link,          // the path's last component is a symbolic link
  NotFolder,     // something other than a folder is there
  NotOwned,      // owned by another user
  OpenToOthers,  // group or others have write permission
  Failed,        // it could not be created or opened; see error
};

// A short English phrase for log lines ("a symbolic link", ...).
const char* describe(FolderFault fault);

// A file descriptor owned by its holder: closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hand the descriptor over; the holder no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A folder opened with O_DIRECTORY | O_NOFOLLOW and checked to be private.
// Files are opened relative to the open folder, so renaming or replacing
// the folder's path afterwards does not redirect them.
class PrivateFolder {
 public:
  // Open `path` and check it. A refusal other than Missing is logged
  // (category "qv.paths") with the path and the fault.
  static PrivateFolder open(const QString& path);
  // Create `path` with mode 0700 when nothing is there (one level: a missing
  // parent is Failed), then open and check it as open() does.
  static PrivateFolder make(const QString& path);
  // The same, but a folder of ours that is open to group or others (write or
  // read) is closed to mode 0700 instead of refused. Only for the fallback
  // temporary folder, whose fixed name lies in the shared /tmp.
  static PrivateFolder makeClosing(const QString& path);

  bool ok() const { return fault_ == FolderFault::None; }
  FolderFault fault() const { return fault_; }
  // errno of the failing call for Failed (and ENOENT for Missing), else 0.
  int error() const { return error_; }
  // The open folder; -1 unless ok().
  int fd() const { return fd_.get(); }

 private:
  static PrivateFolder openChecked(const QString& path, bool create, bool closeUp);
  Fd fd_;
  FolderFault fault_ = FolderFault::Failed;
  int error_ = 0;
};

// How openFile opens. Every mode adds O_NOFOLLOW | O_CLOEXEC, so a symbolic
// link at the name fails (ELOOP) and nothing is read or written through it.
enum class OpenMode {
  Read,       // O_RDONLY; the file must exist
  CreateNew,  // O_WRONLY | O_CREAT | O_EXCL, mode 0666 less the umask;
              // anything already there, a link included, fails (EEXIST)
  Replace,    // O_WRONLY | O_CREAT | O_TRUNC, mode 0666 less the umask; an
              // existing regular file is emptied
};

// Open the file `name` directly in `folder` (openat on folder.fd()).
// `name` must be one path component: not empty, no "/", not "." or "..",
// at most 255 bytes encoded (else EINVAL). Only regular files are opened: a
// folder gives EISDIR, any other kind EINVAL; opening never blocks on a
// FIFO. A folder that is not ok() gives EBADF. On success the descriptor is
// blocking and close-on-exec; on failure it is invalid and *error (when
// given) receives the errno.
Fd openFile(const PrivateFolder& folder, const QString& name, OpenMode mode, int* error = nullptr);

// A work file by its full path: PrivateFolder::open of the folder part, then
// openFile of the name part. A folder that is not private gives EACCES
// (ENOENT when it is missing, its errno when it could not be opened).
Fd openWorkFile(const QString& path, OpenMode mode, int* error = nullptr);

// The same in two steps, for a caller that opens the file some time after
// it knows where: the folder part opened and checked first (and held), the
// file opened in it later, with the same results.
struct WorkFilePlace {
  bool hasFolder = false;  // the path has a folder part
  PrivateFolder folder;
  QString name;
};
WorkFilePlace workFilePlace(const QString& path);
Fd openWorkFile(const WorkFilePlace& place, OpenMode mode, int* error = nullptr);

}  // namespace qv::safe
