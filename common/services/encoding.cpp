#include "common/QvCommon.h"
#include "common/services/settings.h"
#include "platform/codepage.h"
#include "platform/files.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <limits>

namespace {

// Convert n bytes through UTF-16; nothing on an unsupported code page or
// when there is nothing to convert.
std::optional<QByteArray> convert(const char* data, qsizetype n, int32_t from, int32_t to) {
  if (n <= 0) return std::nullopt;
  const auto text = qv::codepage::toUnicode(data, n, from);
  if (!text || !qv::codepage::iconvName(to)) return std::nullopt;
  return qv::codepage::fromUnicode(*text, to);
}

}  // namespace

extern "C" {

int32_t GetFileByteSize(const char16_t* path, int32_t* size) {
  if (!size) return 0;
  *size = 0;
  const auto p = qv::settings::pathArgument(path);
  if (!p || p->isEmpty()) return 0;
  const auto f = qv::files::facts(*p);
  // A size that a 32-bit result cannot hold is reported as a failure.
  if (!f || f->size > std::numeric_limits<int32_t>::max()) return 0;
  *size = static_cast<int32_t>(f->size);
  return 1;
}

int32_t MultiByteChange(const char* source, char* target, int32_t fromCodePage, int32_t toCodePage) {
  if (!source || !target) return -1;
  const auto out = convert(source, static_cast<qsizetype>(std::strlen(source)), fromCodePage, toCodePage);
  if (!out || out->size() > std::numeric_limits<int32_t>::max()) return -1;
  std::memcpy(target, out->constData(), static_cast<size_t>(out->size()));
  return static_cast<int32_t>(out->size());
}

int32_t MultiByteFileChange(const char16_t* path, int32_t fromCodePage, int32_t toCodePage) {
  const auto p = qv::settings::pathArgument(path);
  if (!p || p->isEmpty()) return 0;
  QFile in(*p);
  if (!in.open(QIODevice::ReadOnly)) return 0;
  if (in.size() > std::numeric_limits<int32_t>::max()) return 0;
  const QByteArray bytes = in.readAll();
  in.close();
  if (bytes.isEmpty()) return 1;
  // Every byte of the file is converted, zero bytes included.
  const auto out = convert(bytes.constData(), bytes.size(), fromCodePage, toCodePage);
  if (!out) return 0;
  // Replace the file only once the converted text is written completely.
  if (qv::files::attributes(*p) & qv::files::attr::ReadOnly) return 0;
  QSaveFile save(*p);
  if (!save.open(QIODevice::WriteOnly)) return 0;
  if (save.write(*out) != out->size()) {
    save.cancelWriting();
    return 0;
  }
  return save.commit() ? 1 : 0;
}

}  // extern "C"
