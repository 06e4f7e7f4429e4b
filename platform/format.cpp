/*
 * Expands printf-style formats from a list of typed arguments. One scan from left to right copies
 * plain text; at a "%" it parses flags, width, precision and length into a Field, then draws
 * arguments in order through a Reader and pads the result. As each argument knows its own type,
 * the length modifiers do not affect how it is fetched, only how a negative value looks in an
 * unsigned conversion. Arguments beyond the end of the list read as 0 or empty text.
 */
#include "platform/format.h"

#include <algorithm>

namespace qv {
namespace {

// A width or precision beyond this is clamped: no format can ask for
// unbounded memory.
constexpr int kMaxWidth = 4096;

// What was parsed between "%" and the conversion letter. A precision of -1 means none was given,
// which differs from 0: "%.0d" prints nothing for the value 0.
struct Field {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = 0;
  int precision = -1;
  bool wide64 = false;
};

// Hands out the arguments one at a time. A star width, a star precision and the value share this
// one position, so they must be read in the order they stand in the format. The span does not own
// the arguments.
class Reader {
 public:
  explicit Reader(std::span<const FormatArg> args) : args_(args) {}
  const FormatArg* next() { return index_ < args_.size() ? &args_[index_++] : nullptr; }
  int64_t nextNumber() {
    const FormatArg* a = next();
    return a ? a->number() : 0;
  }
  QString nextText() {
    const FormatArg* a = next();
    return a ? a->text() : QString();
  }

 private:
  std::span<const FormatArg> args_;
  std::size_t index_ = 0;
};

// The width is a minimum: a longer body is returned whole, never cut.
QString pad(const QString& body, const Field& field) {
  if (body.size() >= field.width) return body;
  const QString fill(field.width - body.size(), u' ');
  return field.left ? body + fill : fill + body;
}

// sign: "", "-", "+" or " "; prefix: "", "0x", "0X" or "0".
QString padNumber(const QString& sign, const QString& prefix, QString digits, const Field& field) {
  // Precision is a minimum count of digits: 42 with precision 5 gives "00042".
  if (field.precision >= 0) {
    if (field.precision == 0 && digits == u"0") digits.clear();
    if (digits.size() < field.precision) digits.prepend(QString(field.precision - digits.size(), u'0'));
  }
  const qsizetype used = sign.size() + prefix.size() + digits.size();
  // Zeros go between prefix and digits: 255 under "%#08x" uses 4 places, so 4 zeros make
  // "0x0000ff". The "-" flag or a given precision turns zero filling off.
  if (field.zero && !field.left && field.precision < 0 && used < field.width)
    digits.prepend(QString(field.width - used, u'0'));
  return pad(sign + prefix + digits, field);
}

int clampWidth(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, kMaxWidth)); }

}  // namespace

// Text is read up to the first character that is not a digit: " -7 " gives -7, "12abc" gives 12
// and "abc" gives 0.
int64_t FormatArg::number() const {
  if (!isString_) return int_;
  const QString s = string_.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + (s[i].unicode() - u'0');
    if (v > uint64_t{INT64_MAX}) v = uint64_t{INT64_MAX};
  }
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

