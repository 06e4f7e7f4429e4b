/*
 * Checks that loading Qt's own translations changes the standard dialog buttons, and which locale
 * name a language code maps to. The translations apply to the whole application, so the fixture
 * goes back to English after each test.
 */
#include "common/services/qt_translations.h"

#include "common/services/catalog.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Builds a new box at each call, so the text comes from the translation loaded at that moment.
QString yesText() {
  QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No);
  return box.button(QDialogButtonBox::Yes)->text();
}

class QtTranslations : public ::testing::Test {
 protected:
  ~QtTranslations() override { qv::useQtTranslations(qv::kLangEnglish); }
};

TEST_F(QtTranslations, StandardButtonsSpeakTheControlsLanguage) {
  struct Case {
    int16_t lang;
    const char* contains;
  };
  // Any language code but English and Chinese is Japanese.
  const Case cases[] = {{qv::kLangJapanese, "はい"}, {qv::kLangChinese, "是"},
                        {qv::kLangEnglish, "Yes"},   {7, "はい"},
                        {qv::kLangChinese, "是"},    {qv::kLangEnglish, "Yes"}};
  // Chinese and English come round a second time, to show that a later load replaces an earlier
  // one.
  for (const Case& c : cases) {
    const bool loaded = qv::useQtTranslations(c.lang);
    if (!loaded) GTEST_SKIP() << "Qt's translation files are not installed";
    EXPECT_TRUE(yesText().contains(QString::fromUtf8(c.contains)))
        << c.lang << " " << yesText().toStdString();
  }
}

TEST_F(QtTranslations, LocaleNamesOfQtsFiles) {
  EXPECT_EQ(qv::qtTranslationLocale(qv::kLangJapanese), "ja");
  EXPECT_EQ(qv::qtTranslationLocale(qv::kLangEnglish), "en");
  EXPECT_EQ(qv::qtTranslationLocale(qv::kLangChinese), "zh_CN");
  EXPECT_EQ(qv::qtTranslationLocale(-1), "ja");
}

}  // namespace
