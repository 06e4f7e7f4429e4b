/*
 * Makes time-stamped folders below a base, sweeps out old ones and deletes folder trees. Making a
 * folder first secures the base, then sweeps folders of the same prefix, then creates the new one.
 * Age comes from the stamp in the name, not from the file system, and a parked folder is kept.
 * Deletion does not enter symbolic links, and its success is judged by whether the top folder
 * itself could be removed. The C exports check and convert their arguments and return 1 or 0.
 */
#include "common/services/workfolders.h"

#include "common/QvCommon.h"
#include "common/services/settings.h"
#include "platform/paths.h"
#include "platform/safe_open.h"
#include "platform/text.h"

#include <QFile>
#include <QLoggingCategory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::workfolders {

namespace {

Q_LOGGING_CATEGORY(lcWorkFolders, "qv.workfolders")

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// With a slash at the end the system would follow a symbolic link despite lstat or O_NOFOLLOW, so
// callers strip it first. "/a//" becomes "/a"; "/" keeps its one character.
QString withoutSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// Give the owner full access to an open folder so that its entries can go.
void makeWritable(int fd) {
  // Deleting entries needs write and search permission on the folder itself. Just the owner bits
  // are added: 0550 becomes 0750. Folders of other users are left as they are.
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0700) != 0700)
    fchmod(fd, (st.st_mode & 07777) | 0700);
}

bool removeContents(int dfd);
// Remove the folder at the native path p with everything in it.
bool removeNative(const QByteArray& p);

// Remove the folder `name` in dfd with everything in it.
bool removeFolderAt(int dfd, const char* name) {
  int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder its owner may not read, for example mode 0300, cannot be opened, so makeWritable has
  // no descriptor to work on. The mode is widened by name first and the open tried once more.
  if (sub < 0 && errno == EACCES) {
    struct stat st {};
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
      fchmodat(dfd, name, (st.st_mode & 07777) | 0700, 0);
      sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
  }
  if (sub >= 0) {
    makeWritable(sub);
    removeContents(sub);  // what stays makes the removal below fail
    close(sub);
  }
  // Tried even when the open failed: an empty folder can go without being opened. A folder that
  // still has entries is refused by the system, so true means the whole subtree is gone.
  return unlinkat(dfd, name, AT_REMOVEDIR) == 0;
}

bool removeContents(int dfd) {
  // closedir closes the descriptor it was given, and dfd belongs to the caller, hence the
  // duplicate. Both share one read position, so a second pass over dfd would not start at the
  // beginning.
  const int fd = dup(dfd);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems leave the type unknown. The look-up does not follow links, so a link to a
    // folder counts as a plain entry and is unlinked, its target untouched.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir ? !removeFolderAt(dfd, name) : unlinkat(dfd, name, 0) != 0) ok = false;
  }
  closedir(dir);
  return ok;
}

// Names of the folders directly in base (symbolic links to folders count),
// decoded and as stored.
template <typename Fn>
void forEachFolder(const QString& base, Fn fn) {
  const QByteArray b = native(base);
  DIR* dir = opendir(b.constData());
  if (!dir) return;
  const int dfd = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    bool isDir = e->d_type == DT_DIR;
    bool isLink = e->d_type == DT_LNK;
    if (e->d_type == DT_UNKNOWN || isLink) {
      struct stat st {};
      // The first look-up tells whether the entry is a link, the second follows it to see whether
      // a folder is behind it. A dangling link fails the second and is passed over.
      isLink = fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      isDir = fstatat(dfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir && !fn(QFile::decodeName(name), QByteArray(name), isLink)) break;
  }
  closedir(dir);
}

