#pragma once
// The user side of one transfer, apart from the attempt loops: the progress
// display with its stop button, the engine's error boxes, the Retry/Cancel
// question and the stop notice. The attempt loops talk to a TransferUi only;
// they know no widgets and no message texts.
//
// open() and finish() run on the calling thread; step(), error() and retry()
// on the worker; stopRequested() on either.

#include "common/QvCommon.h"
#include "common/services/result.h"
#include "common/transfer/progress.h"

#include <QString>

#include <chrono>
#include <cstdint>

namespace qv::transfer {

using Outcome = qv::Result;

class TransferUi {
 public:
  virtual ~TransferUi() = default;

  // Calling thread, when the transfer wants the progress display.
  virtual void open(int kind, int64_t total, int stopMode) = 0;
  // Calling thread, after the worker has ended.
  virtual void finish(const Outcome& outcome) = 0;

  // Worker: a block of `bytes` is through. True when the user asked to stop.
  virtual bool step(int64_t bytes) = 0;
  // Any thread: the user asked to stop (polled while the network is waited for).
  virtual bool stopRequested() const = 0;
  // Worker: one of the engine's failure boxes, message `messageId` filled
  // with `argument` (may be empty). Shown unless the caller is silent.
  virtual void error(int32_t messageId, const QString& argument = {}) = 0;
  // Worker: the Retry/Cancel question after a series of failed attempts
  // (message `messageId` with the failure code). True for Retry.
  virtual bool retry(int32_t messageId, int32_t code) = 0;
  // Worker, while the network is waited for: no byte has moved for `quiet`.
  virtual void waiting(std::chrono::steady_clock::duration /*quiet*/) const {}
};

// The real thing: the progress dialog and message boxes (through the
// interaction seam) owned by the caller's window, in its language.
class DialogUi : public TransferUi {
 public:
  DialogUi(void* owner, int16_t lang, bool silent) : owner_(owner), lang_(lang), silent_(silent) {}

  void open(int kind, int64_t total, int stopMode) override;
  void finish(const Outcome& outcome) override;
  bool step(int64_t bytes) override;
  bool stopRequested() const override { return progress_.cancelRequested(); }
  void error(int32_t messageId, const QString& argument) override;
  bool retry(int32_t messageId, int32_t code) override;
  void waiting(std::chrono::steady_clock::duration quiet) const override;

  ProgressController& progress() { return progress_; }

 private:
  int box(const QString& text, unsigned style) const;

  void* owner_;
  int16_t lang_;
  bool silent_;
  int kind_ = kKindDownload;
  ProgressController progress_;
};

}  // namespace qv::transfer
