#include "rtf/rtf_codec.h"

#include "platform/codepage.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qv::rtf::detail {

Codec::Codec(int codePage) : codePage_(codePage) {
  if (!qv::codepage::iconvName(codePage_) || !qv::codepage::toUnicode("a", 1, codePage_)) codePage_ = 1252;
  for (int b = 0; b < 0x80; ++b) table_[b] = char16_t(b);
  // A single-byte code page decodes its 128 upper bytes into 128 units.
  static constexpr int kMultiByte[] = {932,   936,   949,   950,   1200,  1201,  12000, 12001,
                                       20932, 50220, 51932, 51949, 54936, 65000, 65001};
  char upper[0x80];
  for (int b = 0; b < 0x80; ++b) upper[b] = char(0x80 + b);
  QString decoded;
  if (std::find(std::begin(kMultiByte), std::end(kMultiByte), codePage_) == std::end(kMultiByte))
    decoded = qv::codepage::toUnicode(upper, 0x80, codePage_).value_or(QString());
  singleByte_ = decoded.size() == 0x80;
  if (singleByte_) {
    for (int b = 0; b < 0x80; ++b) {
      const char16_t u = decoded[b].unicode();
      table_[0x80 + b] = u == 0xFFFD ? char16_t(0x80 + b) : u;  // undefined bytes keep their value
    }
  }
}

void Codec::decode(const char* data, std::size_t size, QString& out) {
  if (size == 0) return;
  bool ascii = true;
  for (std::size_t i = 0; i < size && ascii; ++i) ascii = static_cast<unsigned char>(data[i]) < 0x80;
  if (singleByte_ || ascii) {
    const qsizetype base = out.size();
    out.resize(base + qsizetype(size));
    QChar* dst = out.data() + base;
    for (std::size_t i = 0; i < size; ++i) dst[i] = QChar(table_[static_cast<unsigned char>(data[i])]);
    return;
  }
  if (const std::optional<QString> s = qv::codepage::toUnicode(data, qsizetype(size), codePage_)) out += *s;
}

int Codec::encode(char16_t unit, char* out) {
  if (unit < 0x80) {
    out[0] = char(unit);
    return 1;
  }
  if (encoded_.empty()) encoded_.resize(0x10000);
  Encoded& e = encoded_[unit];
  if (e.size == 0xFF) {
    e.size = 0;
    if (!QChar::isSurrogate(unit)) {
      const std::optional<QByteArray> bytes = qv::codepage::fromUnicode(QStringView(&unit, 1), codePage_);
      // "?" is what the conversion puts for a character the code page lacks.
      if (bytes && bytes->size() >= 1 && bytes->size() <= 4 && *bytes != "?") {
        e.size = static_cast<unsigned char>(bytes->size());
        std::memcpy(e.bytes, bytes->constData(), std::size_t(bytes->size()));
      }
    }
  }
  std::memcpy(out, e.bytes, e.size);
  return e.size;
}

}  // namespace qv::rtf::detail
