#pragma once
// In-place conversions of the body's work files between UTF-16 little-endian
// and UTF-8. Every byte of the file is converted (zero units included), and
// the converted file replaces the original only once it is written
// completely, through a private temporary file beside it.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace qv::body {

// Write bytes to file through a private temporary file beside it: the file is
// replaced only once the bytes are written whole. False on any failure (the
// file then stays as it was).
bool replaceWith(const QString& file, const QByteArray& bytes);

// body.txt before the upload. Files shorter than 2 bytes stay as they are.
bool Utf16ToUtf8File(const QString& file);

enum class Utf8Conversion {
  Failed = 0,
  Converted = 1,
  Unconverted = 2,
  TooLong = 3,  // more characters than maxCharacters: not converted
  Stopped = 4,  // the process-wide stop was raised: not converted
};
// body.dat after a text download. Files shorter than 3 bytes stay as they
// are (Unconverted); a UTF-8 byte order mark becomes U+FEFF. The text is
// counted before it is converted: more than maxCharacters characters
// (negative: no limit; a CR LF counts one, as in the field) are TooLong.
Utf8Conversion Utf8ToUtf16File(const QString& file, int64_t maxCharacters = -1);

}  // namespace qv::body
