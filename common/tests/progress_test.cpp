// The progress dialog and the calling-thread loop: when the dialog shows,
// its controls, the stop button, the end notices, a responsive GUI thread.

#include "common/transfer/progress.h"

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/text.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

using namespace std::chrono_literals;
using qvtest::HttpServer;
using qvtest::Reply;

namespace {

// Searches by object name among the visible top-level windows, so a dialog that exists but is
// hidden counts as none. The tests also use it after a transfer to check that the dialog is gone.
QWidget* progressDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("progressDialog") && w->isVisible()) return w;
  return nullptr;
}

// Watches the GUI thread while a transfer runs: what the dialog shows, and
// optionally clicks its stop button once the first block is through (or,
// with fullPolls >= 0, once the bar has been full for that many polls).
class DialogWatch {
 public:
  // Create the watch before starting the transfer, since the transfer call returns only at its
  // end. The 2 ms timer fires on the GUI thread, so polls happen only because the transfer keeps
  // running events while it waits.
  explicit DialogWatch(bool clickStopAfterFirstStep = false, int fullPolls = -1)
      : click_(clickStopAfterFirstStep), fullPolls_(fullPolls) {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }

  bool seen = false;
  // Stays at -1, like lastValue, if no dialog was ever seen.
  int range = -1;
  int lastValue = -1;
  QString label, stopCaption;
  bool stopVisible = false;
  bool titleEmpty = false;
  QFont font;
  bool clicked = false;
  int ticks = 0;

 private:
  void poll() {
    ++ticks;
    QWidget* d = progressDialog();
    if (!d) return;
    auto* bar = d->findChild<QProgressBar*>(QStringLiteral("201"));
    auto* label202 = d->findChild<QLabel*>(QStringLiteral("202"));
    auto* stop = d->findChild<QPushButton*>(QStringLiteral("203"));
    // A failed ASSERT leaves just this poll; the test itself goes on and the failure is recorded.
    ASSERT_TRUE(bar && label202 && stop);
    // What is fixed once the dialog is open is read at the first sighting; the rest is read again
    // at each poll.
    if (!seen) {
      seen = true;
      range = bar->maximum();
      titleEmpty = d->windowTitle().isEmpty();
      font = d->font();
      // Catches steps that fall between two polls, such as the last one before the dialog closes.
      // The connection lasts as long as the bar, so the watch must outlive the dialog.
      QObject::connect(bar, &QProgressBar::valueChanged, [this](int v) { lastValue = v; });
    }
    lastValue = bar->value();
    label = label202->text();
    stopCaption = stop->text();
    stopVisible = stop->isVisible();
    bool ready = bar->value() >= 1;
    // Counts polls only while the bar is full, because && stops before the increment otherwise.
    // With fullPolls 25 the click comes at the 26th such poll, about 50 ms after the bar filled.
    if (fullPolls_ >= 0) ready = bar->value() >= bar->maximum() && ++polledFull_ > fullPolls_;
    // A hidden stop button is not clicked, which NoCancelHidesTheStopButton relies on.
    if (click_ && !clicked && ready && stop->isVisible()) {
      // Set before click(), which runs the connected slots at once: if they process events and a
      // poll comes in, it must not click again.
      clicked = true;
      stop->click();
    }
  }

  bool click_;
  int fullPolls_;
  int polledFull_ = 0;
  // Declared last, so it is destroyed first and cannot fire into fields that are already gone.
  QTimer timer_;
};

class ProgressTest : public ::testing::Test {
 protected:
  // Blocks until the transfer has ended and returns what it wrote to the result struct. The
  // threshold is in KiB, the expected size in bytes. By default the stop button is allowed and the
  // transfer is silent.
  QvDownloadResult download(const std::string& path, int32_t threshold, int32_t expected,
                            int16_t noCancel = 0, int16_t silent = 1) {
    QvDownloadResult r{};
    const QString url = QString::fromStdString(server.url(path));
    nHttpDownload(nullptr, u"/tmp/x.log", 1, silent, threshold, noCancel, expected, qv::u16(url),
                  qv::u16(target), &r);
    return r;
  }

  // The order matters: target is initialised from env, so env must come first. Destruction runs
  // backwards, so the server is gone before the temporary environment.
  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  HttpServer server;
  QString target = env.file(QStringLiteral("got.bin"));
};

}  // namespace

