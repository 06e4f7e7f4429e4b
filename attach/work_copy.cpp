// AttachList: the work copies of the entries (naming, fetching, copying) and
// the file facts with the list's log and messages.

#include "attach/attach_ids.h"
#include "attach/attach_list.h"
#include "platform/file_services.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>

namespace qv::attach {

namespace {

bool sameCI(const QString& a, const QString& b) { return AttachList::compareNames(a, b) == 0; }

// Windows path limit of a work copy (characters) and the room it leaves.
constexpr int kMaxWorkPath = 250;
constexpr int kWorkPathRoom = 248;
// Room kept for the number of a unique name (0 to 9999).
constexpr int kNumberChars = 4;
constexpr int kMaxUniqueNumber = 9999;

int utf8Size(const QString& text) { return static_cast<int>(text.toUtf8().size()); }

// text cut at its end, by whole characters, to at most budget UTF-8 bytes.
QString fitBytes(QString text, int budget) {
  while (!text.isEmpty() && utf8Size(text) > budget) {
    text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------- file facts

uint32_t AttachList::GetFileSizeEx(const QString& path, uint32_t* cause) {
  uint32_t failure = qv::files::cause::None;
  const uint32_t size = qv::files::size32(path, &failure);
  if (cause) *cause = failure;
  if (failure == qv::files::cause::Missing)
    log(QStringLiteral("##### Error GetFileSizeEx file[%1]").arg(path));
  else if (failure == qv::files::cause::TooLarge)
    log(QStringLiteral("##### Error GetFileSizeEx size Over file[%1]").arg(path));
  return size;
}

uint32_t AttachList::GetFileTimeEx(const QString& path, uint32_t* cause) {
  uint32_t failure = qv::files::cause::None;
  const uint32_t time = qv::files::mtime32(path, &failure);
  if (cause) *cause = failure;
  if (failure == qv::files::cause::Missing)
    log(QStringLiteral("##### Error GetFileTimeEx file[%1]").arg(path));
  return time;
}

bool AttachList::CopyFile_Ex(const QString& source, const QString& destination, int /*kind*/) {
  uint32_t error = 0;
  if (!qv::files::copyFile(source, destination, &error)) {
    ShowSystemError(msg::CopyFailed, error);
    log(QStringLiteral("CopyFile_Ex Error(%1)").arg(error));
    return false;
  }
  qv::files::setAttributes(destination, qv::files::attr::Normal);
  return true;
}

bool AttachList::HasRoomFor(const QString& source, const QString& destination) {
  const uint32_t size = GetFileSizeEx(source);
  const QString folder = qv::files::nearestExistingFolder(destination);
  if (static_cast<double>(size) <= qv::files::freeBytesOf(folder)) return true;
  ShowSystemError(msg::CopyFailed, qv::files::kErrorDiskFull);
  log(QStringLiteral("Disk Full(%1)").arg(folder));
  return false;
}

bool AttachList::NameOrWorkPathShared(const AttachItem& entry) const {
  if (rows_.empty()) return false;
  int count = 0;
  for (const Row& r : rows_) {
    const AttachItem& e = *r.entry;
    if (sameCI(e.name, entry.name) || (!entry.workPath.isEmpty() && sameCI(e.workPath, entry.workPath)))
      ++count;
  }
  return count >= 2;
}

// ---------------------------------------------------------------- work copies

bool AttachList::reservedName(const QString& fileName) { return isOwnFileName(fileName); }

QString AttachList::uniqueName(const AttachItem& entry, int maxLength) const {
  const QString ext = qv::files::extensionOf(entry.workPath);
  QString base = entry.name.left(std::max<qsizetype>(0, entry.name.size() - ext.size()));
  if (maxLength > 0) base = entry.name.left(std::max<qsizetype>(0, maxLength - ext.size() - 3));
  // The file name (base, number, extension) fits the file system.
  base = fitBytes(base, kMaxFileNameBytes - utf8Size(ext) - kNumberChars);
  const QString folder = qv::files::folderOf(entry.workPath);
  QSet<QString> shown;
  shown.reserve(static_cast<qsizetype>(rows_.size()));
  for (const Row& r : rows_) shown.insert(r.entry->name);
  for (int n = 0; n <= kMaxUniqueNumber; ++n) {
    QString candidate = base + QString::number(n) + ext;
    if (shown.contains(candidate)) continue;
    const QString file = safeFileName(candidate);
    if (reservedName(file)) continue;
    struct stat st {};
    if (::lstat(QFile::encodeName(folder + file).constData(), &st) == 0 && st.st_size != 0) continue;
    return candidate;
  }
  return entry.name;
}

bool AttachList::makeWorkCopy(AttachItem& entry, bool fetch) {
  const BusyScope busy(*this);
  if (!entry.workPath.isEmpty() && qv::files::nameExists(entry.workPath) && entry.stamp != 0) return true;
  auto fail = [&] {
    entry.stamp = 0;
    entry.workPath.clear();
    return false;
  };
  const QString folder = owner_->ensureWorkFolder();
  if (folder.isEmpty()) return fail();
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return fail();

  entry.workPath = folder + entry.safeName();
  // A name shortened before (a fetch tried again) keeps its file.
  auto fits = [](const QString& path) {
    return path.size() < kMaxWorkPath && utf8Size(qv::files::fileNameOf(path)) <= kMaxFileNameBytes;
  };
  if (!fits(entry.workPath) && fits(folder + safeFileName(entry.name)))
    entry.workPath = folder + safeFileName(entry.name);
  if (entry.workPath.size() >= kMaxWorkPath) {
    const int room = kWorkPathRoom - static_cast<int>(folder.size());
    if (room < 0) {
      ShowMessage(msg::WorkPathTooLong);
      return fail();
    }
    rename(entry, uniqueName(entry, room));
    entry.workPath = folder + safeFileName(entry.name);
    if (entry.workPath.size() >= kMaxWorkPath) {
      ShowMessage(msg::WorkPathTooLong);
      return fail();
    }
  }
  // A file name longer than the file system takes is shortened the same way.
  if (utf8Size(qv::files::fileNameOf(entry.workPath)) > kMaxFileNameBytes) {
    rename(entry, uniqueName(entry, -1));
    entry.workPath = folder + safeFileName(entry.name);
    if (utf8Size(qv::files::fileNameOf(entry.workPath)) > kMaxFileNameBytes) {
      ShowMessage(msg::WorkPathTooLong);
      return fail();
    }
  }
  // Another entry's work copy, or one of the control's own files (also before
  // it exists), is never overwritten: such a name gets a numbered variant.
  auto usedByOther = [&] {
    for (const auto& e : entries_)
      if (e.get() != &entry && !e->deleted && sameCI(e->workPath, entry.workPath)) return true;
    return false;
  };
  auto taken = [&] {
    return reservedName(qv::files::fileNameOf(entry.workPath)) ||
           (qv::files::nameExists(entry.workPath) && (NameOrWorkPathShared(entry) || usedByOther()));
  };
  if (taken()) {
    // A name made unique before keeps its file (a placeholder to fill, a
    // fetch tried again) rather than taking one more number.
    const QString derived = entry.workPath;
    entry.workPath = folder + safeFileName(entry.name);
    if (entry.workPath == derived || taken()) {
      entry.workPath = derived;
      rename(entry, uniqueName(entry, -1));
      entry.workPath = folder + safeFileName(entry.name);
    }
  }
  if (!fetch) {
    QFile f(entry.workPath);
    if (!f.open(QIODevice::Append)) return fail();
    return true;
  }
  if (!fetchOrCopy(entry)) return fail();
  if (!protectedMode() || qv::files::nameExists(entry.workPath)) {
    entry.size = GetFileSizeEx(entry.workPath);
    entry.stamp = GetFileTimeEx(entry.workPath);
  }
  // Read and write for the user only: a work copy never carries an execute bit.
  QFile::setPermissions(entry.workPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return true;
}

bool AttachList::copyChecks(const AttachItem& entry, bool forFetchTo) {
  const int32_t maxMB = owner_->maximumFileSizeMB();
  // Followed to its target: a symbolic link to nothing is a missing source.
  if (!qv::files::facts(entry.sourcePath)) {
    ShowMessageFormat(msg::SourceMissing, {entry.sourcePath});
    log(QStringLiteral("Copy File Nothing[%1]").arg(entry.sourcePath));
    return false;
  }
  uint32_t cause = qv::files::cause::None;
  const uint32_t n = GetFileSizeEx(entry.sourcePath, &cause);
  if (n == 0) {
    if (cause == qv::files::cause::TooLarge && maxMB > 0) {
      ShowMessageFormat(msg::FileTooLarge, {entry.name, maxMB});
    } else {
      ShowMessageFormat(msg::EmptySource, {entry.name});
      log(forFetchTo ? QStringLiteral("Copy File Size Zero[%1]").arg(n)
                     : QStringLiteral("Copy File Size Zero[%1l]").arg(n));
    }
    return false;
  }
  if (maxMB > 0 &&
      static_cast<uint64_t>(n) > static_cast<uint64_t>(maxMB) * static_cast<uint64_t>(kBytesPerMB)) {
    ShowMessageFormat(msg::FileTooLarge, {entry.name, maxMB});
    return false;
  }
  return true;
}

bool AttachList::fetchOrCopy(AttachItem& entry) {
  if (changeState(entry) == change::Modified && GetFileSizeEx(entry.workPath) > 0) return true;
  if (!entry.url.isEmpty()) return owner_->downloadEntry(entry, entry.workPath, true, adding_);
  if (!copyChecks(entry, false)) return false;
  return CopyFile_Ex(entry.sourcePath, entry.workPath, entry.kind);
}

bool AttachList::fetchTo(AttachItem& entry, const QString& destination) {
  const BusyScope busy(*this);
  if (!entry.url.isEmpty()) {
    owner_->downloadEntry(entry, destination, false, false);
    return true;
  }
  if (!copyChecks(entry, true)) return false;
  return CopyFile_Ex(entry.sourcePath, destination, entry.kind);
}

}  // namespace qv::attach
