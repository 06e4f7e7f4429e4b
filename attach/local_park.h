#pragma once
// Parking the attachment list in a local folder: the record file
// "QvAttachFiles5Local.dat" (one fixed 4208-byte record per entry, in list
// order), its writer and reader over the list model, and the copy of the
// plain files between the work folder and the local folder.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace qv::attach {

class AttachItem;
class AttachList;

namespace record {
// One record: 32-bit little-endian integers, UTF-16LE texts of 260 code units
// (terminated by a zero unit, padded with zeros).
inline constexpr int kBytes = 4208;
inline constexpr int kTextUnits = 260;
inline constexpr int kTextBytes = kTextUnits * 2;
// Byte offsets of the fields.
namespace at {
enum : int {
  Stamp = 0,
  Kind = 4,
  Deleted = 8,
  Size = 12,
  Name = 16,
  SavedName = 536,
  SourcePath = 1056,
  LocalFile = 1576,  // local folder + the work copy's file name
  Url = 2096,
  SpareText = 2616,
  FileId = 3136,
  Synced = 3656,
  SpareValue = 3660,
  OrderKey = 3664,
  ServerName = 3668,
  Indent = 4188,  // 16-bit value, sign-extended
  NameChanged = 4192,
  Locked = 4196,
  UpdateSecurity = 4200,  // 16-bit value, sign-extended
  SecurityChanged = 4204,
};
}  // namespace at
// The most records a record file may hold (the list's row limit).
inline constexpr int kMaxRecords = 9999;
}  // namespace record

// The record of one entry, with localFile (local folder + file name) in its
// field. Nothing when a text is longer than 259 code units: a cut text would
// name another file, URL or identifier.
std::optional<QByteArray> encodeAttachRecord(const AttachItem& entry, const QString& localFile);
// The fields of one record into entry; a record shorter than record::kBytes
// reads its missing bytes as zeros. *localFile (when given) receives the file
// name part of the local file field (never a folder).
void decodeAttachRecord(QByteArrayView bytes, AttachItem& entry, QString* localFile = nullptr);

// The file error message's cause number for an errno value (1 generic,
// 2 not found, 3 bad path, 4 too many open files, 5 access denied, 10 I/O
// error, 11 sharing violation, 13 disk full).
int32_t fileErrorCause(int err);

// Write the record file of the list's entries (list order, deleted ones
// included); the work copies are in localFolder ("/" ended). 1 or 0 (the
// file error message shown).
int SaveAttachInfo(AttachList& list, const QString& recordPath, const QString& localFolder);
// Replace the list's entries by the record file's, their work copies in
// workFolder ("/" ended), and post the row rebuild. 1 or 0 (the list is left
// empty, the file error message shown).
int LoadAttachInfo(AttachList& list, const QString& recordPath, const QString& workFolder);
// Copy every plain file directly in source into target (both "/" ended);
// subfolders, symbolic links, pipes, sockets and devices are not copied. 1 or 0 (the copy's message
// shown).
int CopyFolderFiles(AttachList& list, const QString& source, const QString& target);

}  // namespace qv::attach