TEST_F(ProgressTest, DialogOfA50KiBTransferWithThresholdZero) {
  Reply r;
  r.body = std::string(50 * 1024, 'd');
  // Holds the reply back so that the dialog stays up long enough for several polls.
  r.delay = 300ms;
  server.serve("/f", r);
  DialogWatch watch;
  const QvDownloadResult res = download("/f", 0, 50 * 1024);
  EXPECT_EQ(res.type, 0);
  ASSERT_TRUE(watch.seen);
  // One step per block: without a settings file a block is 20 KiB, and 50 / 20 = 2.5 rounds up to
  // 3.
  EXPECT_EQ(watch.range, 3);
  EXPECT_EQ(watch.lastValue, 3);  // the bar ends full
  EXPECT_TRUE(watch.titleEmpty);
  EXPECT_EQ(watch.font.family(), QStringLiteral("\uff2d\uff33 \uff30\u30b4\u30b7\u30c3\u30af"));
  EXPECT_EQ(watch.font.pointSize(), 9);
  EXPECT_EQ(watch.label, qv::loadText(517, 1));
  EXPECT_EQ(watch.stopCaption, qv::loadText(309, 1));
  EXPECT_TRUE(watch.stopVisible);
  EXPECT_EQ(progressDialog(), nullptr);
  EXPECT_TRUE(user.questions().empty());
}

TEST_F(ProgressTest, WhenTheDialogShows) {
  Reply r;
  r.body = "x";
  r.delay = 150ms;
  server.serve("/f", r);
  struct Case {
    int32_t threshold, expected;
    bool shown;
  };
  // The expected size must exceed the threshold: 102400 bytes are exactly 100 KiB and show
  // nothing, 103424 bytes are 101 KiB and do. With threshold 0, one expected byte is enough but an
  // expected size of 0 is not. The body is a single byte in each case, so the caller's figure
  // decides, not the real length.
  for (const Case c :
       {Case{0, 0, false}, Case{100, 102400, false}, Case{100, 103424, true}, Case{0, 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.threshold << " " << c.expected);
    DialogWatch watch;
    EXPECT_EQ(download("/f", c.threshold, c.expected).type, 0);
    EXPECT_EQ(watch.seen, c.shown);
  }
}

TEST_F(ProgressTest, NoCancelHidesTheStopButton) {
  Reply r;
  r.body = std::string(100000, 'x');
  r.delay = 150ms;
  server.serve("/f", r);
  // The watch is told to click, so clicked staying false shows that there was no visible button to
  // press.
  DialogWatch watch(true);
  EXPECT_EQ(download("/f", 0, 100000, 1).type, 0);
  EXPECT_TRUE(watch.seen);
  EXPECT_FALSE(watch.stopVisible);
  EXPECT_FALSE(watch.clicked);
}

TEST_F(ProgressTest, ALongerTransferThanExpectedEndsFull) {
  Reply r;
  r.body = std::string(300000, 'x');
  r.delay = 150ms;
  server.serve("/f", r);
  DialogWatch watch;
  EXPECT_EQ(download("/f", 0, 1024).type, 0);
  // The expected 1024 bytes make one block, while the 300000 bytes sent would fill 15. The bar
  // must stay at its maximum instead of running past it.
  EXPECT_EQ(watch.range, 1);
  EXPECT_EQ(watch.lastValue, 1);
}

TEST_F(ProgressTest, StopButtonCancelsADownload) {
  Reply r;
  r.body = "QVX" + std::string(2 * 1024 * 1024, 'p');
  // Cuts the 2 MiB body into about 128 pieces with 10 ms between them, so the transfer lasts over
  // a second and the click lands in the middle of it.
  r.chunkBytes = 16384;
  r.chunkPause = 10ms;
  server.serve("/protected", r);
  DialogWatch watch(true);
  const QvDownloadResult res = download("/protected", 0, static_cast<int32_t>(r.body.size()));
  EXPECT_TRUE(watch.clicked);
  EXPECT_EQ(res.type, 5);
  EXPECT_EQ(res.code, 0);
  EXPECT_EQ(res.attempts, 0);
  // A stopped download must not leave a partial file at the target.
  EXPECT_FALSE(QFile::exists(target));
  ASSERT_EQ(user.questions().size(), 1u);  // the notice, though silent
  EXPECT_EQ(user.questions()[0].text, qv::loadText(510, 1));
  EXPECT_EQ(user.questions()[0].caption, QStringLiteral("Qv ActiveX"));
  EXPECT_EQ(user.questions()[0].style, unsigned(qv::mb::Ok));
  // The bar never became full, so the stop really came before the end.
  EXPECT_LT(watch.lastValue, watch.range);
}

TEST_F(ProgressTest, AStoppedDownloadShows408ThenTheNotice) {
  Reply r;
  r.body = std::string(2 * 1024 * 1024, 'p');
  r.chunkBytes = 16384;
  r.chunkPause = 10ms;
  server.serve("/f", r);
  DialogWatch watch(true);
  // The last argument turns silent off. That adds the message with the target path, text 408,
  // ahead of the stop notice, text 510, which a silent download shows as well.
  const QvDownloadResult res = download("/f", 0, static_cast<int32_t>(r.body.size()), 0, 0);
  EXPECT_TRUE(watch.clicked);
  EXPECT_EQ(res.type, 5);
  ASSERT_EQ(user.questions().size(), 2u);
  EXPECT_EQ(user.questions()[0].text, qv::formatMessage(qv::loadText(408, 1), {target}));
  EXPECT_EQ(user.questions()[1].text, qv::loadText(510, 1));
  EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ProgressTest, StopButtonCancelsAnUpload) {
  const QString base = env.file(QStringLiteral("up")) + QLatin1Char('/');
  // 16 MiB, large enough for the stop to arrive while the body is still being sent.
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("big.bin"), QByteArray(16 << 20, 'u')));
  server.serve("/save", 200, "ok");
  QvFileRequestEntry f{};
  qv::toU16Slot(QStringLiteral("big.bin"), f.fileName, 256);
  QvUploadResult r{};
  const QString url = QString::fromStdString(server.url("/save"));
  DialogWatch watch(true);
  nHttpUpload(nullptr, qv::u16(base), u"/tmp/x.log", 1, 1, 0, 0, qv::u16(url), 1, &f, -1, 0, nullptr, &r);
  EXPECT_TRUE(watch.clicked);
  EXPECT_EQ(r.type, 5);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(user.questions()[0].text, qv::loadText(511, 1));
  // The server runs on its own and may record the broken request after the client has returned, so
  // wait for it before reading the list.
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  EXPECT_FALSE(server.requests()[0].bodyComplete);  // the server saw an incomplete request
}

