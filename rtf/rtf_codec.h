#pragma once
// Windows code pages for the RTF reader and writer: the platform's code page
// conversion with the per-document caches the RTF streams need.

#include <QString>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace qv::rtf::detail {

// One code page, both directions. Not thread-safe; one per reader or writer.
class Codec {
 public:
  // A code page the platform does not convert reads and writes as 1252.
  // Mac code pages (10000 and up) are converted here: the single-byte ones
  // through their own table, the double-byte ones as the Windows page of
  // the same encoding.
  explicit Codec(int codePage);

  // Whether a Codec of this code page converts it (else it reads as 1252).
  static bool supports(int codePage);

  int codePage() const { return codePage_; }

  // Append the decoded bytes to out. Invalid bytes and a truncated last
  // character become U+FFFD.
  void decode(const char* data, std::size_t size, QString& out);
  // The same into a UTF-16 buffer; true when all bytes were ASCII (they
  // decode to themselves).
  bool decode(const char* data, std::size_t size, std::u16string& out);
  // The bytes through the single-byte table into out (size units), ascii
  // telling whether all were: false, out undefined, on a multi-byte page
  // with bytes that are not ASCII.
  bool decodeTable(const char* data, std::size_t size, char16_t* out, bool& ascii) const;

  // The bytes of one UTF-16 code unit in this code page: their count (at
  // most 4) written to out, 0 when the code page cannot represent it. Cached
  // per code unit.
  int encode(char16_t unit, char* out);

 private:
  int codePage_ = 0;
  bool singleByte_ = false;
  bool tableOnly_ = false;             // a Mac single-byte page: table_ both ways
  std::array<char16_t, 256> table_{};  // single-byte code pages
  struct Encoded {
    unsigned char size = 0xFF;  // 0xFF: not looked up yet
    char bytes[4] = {};
  };
  std::vector<Encoded> encoded_;  // by code unit, filled lazily
};

}  // namespace qv::rtf::detail
