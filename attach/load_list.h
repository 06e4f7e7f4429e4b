#pragma once
// The load list: the server's list of a document's attachments, UTF-8 text of
// five-line records (display name, stored name, size, URL, and "id,indent,
// lock[,update security]"), lines ended by LF or CR LF. Text after the last
// line feed and a record cut short are ignored.

#include "attach/attach_item.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::attach {

struct LoadListOptions {
  bool protectedMode = false;         // the stored name decides the saved name
  int16_t defaultUpdateSecurity = 1;  // for records without the fourth field
};

// The entries of load list text, in record order; each entry's orderKey is
// its record number.
std::vector<std::unique_ptr<AttachItem>> readLoadList(const QString& text, const LoadListOptions& options);

// Reading the load list file.
struct LoadListFile {
  enum class Status { Read, Missing, Empty, OpenFailed, NothingRead, NotUtf8 };
  Status status = Status::Missing;
  QString text;  // when Read
};
LoadListFile readLoadListFile(const QString& path);
// The file's bytes as load list text (NothingRead, NotUtf8 or Read).
LoadListFile decodeLoadList(const QByteArray& bytes);

// A size line: leading digits only, saturating at 4294967295.
uint32_t sizeNumber(QStringView s);

}  // namespace qv::attach