TEST_F(ProgressTest, AStopAfterTheWholeUploadBodyIsNoCancel) {
  // Two blocks; the server answers 400 ms after it has the whole body, and the
  // stop button is pressed meanwhile: the server keeps the upload, and so
  // does the result.
  const QString base = env.file(QStringLiteral("up")) + QLatin1Char('/');
  // With 20 KiB blocks, 30 KiB make two steps, so the range below is 2.
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("f.bin"), QByteArray(30 * 1024, 'u')));
  Reply ok;
  ok.body = "ok";
  ok.delay = 400ms;
  server.serve("/save", ok);
  QvFileRequestEntry f{};
  qv::toU16Slot(QStringLiteral("f.bin"), f.fileName, 256);
  QvUploadResult r{};
  const QString url = QString::fromStdString(server.url("/save"));
  // The click comes some 50 ms after the bar is full, well inside the 400 ms the server takes to
  // answer.
  DialogWatch watch(true, 25);
  nHttpUpload(nullptr, qv::u16(base), u"/tmp/x.log", 1, 1, 0, 0, qv::u16(url), 1, &f, -1, 0, nullptr, &r);
  EXPECT_TRUE(watch.clicked);
  EXPECT_EQ(watch.range, 2);
  EXPECT_EQ(r.type, 0);
  EXPECT_TRUE(user.questions().empty());  // no stop notice
  // Exactly one request: the late stop neither broke the upload off nor led to a second try.
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(server.requests()[0].bodyComplete);
}

TEST_F(ProgressTest, GuiThreadKeepsRunningEventsDuringATransfer) {
  Reply r;
  r.body = "late";
  r.delay = 300ms;
  server.serve("/f", r);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  // With an expected size of 0 and a huge threshold no dialog opens, so the events must run
  // without one too.
  EXPECT_EQ(download("/f", 1000000, 0).type, 0);
  // A 10 ms timer could tick about 30 times in the 300 ms delay; asking for 5 leaves room for a
  // loaded machine.
  EXPECT_GE(ticks, 5);
}

