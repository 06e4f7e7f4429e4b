// The error report: result pairs (type, code) of the controls and the
// transfer engine as catalog messages in a message box.

#include "common/services/errors.h"

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "common/services/message_ids.h"
#include "common/services/result.h"
#include "common/transfer/errors.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/text.h"
#include "platform/window.h"

namespace qv {
namespace {

// The highest file count message 801 names.
constexpr int32_t kMaxFilesShown = 9999;
// Server answers the controls remap to type 6 codes of their own.
constexpr int32_t kFolderSizeExceeded = 514;
constexpr int32_t kUserKeyMissing = 20001;
constexpr int32_t kReferenceOnly = 20002;
constexpr int32_t kClientVersion = 20003;
// The control's empty-file code for a document file that is gone.
constexpr int32_t kDocumentFileMissing = 20002;

}  // namespace

QString errorMessageFor(int16_t type, int32_t code, int16_t lang, int32_t limit, const QString& text) {
  namespace tc = transfer::code;
  switch (type) {
    case QV_RESULT_LIMIT:
      if (code == tc::kTotalTooLarge) return formatMessage(loadText(msg::kTotalSizeLimit, lang), {limit});
      if (code == tc::kTooManyFiles)
        return formatMessage(loadText(msg::kFileCountLimit, lang), {kMaxFilesShown});
      if (code == tc::kDownloadTooLarge) return loadText(msg::kDownloadLimit, lang);
      return {};
    case QV_RESULT_CONNECTION: return formatMessage(loadText(msg::kCommunicationError, lang), {code});
    case QV_RESULT_LOCAL_FILE:
      if (code == tc::kHeldOpen) return loadText(msg::kFileHeldOpen, lang);
      if (!text.isEmpty()) return text;
      return formatMessage(loadText(msg::kSystemError, lang), {code});
    case QV_RESULT_EMPTY_FILE:
      if (code == tc::kEmptyAttachment) return loadText(msg::kEmptyAttachment, lang);
      if (code == kDocumentFileMissing) return loadText(msg::kMissingDocumentFile, lang);
      return {};
    case QV_RESULT_HTTP_STATUS:
      if (code == kFolderSizeExceeded) return loadText(msg::kFolderSizeLimit, lang);
      if (code == kUserKeyMissing) return loadText(msg::kUserKeyMissing, lang);
      // 833 names a file; the caller's text stands in for it when given.
      if (code == kReferenceOnly) return formatMessage(loadText(msg::kReferenceOnly, lang), {text});
      if (code == kClientVersion) return loadText(msg::kClientVersion, lang);
      if (!text.isEmpty()) return text;
      return formatMessage(loadText(msg::kHttpError, lang), {code});
    default: return {};
  }
}

}  // namespace qv

namespace qv {

void reportResult(const Result& result, const ResultReport& how,
                  const std::function<void(const Result&)>& event) {
  if (!how.logPath.isEmpty())
    PutLog(u16(how.logPath), u"%s",
           u16(QStringLiteral("***Event ErrorEvent[%1, %2]%3")
                   .arg(result.type)
                   .arg(result.code)
                   .arg(result.text)));
  ErrorEventMsg(how.owner, static_cast<int16_t>(result.type), result.code, how.errormsg, how.lang, how.limit,
                result.text.isEmpty() ? nullptr : u16(result.text));
  if (event) event(result);
}

}  // namespace qv

extern "C" void ErrorEventMsg(void* owner, int16_t type, int32_t code, int16_t errormsg, int16_t lang,
                              int32_t limit, const char16_t* text) {
  if (errormsg == 1) return;
  const QString message = qv::errorMessageFor(type, code, lang, limit, qv::fromU16(text));
  if (message.isEmpty()) return;
  qv::messageBox(qv::widgetFromHandle(owner), message, qv::loadText(qv::msg::kCaption, lang), qv::mb::Ok);
}
