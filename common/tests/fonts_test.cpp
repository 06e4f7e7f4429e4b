/*
 * Checks how a dpi, a language and a kind turn into a font. The description of face, height and
 * character set is tested as plain data, then the QFont made from it for a widget, an image or no
 * device, and last the choice of another face when the first lacks the writing system. Coverage is
 * judged on installed fonts, so the results depend on the fonts of the machine.
 */
#include "common/services/fonts.h"

#include "common/QvCommon.h"

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// QFont::family() gives back the requested name even when no such face is installed, so coverage
// is asked of the family that resolvedFamily returns for it.
bool coversSystem(const QFont& font, QFontDatabase::WritingSystem system) {
  return QFontDatabase::writingSystems(qv::resolvedFamily(font.family())).contains(system);
}

TEST(Fonts, DescriptionPerKindAndLanguage) {
  struct Case {
    int dpi;
    int16_t lang;
    int16_t kind;
    const char16_t* face;
    int32_t height;
    uint8_t charSet;
  };
  // Heights are points * dpi / 72 with the remainder dropped, then negated: 10 points at 96 dpi
  // give -13, 9 points give -12, and 10 points at 120 dpi give -16.
  const Case cases[] = {
      {96, 1, 1, u"Arial", -13, 0},          {96, 2, 2, u"SimSun", -12, 134},
      {96, 2, 0, u"SimSum", -12, 134},       {96, 2, 1, u"SimSum", -13, 134},
      {96, 0, 0, u"MS UI Gothic", -13, 128}, {96, 0, 2, u"\uff2d\uff33 \u30b4\u30b7\u30c3\u30af", -13, 128},
      {120, 1, 0, u"Arial", -16, 0},         {96, 5, 7, u"MS UI Gothic", -13, 1},  // other lang and kind
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lang " << c.lang << " kind " << c.kind);
    const auto d = qv::fontDescription(c.dpi, c.lang, c.kind);
    EXPECT_EQ(d.face, QString::fromUtf16(c.face));
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.charSet, c.charSet);
    EXPECT_EQ(d.weight, 400);
    EXPECT_EQ(d.outPrecision, 2);
    EXPECT_EQ(d.clipPrecision, 1);
  }
}

TEST(Fonts, MakeFontDataForAWidget) {
  QWidget widget;
  const int dpi = widget.logicalDpiY();
  QFont font;
  ASSERT_EQ(makeFontData(&widget, 1, 1, &font), 1);
  EXPECT_EQ(font.family(), u"Arial");
  EXPECT_EQ(font.pixelSize(), 10 * dpi / 72);
  EXPECT_EQ(font.weight(), QFont::Normal);
  EXPECT_TRUE(coversSystem(font, QFontDatabase::Latin));

  ASSERT_EQ(makeFontData(&widget, 2, 2, &font), 1);
  EXPECT_EQ(font.family(), u"SimSun");
  EXPECT_EQ(font.pixelSize(), 9 * dpi / 72);
  EXPECT_TRUE(coversSystem(font, QFontDatabase::SimplifiedChinese));

  ASSERT_EQ(makeFontData(&widget, 0, 0, &font), 1);
  EXPECT_EQ(font.family(), u"MS UI Gothic");
  EXPECT_TRUE(coversSystem(font, QFontDatabase::Japanese));
}

TEST(Fonts, DpiOfAPaintDevice) {
  QImage image(4, 4, QImage::Format_RGB32);
  // 5670 * 0.0254 = 144.02, taken as 144; at 96 dpi the size would be 13, so the 20 below proves
  // that the image's own resolution counts.
  image.setDotsPerMeterY(5670);  // 144 dpi
  image.setDotsPerMeterX(5670);
  QFont font;
  ASSERT_EQ(makeFontData(static_cast<QPaintDevice*>(&image), 1, 0, &font), 1);
  EXPECT_EQ(font.pixelSize(), 20);                   // 10 points at 144 dpi
  ASSERT_EQ(makeFontData(nullptr, 1, 0, &font), 1);  // the screen's
  EXPECT_GT(font.pixelSize(), 0);
}

TEST(Fonts, FallbackFacesWhenTheFaceMissesTheWritingSystem) {
  qv::FontDescription d;
  d.face = QStringLiteral("Liberation Sans");
  d.height = -13;
  QFont font;
  ASSERT_TRUE(qv::makeFont(d, QFontDatabase::Japanese, &font));
  EXPECT_EQ(font.family(), u"Arial Unicode MS");  // fallback 205
  EXPECT_TRUE(coversSystem(font, QFontDatabase::Japanese));

  // No face covers it: nothing made, the font stays as it was.
  QFont untouched(QStringLiteral("Liberation Serif"));
  EXPECT_FALSE(qv::makeFont(d, QFontDatabase::Runic, &untouched));
  EXPECT_EQ(untouched.family(), u"Liberation Serif");
  EXPECT_EQ(makeFontData(nullptr, 1, 0, nullptr), 0);
}

}  // namespace
