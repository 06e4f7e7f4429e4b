#pragma once
// Windows code page numbers, converted through iconv.
//
// Decoding replaces each invalid or incomplete byte sequence with U+FFFD.
// Encoding replaces each character the target cannot hold with "?" (with
// U+FFFD in the Unicode code pages 1200, 1201, 12000, 12001, 65000, 65001,
// 54936). No byte-order mark is added, removed or interpreted.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace qv::codepage {

// The iconv name of a Windows code page, or null when it is not supported.
const char* iconvName(int codePage);

// Bytes in codePage to UTF-16; nothing when the code page is not supported.
std::optional<QString> toUnicode(const char* data, qsizetype size, int codePage);
inline std::optional<QString> toUnicode(const QByteArray& bytes, int codePage) {
  return toUnicode(bytes.constData(), bytes.size(), codePage);
}

// UTF-16 to bytes in codePage; nothing when the code page is not supported.
std::optional<QByteArray> fromUnicode(QStringView text, int codePage);

}  // namespace qv::codepage
