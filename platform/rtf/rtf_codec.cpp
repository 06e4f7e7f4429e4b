/*
 * Converts between the bytes of a code page and UTF-16 by means of iconv. The constructor opens a
 * descriptor for each direction and, for single-byte pages, fills a 256-entry table so that decode
 * becomes an array lookup. Multi-byte pages run iconv on each decode call. encode works on one
 * code unit at a time and remembers each result. The descriptors carry conversion state between
 * calls, so it is reset before each fresh conversion.
 */
#include "platform/rtf/rtf_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace qv::rtf::detail {

namespace {

// iconv_open reports failure as -1, not null. The members use null for "no converter" instead, so
// the value is translated before it is stored.
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

bool isSingleByte(int cp) {
  return cp == 437 || cp == 850 || cp == 874 || (cp >= 1250 && cp <= 1258) || cp == 10000 || cp == 20127 ||
         (cp >= 28591 && cp <= 28599);
}

}  // namespace

const char* iconvName(int cp) {
  switch (cp) {
    case 437: return "CP437";
    case 850: return "CP850";
    case 874: return "WINDOWS-874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 20932: return "EUC-JP";
    case 51932: return "EUC-JP";
    case 54936: return "GB18030";
    case 65001: return "UTF-8";
    default: break;
  }
  if (cp >= 28591 && cp <= 28599) {
    static const char* const iso[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
                                      "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9"};
    // The range test above keeps the index within 0 to 8; 28595, for instance, gives index 4,
    // ISO-8859-5.
    return iso[cp - 28591];
  }
  return nullptr;
}

Codec::Codec(int codePage) : codePage_(codePage) {
  const char* name = iconvName(codePage);
  iconv_t to = name ? iconv_open("UTF-16LE", name) : kNoIconv;
  if (to == kNoIconv) {  // unknown code pages read as 1252
    // The effective page is recorded, so codePage() reports 1252 and the single-byte test below
    // matches the converter in use. Replacing name also keeps it from being null when the reverse
    // direction is opened.
    codePage_ = 1252;
    name = "CP1252";
    to = iconv_open("UTF-16LE", name);
  }
  if (to != kNoIconv) toUnicode_ = to;
  iconv_t from = iconv_open(name, "UTF-16LE");
  if (from != kNoIconv) fromUnicode_ = from;
  singleByte_ = isSingleByte(codePage_);
  if (singleByte_) {
    for (int b = 0; b < 256; ++b) {
      table_[b] = char16_t(b);  // bytes the code page leaves undefined map to the same code point
      // Bytes below 0x80 stay as ASCII without asking iconv, and without a converter the whole
      // table is the identity.
      if (!toUnicode_ || b < 0x80) continue;
      char in = char(b);
      char16_t unit[2] = {};
      char* ip = &in;
      size_t il = 1;
      char* op = reinterpret_cast<char*>(unit);
      size_t ol = sizeof unit;
      iconv(static_cast<iconv_t>(toUnicode_), nullptr, nullptr, nullptr, nullptr);
      // The buffer has room for two units, so two bytes left means exactly one was produced. Any
      // other outcome keeps the identity mapping.
      if (iconv(static_cast<iconv_t>(toUnicode_), &ip, &il, &op, &ol) != size_t(-1) && ol == 2)
        table_[b] = unit[0];
    }
  }
}

Codec::~Codec() {
  if (toUnicode_) iconv_close(static_cast<iconv_t>(toUnicode_));
  if (fromUnicode_) iconv_close(static_cast<iconv_t>(fromUnicode_));
}

void Codec::decode(const char* data, std::size_t size, QString& out) {
  if (size == 0) return;
  if (singleByte_ || !toUnicode_) {
    const qsizetype base = out.size();
    out.resize(base + qsizetype(size));
    QChar* dst = out.data() + base;
    for (std::size_t i = 0; i < size; ++i) dst[i] = QChar(table_[static_cast<unsigned char>(data[i])]);
    return;
  }
  iconv_t cd = static_cast<iconv_t>(toUnicode_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char16_t> buffer(size + 8);
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  while (inLeft > 0) {
    char* op = reinterpret_cast<char*>(buffer.data());
    size_t outLeft = buffer.size() * sizeof(char16_t);
    const size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
    // errno is saved at once, before later calls can change it.
    const int err = r == size_t(-1) ? errno : 0;
    const qsizetype produced = qsizetype(buffer.size() - outLeft / sizeof(char16_t));
    // Appended before the error is looked at, because iconv may have converted valid characters
    // ahead of the point where it stopped.
    out.append(reinterpret_cast<const QChar*>(buffer.data()), produced);
    if (r != size_t(-1)) break;
    // The buffer was merely full; in and inLeft have advanced, so the next round carries on from
    // there.
    if (err == E2BIG) continue;
    out.append(QChar(QChar::ReplacementCharacter));
    // Skips one byte and resumes, so a stray FF between "a" and "b" in UTF-8 gives a, U+FFFD, b.
    if (err == EILSEQ) {
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      break;  // EINVAL: a character cut off at the end
    }
  }
}

int Codec::encode(char16_t unit, char* out) {
  if (unit < 0x80 && codePage_ != 1200 && codePage_ != 1201) {
    out[0] = char(unit);
    return 1;
  }
  // The table covers all 65536 code units and is allocated only when the first non-ASCII one
  // arrives.
  if (encoded_.empty()) encoded_.resize(0x10000);
  Encoded& e = encoded_[unit];
  if (e.size == 0xFF) {
    // Set before the attempt, so a failure is remembered as "not representable" and not tried
    // again.
    e.size = 0;
    // Half of a surrogate pair is no character by itself and yields no bytes.
    if (fromUnicode_ && !QChar::isSurrogate(unit)) {
      iconv_t cd = static_cast<iconv_t>(fromUnicode_);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char16_t in[1] = {unit};
      char* ip = reinterpret_cast<char*>(in);
      size_t il = sizeof in;
      char buf[16];
      char* op = buf;
      size_t ol = sizeof buf;
      // The second call flushes any closing shift sequence into the same buffer, so those bytes
      // are counted too.
      if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) &&
          iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1)) {
        const size_t n = sizeof buf - ol;
        if (n >= 1 && n <= 4) {
          e.size = static_cast<unsigned char>(n);
          std::memcpy(e.bytes, buf, n);
        }
      }
    }
  }
  // The caller's buffer needs room for four bytes.
  std::memcpy(out, e.bytes, e.size);
  return e.size;
}

}  // namespace qv::rtf::detail
