#pragma once
// The progress controller and dialog of a transfer, and the calling-thread
// loop that runs a transfer's worker.
//
// The controller is made and opened on the calling (GUI) thread; the worker
// calls step() after each block; the calling thread closes it after the
// worker has ended. The stop flag is one atomic value written once, by the
// stop button. The bar's position is counted per block; the bar follows it
// through queued updates, at most one every kRepaintInterval.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class QTimer;

namespace qv::transfer {

inline constexpr int kKindDownload = 1;
inline constexpr int kKindUpload = 2;
inline constexpr int kStopShown = 5;
inline constexpr int kStopHidden = 0;

// Bar updates are posted at most this often.
inline constexpr std::chrono::milliseconds kRepaintInterval{30};
// An update still not handled after this long means the GUI thread has fallen
// behind: the worker then yields a moment after each block until it catches up.
inline constexpr std::chrono::milliseconds kGuiLagLimit{100};

// After this long without a byte the dialog says that the server does not answer.
inline constexpr std::chrono::seconds kNoAnswerNotice{5};
// How often the dialog looks whether that is so.
inline constexpr std::chrono::milliseconds kNoAnswerPoll{250};

// Whether a transfer of `total` bytes shows the progress dialog.
bool wantsProgress(int64_t total, int32_t thresholdKiB);

class ProgressDialog : public QDialog {
  Q_OBJECT
 public:
  ProgressDialog(int kind, int stopMode, int range, const QString& stopCaption, const QString& progressText,
                 std::atomic<int32_t>* cancelFlag);

  int range() const;
  void setPosition(int position);
  void setFull();
  void showStopButton();
  // Beyond the announced size: the bytes so far against it, under the text.
  void showBeyond(int64_t done, int64_t total);
  bool stopMode() const { return stopMode_; }
  // Add the no-answer notice (text) to the progress text, or take it away.
  void showNoAnswer(bool shown, const QString& text);
  // Centred on the window of owner, inside its screen.
  void placeOver(QWidget* owner);

 protected:
  void reject() override;  // Escape: stop when the button is there; never closes

 private:
  int kind_;
  int stopMode_;
  std::atomic<int32_t>* cancel_;
  QLabel* text_;
  QString progressText_;
  bool noAnswerShown_ = false;
  QString noAnswer_;
  // The progress text, the figures beyond the total, the no-answer notice.
  void refreshText();
  QString beyond_;  // the bytes beyond the announced size, when there are
  QProgressBar* bar_;
  QPushButton* stop_;
};

class ProgressController {
 public:
  ProgressController() = default;
  ~ProgressController();
  ProgressController(const ProgressController&) = delete;
  ProgressController& operator=(const ProgressController&) = delete;

  // Calling thread: show the dialog for a transfer of `total` bytes, centred
  // on owner's window (may be null: on the screen).
  void open(int16_t lang, int kind, int64_t total, int stopMode, QWidget* owner = nullptr);
  // Worker: one block of `bytes` done. True when the user has pressed the
  // stop button.
  bool step(int64_t bytes = 0);
  // Any thread: the stop button was pressed.
  bool cancelRequested() const { return cancel_.load() != 0; }
  // Worker: whether the network has been quiet for kNoAnswerNotice.
  void setNoAnswer(bool quiet) const;
  // Calling thread, after the worker has ended.
  void setFull();
  // Hides the dialog and repaints the owner's window under it at once.
  void close();

  ProgressDialog* dialog() const { return dialog_; }

 private:
  using Clock = std::chrono::steady_clock;
  void update();

  QPointer<ProgressDialog> dialog_;
  ProgressDialog* target_ = nullptr;  // the dialog as the worker addresses it
  QPointer<QTimer> repaint_;          // the dialog's delayed update, owned by it
  std::atomic<bool> alive_{false};
  std::atomic<int32_t> cancel_{0};
  std::atomic<int> position_{0};
  int64_t total_ = 0;
  std::atomic<int64_t> done_{0};  // bytes
  std::atomic<bool> updatePending_{false};
  mutable std::atomic<bool> noAnswer_{false};
  QString noAnswerText_;
  QPointer<QWidget> owner_;
  Clock::time_point lastPost_{};  // worker only
};

// Run `body` on a new worker thread; the calling thread runs a nested Qt event
// loop (the page and the controls keep handling input) until it has ended.
void runWorker(const std::function<void()>& body);

}  // namespace qv::transfer
