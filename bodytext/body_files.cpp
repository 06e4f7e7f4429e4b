/*
 * Converts whole files between UTF-16LE and UTF-8 by holding them in memory. Both conversions read
 * the input with readAll, build the complete result and hand it to replaceWith, which swaps it in
 * through QSaveFile. A failure at any stage therefore leaves the old content in place.
 */
#include "bodytext/body_files.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <limits>
#include <optional>

namespace qv::body {
namespace {

// Longest work file read into memory for a conversion.
constexpr qint64 kMaxFileBytes = std::numeric_limits<int32_t>::max() / 2;

std::optional<QByteArray> readAll(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxFileBytes) return std::nullopt;
  QByteArray bytes = in.readAll();
  if (in.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

}  // namespace

bool replaceWith(const QString& file, const QByteArray& bytes) {
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  // A short write counts as a failure; cancelWriting keeps the partial output from taking the
  // place of the file.
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

bool Utf16ToUtf8File(const QString& file) {
  const auto bytes = readAll(file);
  if (!bytes) return false;
  if (bytes->size() < 2) return true;
  // An odd last byte is a unit with a zero high byte.
  QByteArray units = *bytes;
  // For example, the three bytes 41 00 42 become 41 00 42 00, which is "AB".
  if (units.size() % 2) units.append('\0');
  QString text(units.size() / 2, Qt::Uninitialized);
  const auto* p = reinterpret_cast<const uchar*>(units.constData());
  // Low byte first, whatever the byte order of the machine: 42 30 gives 0x3042.
  for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
  const QByteArray utf8 = text.toUtf8();
  if (utf8.isEmpty()) return false;
  return replaceWith(file, utf8);
}

Utf8Conversion Utf8ToUtf16File(const QString& file) {
  const auto bytes = readAll(file);
  if (!bytes) return Utf8Conversion::Failed;
  if (bytes->size() < 3) return Utf8Conversion::Unconverted;
  // Without this flag a file holding just EF BB BF would decode to an empty text and count as
  // Failed; with it the result is FF FE.
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  const QString text = decode(*bytes);
  if (text.isEmpty()) return Utf8Conversion::Failed;
  QByteArray out(text.size() * 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    out[2 * i] = char(u & 0xFF);
    out[2 * i + 1] = char(u >> 8);
  }
  return replaceWith(file, out) ? Utf8Conversion::Converted : Utf8Conversion::Failed;
}

}  // namespace qv::body
