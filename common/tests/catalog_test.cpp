/*
 * Checks the message catalog in its three languages, 0 Japanese, 1 English and 2 Chinese: that
 * texts exist and agree in form, how a base id maps to a table id, how texts are cut to a buffer,
 * and what missing entries give. The id list of baseIds drives the broad checks, with small sets
 * naming the known gaps; tables of cases pin single texts and mappings. The tests share constants
 * but no changing state, so their order does not matter. When catalog entries come or go, the list
 * or the sets have to follow.
 */
#include "common/services/catalog.h"

#include "common/QvCommon.h"
#include "platform/format.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Takes a base id, which the call maps to the language's table id. size may not exceed the 300
// units of buffer, nor be 0: nothing would then be written and the conversion would read
// uninitialised memory.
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

// Every base id of the catalog.
std::vector<int32_t> baseIds() {
  std::vector<int32_t> ids;
  // Both ends are included. An id missing here makes TablesHaveOnlyCatalogIds fail if the Japanese
  // or English table has it.
  const std::pair<int32_t, int32_t> ranges[] = {
      {201, 209}, {300, 305}, {309, 310}, {312, 313}, {316, 319},   {330, 335},   {402, 402},   {404, 414},
      {424, 425}, {427, 453}, {502, 526}, {600, 603}, {700, 707},   {710, 713},   {715, 717},   {800, 803},
      {810, 810}, {820, 820}, {830, 835}, {840, 840}, {1001, 1004}, {1101, 1102}, {5000, 5007},
  };
  for (const auto& [from, to] : ranges)
    for (int32_t id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

// Ids with no Japanese and English text, and ids with no Chinese text.
const std::set<int32_t> kOnlyChinese = {330, 331, 332, 333, 334, 335, 413};
const std::set<int32_t> kNoChinese = {205, 206, 207};
const std::set<int32_t> kNoEnglish = {205, 206, 207};
// Japanese entries that drop the English placeholder.
const std::set<int32_t> kJapaneseWithoutCode = {810, 840};

QStringList placeholders(const QString& text) {
  // Matches printf placeholders with flags, width, precision and length: "[ %s ] %ld" gives "%s"
  // and "%ld". Keeping them whole and in order lets a plain list comparison catch a changed type
  // as well as a changed order.
  static const QRegularExpression re(QStringLiteral("%[-+ 0#]*\\d*(?:\\.\\d+)?(?:ll|l|h|I64)?[diouxXcsS]"));
  QStringList found;
  for (auto it = re.globalMatch(text); it.hasNext();) found << it.next().captured();
  return found;
}

QString raw(int32_t tableId, int16_t lang) { return qv::catalogStoredText(tableId, lang); }

TEST(Catalog, EveryEntryInEveryLanguage) {
  for (const int32_t id : baseIds()) {
    SCOPED_TRACE(id);
    const QString en = raw(GetResID(id, 1), 1);
    const QString ja = raw(GetResID(id, 0), 0);
    const QString zh = raw(GetResID(id, 2), 2);
    // Names the table id, not the base id: for 305 it is "10103 notfound".
    const QString fallback = QString::number(GetResID(id, 2)) + QStringLiteral(" notfound");
    if (kOnlyChinese.count(id)) {
      EXPECT_TRUE(en.isEmpty());
      EXPECT_TRUE(ja.isEmpty());
      EXPECT_NE(zh, fallback);
      continue;
    }
    EXPECT_FALSE(ja.isEmpty());
    EXPECT_EQ(en.isEmpty(), kNoEnglish.count(id) == 1);
    if (kNoChinese.count(id)) {
      EXPECT_EQ(zh, fallback);
      continue;
    }
    EXPECT_NE(zh, fallback);
    // The ids without English were left above with those without Chinese. Getting here with no
    // English means the check before has failed, and there is nothing to compare with.
    if (en.isEmpty()) continue;
    // Placeholders as in English, in order.
    const QStringList want = placeholders(en);
    const bool jaWithoutCode = kJapaneseWithoutCode.count(id) == 1;
    EXPECT_EQ(placeholders(ja), jaWithoutCode ? QStringList() : want) << ja.toStdString();
    EXPECT_EQ(placeholders(zh), want) << zh.toStdString();
    // Line breaks: "\n" in Japanese, "\r\n" in Chinese, as many as in English.
    EXPECT_EQ(ja.count(u'\n'), jaWithoutCode ? 0 : en.count(u'\n'));
    EXPECT_EQ(zh.count(QStringLiteral("\r\n")), en.count(u'\n'));
    // Equal counts rule out a bare line feed: "a\r\nb\nc" has two line feeds but one pair.
    EXPECT_EQ(zh.count(u'\n'), zh.count(QStringLiteral("\r\n")));
    EXPECT_FALSE(en.contains(u'\r'));
    EXPECT_FALSE(ja.contains(u'\r'));
  }
}

TEST(Catalog, FormattingEveryMessageStaysWithinItsArguments) {
  for (const int32_t id : baseIds()) {
    for (int16_t lang : {0, 1, 2}) {
      const QString text = qv::loadText(id, lang);
      // No percent sign may survive with or without arguments, so a placeholder that finds no
      // argument has to vanish too.
      const QString none = qv::formatMessage(text, {});
      const QString full = qv::formatMessage(text, {u"name.txt", 12029, u"x", 3});
      EXPECT_FALSE(none.contains(u'%')) << id << " " << lang;
      EXPECT_FALSE(full.contains(u'%')) << id << " " << lang;
    }
  }
}

TEST(Catalog, TablesHaveOnlyCatalogIds) {
  // The string table holds Japanese at N and English at N + 1000: no clash.
  const auto keys = [](const char* file) {
    QFile f(QStringLiteral(":/qv/catalog/") + QLatin1String(file));
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A file
    // that fails to open gives an empty set, and the loops below then have nothing to check.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    EXPECT_TRUE(doc.isObject()) << file;
    std::set<int32_t> ids;
    for (const QString& k : doc.object().keys()) ids.insert(k.toInt());
    return ids;
  };
  const auto ja = keys("ja.json");
  const auto en = keys("en.json");
  const auto zh = keys("zh.json");
  const std::vector<int32_t> all = baseIds();
  const std::set<int32_t> known(all.begin(), all.end());
  for (int32_t id : en) {
    EXPECT_TRUE(known.count(id)) << id;
    EXPECT_FALSE(ja.count(id + 1000)) << id;
  }
  for (int32_t id : ja) EXPECT_TRUE(known.count(id)) << id;
  // A Chinese entry stored under 305 could not be reached by its base id, as 305 maps to 10103.
  // Ids in this table therefore have to map to themselves.
  for (int32_t id : zh) EXPECT_EQ(GetResID(id, 2), id) << "Chinese id " << id << " is a replaced base id";
}

TEST(Catalog, TellingRows) {
  struct Case {
    int32_t id;
    int16_t lang;
    const char16_t* text;
  };
  // Exact texts catch entries that were exchanged, which the checks of form let through. Escapes
  // keep the expected text independent of the source file's encoding.
  const Case cases[] = {
      {201, 0, u"MS UI Gothic"},
      {201, 1, u"Arial"},
      {201, 2, u"SimSum"},
      {202, 2, u"9"},
      {204, 2, u"10"},
      {205, 0, u"Arial Unicode MS"},
      {206, 0, u"System"},
      {207, 0, u"Arial"},
      {208, 0, u"\uff2d\uff33 \u30b4\u30b7\u30c3\u30af"},
      {208, 2, u"SimSun"},
      {209, 2, u"9"},
      {515, 0, u"Qv ActiveX"},
      {515, 1, u"Qv ActiveX"},
      {515, 2, u"\u6587\u4ef6\u6dfb\u52a0\u4e00\u89c8\u8868\tActiveX"},
      // The progress texts in Chinese (the table had them in English).
      {517, 2, u"\u6b63\u5728\u4e0b\u8f7d\u6587\u4ef6\u3002\r\n"},
      {518, 2, u"\u6b63\u5728\u4e0a\u4f20\u6587\u4ef6\u3002\r\n"},
      {810, 0,
       u"\u30c7\u30fc\u30bf\u306e\u8ffd\u52a0/\u66f4\u65b0\u306b\u5931\u6557\u3057\u307e\u3057\u305f\u3002"},
      {840, 0,
       u"\u30c7\u30fc\u30bf\u306e\u8ffd\u52a0\u30fb\u66f4\u65b0\u306b\u5931\u6557\u3057\u307e\u3057\u305f"
       u"\u3002"},
      {330, 2, u"\u526a\u5207(&T)"},
      {331, 2, u"\u62f7\u8d1d(&C)"},
      {332, 2, u"\u7c98\u8d34(&P)"},
      {333, 2, u"\u5b57\u4f53(&F)"},
      {334, 2, u"\u5206\u9879\u4e66\u5199(&B)"},
      {335, 2, u"\u6253\u5f00\u9879\u76ee(&O)..."},
      {413, 2, u"\u542f\u52a8\u6587\u4ef6\u6a21\u5757\u7684\u5916\u58f3\u7a0b\u5e8f\u5931\u8d25\u3002"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(load(c.id, c.lang), QString::fromUtf16(c.text)) << c.id << " " << c.lang;
  // The ten replacement ids carry the Chinese texts.
  for (int32_t id : {305, 453, 525, 526, 602, 707, 715, 716, 717, 835})
    EXPECT_NE(loadId(GetResID(id, 2), 2), QString::number(GetResID(id, 2)) + QStringLiteral(" notfound"))
        << id;
}

TEST(Catalog, ResIdMapping) {
  struct Case {
    int32_t id;
    int16_t lang;
    int32_t expected;
  };
  // English adds 1000 whether or not the id exists, so 0 gives 1000. Chinese replaces 453 by 10108
  // but leaves 425 as it is, and 10108 too, so mapping that id twice does no harm. Languages 7 and
  // -1 act as Japanese.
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
  // A missing Chinese text reads as a visible notice, a missing Japanese or English one as an
  // empty string.
  EXPECT_EQ(load(205, 2), u"205 notfound");
  EXPECT_EQ(loadId(305, 2), u"305 notfound");  // only under its replacement id
  // String table ids are 16 bits: one beyond is missing, not its low 16 bits.
  for (int32_t id : {65536 + 425, 65536 + 1425, -1, -65536 + 425}) {
    EXPECT_EQ(loadId(id, 0), u"") << id;
    EXPECT_EQ(loadId(id, 1), u"") << id;
  }
  // The Chinese resources are found by the low 16 bits; the fallback names the id asked for.
  EXPECT_EQ(loadId(65536 + 425, 2), loadId(425, 2));
  EXPECT_NE(loadId(425, 2), u"425 notfound");
  EXPECT_EQ(loadId(65536 + 205, 2), u"65741 notfound");
}

TEST(Catalog, BufferCut) {
  char16_t buffer[300];
  // The size counts the closing zero: 10 leaves nine characters, the last a space, and 1 leaves
  // just the zero.
  utf16LLoadChar(432, 1, 10, buffer);
  EXPECT_EQ(QString::fromUtf16(buffer), u"An error ");
  utf16LLoadChar(432, 1, 1, buffer);
  EXPECT_EQ(buffer[0], 0);
  buffer[0] = u'x';
  utf16LLoadChar(432, 1, 0, buffer);  // no room at all: untouched
  EXPECT_EQ(buffer[0], u'x');
  // Passes by returning: a null buffer must not be written to.
  utf16LLoadChar(432, 1, 300, nullptr);
}

TEST(Catalog, CutToTheBuffer) {
  // A long entry through buffers of its length and of one more.
  const QString full = load(432, 1);
  ASSERT_GT(full.size(), 100);
  char16_t buffer[300];
  // Table id 1432 is base id 432 in English. A buffer of n units holds n - 1 characters and the
  // closing zero, so the whole text needs one unit more than its length.
  utf16LoadChar(1432, 1, static_cast<int32_t>(full.size()), buffer);
  EXPECT_EQ(QString::fromUtf16(buffer), full.left(full.size() - 1));
  utf16LoadChar(1432, 1, static_cast<int32_t>(full.size() + 1), buffer);
  EXPECT_EQ(QString::fromUtf16(buffer), full);
}

TEST(Catalog, ExportsByOrdinal) {
  EXPECT_EQ(QvCommonByOrdinal(5), reinterpret_cast<void*>(&GetResID));
  for (int32_t ordinal : {5, 6, 7, 10, 21, 23, 24, 25, 26, 27, 28})
    EXPECT_NE(QvCommonByOrdinal(ordinal), nullptr) << ordinal;
}

TEST(Catalog, CharacterSets) {
  EXPECT_EQ(getCharacterSet(0), 128);
  EXPECT_EQ(getCharacterSet(1), 0);
  EXPECT_EQ(getCharacterSet(2), 134);
  // Values outside the three languages have a result of their own here, 1, where GetResID treats
  // them as Japanese.
  EXPECT_EQ(getCharacterSet(3), 1);
  EXPECT_EQ(getCharacterSet(-1), 1);
}

}  // namespace
