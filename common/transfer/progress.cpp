#include "common/transfer/progress.h"

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "common/services/fonts.h"
#include "common/services/message_ids.h"
#include "common/services/settings.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace qv::transfer {

// The division drops the remainder: with a threshold of 10, 11263 bytes show no dialog and 11264
// do. At 0 even 500 bytes show it, although 500 / 1024 is 0.
bool wantsProgress(int64_t total, int32_t thresholdKiB) {
  return total / 1024 > thresholdKiB || (thresholdKiB == 0 && total > 0);
}

ProgressDialog::ProgressDialog(int kind, int stopMode, int range, const QString& stopCaption,
                               const QString& progressText, std::atomic<int32_t>* cancelFlag)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      kind_(kind),
      stopMode_(stopMode),
      cancel_(cancelFlag) {
  setObjectName(QStringLiteral("progressDialog"));
  setWindowTitle(QString());
  setAttribute(Qt::WA_ShowWithoutActivating);
  installFontSubstitutes();
  QFont f(QStringLiteral("\uff2d\uff33 \uff30\u30b4\u30b7\u30c3\u30af"));  // MS PGothic
  f.setPointSize(9);
  setFont(f);

  // Dialog units of the dialog's font.
  const QFontMetricsF fm(f);
  const double ux = fm.averageCharWidth() / 4.0;
  const double uy = fm.height() / 8.0;
  auto rect = [&](int x, int y, int w, int h) {
    return QRect(qRound(x * ux), qRound(y * uy), qRound(w * ux), qRound(h * uy));
  };
  setFixedSize(qRound(179 * ux), qRound(75 * uy));

  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("202"));
  text_->setGeometry(rect(4, 6, 171, 23));
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("201"));
  bar_->setGeometry(rect(7, 34, 165, 16));
  bar_->setTextVisible(false);
  bar_->setRange(0, range);
  bar_->setValue(0);

  stop_ = new QPushButton(this);
  stop_->setObjectName(QStringLiteral("203"));
  stop_->setGeometry(rect(60, 54, 48, 16));
  stop_->setDefault(true);
  stop_->setText(stopCaption);
  connect(stop_, &QPushButton::clicked, this, [this] { cancel_->store(1); });
  if (stopMode_ == kStopHidden) stop_->hide();

  placeOver(nullptr);

  // The progress text is written once the dialog runs, as a posted update.
  progressText_ = progressText;
  QMetaObject::invokeMethod(
      this, [this, progressText] { text_->setText(progressText + beyond_); }, Qt::QueuedConnection);
}

void ProgressDialog::showBeyond(int64_t done, int64_t total) {
  const QLocale locale;
  beyond_ = (progressText_.endsWith(u'\n') ? QString() : QStringLiteral("\n")) +
            locale.toString(static_cast<qlonglong>(done)) + QStringLiteral(" / ") +
            locale.toString(static_cast<qlonglong>(total));
  refreshText();
}

void ProgressDialog::placeOver(QWidget* owner) {
  QWidget* window = owner ? owner->window() : nullptr;
  const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QPoint centre = window ? window->frameGeometry().center() : area.center();
  QRect r(QPoint(0, 0), frameGeometry().size().expandedTo(size()));
  r.moveCenter(centre);
  // Inside the screen, even when the window hangs over its edge.
  r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width() + 1)));
  r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height() + 1)));
  move(r.topLeft());
}

void ProgressDialog::showNoAnswer(bool shown, const QString& text) {
  if (shown == noAnswerShown_) return;
  noAnswerShown_ = shown;
  noAnswer_ = text;
  refreshText();
}

void ProgressDialog::refreshText() {
  QString t = progressText_ + beyond_;
  if (noAnswerShown_) {
    if (!t.isEmpty() && !t.endsWith(u'\n')) t += u'\n';
    t += noAnswer_;
  }
  text_->setText(t);
}

int ProgressDialog::range() const { return bar_->maximum(); }

