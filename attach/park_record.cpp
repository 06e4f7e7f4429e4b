#include "attach/park_record.h"

#include "attach/attach_item.h"

#include <QtEndian>

#include <algorithm>

namespace qv::attach {

namespace {

void putInt(QByteArray& r, int at, int32_t v) { qToLittleEndian<int32_t>(v, r.data() + at); }

int32_t getInt(QByteArrayView r, int at) { return qFromLittleEndian<int32_t>(r.data() + at); }

bool putText(QByteArray& r, int at, const QString& text) {
  if (text.size() >= record::kTextUnits) return false;
  for (qsizetype i = 0; i < text.size(); ++i)
    qToLittleEndian<uint16_t>(text[i].unicode(), r.data() + at + 2 * i);
  return true;
}

// The text of a field: at most 259 units, the last unit always ends it.
QString getText(QByteArrayView r, int at) {
  QString text;
  for (int i = 0; i < record::kTextUnits - 1; ++i) {
    const char16_t unit = qFromLittleEndian<uint16_t>(r.data() + at + qsizetype{2} * i);
    if (unit == 0) break;
    text.append(QChar(unit));
  }
  return text;
}

// A file name part that stays one plain file in the work folder and is not
// one of the control's own files; "" when there is none.
QString workFileName(const QString& fileName) {
  if (fileName.isEmpty()) return {};
  QString safe = safeFileName(fileName);
  if (isOwnFileName(safe) || safe.toUtf8().size() > kMaxFileNameBytes) return {};
  return safe;
}

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

}  // namespace

std::optional<QByteArray> encodeAttachRecord(const AttachItem& e, const QString& localFile) {
  using namespace record;
  QByteArray r(kBytes, '\0');
  putInt(r, at::Stamp, static_cast<int32_t>(e.stamp));
  putInt(r, at::Kind, e.kind);
  putInt(r, at::Deleted, e.deleted ? 1 : 0);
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
  e.indent = static_cast<int16_t>(getInt(r, at::Indent));
  e.nameChanged = getInt(r, at::NameChanged) != 0;
  e.locked = getInt(r, at::Locked);
  e.updateSecurityValue = static_cast<int16_t>(getInt(r, at::UpdateSecurity));
  e.securityChanged = getInt(r, at::SecurityChanged) != 0;
  if (localFile) *localFile = fileNameOf(getText(r, at::LocalFile));
}

std::unique_ptr<AttachItem> restoreAttachRecord(QByteArrayView bytes, const QString& workFolder,
                                                const QString& parkedFolder) {
  auto e = std::make_unique<AttachItem>();
  QString fileName;
  decodeAttachRecord(bytes, *e, &fileName);
  // The work copy it had; a name that would leave the work folder or hit our
  // own files falls back to the entry's safe name, under the same rule.
  fileName = workFileName(fileName);
  if (fileName.isEmpty()) fileName = workFileName(e->safeName());
  if (fileName.isEmpty()) return nullptr;
  e->workPath = workFolder + fileName;
  // The record's source path is not trusted: a local entry's bytes come only
  // from its parked copy.
  e->sourcePath = e->url.isEmpty() ? parkedFolder + fileName : QString();
  return e;
}

}  // namespace qv::attach