// The worker begins on the caller's CPU, then has the caller's CPUs back:
// all of them, and a set the caller was limited to.
TEST_F(ProgressTest, TheWorkerRunsOnItsOwnThreadWithTheCallersCpus) {
  cpu_set_t all;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  // Takes the first two CPUs this process may use, or the single one on a machine that has no
  // more.
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two);
  for (const cpu_set_t& caller : {all, two}) {
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof caller, &caller), 0);
    cpu_set_t worker;
    CPU_ZERO(&worker);
    std::thread::id workerThread;
    // runWorker returns after the function has ended, so the two variables it fills can be read
    // below without a lock.
    qv::transfer::runWorker([&] {
      workerThread = std::this_thread::get_id();
      pthread_getaffinity_np(pthread_self(), sizeof worker, &worker);
    });
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_TRUE(CPU_EQUAL(&worker, &caller)) << CPU_COUNT(&worker) << " of " << CPU_COUNT(&caller);
  }
  // Gives the test thread its CPUs back; otherwise the tests that follow in this process would
  // stay limited to two.
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
}

namespace {

// A dialog opened for a transfer, with an owner window shown at `at`.
struct OwnedDialog {
  // The owner is placed and shown before the dialog opens, because the dialog takes its position
  // from the owner's window.
  explicit OwnedDialog(QRect at) {
    owner.setGeometry(at);
    owner.show();
    progress.open(1, qv::transfer::kKindDownload, 1000, qv::transfer::kStopShown, &owner);
  }
  QWidget owner;
  // Declared after owner so that it is destroyed first, while the window it points to still
  // exists.
  qv::transfer::ProgressController progress;
};

}  // namespace

TEST_F(ProgressTest, DialogSitsOverItsOwnersWindowInsideTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // In the middle; hanging over the right and bottom edges; over the top left.
  const QRect owners[] = {QRect(100, 80, 500, 300),
                          QRect(screen.right() - 100, screen.bottom() - 60, 500, 300),
                          QRect(screen.left() - 400, screen.top() - 250, 500, 300)};
  for (const QRect& at : owners) {
    SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
    OwnedDialog d(at);
    QWidget* dialog = d.progress.dialog();
    ASSERT_TRUE(dialog);
    const QRect shown = dialog->frameGeometry();
    EXPECT_TRUE(screen.contains(shown)) << shown.x() << "," << shown.y();
    // Centring can be asked for only where the owner itself lies wholly on the screen; in the
    // other cases the dialog has to move away from the owner's centre to stay visible.
    if (screen.contains(d.owner.frameGeometry())) {
      // The distance is the horizontal plus the vertical offset, so 2 allows one pixel of rounding
      // each way.
      EXPECT_LE((shown.center() - d.owner.frameGeometry().center()).manhattanLength(), 2);
    }
  }
}

TEST_F(ProgressTest, ClosingRepaintsTheOwnersWindowAtOnce) {
  OwnedDialog d(QRect(100, 80, 500, 300));
  // Lets the paints caused by showing the windows happen first, so that the filter counts only
  // those that closing brings.
  QCoreApplication::processEvents();
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      // Returning false passes the event on, so the owner still paints as usual.
      return false;
    }
  } count;
  d.owner.installEventFilter(&count);
  d.progress.close();
  // Without returning to the event loop.
  EXPECT_GE(count.paints, 1);
  EXPECT_EQ(progressDialog(), nullptr);
}

TEST_F(ProgressTest, ASilentServerIsNamedInTheDialogAndStopStillEndsIt) {
  Reply r;
  r.neverAnswer = true;
  server.serve("/silent", r);
  // Once the notice shows, the user stops.
  bool noticed = false;
  QString before;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* d = progressDialog();
    // Once the stop is clicked, later polls have nothing to do.
    if (!d || noticed) return;
    const QString text = d->findChild<QLabel*>(QStringLiteral("202"))->text();
    // Keeps the first text seen, to show below that the dialog opened without the notice.
    if (before.isEmpty()) before = text;
    if (!text.contains(qv::loadText(803, 1))) return;
    noticed = true;
    // The notice is added to the normal text and does not replace it.
    EXPECT_TRUE(text.startsWith(qv::loadText(517, 1).trimmed()));
    d->findChild<QPushButton*>(QStringLiteral("203"))->click();
  });
  poll.start();
  const QvDownloadResult res = download("/silent", 0, 1000);
  // Lets go of the request that the server is still holding unanswered.
  server.releaseHeld();
  EXPECT_TRUE(noticed);
  EXPECT_FALSE(before.contains(qv::loadText(803, 1)));
  EXPECT_EQ(res.type, 5);  // stopped by the user
}