// QProgressBar ignores a value beyond its maximum, so it is capped here. More steps than the range
// can occur, since each file ends with a block of its own and the packet size may change on the
// way.
void ProgressDialog::setPosition(int position) { bar_->setValue(std::min(position, bar_->maximum())); }

void ProgressDialog::setFull() { bar_->setValue(bar_->maximum()); }

void ProgressDialog::showStopButton() {
  if (stopMode_ == kStopShown && !stop_->isVisible()) stop_->show();
}

// The base class is not called, as it would hide the dialog while the transfer still runs.
void ProgressDialog::reject() {
  if (stopMode_ == kStopShown) stop_->click();
}

// The dialog must go before the members do: it points to cancel_, and its destroyed signal writes
// alive_.
ProgressController::~ProgressController() { delete dialog_.data(); }

void ProgressController::open(int16_t lang, int kind, int64_t total, int stopMode, QWidget* owner) {
  delete dialog_.data();
  alive_ = false;
  cancel_ = 0;
  position_ = 0;
  total_ = total;
  done_ = 0;
  updatePending_ = false;
  noAnswer_ = false;
  owner_ = owner;
  lastPost_ = {};
  // Widgets live on the GUI thread only; elsewhere the transfer runs without.
  QCoreApplication* app = QCoreApplication::instance();
  if (!qobject_cast<QApplication*>(app) || QThread::currentThread() != app->thread()) return;

  const QString stop = qv::loadText(msg::kStopCaption, lang);
  const QString text = qv::loadText(kind == kKindDownload ? msg::kDownloading : msg::kUploading, lang);
  const double steps =
      static_cast<double>(total) / static_cast<double>(settings::packetBytes(settings::blockSize())) + 1.0;
  const int range = steps < 2147483647.0 ? static_cast<int>(steps) : 2147483647;

  noAnswerText_ = qv::loadText(msg::kNoAnswer, lang);
  dialog_ = new ProgressDialog(kind, stopMode, range, stop, text, &cancel_);
  dialog_->placeOver(owner);
  target_ = dialog_;
  // A timer of the dialog's own, so that nothing is left pending once the
  // dialog is gone (a single-shot timer would outlive it until it fires).
  repaint_ = new QTimer(dialog_);
  repaint_->setSingleShot(true);
  QObject::connect(repaint_, &QTimer::timeout, dialog_, [this] { update(); });
  QObject::connect(dialog_, &QObject::destroyed, [this] { alive_ = false; });
  alive_ = true;
  // The worker only sets noAnswer_; the dialog looks at it from here.
  auto* watch = new QTimer(dialog_);
  watch->setInterval(kNoAnswerPoll);
  QObject::connect(watch, &QTimer::timeout, dialog_, [this] {
    if (dialog_) dialog_->showNoAnswer(noAnswer_.load(), noAnswerText_);
  });
  watch->start();
  dialog_->show();
  // Again with the frame the window system has given it.
  dialog_->placeOver(owner);
  if (stopMode == kStopShown) {
    dialog_->showStopButton();
    QCoreApplication::processEvents();
  }
}

