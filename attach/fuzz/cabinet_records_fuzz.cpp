// Any bytes as what the cabinet browser sends: copy-data records read in
// order, and drop data. A name taken from an answer is one plain file name
// that is not one of the control's own files; a record's text goes back into
// the same record.
#include "attach/attach_item.h"
#include "attach/cabinet_records.h"
#include "attach/fuzz/fuzz_check.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::attach;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (qsizetype at = 0; at + cabinet::kRecordBytes <= bytes.size(); at += cabinet::kRecordBytes) {
    const QString text = cabinet::recordText(bytes.mid(at, cabinet::kRecordBytes));
    check(text.size() <= cabinet::kRecordChars && !text.contains(QChar(0)));
    if (text.size() < cabinet::kRecordChars) check(cabinet::recordText(cabinet::record(text)) == text);
    const auto name = cabinet::fileReadyName(text);
    if (!name || !cabinet::acceptableAnswerName(*name)) continue;
    check(!name->isEmpty() && name->size() <= cabinet::kMaxAnswerName && !name->contains(u'/'));
    check(*name != QLatin1String(".") && *name != QLatin1String(".."));
    check(!isOwnFileName(*name) && !isOwnFileName(CabinetDisplayName(*name)));
    for (QChar c : *name) check(c.unicode() >= 0x20 && c.unicode() != 0x7f && c != u':' && c != u'"');
  }
  if (const auto drop = cabinet::parseDropData(bytes)) {
    check(cabinet::isHandleNumber(drop->browserHandle));
    for (const QString& n : drop->names) check(!n.contains(u':'));
  }
  return 0;
}