// Whether the folder at the native path dir is parked (see isParked).
bool parkedNative(const QByteArray& dir) {
  const int fd = open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT && errno != ELOOP && errno != ENOTDIR;  // cannot look: keep it
  struct stat st {};
  // 1 there, 0 not there, -1 cannot tell.
  const int marker = fstatat(fd, kParkedMarker, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (S_ISDIR(st.st_mode) ? 1 : 0)
                     : errno == ENOENT                                         ? 0
                                                                               : -1;
  const int record = fstatat(fd, kAttachRecordFile, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1
                     : errno == ENOENT                                             ? 0
                                                                                   : -1;
  close(fd);
  return marker != 0 || record != 0;
}

// Reads count ASCII digits from position at; the caller must keep that range within s. A non-digit
// clears ok and nothing sets it back, so one flag serves a whole row of calls.
int twoDigits(const QString& s, int at, int count, bool& ok) {
  int v = 0;
  for (int i = at; i < at + count; ++i) {
    const char16_t c = s[i].unicode();
    if (c < u'0' || c > u'9') ok = false;
    v = v * 10 + (c - u'0');
  }
  return v;
}

// A local date and time in seconds, read as a plain calendar time (no zone,
// no daylight saving shifts).
qint64 wallSeconds(QDate date, QTime time) { return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch(); }

// The stamp of a folder name as a plain calendar time (see stampOf).
std::optional<QDateTime> wallStampOf(const QString& name) {
  // Of the 17 characters the first 14 are read and the three for milliseconds are not:
  // "job20240131235959123" gives 2024-01-31 23:59:59.
  if (name.size() < kStampChars) return std::nullopt;
  const QString s = name.right(kStampChars);
  bool ok = true;
  const QDate date(twoDigits(s, 0, 4, ok), twoDigits(s, 4, 2, ok), twoDigits(s, 6, 2, ok));
  const QTime time(twoDigits(s, 8, 2, ok), twoDigits(s, 10, 2, ok), twoDigits(s, 12, 2, ok));
  if (!ok || !date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time, Qt::UTC);
}

}  // namespace

QString folderName(const QString& prefix, const QDateTime& t) {
  const QDate d = t.date();
  const QTime tm = t.time();
  return prefix + QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), tm.hour(),
                                    tm.minute(), tm.second(), tm.msec());
}

std::optional<QDateTime> stampOf(const QString& name) {
  const auto stamp = wallStampOf(name);
  if (!stamp) return std::nullopt;
  return QDateTime(stamp->date(), stamp->time());
}

