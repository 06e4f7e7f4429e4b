#pragma once
// A catalog message as a QString, for the controls: message id (the base id)
// in the language `lang`, through the exported utf16LLoadChar; "" for an
// unknown id. Texts are at most 299 units, as the catalog buffers hold.

#include "common/QvCommon.h"
#include "platform/text.h"

#include <QString>

#include <cstdint>

namespace qv {

// The language codes of the controls' `lang` property; any other value
// behaves as Japanese.
inline constexpr int16_t kLangJapanese = 0;
inline constexpr int16_t kLangEnglish = 1;
inline constexpr int16_t kLangChinese = 2;

inline QString catalogText(int32_t id, int16_t lang) {
  char16_t buffer[kTextChars] = {};
  utf16LLoadChar(id, lang, kTextChars, buffer);
  return fromU16Slot(buffer, kTextChars);
}

}  // namespace qv
