/*
 * Carries the attachment list to a record file and back, and copies the plain files that go with
 * it. SaveAttachInfo turns each entry into one fixed-size record through encodeAttachRecord and
 * writes the records one after another; LoadAttachInfo empties the list, cuts the file at the same
 * size and rebuilds an entry from each piece through decodeAttachRecord. Both sides share the
 * offsets in record::at, so a field that is added or moved must change in both. The records only
 * describe the files: their contents move through CopyFolderFiles, which neither of the two calls.
 * Failures reach the user through showFileError.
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
#include <QtEndian>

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
inline constexpr int kTextBase = 434;
}  // namespace cause

// There is no bounds check: the caller must pass a buffer with four bytes left at the offset,
// which the full-size record buffers guarantee for the offsets in record::at.
void putInt(QByteArray& r, int at, int32_t v) { qToLittleEndian<int32_t>(v, r.data() + at); }

int32_t getInt(QByteArrayView r, int at) { return qFromLittleEndian<int32_t>(r.data() + at); }

// Writes no terminator itself and relies on the buffer being filled with zeros. The longest text,
// 259 units, put at Name = 16 ends before byte 534, so bytes 534 and 535 stay zero and SavedName
// starts at 536. A longer text is refused before a byte is written.
bool putText(QByteArray& r, int at, const QString& text) {
  if (text.size() >= record::kTextUnits) return false;
  for (qsizetype i = 0; i < text.size(); ++i)
    qToLittleEndian<uint16_t>(text[i].unicode(), r.data() + at + 2 * i);
  return true;
}

// Stops at the first zero unit or after 260 units, so a field without a terminator cannot run on
// into the next one.
QString getText(QByteArrayView r, int at) {
  QString text;
  for (int i = 0; i < record::kTextUnits; ++i) {
    const char16_t unit = qFromLittleEndian<uint16_t>(r.data() + at + 2 * i);
    if (unit == 0) break;
    text.append(QChar(unit));
  }
  return text;
}

// The file error message: the own text of id with the path, then the cause.
void showFileError(AttachList& list, int id, const QString& path, int32_t fileCause) {
  const QString first = qv::formatMessage(list.OwnText(id), {path});
  // DiskFull (13), for example, takes its text from message 447. A cause outside 1 to 14 has no
  // text and leaves the brackets empty.
  const QString causeText = fileCause >= cause::kFirstText && fileCause <= cause::kLastText
                                ? list.LoadMessage(cause::kTextBase + fileCause)
                                : QString();
  list.ShowText(qv::formatMessage(QStringLiteral("%s --> ErrorNo[%d]\n(%s)"), {first, fileCause, causeText}),
                qv::mb::Ok);
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. *err is set only when the result is false.
bool writeAll(int fd, const char* data, qsizetype size, int* err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      // A signal interrupted the call before any byte was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// A file name part that stays one plain file in the work folder and is not
// one of the control's own files; "" when there is none.
QString workFileName(const QString& fileName) {
  if (fileName.isEmpty()) return {};
  const QString safe = safeFileName(fileName);
  // The comparison uses the name after safeFileName, because that is the form that would be used
  // in the work folder.
  for (const char16_t* own : {kLoadListFileName, kInfoFileName, kLocalDataFileName})
    if (AttachList::compareNames(safe, QString::fromUtf16(own)) == 0) return {};
  // The limit counts UTF-8 bytes, not UTF-16 units: 100 kana are 100 units but 300 bytes.
  if (safe.toUtf8().size() > kMaxFileNameBytes) return {};
  return safe;
}

}  // namespace

// Several errno values share a cause, so the log and the message show the cause and not the errno:
// ENOSPC, EDQUOT and EFBIG all become 13. A value not listed becomes Generic.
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

std::optional<QByteArray> encodeAttachRecord(const AttachItem& e, const QString& localFile) {
  using namespace record;
  // The zero fill supplies the terminator and the padding that putText leaves out.
  QByteArray r(kBytes, '\0');
  putInt(r, at::Stamp, static_cast<int32_t>(e.stamp));
  putInt(r, at::Kind, e.kind);
  putInt(r, at::Deleted, e.deleted ? 1 : 0);
  // The unsigned value is stored by its bits: a size of 4294967295 is written as -1, and the cast
  // in decodeAttachRecord turns it back.
  putInt(r, at::Size, static_cast<int32_t>(e.size));
  const bool fits = putText(r, at::Name, e.name) && putText(r, at::SavedName, e.savedName) &&
                    putText(r, at::SourcePath, e.sourcePath) && putText(r, at::LocalFile, localFile) &&
                    putText(r, at::Url, e.url) && putText(r, at::SpareText, e.spareText) &&
                    putText(r, at::FileId, e.fileId) && putText(r, at::ServerName, e.serverName);
  if (!fits) return std::nullopt;
  putInt(r, at::Synced, e.synced ? 1 : 0);
  putInt(r, at::SpareValue, e.spareValue);
  putInt(r, at::OrderKey, e.orderKey);
  putInt(r, at::Indent, e.indent);
  putInt(r, at::NameChanged, e.nameChanged ? 1 : 0);
  putInt(r, at::Locked, e.locked);
  putInt(r, at::UpdateSecurity, e.updateSecurityValue);
  putInt(r, at::SecurityChanged, e.securityChanged ? 1 : 0);
  return r;
}

void decodeAttachRecord(QByteArrayView bytes, AttachItem& e, QString* localFile) {
  using namespace record;
  QByteArray r(kBytes, '\0');
  // Copying into a full-size zeroed buffer lets the reads below use fixed offsets whatever the
  // input length. Bytes beyond one record are ignored.
  std::copy_n(bytes.data(), std::min<qsizetype>(bytes.size(), kBytes), r.data());
  e.stamp = static_cast<uint32_t>(getInt(r, at::Stamp));
  e.kind = getInt(r, at::Kind);
  e.deleted = getInt(r, at::Deleted) != 0;
  e.size = static_cast<uint32_t>(getInt(r, at::Size));
  e.name = getText(r, at::Name);
  e.savedName = getText(r, at::SavedName);
  e.sourcePath = getText(r, at::SourcePath);
  e.url = getText(r, at::Url);
  e.spareText = getText(r, at::SpareText);
  e.fileId = getText(r, at::FileId);
  e.synced = getInt(r, at::Synced) != 0;
  e.spareValue = getInt(r, at::SpareValue);
  e.orderKey = getInt(r, at::OrderKey);
  e.serverName = getText(r, at::ServerName);
  // Narrowing undoes the sign extension: -1 is stored as four FF bytes and comes back as -1.
  e.indent = static_cast<int16_t>(getInt(r, at::Indent));
  e.nameChanged = getInt(r, at::NameChanged) != 0;
  e.locked = getInt(r, at::Locked);
  e.updateSecurityValue = static_cast<int16_t>(getInt(r, at::UpdateSecurity));
  e.securityChanged = getInt(r, at::SecurityChanged) != 0;
  // The folder is dropped because it is the one of the time of saving; LoadAttachInfo puts its own
  // work folder in front, after checking the name with workFileName.
  if (localFile) *localFile = qv::files::fileNameOf(getText(r, at::LocalFile));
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
  // A write can succeed and its data still fail to reach the disk, so the result counts as good
  // only after fsync. EINVAL means that this kind of file cannot be synchronized, which is no
  // write error.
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
  // The rows go before the entries they show, so that no row is left pointing at a destroyed
  // entry.
  if (list.rowCount() > 0) list.removeRows(0, list.rowCount() - 1);
  // The pointers are collected first because destroying entries while looping over list.entries()
  // would change the container under the loop.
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
    // QFile does not hand over the errno, so stat tells the cases apart: a file that is there but
    // cannot be opened is reported as access denied, anything else as not found.
    struct stat st {};
    return openFailed(::stat(QFile::encodeName(recordPath).constData(), &st) == 0 ? cause::AccessDenied
                                                                                  : cause::NotFound);
  }
  // A record file of more records than the list holds is not ours.
  constexpr qint64 kMaxBytes = static_cast<qint64>(record::kMaxRecords) * record::kBytes;
  // The limit is 9999 * 4208 = 42075792 bytes, checked before the contents are read into memory.
  if (file.size() > kMaxBytes) {
    list.log(QStringLiteral("File Too Large(%1)").arg(file.size()));
    return openFailed(cause::Generic);
  }
  // The one byte more than allowed shows a file that grew after the size check.
  const QByteArray bytes = file.read(kMaxBytes + 1);
  if (file.error() != QFileDevice::NoError || bytes.size() > kMaxBytes) return openFailed(cause::HardIo);
  // A last piece shorter than a record still becomes an entry: 5000 bytes give one full record and
  // one of 792 bytes, padded with zeros. An empty file gives an empty list and still counts as
  // success.
  for (qsizetype at = 0; at < bytes.size(); at += record::kBytes) {
    auto e = std::make_unique<AttachItem>();
    QString fileName;
    decodeAttachRecord(
        QByteArrayView(bytes).sliced(at, std::min<qsizetype>(record::kBytes, bytes.size() - at)), *e,
        &fileName);
    // Each entry gets back the work copy it had; a name that would leave the
    // work folder or hit our own files falls back to the entry's safe name.
    fileName = workFileName(fileName);
    e->workPath = workFolder + (fileName.isEmpty() ? e->safeName() : fileName);
    // The list takes ownership here and e is empty afterwards, so the work path must be set
    // before.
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
    // Room is checked for each file just before its copy, as earlier copies have used some up. The
    // first failure ends the loop, and files already copied stay in the target.
    if (!list.HasRoomFor(from, to)) return 0;
    if (!list.CopyFile_Ex(from, to)) return 0;
  }
  return 1;
}

}  // namespace qv::attach
