/*
 * Checks conversion between code page bytes and Unicode in both directions. A conversion gives an
 * optional: empty means the page is unknown, while text that does not fit the page still converts,
 * with replacement characters. The expected results are literal bytes and characters, so an error
 * made the same way in both directions cannot cancel out.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace cp = qv::codepage;

TEST(CodePage, EveryRequiredCodePageConverts) {
  std::vector<int> pages = {932, 936, 949, 950, 20127, 65001, 1200, 1201};
  for (int p = 1250; p <= 1258; ++p) pages.push_back(p);
  for (int p = 28591; p <= 28599; ++p) pages.push_back(p);
  for (int p : pages) {
    ASSERT_NE(cp::iconvName(p), nullptr) << p;
    const auto bytes = cp::fromUnicode(QStringLiteral("Az09"), p);
    ASSERT_TRUE(bytes) << p;
    EXPECT_EQ(cp::toUnicode(*bytes, p), QStringLiteral("Az09")) << p;
    // Empty input must give an empty string that is present; a missing result would not compare
    // equal to QString().
    EXPECT_EQ(cp::toUnicode(QByteArray(), p), QString()) << p;
  }
}

TEST(CodePage, DecodesKnownCharacters) {
  // Byte strings holding a zero byte get an explicit length, since the constructor would otherwise
  // stop there. For page 1200 the bytes 42 30 are low byte first and give U+3042; page 1201 has
  // them the other way round.
  struct Case {
    int page;
    QByteArray bytes;
    QString text;
  } cases[] = {
      {932, "\x82\xA0\x83\x41", QStringLiteral("\u3042\u30A2")},
      {932, "\x87\x40", QStringLiteral("\u2460")},  // a vendor extension of the Windows table
      {936, "\xC4\xE3", QStringLiteral("\u4F60")},
      {949, "\xC7\xD1", QStringLiteral("\uD55C")},
      {950, "\xA4\xA4", QStringLiteral("\u4E2D")},
      {1251, "\xC0", QStringLiteral("\u0410")},
      {1252, "\x80\xE9", QStringLiteral("\u20AC\u00E9")},
      {28591, "\xE9", QStringLiteral("\u00E9")},
      {28595, "\xB0", QStringLiteral("\u0410")},
      {65001, "\xE3\x81\x82", QStringLiteral("\u3042")},
      {1200, QByteArray("a\0\x42\x30", 4), QStringLiteral("a\u3042")},
      {1201, QByteArray("\0a\x30\x42", 4), QStringLiteral("a\u3042")},
      {65001,
       "\xEF\xBB\xBF"
       "a",
       QStringLiteral("\uFEFFa")},  // a byte-order mark is kept
      {1200,
       QByteArray("\xFF\xFE"
                  "a\0",
                  4),
       QStringLiteral("\uFEFFa")},
  };
  for (const Case& c : cases) EXPECT_EQ(cp::toUnicode(c.bytes, c.page), c.text) << c.page;
}

TEST(CodePage, ReplacesWhatCannotBeConverted) {
  const QString fffd(QChar(0xFFFD));
  // The literal is split because b is a hex digit and would otherwise extend the \xFF escape.
  EXPECT_EQ(cp::toUnicode(QByteArray("a\xFF"
                                     "b"),
                          65001),
            QStringLiteral("a") + fffd + QStringLiteral("b"));
  EXPECT_EQ(cp::toUnicode(QByteArray("a\x82"), 932), QStringLiteral("a") + fffd);  // cut after a lead byte
  EXPECT_EQ(cp::toUnicode(QByteArray("a\x80"), 20127), QStringLiteral("a") + fffd);
  // Towards a page that lacks the character the replacement is a question mark; UTF-8 can hold
  // U+FFFD itself, as the last check shows.
  EXPECT_EQ(cp::fromUnicode(QStringLiteral("a\u3042b"), 1252), QByteArray("a?b"));
  EXPECT_EQ(cp::fromUnicode(QStringLiteral("\U0001F600x"), 932),
            QByteArray("?x"));  // a pair is one character
  const QChar lone[] = {QChar('a'), QChar(0xD800), QChar('b')};
  EXPECT_EQ(cp::fromUnicode(QStringView(lone, 3), 65001), QByteArray("a\xEF\xBF\xBD"
                                                                     "b"));
}

TEST(CodePage, StatefulTargetEndsInItsInitialState) {
  // ESC $ B switches to the two-byte set, $" is the character, and ESC ( B switches back. Without
  // that last sequence, text appended later would be read in the wrong set.
  EXPECT_EQ(cp::fromUnicode(QStringLiteral("\u3042"), 50220), QByteArray("\x1B$B$\"\x1B(B"));
}

TEST(CodePage, UnknownCodePagesFail) {
  // Page 0 is not taken as a default; it fails like the others.
  for (int p : {0, 1, 42, -1, 99999}) {
    EXPECT_EQ(cp::iconvName(p), nullptr) << p;
    EXPECT_FALSE(cp::toUnicode(QByteArray("a"), p)) << p;
    EXPECT_FALSE(cp::fromUnicode(QStringLiteral("a"), p)) << p;
  }
}
