/*
 * Writes the entries of an attachment list to a file of records, rebuilds the list from such a
 * file, and copies the plain files of one folder into another. Saving encodes one record per entry
 * with the path its file has in the local folder; loading empties the list first and then turns
 * each record back into an entry. System error numbers pass through fileErrorCause to become the
 * cause number that showFileError puts into the message. Copying the files is a separate step that
 * neither saving nor loading starts.
 */
#include "attach/local_park.h"

#include "attach/attach_ids.h"
#include "attach/attach_item.h"
#include "attach/attach_list.h"
#include "platform/file_services.h"
#include "platform/interaction.h"
#include "platform/safe_open.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace qv::attach {

namespace {

// Cause numbers of the file error message (message 434 + cause for 1 to 14).
namespace cause {
enum : int32_t {
  Generic = 1,
  NotFound = 2,
  BadPath = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  HardIo = 10,
  SharingViolation = 11,
  DiskFull = 13,
};
inline constexpr int32_t kFirstText = 1, kLastText = 14;
// A full disk, cause 13, therefore takes its text from message 447.
inline constexpr int kTextBase = 434;
}  // namespace cause

// The file error message: the own text of id with the path, then the cause.
void showFileError(AttachList& list, int id, const QString& path, int32_t fileCause) {
  const QString first = qv::formatMessage(list.OwnText(id), {path});
  const QString causeText = fileCause >= cause::kFirstText && fileCause <= cause::kLastText
                                ? list.LoadMessage(cause::kTextBase + fileCause)
                                : QString();
  list.ShowText(qv::formatMessage(QStringLiteral("%s --> ErrorNo[%d]\n(%s)"), {first, fileCause, causeText}),
                qv::mb::Ok);
}

// A write may take fewer bytes than asked: if 600 of 1000 are taken, the next round writes the
// remaining 400 from there. An interrupted call is repeated, and err is set only when false is
// returned.
bool writeAll(int fd, const char* data, qsizetype size, int* err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

// Each result lies between kFirstText and kLastText, so showFileError finds a cause text for it;
// an errno not listed here becomes Generic.
int32_t fileErrorCause(int err) {
  switch (err) {
    case ENOENT: return cause::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return cause::BadPath;
    case EMFILE:
    case ENFILE: return cause::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return cause::AccessDenied;
    case EIO: return cause::HardIo;
    case ETXTBSY:
    case EWOULDBLOCK: return cause::SharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return cause::DiskFull;
    default: return cause::Generic;
  }
}

int SaveAttachInfo(AttachList& list, const QString& recordPath, const QString& localFolder) {
  int err = 0;
  const qv::safe::Fd fd = qv::safe::openWorkFile(recordPath, qv::safe::OpenMode::Replace, &err);
  if (!fd.valid()) {
    const int32_t c = fileErrorCause(err);
    showFileError(list, msg::OpenFailed, recordPath, c);
    list.log(QStringLiteral("File Open Error(SaveAttachInfo)[%1]").arg(c));
    return 0;
  }
  for (const auto& e : list.entries()) {
    // The work copy's own file name (it may differ from the safe name).
    const QString fileName = e->workPath.isEmpty() ? e->safeName() : qv::files::fileNameOf(e->workPath);
    // The record gets the path in localFolder, not the entry's present workPath. No separator is
    // added, so the folder must bring its own slash.
    const std::optional<QByteArray> r = encodeAttachRecord(*e, localFolder + fileName);
    if (!r) {
      showFileError(list, msg::WorkFileFailed, recordPath, cause::BadPath);
      list.log(QStringLiteral("Text Too Long(SaveAttachInfo)[%1]").arg(e->name));
      return 0;
    }
    if (!writeAll(fd.get(), r->constData(), r->size(), &err)) {
      const int32_t c = fileErrorCause(err);
      showFileError(list, msg::WorkFileFailed, recordPath, c);
      list.log(QStringLiteral("File CFileException Error(SaveAttachInfo)[%1]").arg(c));
      return 0;
    }
  }
  // Errors that appear only when the data reaches the disk show up here and not in write. EINVAL
  // means that the descriptor cannot be synced, which does not count as a failure.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    const int32_t c = fileErrorCause(errno);
    showFileError(list, msg::WorkFileFailed, recordPath, c);
    list.log(QStringLiteral("File CFileException Error(SaveAttachInfo)[%1]").arg(c));
    return 0;
  }
  return 1;
}

int LoadAttachInfo(AttachList& list, const QString& recordPath, const QString& workFolder) {
  list.log(QStringLiteral("LoadAttachInfo"));
  if (list.rowCount() > 0) list.removeRows(0, list.rowCount() - 1);
  // The pointers are gathered first so that this loop does not walk list.entries() while
  // destroyEntry changes the list.
  std::vector<AttachItem*> old;
  for (const auto& e : list.entries()) old.push_back(e.get());
  for (auto it = old.rbegin(); it != old.rend(); ++it) list.destroyEntry(*it);

  auto openFailed = [&](int32_t c) {
    showFileError(list, msg::OpenFailed, recordPath, c);
    list.log(QStringLiteral("File Open Error(%1)").arg(recordPath));
    return 0;
  };
  QFile file(recordPath);
  if (!file.open(QIODevice::ReadOnly)) {
    struct stat st {};
    // The open gave no errno to map, so stat decides: a file that is there counts as access
    // denied, anything else as not found.
    return openFailed(::stat(QFile::encodeName(recordPath).constData(), &st) == 0 ? cause::AccessDenied
                                                                                  : cause::NotFound);
  }
  // A record file of more records than the list holds is not ours.
  constexpr qint64 kMaxBytes = static_cast<qint64>(record::kMaxRecords) * record::kBytes;
  if (file.size() > kMaxBytes) {
    list.log(QStringLiteral("File Too Large(%1)").arg(file.size()));
    return openFailed(cause::Generic);
  }
  // One byte more than the limit is requested, so a file that grew after the size check is noticed
  // instead of being cut silently.
  const QByteArray bytes = file.read(kMaxBytes + 1);
  if (file.error() != QFileDevice::NoError || bytes.size() > kMaxBytes) return openFailed(cause::HardIo);
  const QString parkedFolder = qv::files::folderOf(recordPath);
  for (qsizetype at = 0; at < bytes.size(); at += record::kBytes) {
    const QByteArrayView r =
        QByteArrayView(bytes).sliced(at, std::min<qsizetype>(record::kBytes, bytes.size() - at));
    std::unique_ptr<AttachItem> e = restoreAttachRecord(r, workFolder, parkedFolder);
    if (!e) {
      // A refused record is skipped and the load still succeeds with the others. The logged number
      // counts from 0.
      list.log(QStringLiteral("Record refused(LoadAttachInfo)[%1]").arg(at / record::kBytes));
      continue;
    }
    list.appendEntry(std::move(e));
  }
  if (list.observer()) list.observer()->loadCompleted();
  return 1;
}

int CopyFolderFiles(AttachList& list, const QString& source, const QString& target) {
  const QDir dir(source);
  // Regular files only: a named pipe, socket or device is no file to park
  // (opening a pipe to copy it would wait for a writer).
  for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
    const QString from = f.absoluteFilePath();
    const QString to = target + f.fileName();
    // Room is checked for each file just before its copy, so a 0 can leave the files copied
    // earlier in target.
    if (!list.HasRoomFor(from, to)) return 0;
    if (!list.CopyFile_Ex(from, to)) return 0;
  }
  return 1;
}

}  // namespace qv::attach
