#pragma once
// Qt's own texts (standard buttons, file and font dialogs) in a control's
// language.

#include "common/QvCommon.h"  // QV_EXPORT

#include <QString>

#include <cstdint>

namespace qv {

// Install Qt's translations for lang (kLangJapanese, kLangEnglish,
// kLangChinese; any other value behaves as Japanese) into the application,
// replacing those of an earlier call: one language per process at a time,
// the last control to set its language wins. English removes them. GUI
// thread only; false when no application exists or Qt's translation files
// for the language are not installed (Qt's English texts then stay).
QV_EXPORT bool useQtTranslations(int16_t lang);

// The locale name of Qt's translation files for lang ("ja", "en", "zh_CN").
QString qtTranslationLocale(int16_t lang);

}  // namespace qv
