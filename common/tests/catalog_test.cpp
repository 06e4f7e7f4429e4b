#include "common/services/catalog.h"

#include "common/QvCommon.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

QString load(int32_t id, int16_t lang, int32_t size = 300) {
  char16_t buffer[300];
  utf16LLoadChar(id, lang, size, buffer);
  return QString::fromUtf16(buffer);
}

QString loadId(int32_t tableId, int16_t lang) {
  char16_t buffer[300];
  utf16LoadChar(tableId, lang, 300, buffer);
  return QString::fromUtf16(buffer);
}

TEST(Catalog, ResIdMapping) {
  struct Case {
    int32_t id;
    int16_t lang;
    int32_t expected;
  };
  const Case cases[] = {
      {425, 1, 1425},  {425, 2, 425},     {453, 2, 10108}, {453, 0, 453},   {425, 7, 425},
      {425, -1, 425},  {305, 2, 10103},   {453, 1, 1453},  {525, 2, 10102}, {526, 2, 10107},
      {602, 2, 10099}, {707, 2, 10100},   {715, 2, 10104}, {716, 2, 10105}, {717, 2, 10106},
      {835, 2, 10101}, {10108, 2, 10108}, {305, 0, 305},   {0, 1, 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(GetResID(c.id, c.lang), c.expected) << c.id << " lang " << c.lang;
}

TEST(Catalog, EnglishTexts) {
  EXPECT_EQ(load(425, 1), u"The file [ %s ] does not exist.");
  EXPECT_EQ(load(515, 1), u"Qv ActiveX");
  EXPECT_EQ(load(523, 1), u"Failed to retrieve installation\u3000folder of VAULTRY BROWSER.");
  EXPECT_EQ(load(526, 1), u"A file name cannot contain any of the following characters:\n \\:/*?\"<>|");
  EXPECT_EQ(load(820, 1), u"The system  error occurred.\uff08%ld\uff09\nPlease contact the manager.");
  EXPECT_EQ(load(1001, 1), u"FIND");
  EXPECT_EQ(load(5004, 1), u"&Open");
  // The English table is the string table at base id + 1000.
  EXPECT_EQ(loadId(1425, 0), u"The file [ %s ] does not exist.");
  EXPECT_EQ(loadId(2001, 1), u"FIND");
}

TEST(Catalog, MissingEntries) {
  EXPECT_EQ(load(205, 1), u"");  // no English 1205
  EXPECT_EQ(load(330, 0), u"");
  EXPECT_EQ(load(330, 1), u"");
  EXPECT_EQ(load(9999, 1), u"");
  EXPECT_EQ(load(205, 2), u"205 notfound");
  EXPECT_EQ(loadId(305, 2), u"305 notfound");  // only under its replacement id
}

TEST(Catalog, BufferCut) {
  char16_t buffer[300];
  utf16LLoadChar(432, 1, 10, buffer);
  EXPECT_EQ(QString::fromUtf16(buffer), u"An error ");
  utf16LLoadChar(432, 1, 1, buffer);
  EXPECT_EQ(buffer[0], 0);
  buffer[0] = u'x';
  utf16LLoadChar(432, 1, 0, buffer);  // no room at all: untouched
  EXPECT_EQ(buffer[0], u'x');
  utf16LLoadChar(432, 1, 300, nullptr);
}

TEST(Catalog, CharacterSets) {
  EXPECT_EQ(getCharacterSet(0), 128);
  EXPECT_EQ(getCharacterSet(1), 0);
  EXPECT_EQ(getCharacterSet(2), 134);
  EXPECT_EQ(getCharacterSet(3), 1);
  EXPECT_EQ(getCharacterSet(-1), 1);
}

TEST(Catalog, LeadingInt) {
  EXPECT_EQ(qv::leadingInt(QStringLiteral("701")), 701);
  EXPECT_EQ(qv::leadingInt(QStringLiteral("  -12ab")), -12);
  EXPECT_EQ(qv::leadingInt(QStringLiteral("-")), 0);
  EXPECT_EQ(qv::leadingInt(QStringLiteral("abc")), 0);
  EXPECT_EQ(qv::leadingInt(QString()), 0);
}

}  // namespace
