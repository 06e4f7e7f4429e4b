/*
 * Turns the events of one transfer into progress dialog updates and message boxes: open() and
 * finish() bracket the run on the calling thread, and the worker's calls in between reach the same
 * ProgressController or box().
 */
#include "common/transfer/ui.h"

#include "common/services/catalog.h"
#include "common/services/message_ids.h"
#include "common/transfer/errors.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/stop.h"
#include "platform/window.h"

namespace qv::transfer {

int DialogUi::box(const QString& text, unsigned style) const {
  return qv::messageBox(widgetFromHandle(owner_), text, qv::loadText(msg::kCaption, lang_), style);
}

void DialogUi::open(int kind, int64_t total, int stopMode) {
  kind_ = kind;
  progress_.open(lang_, kind, total, stopMode, widgetFromHandle(owner_));
}

void DialogUi::finish(const Outcome& outcome) {
  // The stop notice only for the user's own stop that really ended the transfer.
  if (progress_.dialog()) {
    // A press that came too late to end the transfer fills the bar instead of showing the notice.
    if (progress_.cancelRequested() && outcome == Outcome{QV_RESULT_CANCELLED, code::kByUser})
      box(qv::loadText(kind_ == kKindDownload ? msg::kDownloadStopped : msg::kUploadStopped, lang_), mb::Ok);
    else
      progress_.setFull();
  }
  // Must come after the test above, because close() clears the stop flag.
  progress_.close();
}

bool DialogUi::step(int64_t bytes) { return progress_.step(bytes); }

void DialogUi::error(int32_t messageId, const QString& argument) {
  if (silent_ || qv::stopRequested()) return;
  const QString text = qv::loadText(messageId, lang_);
  box(argument.isEmpty() ? text : formatMessage(text, {argument}), mb::Ok);
}

// Unlike error(), this asks even when silent_ is set.
bool DialogUi::retry(int32_t messageId, int32_t code) {
  if (qv::stopRequested()) return false;
  const QString text =
      formatMessage(qv::loadText(messageId, lang_), {code}) + qv::loadText(msg::kRetryQuestion, lang_);
  return box(text, mb::RetryCancel) == answer::Retry;
}

void DialogUi::waiting(std::chrono::steady_clock::duration quiet) const {
  // Quiet of 4.9 s clears the flag, 5 s sets it; the dialog follows at its next 250 ms poll.
  progress_.setNoAnswer(quiet >= kNoAnswerNotice);
}

}  // namespace qv::transfer
