#include "bodytext/body_files.h"

#include "platform/stop.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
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
  // A private temporary file beside it, renamed over it once written: the
  // rename replaces the name (never follows a link there). Work files are
  // not synced to the disk (QSaveFile's sync cost a save more than its
  // writing).
  QTemporaryFile out(file + QStringLiteral(".XXXXXX"));
  if (!out.open()) return false;
  if (out.write(bytes) != bytes.size() || !out.flush()) return false;
  out.close();
  if (std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(file).constData()) != 0)
    return false;
  out.setAutoRemove(false);
  return true;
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

namespace {

// Bytes converted between two looks at the stop.
constexpr qsizetype kStopPollBytes = qsizetype{1} << 20;

// UTF-16 units the UTF-8 bytes decode to, a CR LF counted once; stops
// counting beyond max. -1 when the stop was raised.
int64_t fieldLength(const QByteArray& bytes, int64_t max) {
  const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
  int64_t units = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (i % kStopPollBytes == 0 && qv::stopRequested()) return -1;
    const uchar b = p[i];
    if ((b & 0xC0) != 0x80) ++units;  // a sequence starts (or a stray byte)
    if (b >= 0xF0) ++units;           // a surrogate pair
    if (b == '\n' && i > 0 && p[i - 1] == '\r') --units;
    if (units > max) break;
  }
  return units;
}

}  // namespace

Utf8Conversion Utf8ToUtf16File(const QString& file, int64_t maxCharacters) {
  if (qv::stopRequested()) return Utf8Conversion::Stopped;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return Utf8Conversion::Failed;
  // Every character takes at most 3 bytes a unit, a CR LF 2 a character.
  if (maxCharacters >= 0 && in.size() > 3 * maxCharacters + 3) return Utf8Conversion::TooLong;
  in.close();
  const auto bytes = readAll(file);
  if (!bytes) return Utf8Conversion::Failed;
  if (bytes->size() < 3) return Utf8Conversion::Unconverted;
  if (maxCharacters >= 0) {
    const int64_t units = fieldLength(*bytes, maxCharacters);
    if (units < 0) return Utf8Conversion::Stopped;
    if (units > maxCharacters) return Utf8Conversion::TooLong;
  }
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  QByteArray out;
  for (qsizetype at = 0; at < bytes->size(); at += kStopPollBytes) {
    if (qv::stopRequested()) return Utf8Conversion::Stopped;
    const QString text =
        decode(QByteArrayView(*bytes).sliced(at, std::min(kStopPollBytes, bytes->size() - at)));
    const qsizetype from = out.size();
    out.resize(from + text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t u = text[i].unicode();
      out[from + 2 * i] = char(u & 0xFF);
      out[from + 2 * i + 1] = char(u >> 8);
    }
  }
  if (out.isEmpty()) return Utf8Conversion::Failed;
  return replaceWith(file, out) ? Utf8Conversion::Converted : Utf8Conversion::Failed;
}

}  // namespace qv::body
