// Any bytes as a park record file: every record restored as the control
// restores it. A restored entry's work copy is one plain name in the work
// folder and not one of the control's own files; its bytes come only from the
// parked folder; an entry encodes back to a record that decodes the same.
#include "attach/attach_item.h"
#include "attach/fuzz/fuzz_check.h"
#include "attach/park_record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::attach;
  const QString work = QStringLiteral("/w/"), parked = QStringLiteral("/p/");
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (qsizetype at = 0; at < bytes.size(); at += record::kBytes) {
    const QByteArrayView r = bytes.sliced(at, std::min<qsizetype>(record::kBytes, bytes.size() - at));
    const auto e = restoreAttachRecord(r, work, parked);
    if (!e) continue;
    check(e->workPath.startsWith(work));
    const QString name = e->workPath.mid(work.size());
    check(!name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") &&
          name != QLatin1String(".."));
    check(!isOwnFileName(name) && name.toUtf8().size() <= kMaxFileNameBytes);
    for (QChar c : name) check(c.unicode() >= 0x20 && c.unicode() != 0x7f);
    check(e->url.isEmpty() ? e->sourcePath == parked + name : e->sourcePath.isEmpty());
    // The decoded texts fit their fields, so the entry encodes again.
    const auto again = encodeAttachRecord(*e, parked + name);
    if (e->sourcePath.size() >= record::kTextUnits || (parked + name).size() >= record::kTextUnits) continue;
    check(again.has_value() && again->size() == record::kBytes);
    AttachItem back;
    QString localFile;
    decodeAttachRecord(*again, back, &localFile);
    check(back.name == e->name && back.url == e->url && back.serverName == e->serverName &&
          back.fileId == e->fileId && back.orderKey == e->orderKey && localFile == name);
  }
  return 0;
}
