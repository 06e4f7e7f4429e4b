/*
 * Shows the engine's message boxes; the error box is the general one with only OK, its answer
 * dropped.
 */
#include "common/transfer/messages.h"

#include "platform/interaction.h"
#include "platform/window.h"

namespace qv::transfer {

int showBox(void* owner, int16_t lang, const QString& text, unsigned style) {
  return qv::messageBox(widgetFromHandle(owner), text, qv::loadText(515, lang), style);
}

void showError(void* owner, int16_t lang, const QString& text) { showBox(owner, lang, text, mb::Ok); }

}  // namespace qv::transfer
