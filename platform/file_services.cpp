/*
 * Adds small path and file helpers on top of the facts, attribute and free-space functions of the
 * files layer. The 32-bit readers reset the caller's cause first and then set it on failure, while
 * the existence and deletion helpers call lstat and unlink directly because they must see a
 * symbolic link itself. The path helpers work on text alone and split at the last "/", and the
 * extension tests build on them. No state is kept between calls.
 */
#include "platform/file_services.h"

#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace qv::files {

namespace {

constexpr uint64_t kFourGiB = 0x100000000ULL;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

void setCause(uint32_t* out, uint32_t value) {
  if (out) *out = value;
}

}  // namespace

// An empty file also returns 0, so the caller must read the cause to tell it from a failure.
uint32_t size32(const QString& path, uint32_t* cause) {
  setCause(cause, cause::None);
  const std::optional<Facts> f = facts(path);
  if (!f) {
    setCause(cause, cause::Missing);
    return 0;
  }
  // The largest size that passes is 4294967295; 4294967296 is TooLarge, since the cast below would
  // turn it into 0.
  if (static_cast<uint64_t>(f->size) >= kFourGiB) {
    setCause(cause, cause::TooLarge);
    return 0;
  }
  return static_cast<uint32_t>(f->size);
}

uint32_t mtime32(const QString& path, uint32_t* cause) {
  setCause(cause, cause::None);
  const std::optional<Facts> f = facts(path);
  if (!f) {
    setCause(cause, cause::Missing);
    return 0;
  }
  return static_cast<uint32_t>(f->mtime);
}

bool nameExists(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::lstat(native(path).constData(), &st) == 0;
}

bool folderExists(const QString& path) {
  QString p = path;
  // With a trailing "/" lstat would follow a link to its target, so one is cut off; "/" alone is
  // kept. The kind of entry is not tested, so a plain file of that name counts too.
  if (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return nameExists(p);
}

bool forceDelete(const QString& path) {
  // A symbolic link goes as it is: its target is not ours to change.
  struct stat st {};
  if (!path.isEmpty() && ::lstat(native(path).constData(), &st) == 0 && !S_ISLNK(st.st_mode))
    setAttributes(path, attr::Normal);
  // Removing a name depends on the permissions of its folder rather than of the file, so unlink
  // alone decides the result and that of setAttributes is ignored.
  return ::unlink(native(path).constData()) == 0;
}

double freeBytesOf(const QString& folder) {
  // freeSpace gives nothing for an empty path, hence the explicit current folder.
  const std::optional<uint64_t> free = freeSpace(folder.isEmpty() ? QDir::currentPath() : folder);
  return free ? static_cast<double>(*free) : 0.0;
}

QString nearestExistingFolder(const QString& path) {
  // For "/a/b/c.txt" this starts at "/a/b/"; if that is missing, the final "/" is cut and the next
  // step gives "/a/". The walk ends at "/" at the latest, and a path without any "/" gives "".
  QString folder = folderOf(path);
  while (folder.size() > 1 && !QFileInfo(folder).isDir()) folder = folderOf(folder.chopped(1));
  return folder;
}

// The cases cover the nonzero codes that winErrorFromErrno returns; a new code there needs its
// text here, or it shows as "Error N.".
QString systemErrorText(uint32_t code) {
  switch (code) {
    case 2: return QStringLiteral("The system cannot find the file specified.");
    case 3: return QStringLiteral("The system cannot find the path specified.");
    case 4: return QStringLiteral("The system cannot open the file.");
    case 5: return QStringLiteral("Access is denied.");
    case 8: return QStringLiteral("Not enough memory resources are available to process this command.");
    case 31: return QStringLiteral("A device attached to the system is not functioning.");
    case 32:
      return QStringLiteral(
          "The process cannot access the file because it is being used by another process.");
    case 33:
      return QStringLiteral(
          "The process cannot access the file because another process has locked a portion of the file.");
    case 80: return QStringLiteral("The file exists.");
    case kErrorDiskFull: return QStringLiteral("There is not enough space on the disk.");
    case 206: return QStringLiteral("The filename or extension is too long.");
    default: return QStringLiteral("Error %1.").arg(code);
  }
}

// Without a "/" lastIndexOf gives -1, so the whole path is the name and folderOf returns "".
QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString folderOf(const QString& path) { return path.left(path.lastIndexOf(u'/') + 1); }

// Searching the name alone keeps a dot in a folder from counting: "/a.b/c" has no extension.
// "x.tar.gz" gives ".gz", and ".profile" is all extension.
QString extensionOf(const QString& path) {
  const QString name = fileNameOf(path);
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot);
}

bool hasExtension(const QString& path, const QString& ext) {
  return extensionOf(path).compare(ext, Qt::CaseInsensitive) == 0;
}

bool hasExtension(const QString& path) { return !extensionOf(path).isEmpty(); }

bool isPlainName(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  if (name.contains(u'/') || name.contains(u'\\') || name.contains(QChar(0))) return false;
  // The limit counts bytes, not characters: 128 letters of two bytes each make 256 and are
  // refused.
  return name.toUtf8().size() <= kMaxNameBytes;
}

}  // namespace qv::files