bool markParked(const QString& folder) {
  const QByteArray dir = native(withoutSlash(folder));
  const int fd = open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = mkdirat(fd, kParkedMarker, 0700) == 0;
  struct stat st {};
  // An existing entry passes if it is a real folder; a file or link of that name is no marker.
  if (!ok && errno == EEXIST)
    ok = fstatat(fd, kParkedMarker, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  return ok;
}

bool isParked(const QString& folder) { return parkedNative(native(withoutSlash(folder))); }

bool sweep(const QString& base, const QString& prefix, const QDateTime& now) {
  const QString b = paths::withSlash(base);
  bool ok = true;
  forEachFolder(b, [&](const QString& name, const QByteArray& raw, bool isLink) {
    if (isLink || !name.startsWith(prefix)) return true;
    const auto stamp = wallStampOf(name);
    if (!stamp) return true;
    // Whole hours between the two wall-clock times, truncated toward zero.
    const QDateTime local = now.toLocalTime();
    // From 1 March 08:00:00 to 2 March 20:59:59 is 36 whole hours, not over kSweepHours, so the
    // folder stays; one second later it is 37 and the folder may go. A stamp in the future gives
    // zero or less and stays.
    const qint64 hours = (wallSeconds(local.date(), local.time()) - stamp->toSecsSinceEpoch()) / 3600;
    // By the stored name: a decoded name need not lead back to it. One that
    // cannot go is left (logged) and the sweep goes on.
    if (hours > kSweepHours && !parkedNative(native(b) + raw) && !removeNative(native(b) + raw)) {
      qCWarning(lcWorkFolders).noquote() << "old work folder not removed:" << b + name;
      ok = false;
    }
    return true;
  });
  return ok;
}

bool ensureFolder(const QString& folder) {
  const QByteArray dir = native(withoutSlash(folder));
  struct stat st {};
  if (stat(dir.constData(), &st) == 0) return S_ISDIR(st.st_mode);
  return mkdir(dir.constData(), 0700) == 0;
}

bool ensureBase(const QString& base) {
  const QString b = paths::withSlash(base);
  if (b == settings::tempRoot()) return safe::PrivateFolder::make(b).ok();
  return ensureFolder(b);
}

std::optional<QString> make(const QString& base, const QString& prefix) {
  return make(base, prefix, QDateTime::currentDateTime());
}

std::optional<QString> make(const QString& base, const QString& prefix, const QDateTime& now) {
  const QString b = paths::withSlash(base);
  if (!ensureBase(b)) return std::nullopt;
  sweep(b, prefix, now);  // what it cannot remove stays, and never blocks a new folder
  // mkdir tests and takes the name in one step, so two processes cannot get the same folder. A
  // taken name moves the stamp on: 10001 names, up to ten seconds ahead. Any other error would
  // repeat for each name, so it ends the loop.
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    const QString path = b + folderName(prefix, now.addMSecs(attempt));
    if (mkdir(native(path).constData(), 0700) == 0) {
      if (!safe::PrivateFolder::open(path).ok()) return std::nullopt;
      return path + QLatin1Char('/');
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool removeTree(const QString& folder) {
  const QString path = withoutSlash(folder);
  if (path.isEmpty() || path == QLatin1String("/")) return false;
  return removeNative(native(path));
}

namespace {

bool removeNative(const QByteArray& p) {
  struct stat st {};
  // A link to a folder is refused here, as lstat looks at the link itself; p must come without a
  // slash at the end.
  if (lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid == geteuid() && (st.st_mode & 0700) != 0700)
    chmod(p.constData(), (st.st_mode & 07777) | 0700);
  const int fd = open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    removeContents(fd);
    close(fd);
  }
  return rmdir(p.constData()) == 0;
}

}  // namespace

}  // namespace qv::workfolders

using namespace qv;

extern "C" {

int32_t tempDirMake(const char16_t* base, const char16_t* prefix, char16_t* out) {
  if (out) out[0] = 0;
  const auto b = settings::folderArgument(base);
  if (!b) return 0;
  if (!prefix) {
    if (!workfolders::ensureBase(*b)) return 0;
    if (out && !toU16(workfolders::withoutSlash(*b), out, kPathChars)) return 0;
    return 1;
  }
  const auto p = settings::pathArgument(prefix);
  // out is needed here, as the caller would otherwise not learn the new folder's name. A slash in
  // the prefix would put the folder somewhere other than directly in base.
  if (!out || !p || p->contains(QLatin1Char('/'))) return 0;
  // The longest name a retry can give must fit the buffer with its "/".
  if (b->size() + p->size() + workfolders::kStampChars + 1 >= kPathChars) return 0;
  const auto made = workfolders::make(*b, *p);
  return made && toU16(*made, out, kPathChars) ? 1 : 0;
}

int32_t bDirDelelte(const char16_t* path) {
  const auto p = settings::pathArgument(path);
  return p && workfolders::removeTree(*p) ? 1 : 0;
}

// Succeeds when exactly one folder in base begins with prefix; none, or more than one, gives 0 and
// an empty out. Links to folders count. The search stops at the second match, which already
// decides the answer.
int32_t GetLocalDir(const char16_t* base, const char16_t* prefix, char16_t* out) {
  if (out) out[0] = 0;
  const auto b = settings::folderArgument(base);
  const auto p = settings::pathArgument(prefix);
  if (!b || !p || !out) return 0;
  QString match;
  int matches = 0;
  workfolders::forEachFolder(*b, [&](const QString& name, const QByteArray&, bool) {
    if (!name.startsWith(*p)) return true;
    match = name;
    return ++matches < 2;
  });
  if (matches != 1) return 0;
  if (toU16(*b + match + QLatin1Char('/'), out, kPathChars)) return 1;
  out[0] = 0;
  return 0;
}

}  // extern "C"
