/*
 * Compares printf-style formatting with expected text. Arguments carry their own kind, text or
 * number, and the conversion adapts them, so a mismatch between format and argument still has a
 * defined result. Missing arguments, huge widths and null strings must also give bounded output.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using qv::formatMessage;

TEST(Format, Conversions) {
  struct Case {
    const char16_t* format;
    std::vector<qv::FormatArg> args;
    const char16_t* expected;
  };
  // The length prefix matters for unsigned output: -1 becomes 4294967295 with %lu, modulo 2^32,
  // and 18446744073709551615 with %llu, modulo 2^64. A signed %ld keeps 5000000000 whole. A star
  // takes its width from the arguments before the value, so {4, 7} prints 7 in four columns.
  const std::vector<Case> cases = {
      {u"The file [ %s ] does not exist.", {u"a.txt"}, u"The file [ a.txt ] does not exist."},
      {u"(%dMB)", {200}, u"(200MB)"},
      {u"\uff08%ld\uff09", {-12029}, u"\uff08-12029\uff09"},
      {u"%lu", {-1}, u"4294967295"},
      {u"%llu", {-1}, u"18446744073709551615"},
      {u"%ld", {int64_t{5000000000}}, u"5000000000"},
      {u"%04d-%02d", {7, 3}, u"0007-03"},
      {u"%04d", {-7}, u"-007"},
      {u"[%5s|%-5s]", {u"ab", u"cd"}, u"[   ab|cd   ]"},
      {u"%.2s", {u"abcdef"}, u"ab"},
      {u"%x %X %#x %o", {255, 255, 255, 8}, u"ff FF 0xff 10"},
      {u"%+d % d", {5, 5}, u"+5  5"},
      {u"%.3d", {7}, u"007"},
      {u"%*d", {4, 7}, u"   7"},
      {u"100%% %c%c", {u"xyz", 0x41}, u"100% xA"},
      {u"%s -> %s", {u"CP932", u"UTF-8"}, u"CP932 -> UTF-8"},
      {u"%d", {u" 42abc"}, u"42"},  // text read as a number
      {u"%s", {42}, u"42"},         // number shown as text
      {u"%ls %S %hs", {u"a", u"b", u"c"}, u"a b c"},
      {u"%I64d %I32d", {int64_t{1} << 40, 3}, u"1099511627776 3"},
      {u"%q %", {1}, u"%q %"},  // unknown and unfinished sequences stay
      {u"no placeholders", {1, 2}, u"no placeholders"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatMessage(QString::fromUtf16(c.format), c.args), QString::fromUtf16(c.expected))
        << QString::fromUtf16(c.format).toStdString();
}

TEST(Format, MissingArgumentsGiveEmptyOrZero) {
  // A missing number counts as 0 and is still padded, giving 0000 for %04d, while a missing %c
  // adds nothing.
  EXPECT_EQ(formatMessage(QStringLiteral("[%s] %d %lu %04d %c|"), {}), QStringLiteral("[] 0 0 0000 |"));
  EXPECT_EQ(formatMessage(QStringLiteral("%s %s %s"), {u"a"}), QStringLiteral("a  "));
  EXPECT_EQ(formatMessage(QStringLiteral("%*s|"), {}), QStringLiteral("|"));
}

TEST(Format, HugeWidthIsClamped) {
  const QString s = formatMessage(QStringLiteral("%999999999999d"), {1});
  EXPECT_LE(s.size(), 4096);
  EXPECT_TRUE(s.endsWith(u'1'));
  // A precision only cuts text and never pads it, so one character stays one.
  EXPECT_LE(formatMessage(QStringLiteral("%.999999999s"), {u"x"}).size(), 1);
  // A negative width from the arguments left-aligns, even the most negative one.
  EXPECT_EQ(formatMessage(QStringLiteral("%*d|"), {-3, 7}), QStringLiteral("7  |"));
  // INT64_MIN has no positive counterpart in 64 bits, so it cannot simply be negated. The result
  // is 4096 columns plus the bar.
  const QString widest = formatMessage(QStringLiteral("%*d|"), {INT64_MIN, 7});
  EXPECT_EQ(widest.size(), 4096 + 1);
  EXPECT_TRUE(widest.startsWith(u'7'));
}

TEST(Format, NullAndUtf8Strings) {
  // The variable gives the null a type, so it is passed as a UTF-16 string.
  const char16_t* none = nullptr;
  EXPECT_EQ(formatMessage(QStringLiteral("[%s]"), {none}), QStringLiteral("[]"));
  EXPECT_EQ(formatMessage(QStringLiteral("[%s]"), {"\xe5\x90\x8d"}), QStringLiteral("[\u540d]"));
  // A leading U+FEFF in an argument belongs to the text and must not be dropped as a byte-order
  // mark.
  const char16_t withBom[] = u"\ufeffa.txt";
  EXPECT_EQ(formatMessage(QStringLiteral("[%s]"), {withBom}), QStringLiteral("[\ufeffa.txt]"));
}

}  // namespace