bool ProgressController::step(int64_t bytes) {
  if (!alive_) return false;
  if (cancel_.load()) return true;
  ++position_;
  done_ += bytes;
  const Clock::time_point now = Clock::now();
  if (!updatePending_.exchange(true)) {
    // One update at a time, shown no sooner than kRepaintInterval after the
    // last; it shows the position of the moment it runs.
    const auto wait = std::max(Clock::duration::zero(), lastPost_ + kRepaintInterval - now);
    const int waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    lastPost_ = now + wait;
    QMetaObject::invokeMethod(
        target_,
        [this, waitMs] {
          if (waitMs > 0 && repaint_)
            repaint_->start(waitMs);
          else
            update();
        },
        Qt::QueuedConnection);
  } else if (now - lastPost_ > kGuiLagLimit) {
    // The GUI thread has not shown the last update yet: leave it the CPU.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void ProgressController::update() {
  updatePending_ = false;
  if (!dialog_) return;
  dialog_->setPosition(position_.load());
  dialog_->showStopButton();
  // An answer far beyond its size: the user sees how much has come.
  if (const int64_t done = done_.load(); total_ > 0 && done > total_) dialog_->showBeyond(done, total_);
}

void ProgressController::setNoAnswer(bool quiet) const {
  // No call into Qt from the worker: the dialog's timer reads it.
  noAnswer_.store(quiet);
}

void ProgressController::setFull() {
  if (dialog_) dialog_->setFull();
}

void ProgressController::close() {
  alive_ = false;
  if (dialog_) {
    const bool shown = dialog_->isVisible();
    dialog_->hide();
    // What lay under the dialog is painted now, not when the caller next
    // returns to the event loop.
    if (shown && owner_ && owner_->window()->isVisible()) owner_->window()->repaint();
  }
  delete dialog_.data();
  cancel_ = 0;
}

namespace {

// How long the caller waits for its worker to begin before it runs its
// event loop anyway.
constexpr std::chrono::milliseconds kWorkerStartWait{5};

struct WorkerStart {
  const std::function<void()>* run = nullptr;
  cpu_set_t allowed{};  // the caller's CPUs, taken back when pinned
  bool pinned = false;
  std::atomic<bool> running{false};
};

void* workerMain(void* arg) {
  auto* start = static_cast<WorkerStart*>(arg);
  if (start->pinned) pthread_setaffinity_np(pthread_self(), sizeof start->allowed, &start->allowed);
  start->running.store(true, std::memory_order_release);
  (*start->run)();
  return nullptr;
}

// A new thread running *start->run. It begins on the caller's CPU while the
// caller waits for it there (waitBegun): so it runs at once instead of
// queueing behind other work on another CPU, or behind the events the
// caller's loop would handle first (on a busy machine that wait was about
// 1 ms a transfer). Its first step takes back all the caller's CPUs.
//
// The caller pins itself for the creation and the thread inherits that:
// creating a thread with an affinity attribute waits for the new thread to
// set it (about 40 µs; the creation itself takes 10-15 µs).
pthread_t startWorker(WorkerStart& start) {
  const pthread_t self = pthread_self();
  const int cpu = sched_getcpu();
  start.pinned = cpu >= 0 && cpu < CPU_SETSIZE &&
                 pthread_getaffinity_np(self, sizeof start.allowed, &start.allowed) == 0 &&
                 CPU_ISSET(cpu, &start.allowed);
  if (start.pinned) {
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    start.pinned = pthread_setaffinity_np(self, sizeof here, &here) == 0;
  }
  pthread_t thread{};
  const int rc = pthread_create(&thread, nullptr, &workerMain, &start);
  if (start.pinned) pthread_setaffinity_np(self, sizeof start.allowed, &start.allowed);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "transfer worker");
  return thread;
}

// Yielding rather than sleeping: a caller woken by the worker would take
// the CPU back from it at once, and the worker would wait for the caller's
// events before it sent its request.
void waitBegun(WorkerStart& start) {
  const auto until = std::chrono::steady_clock::now() + kWorkerStartWait;
  while (!start.running.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
    sched_yield();
}

}  // namespace

void runWorker(const std::function<void()>& body) {
  QCoreApplication* app = QCoreApplication::instance();
  WorkerStart start;
  if (!app) {
    start.run = &body;
    pthread_join(startWorker(start), nullptr);
    return;
  }
  QEventLoop loop;
  std::atomic<bool> done{false};
  const std::function<void()> run = [&] {
    body();
    done = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  };
  start.run = &run;
  const pthread_t worker = startWorker(start);
  waitBegun(start);
  // The loop also ends when the application quits; the worker may still need
  // the GUI thread (its message boxes), so keep running events until it ends.
  while (!done.load()) loop.exec();
  pthread_join(worker, nullptr);
}

}  // namespace qv::transfer
