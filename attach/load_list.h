#pragma once
// The load list: the server's list of a document's attachments, UTF-8 text of
// five-line records (display name, stored name, size, URL, and "id,indent,
// lock[,update security]"), lines ended by LF or CR LF. Text after the last
// line feed and a record cut short are ignored. A list that is not UTF-8 as a
// whole gives no entries; a byte order mark at its start is not part of the
// first name.

#include "attach/attach_item.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

namespace qv::attach {

struct LoadListOptions {
  bool protectedMode = false;         // the stored name decides the saved name
  int16_t defaultUpdateSecurity = 1;  // for records without the fourth field

  friend bool operator==(const LoadListOptions&, const LoadListOptions&) = default;
};

// Reading a load list file, or bytes as one.
struct LoadList {
  enum class Status { Read, Missing, Empty, OpenFailed, NothingRead, NotUtf8 };
  // A deque grows in small blocks: reading a list makes no large allocation,
  // which would first sweep the allocator's lists of small free blocks and
  // make each of the many small ones after it slower (a third of the reading).
  using Entries = std::deque<std::unique_ptr<AttachItem>>;
  Status status = Status::Missing;
  // When Read: the entries in record order, each entry's orderKey its record
  // number; no entry has an owner yet.
  Entries entries;
};

// Reads load list bytes as they come, in pieces of any size: each record is
// read once its last line feed is there, so the reading keeps up with a
// download. Fed in one piece or many, the same bytes give the same result.
// Not thread-safe; it may be fed on one thread and finished on another once
// the feeding has ended.
class LoadListReader {
 public:
  explicit LoadListReader(const LoadListOptions& options) : options_(options) {}

  const LoadListOptions& options() const { return options_; }
  // Forget everything read so far: the bytes begin again.
  void restart();
  void add(QByteArrayView bytes);
  // Bytes added since the start or the last restart.
  int64_t size() const { return size_; }
  // After the last piece: Read, NothingRead (no bytes) or NotUtf8; the
  // entries go with the result.
  LoadList finish();

 private:
  // Reads the complete records at the start of `bytes`; returns the bytes used.
  qsizetype readRecords(const char* bytes, qsizetype size);
  void readRecord(const QByteArrayView (&lines)[5], bool ascii);
  void fail();

  LoadListOptions options_;
  LoadList::Entries entries_;
  QByteArray carry_;      // the bytes of a record not yet complete
  int carryLines_ = 0;    // line feeds in carry_
  bool started_ = false;  // the first bytes were looked at for the byte order mark
  bool invalid_ = false;
  int64_t size_ = 0;
};

// All of `bytes` as a load list.
LoadList readLoadList(QByteArrayView bytes, const LoadListOptions& options);
// The file at `path`: Missing, Empty and OpenFailed before its bytes are read.
LoadList readLoadListFile(const QString& path, const LoadListOptions& options);

// A size line: leading digits only, saturating at 4294967295.
uint32_t sizeNumber(QByteArrayView s);

}  // namespace qv::attach
