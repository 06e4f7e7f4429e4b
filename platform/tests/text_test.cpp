#include "platform/text.h"

#include <gtest/gtest.h>

TEST(Text, BufferCopyCutsAndTerminates) {
  char16_t buf[4];
  EXPECT_TRUE(qv::toU16(QStringLiteral("abc"), buf, 4));
  EXPECT_EQ(qv::fromU16(buf), QStringLiteral("abc"));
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
