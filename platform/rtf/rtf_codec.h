#pragma once
// Windows code pages for the RTF reader and writer, through iconv.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <vector>

namespace qv::rtf::detail {

// The iconv name of a Windows code page, or null when it has none.
const char* iconvName(int codePage);

// One code page, both directions. Not thread-safe; one per reader or writer.
class Codec {
 public:
  explicit Codec(int codePage);
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  int codePage() const { return codePage_; }

  // Append the decoded bytes to out. Invalid bytes and a truncated last
  // character become U+FFFD.
  void decode(const char* data, std::size_t size, QString& out);

  // The bytes of one UTF-16 code unit in this code page: their count (at
  // most 4) written to out, 0 when the code page cannot represent it. Cached
  // per code unit.
  int encode(char16_t unit, char* out);

 private:
  void* toUnicode_ = nullptr;    // iconv_t, or null
  void* fromUnicode_ = nullptr;  // iconv_t, or null
  int codePage_ = 0;
  bool singleByte_ = false;
  std::array<char16_t, 256> table_{};  // single-byte code pages
  struct Encoded {
    unsigned char size = 0xFF;  // 0xFF: not looked up yet
    char bytes[4] = {};
  };
  std::vector<Encoded> encoded_;  // by code unit, filled lazily
};

}  // namespace qv::rtf::detail
