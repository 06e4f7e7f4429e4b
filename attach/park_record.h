#pragma once
// The records of the park file "QvAttachFiles5Local.dat": one fixed 4208-byte
// record per entry, in list order; encoding, decoding, and the restore of a
// record as an entry.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

namespace qv::attach {

class AttachItem;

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

// One record restored as an entry: its work copy workFolder + its file name
// (the local file field's name part, else its safe name), its source the
// parked copy parkedFolder + that name for a local entry (the record's source
// path is ignored), none for a server entry. Nothing when neither name is a
// plain file name other than the control's own files. Both folders "/" ended.
std::unique_ptr<AttachItem> restoreAttachRecord(QByteArrayView bytes, const QString& workFolder,
                                                const QString& parkedFolder);

}  // namespace qv::attach