QString formatMessage(const QString& format, std::span<const FormatArg> args) {
  Reader reader(args);
  QString out;
  out.reserve(format.size() + 16);
  const qsizetype n = format.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = format[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    // Remembers the "%" so that an incomplete or unknown sequence can be copied out as written.
    const qsizetype start = i++;
    if (i < n && format[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    Field field;
    // Flags may come in any order and repeat. A leading 0 is taken here, so "%08d" means the zero
    // flag and width 8.
    for (; i < n; ++i) {
      const QChar f = format[i];
      if (f == u'-')
        field.left = true;
      else if (f == u'+')
        field.plus = true;
      else if (f == u' ')
        field.space = true;
      else if (f == u'0')
        field.zero = true;
      else if (f == u'#')
        field.alt = true;
      else
        break;
    }
    if (i < n && format[i] == u'*') {
      const int64_t w = reader.nextNumber();
      if (w < 0) field.left = true;
      // A negative star width means left-aligned: -5 becomes width 5. The value is limited before
      // the sign is turned, because the most negative 64-bit number has no positive counterpart.
      field.width = clampWidth(w < 0 ? -std::max<int64_t>(w, -kMaxWidth) : w);
      ++i;
    } else {
      int64_t w = 0;
      // isDigit also accepts digits of other scripts, whose codes would give wrong values here, so
      // the test below 128 keeps ASCII ones.
      for (; i < n && format[i].isDigit() && format[i].unicode() < 128; ++i)
        w = std::min<int64_t>(w * 10 + (format[i].unicode() - u'0'), kMaxWidth);
      field.width = clampWidth(w);
    }
    if (i < n && format[i] == u'.') {
      ++i;
      if (i < n && format[i] == u'*') {
        const int64_t p = reader.nextNumber();
        // A negative star precision counts as none given.
        field.precision = p < 0 ? -1 : clampWidth(p);
        ++i;
      } else {
        int64_t p = 0;
        for (; i < n && format[i].isDigit() && format[i].unicode() < 128; ++i)
          p = std::min<int64_t>(p * 10 + (format[i].unicode() - u'0'), kMaxWidth);
        // A "." without digits gives precision 0.
        field.precision = clampWidth(p);
      }
    }
    // Length modifiers.
    while (i < n) {
      const QChar l = format[i];
      // These are skipped without effect: "%hd" prints 70000 in full.
      if (l == u'h' || l == u'w' || l == u'L') {
        ++i;
      } else if (l == u'l') {
        // A single l keeps the 32-bit form, as long has 32 bits on Windows; only ll widens.
        ++i;
        if (i < n && format[i] == u'l') {
          field.wide64 = true;
          ++i;
        }
      } else if (l == u'j' || l == u'z' || l == u't') {
        field.wide64 = true;
        ++i;
      } else if (l == u'I') {
        ++i;
        if (format.mid(i, 2) == u"64") {
          field.wide64 = true;
          i += 2;
        } else if (format.mid(i, 2) == u"32") {
          i += 2;
        } else {
          field.wide64 = true;  // plain I is pointer-sized
        }
      } else {
        break;
      }
    }
    // The format ended inside a sequence, so its text is kept: "50%" comes out unchanged.
    if (i >= n) {
      out += format.mid(start);
      break;
    }
    const char16_t conv = format[i++].unicode();
    switch (conv) {
      case u'd':
      case u'i': {
        const int64_t v = reader.nextNumber();
        const QString sign = v < 0         ? QStringLiteral("-")
                             : field.plus  ? QStringLiteral("+")
                             : field.space ? QStringLiteral(" ")
                                           : QString();
        // Negating in unsigned arithmetic is defined even for the smallest value, whose magnitude
        // 9223372036854775808 does not fit in int64_t.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        out += padNumber(sign, {}, QString::number(magnitude), field);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        const int64_t v = reader.nextNumber();
        uint64_t u = static_cast<uint64_t>(v);
        // A negative value shows its 32-bit pattern unless a 64-bit length was given: -1 prints
        // 4294967295 with "%u" and 18446744073709551615 with "%llu". Positive values are not cut.
        if (v < 0 && !field.wide64) u = static_cast<uint32_t>(v);
        const int base = conv == u'u' ? 10 : conv == u'o' ? 8 : 16;
        QString digits = QString::number(u, base);
        if (conv == u'X') digits = digits.toUpper();
        QString prefix;
        // Zero takes no prefix; 8 under "%#o" gives "010".
        if (field.alt && u != 0) {
          if (conv == u'x') prefix = QStringLiteral("0x");
          if (conv == u'X') prefix = QStringLiteral("0X");
          if (conv == u'o') prefix = QStringLiteral("0");
        }
        out += padNumber({}, prefix, digits, field);
        break;
      }
      case u'c': {
        const FormatArg* a = reader.next();
        QString ch;
        // Text gives its first UTF-16 unit, a number the unit of that code. With 0, a value out of
        // range or no argument the character is empty, yet the width is still filled.
        if (a && a->isString())
          ch = a->text().left(1);
        else if (a && a->number() > 0 && a->number() <= 0xFFFF)
          ch = QChar(static_cast<char16_t>(a->number()));
        out += pad(ch, field);
        break;
      }
      case u's':
      case u'S': {
        QString s = reader.nextText();
        // For text the precision is a maximum, counted in UTF-16 units, and it applies before
        // padding: "%5.3s" with "abcdef" gives two spaces and "abc".
        if (field.precision >= 0) s.truncate(field.precision);
        out += pad(s, field);
        break;
      }
      default:
        // Unknown conversion: copy the sequence, take no argument.
        out += format.mid(start, i - start);
        break;
    }
  }
  return out;
}

}  // namespace qv
