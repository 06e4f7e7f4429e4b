// The error report: result pairs (type, code) of the controls and the
// transfer engine as catalog messages in a message box.

#include "common/services/errors.h"

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/text.h"
#include "platform/window.h"

namespace qv {

QString errorMessageFor(int16_t type, int32_t code, int16_t lang, int32_t limit, const QString& text) {
  switch (type) {
    case 1:
      if (code == 20001) return formatMessage(loadText(800, lang), {limit});
      if (code == 20002) return formatMessage(loadText(801, lang), {9999});
      return {};
    case 2: return formatMessage(loadText(810, lang), {code});
    case 3:
      if (code == 20009) return loadText(432, lang);
      if (!text.isEmpty()) return text;
      return formatMessage(loadText(820, lang), {code});
    case 4:
      if (code == 20001) return loadText(830, lang);
      if (code == 20002) return loadText(831, lang);
      return {};
    case 6:
      if (code == 514) return loadText(835, lang);
      if (code == 20001) return loadText(832, lang);
      // 833 names a file; the caller's text stands in for it when given.
      if (code == 20002) return formatMessage(loadText(833, lang), {text});
      if (code == 20003) return loadText(834, lang);
      if (!text.isEmpty()) return text;
      return formatMessage(loadText(840, lang), {code});
    default: return {};
  }
}

}  // namespace qv

extern "C" void ErrorEventMsg(void* owner, int16_t type, int32_t code, int16_t errormsg, int16_t lang,
                              int32_t limit, const char16_t* text) {
  if (errormsg == 1) return;
  const QString message = qv::errorMessageFor(type, code, lang, limit, qv::fromU16(text));
  if (message.isEmpty()) return;
  qv::messageBox(qv::widgetFromHandle(owner), message, qv::loadText(515, lang), qv::mb::Ok);
}
