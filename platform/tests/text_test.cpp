/*
 * Checks the conversions between QString and UTF-16 buffers and the leading-integer parser, the
 * latter on UTF-16 and UTF-8 input alike.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

TEST(Text, BufferCopyCutsAndTerminates) {
  char16_t buf[4];
  EXPECT_TRUE(qv::toU16(QStringLiteral("abc"), buf, 4));
  EXPECT_EQ(qv::fromU16(buf), QStringLiteral("abc"));
  // "abcd" needs five units with its terminator; four hold "abc" and the null, and the cut is
  // reported as false.
  EXPECT_FALSE(qv::toU16(QStringLiteral("abcd"), buf, 4));
  EXPECT_EQ(qv::fromU16(buf), QStringLiteral("abc"));
  EXPECT_FALSE(qv::toU16(QStringLiteral("x"), nullptr, 4));
  EXPECT_EQ(qv::fromU16(nullptr), QString());
  const char16_t slot[3] = {u'a', u'b', u'c'};  // unterminated slot
  EXPECT_EQ(qv::fromU16Slot(slot, 3), QStringLiteral("abc"));
  const char16_t bom[] = {0xFEFF, u'x', 0};  // a leading U+FEFF is text, not a byte-order mark
  EXPECT_EQ(qv::fromU16(bom).size(), 2);
  EXPECT_EQ(qv::fromU16Slot(bom, 3).size(), 2);
}

TEST(Text, LeadingIntegerReadsLikeAtoi) {
  struct Case {
    const char16_t* text;
    int32_t want;
  };
  // Parsing stops at the first character that cannot continue the number, and values beyond the
  // 32-bit range stick at its ends: 2147483648 gives 2147483647.
  const Case cases[] = {
      {u"701", 701},
      {u"  -12ab", -12},
      {u"\t\n\v\f\r+7", 7},
      {u"\"30\"", 0},   // quotes are not blanks
      {u"\u00a05", 0},  // neither is a no-break space
      {u"-", 0},
      {u"+-3", 0},
      {u"abc", 0},
      {u"", 0},
      {u"0009", 9},
      {u"2147483647", 2147483647},
      {u"2147483648", 2147483647},
      {u"99999999999999999999", 2147483647},
      {u"-2147483648", -2147483647 - 1},
      {u"-99999999999", -2147483647 - 1},
      {u"\uff11", 0},  // full-width digits are not digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::parseLeadingInt(QStringView(c.text)), c.want) << QString::fromUtf16(c.text).toStdString();
    // Read from its UTF-8 bytes the same.
    EXPECT_EQ(qv::parseLeadingInt(QByteArrayView(QString::fromUtf16(c.text).toUtf8())), c.want)
        << QString::fromUtf16(c.text).toStdString();
  }
  EXPECT_EQ(qv::parseLeadingInt(QStringView()), 0);
  EXPECT_EQ(qv::parseLeadingInt(QByteArrayView()), 0);
}
