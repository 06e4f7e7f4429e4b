/*
 * Converts between the bytes of one code page and UTF-16. The constructor settles which page is
 * really used and, for single-byte pages, fills a 256-entry table. Decoding goes through that
 * table when it can and otherwise hands the whole run to the platform conversion. Encoding works
 * one code unit at a time and remembers each answer, failures included, in a cache that is
 * allocated on first need.
 */
#include "rtf/rtf_codec.h"

#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qv::rtf::detail {

namespace {

// Mac code pages: an iconv name for the single-byte ones, or the Windows
// code page of the same encoding for the double-byte ones.
struct MacPage {
  int codePage;
  const char* iconvName;
  int windowsPage;
};
constexpr MacPage kMacPages[] = {
    {10000, "MACINTOSH", 0},    {10001, nullptr, 932},           {10002, nullptr, 950},
    {10003, nullptr, 949},      {10007, "MAC-CYRILLIC", 0},      {10008, nullptr, 936},
    {10017, "MACUKRAINIAN", 0}, {10029, "MAC-CENTRALEUROPE", 0}, {10079, "MAC-IS", 0},
};

// Null means the page is not a listed Mac page and goes to the platform conversion.
const MacPage* macPage(int codePage) {
  for (const MacPage& m : kMacPages)
    if (m.codePage == codePage) return &m;
  return nullptr;
}

// The 128 upper bytes of a single-byte iconv encoding; false when iconv lacks it.
bool upperHalf(const char* name, std::array<char16_t, 256>& table) {
  // Naming the byte order keeps a byte order mark out of the output and fixes how the two bytes
  // are joined below.
  const iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int b = 0x80; b < 0x100; ++b) {
    char in = char(b);
    unsigned char out[8] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    // Accepts only a byte that gives exactly one UTF-16 unit: 2 of the 8 output bytes used, 6
    // left.
    const bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != std::size_t(-1) && outLeft == sizeof out - 2;
    table[b] = ok ? char16_t(out[0] | out[1] << 8) : char16_t(b);  // undefined bytes keep their value
    // Resets the conversion state so that a failed byte cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return true;
}

}  // namespace

bool Codec::supports(int codePage) {
  if (const MacPage* m = macPage(codePage)) {
    if (m->windowsPage != 0) return true;
    const iconv_t cd = iconv_open("UTF-16LE", m->iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
  }
  return qv::codepage::iconvName(codePage) != nullptr;
}

// ASCII maps to itself on every page, so the lower half is filled before the page is known.
Codec::Codec(int codePage) : codePage_(codePage) {
  for (int b = 0; b < 0x80; ++b) table_[b] = char16_t(b);
  if (const MacPage* m = macPage(codePage_)) {
    if (m->windowsPage == 0 && upperHalf(m->iconvName, table_)) {
      singleByte_ = tableOnly_ = true;
      return;
    }
    // From here on the codec is the Windows page, and codePage() reports that: 10001 becomes 932.
    codePage_ = m->windowsPage;
  }
  if (!qv::codepage::iconvName(codePage_) || !qv::codepage::toUnicode("a", 1, codePage_)) codePage_ = 1252;
  // A single-byte code page decodes its 128 upper bytes into 128 units.
  static constexpr int kMultiByte[] = {932,   936,   949,   950,   1200,  1201,  12000, 12001,
                                       20932, 50220, 51932, 51949, 54936, 65000, 65001};
  char upper[0x80];
  for (int b = 0; b < 0x80; ++b) upper[b] = char(0x80 + b);
  QString decoded;
  if (std::find(std::begin(kMultiByte), std::end(kMultiByte), codePage_) == std::end(kMultiByte))
    decoded = qv::codepage::toUnicode(upper, 0x80, codePage_).value_or(QString());
  // Multi-byte pages and failed conversions leave decoded empty and so count as not single-byte.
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
  // Stops at the first upper byte; pure ASCII can use the table even on a multi-byte page.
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

bool Codec::decodeTable(const char* data, std::size_t size, char16_t* out, bool& ascii) const {
  unsigned upper = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    // The OR of all bytes stays below 0x80 exactly when no byte has its top bit set.
    upper |= b;
    out[i] = table_[b];
  }
  ascii = upper < 0x80;
  return singleByte_ || ascii;
}

bool Codec::decode(const char* data, std::size_t size, std::u16string& out) {
  if (size == 0) return true;
  // Through the table first; a multi-byte page redoes a run with upper bytes.
  const std::size_t base = out.size();
  out.resize(base + size);
  bool ascii = false;
  if (decodeTable(data, size, out.data() + base, ascii)) return ascii;
  // Drops the table's attempt before the real conversion is appended; if that fails, out is as it
  // was on entry.
  out.resize(base);
  if (const std::optional<QString> s = qv::codepage::toUnicode(data, qsizetype(size), codePage_))
    out.append(reinterpret_cast<const char16_t*>(s->utf16()), std::size_t(s->size()));
  return false;
}

int Codec::encode(char16_t unit, char* out) {
  if (unit < 0x80) {
    out[0] = char(unit);
    return 1;
  }
  // One entry for each of the 65536 code units, about 320 KB, so text that is pure ASCII never
  // pays for it.
  if (encoded_.empty()) encoded_.resize(0x10000);
  Encoded& e = encoded_[unit];
  if (e.size == 0xFF && tableOnly_) {
    // Counting down lets a lower byte overwrite a higher one that decodes to the same unit.
    for (int b = 0xFF; b >= 0x80; --b) {  // the whole table at once; the lowest byte wins
      Encoded& t = encoded_[table_[b]];
      t.size = 1;
      t.bytes[0] = char(b);
    }
    // Still unset after the fill means no byte maps to this unit; 0 records that.
    if (e.size == 0xFF) e.size = 0;
  }
  if (e.size == 0xFF) {
    // Set before the attempt, so a failed lookup is also cached and not repeated.
    e.size = 0;
    // Half of a surrogate pair is no character by itself, so it keeps size 0.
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
