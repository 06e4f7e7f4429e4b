#include "common/transfer/messages.h"

#include "common/QvCommon.h"
#include "platform/interaction.h"
#include "platform/text.h"
#include "platform/window.h"

namespace qv::transfer {

QString catalogText(int32_t id, int16_t lang) {
  char16_t buffer[kTextChars] = {};
  utf16LLoadChar(id, lang, kTextChars, buffer);
  return fromU16Slot(buffer, kTextChars);
}

QString catalogTextById(int32_t tableId, int16_t lang) {
  char16_t buffer[kTextChars] = {};
  utf16LoadChar(tableId, lang, kTextChars, buffer);
  return fromU16Slot(buffer, kTextChars);
}

int showBox(void* owner, int16_t lang, const QString& text, unsigned style) {
  return qv::messageBox(widgetFromHandle(owner), text, catalogText(515, lang), style);
}

void showError(void* owner, int16_t lang, const QString& text) { showBox(owner, lang, text, mb::Ok); }

}  // namespace qv::transfer
