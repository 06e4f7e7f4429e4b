/*
 * Converts between bytes in a Windows code page and UTF-16 through iconv. Both directions look the
 * number up in one table, open a Converter for the single call and hand run() a callback that
 * appends the replacement for bad input and says how far to skip. Nothing is returned when the
 * number is not in the table or iconv cannot open the pair; bad input is replaced and does not
 * fail the call.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qv::codepage {

namespace {

static_assert(std::endian::native == std::endian::little, "QString units are handed to iconv as UTF-16LE");

// The UTF-16 and UTF-32 names state their byte order, since the plain names can make iconv write
// or consume a byte-order mark. Numbers are unique, names are not: 20932 and 51932 are both
// EUC-JP.
constexpr std::pair<int, const char*> kNames[] = {
    {437, "CP437"},         {850, "CP850"},        {866, "CP866"},         {874, "CP874"},
    {932, "CP932"},         {936, "CP936"},        {949, "CP949"},         {950, "CP950"},
    {1200, "UTF-16LE"},     {1201, "UTF-16BE"},    {1250, "CP1250"},       {1251, "CP1251"},
    {1252, "CP1252"},       {1253, "CP1253"},      {1254, "CP1254"},       {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},      {1258, "CP1258"},       {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},    {20127, "ASCII"},      {20866, "KOI8-R"},      {20932, "EUC-JP"},
    {21866, "KOI8-U"},      {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {50220, "ISO-2022-JP"}, {51932, "EUC-JP"},     {51949, "EUC-KR"},      {54936, "GB18030"},
    {65000, "UTF-7"},       {65001, "UTF-8"},
};

bool isUnicode(int cp) {
  return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == 65000 || cp == 65001 || cp == 54936;
}

// Owns one iconv descriptor, hence no copying, which would close it twice. Check ok() before
// calling run().
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)), ok_(cd_ != kFailed) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return ok_; }

  // Convert [in, in + size) and append to out. At an invalid (EILSEQ) or
  // incomplete (EINVAL) sequence, onError(err, at, left, out) appends a
  // replacement and returns how many input bytes to skip (0 ends the input).
  template <typename OnError>
  void run(const char* in, size_t size, QByteArray& out, OnError onError) {
    char* src = const_cast<char*>(in);
    size_t left = size;
    qsizetype used = out.size();
    out.resize(used + static_cast<qsizetype>(size) + 16);
    while (left > 0) {
      // Taken afresh each round, because resizing can move the buffer.
      char* dst = out.data() + used;
      size_t room = static_cast<size_t>(out.size() - used);
      const size_t r = iconv(cd_, &src, &left, &dst, &room);
      // Saved at once, before later calls can change errno.
      const int err = errno;
      used = dst - out.data();
      if (r != static_cast<size_t>(-1)) break;
      if (err == E2BIG) {
        // iconv has already advanced src and left past what it converted, so the next round
        // resumes there with more room.
        out.resize(out.size() * 2 + 16);
        continue;
      }
      out.resize(used);
      const size_t skip = onError(err, src, left, out);
      used = out.size();
      out.resize(used + static_cast<qsizetype>(left) + 16);
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      // The second test keeps left, which is unsigned, from wrapping below zero.
      if (skip == 0 || skip >= left) break;
      src += skip;
      left -= skip;
    }
    // Return to the initial shift state (stateful encodings such as ISO-2022-JP).
    for (;;) {
      char* dst = out.data() + used;
      size_t room = static_cast<size_t>(out.size() - used);
      const size_t r = iconv(cd_, nullptr, nullptr, &dst, &room);
      const int err = errno;
      used = dst - out.data();
      if (r == static_cast<size_t>(-1) && err == E2BIG) {
        out.resize(out.size() + 16);
        continue;
      }
      break;
    }
    out.resize(used);
  }

 private:
  // iconv_open's failure value, (iconv_t)-1.
  static inline const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  // Must stay declared before ok_, whose initializer reads it.
  iconv_t cd_;
  bool ok_;
};

void appendReplacement16(QByteArray& out) {
  const char16_t r = 0xFFFD;
  out.append(reinterpret_cast<const char*>(&r), 2);
}

}  // namespace

const char* iconvName(int codePage) {
  for (const auto& [cp, name] : kNames)
    if (cp == codePage) return name;
  return nullptr;
}

std::optional<QString> toUnicode(const char* data, qsizetype size, int codePage) {
  const char* name = iconvName(codePage);
  // A null pointer is accepted with size 0 and gives an empty string for a supported code page.
  if (!name || size < 0 || (size > 0 && !data)) return std::nullopt;
  Converter c("UTF-16LE", name);
  if (!c.ok()) return std::nullopt;
  QByteArray units;
  units.reserve(size * 2 + 16);
  // In UTF-8, 41 FF 42 becomes A, U+FFFD, B, as one byte is skipped. 41 E2 82 ends in an
  // incomplete sequence and becomes A, U+FFFD.
  c.run(data, static_cast<size_t>(size), units, [](int err, const char*, size_t, QByteArray& out) -> size_t {
    appendReplacement16(out);
    return err == EILSEQ ? 1 : 0;  // incomplete at the end: one replacement, done
  });
  // Not fromUtf16, which would drop a leading U+FEFF.
  return QString(reinterpret_cast<const QChar*>(units.constData()), units.size() / 2);
}

std::optional<QByteArray> fromUnicode(QStringView text, int codePage) {
  const char* name = iconvName(codePage);
  if (!name) return std::nullopt;
  Converter c(name, "UTF-16LE");
  if (!c.ok()) return std::nullopt;
  // The replacement in the target's own bytes.
  QByteArray replacement;
  {
    // A converter of its own leaves c in its initial state. U+FFFD becomes EF BF BD for 65001, and
    // ? becomes 3F for 1252.
    Converter r(name, "UTF-16LE");
    const char16_t ch = isUnicode(codePage) ? char16_t(0xFFFD) : char16_t(u'?');
    r.run(reinterpret_cast<const char*>(&ch), 2, replacement,
          [](int, const char*, size_t, QByteArray&) -> size_t { return 0; });
    if (replacement.isEmpty()) replacement = "?";
  }
  QByteArray out;
  out.reserve(text.size() * 3 + 16);
  c.run(reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2, out,
        [&](int err, const char* at, size_t left, QByteArray& o) -> size_t {
          o.append(replacement);
          if (err != EILSEQ) return 0;
          // Skip one character: a surrogate pair or a single code unit.
          char16_t u[2] = {0, 0};
          std::memcpy(u, at, left >= 4 ? 4 : 2);
          // U+1F600 is the pair D83D DE00: for 1252 it gives one ? and skips 4 bytes. A lone D83D
          // before an A skips 2, so the A is kept.
          const bool pair = left >= 4 && u[0] >= 0xD800 && u[0] < 0xDC00 && u[1] >= 0xDC00 && u[1] < 0xE000;
          return pair ? 4 : 2;
        });
  return out;
}

}  // namespace qv::codepage
