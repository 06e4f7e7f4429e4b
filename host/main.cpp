// qvhost: opens a page with its controls, or registers a control module.
//
//   qvhost PAGE[?QUERY]|URL [--screenshot FILE] [--timeout SECONDS] [--unattended]
//          [--ca-file FILE] [--trust-site URL]...
//   qvhost --register MODULE
//   qvhost --unregister MODULE

#include "host/control_factory.h"
#include "host/page_host.h"
#include "platform/interaction.h"
#include "platform/stop.h"
#include "platform/trusted_sites.h"
#include "platform/web_session.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr int kExitBadArguments = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitSignal = 130;

int signalPipe[2] = {-1, -1};
std::atomic<bool> signalled{false};

void onSignal(int) {
  signalled = true;
  const char c = 1;
  [[maybe_unused]] const auto n = write(signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the page like a closed window, so that the
// controls are destroyed and remove their work files.
void endOnSignals(qvhost::PageHost* host) {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, host);
  QObject::connect(notifier, &QSocketNotifier::activated, host, [host] {
    char buf[16];
    while (read(signalPipe[0], buf, sizeof buf) > 0) {
    }
    host->requestExit(kExitSignal);
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Covers the whole life of a page from a thread of its own. When the
// timeout passes or a signal arrives it raises the process-wide stop (again
// on every tick, since a page being opened clears it), which ends the
// transfers; the event loop then ends the page the ordinary way. When the
// page has still not ended kForceSeconds after that (a control that ignores
// the stop in a nested event loop), the process ends with the page's code.
// The page's own script runs in the engine's renderer process and never
// holds up this one.
class Watchdog {
 public:
  static constexpr int kForceSeconds = 5;

  explicit Watchdog(int timeoutSeconds) : timeout_(timeoutSeconds), thread_([this] { run(); }) {}
  void pageFinished() { finished_ = true; }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::optional<Clock::time_point> endAt;
    int code = 0;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
      const auto now = Clock::now();
      if (!endAt && signalled) endAt = now, code = kExitSignal;
      if (!endAt && timeout_.count() > 0 && now - start >= timeout_) endAt = now, code = kExitTimeout;
      if (!endAt || finished_) continue;
      qv::requestStop();
      if (now - *endAt > std::chrono::seconds(kForceSeconds)) {
        std::fprintf(stderr,
                     "qvhost: the page did not end within %d s of being stopped; ending the process\n",
                     kForceSeconds);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
      }
    }
  }

  std::chrono::seconds timeout_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

void printLine(FILE* out, const QString& line) {
  std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
  std::fflush(out);
}

// Nobody is there to answer: every message box is printed and closed as its
// close button would close it, every file dialog is cancelled.
class UnattendedInteraction : public qv::Interaction {
 public:
  int messageBox(QWidget*, const QString& text, const QString& caption, unsigned style) override {
    const int answer = qv::defaultCloseAnswer(style);
    printLine(stderr, QStringLiteral("qvhost: message box \"%1\": %2 (closed, answer %3)")
                          .arg(caption, QString(text).replace(QLatin1Char('\n'), QLatin1String(" / ")))
                          .arg(answer));
    return answer;
  }
  OpenFileAnswer openFiles(QWidget*, const OpenFileRequest& request) override {
    printLine(stderr, QStringLiteral("qvhost: file dialog \"%1\" (cancelled)").arg(request.title));
    return {};
  }
  SaveFileAnswer saveFile(QWidget*, const SaveFileRequest& request) override {
    printLine(stderr, QStringLiteral("qvhost: file dialog \"%1\" (cancelled)").arg(request.title));
    return {};
  }
};

// The same for the dialogs a control opens itself (an about box, a property
// page): each modal dialog is printed when it shows and closed as its close
// button would close it.
class UnattendedDialogs : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* dialog = qobject_cast<QDialog*>(watched);
      if (dialog && dialog->isWindow() && dialog->isModal()) {
        printLine(stderr, QStringLiteral("qvhost: dialog \"%1\" (closed)").arg(dialog->windowTitle()));
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Registration needs no window system (nor the libraries it loads).
  const bool registration = std::any_of(argv + 1, argv + argc, [](const char* a) {
    return std::strncmp(a, "--register", 10) == 0 || std::strncmp(a, "--unregister", 12) == 0;
  });
  std::unique_ptr<QCoreApplication> application;
  if (registration)
    application = std::make_unique<QCoreApplication>(argc, argv);
  else
    application = std::make_unique<QApplication>(argc, argv);
  QCoreApplication& app = *application;
  QCoreApplication::setApplicationName(QStringLiteral("qvhost"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Hosts a page with its controls."));
  parser.addHelpOption();
  QCommandLineOption registerOpt(QStringLiteral("register"), QStringLiteral("Register a control module."),
                                 QStringLiteral("module"));
  QCommandLineOption unregisterOpt(QStringLiteral("unregister"),
                                   QStringLiteral("Unregister a control module."), QStringLiteral("module"));
  QCommandLineOption screenshotOpt(QStringLiteral("screenshot"),
                                   QStringLiteral("Save the window as an image when the page ends."),
                                   QStringLiteral("file"));
  QCommandLineOption timeoutOpt(
      QStringLiteral("timeout"),
      QStringLiteral("End with exit code 3 when the page has not ended after this long."),
      QStringLiteral("seconds"));
  QCommandLineOption unattendedOpt(
      QStringLiteral("unattended"),
      QStringLiteral("Print message boxes and close them, cancel file dialogs (no user at hand)."));
  QCommandLineOption caFileOpt(
      QStringLiteral("ca-file"),
      QStringLiteral("Trust the certificate authorities of this PEM file too, for the "
                     "pages and the controls."),
      QStringLiteral("file"));
  QCommandLineOption trustSiteOpt(
      QStringLiteral("trust-site"),
      QStringLiteral("Trust the pages of this site (scheme://host[:port]) with local "
                     "files, besides the sites of the per-user file."),
      QStringLiteral("url"));
  parser.addOptions(
      {registerOpt, unregisterOpt, screenshotOpt, timeoutOpt, unattendedOpt, caFileOpt, trustSiteOpt});
  parser.addPositionalArgument(QStringLiteral("page"),
                               QStringLiteral("The page: a path, optionally with ?query, or an http, https "
                                              "or file URL."));
  parser.process(app);

  // Without QV_REGISTRY_FILE: the per-user registry file, the one that
  // ./qv run registers the control modules into.
  if (qEnvironmentVariableIsEmpty("QV_REGISTRY_FILE")) {
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/qvsuite/registry.reg");
    QDir().mkpath(QFileInfo(file).absolutePath());
    qputenv("QV_REGISTRY_FILE", QFile::encodeName(file));
  }

  if (parser.isSet(registerOpt) || parser.isSet(unregisterOpt)) {
    bool ok = true;
    for (const QString& m : parser.values(registerOpt)) {
      QString error;
      if (qvhost::registerModule(m, &error))
        printLine(stdout, QStringLiteral("qvhost: registered %1").arg(QFileInfo(m).absoluteFilePath()));
      else
        printLine(stderr, QStringLiteral("qvhost: %1").arg(error)), ok = false;
    }
    for (const QString& m : parser.values(unregisterOpt)) {
      QString error;
      if (qvhost::unregisterModule(m, &error))
        printLine(stdout, QStringLiteral("qvhost: unregistered %1").arg(QFileInfo(m).absoluteFilePath()));
      else
        printLine(stderr, QStringLiteral("qvhost: %1").arg(error)), ok = false;
    }
    return ok ? 0 : 1;
  }

  if (parser.positionalArguments().size() != 1) {
    printLine(stderr, QStringLiteral("qvhost: name one page (qvhost --help)"));
    return kExitBadArguments;
  }

  if (parser.isSet(caFileOpt)) {
    const QString file = QFileInfo(parser.value(caFileOpt)).absoluteFilePath();
    if (!QFileInfo(file).isReadable()) {
      printLine(stderr, QStringLiteral("qvhost: the CA file %1 cannot be read").arg(file));
      return kExitBadArguments;
    }
    qv::setExtraCaFile(file);
  }
  QStringList notes;
  qv::TrustedSites sites = qv::TrustedSites::load(&notes);
  for (const QString& note : notes) printLine(stderr, QStringLiteral("qvhost: ") + note);
  for (const QString& site : parser.values(trustSiteOpt)) {
    if (!sites.add(site)) {
      printLine(stderr, QStringLiteral("qvhost: not a site (scheme://host[:port]): %1").arg(site));
      return kExitBadArguments;
    }
  }

  qvhost::PageHost host;
  host.setTrustedSites(std::move(sites));
  QObject::connect(&host, &qvhost::PageHost::errorReported,
                   [](const QString& line) { printLine(stderr, QStringLiteral("qvhost: ") + line); });
  QObject::connect(&host, &qvhost::PageHost::consoleMessage,
                   [](const QString& line) { printLine(stdout, line); });
  const QString screenshot = parser.value(screenshotOpt);
  QObject::connect(&host, &qvhost::PageHost::pageFinished, [&](int code) {
    if (!screenshot.isEmpty()) {
      if (host.grab().save(screenshot))
        printLine(stdout, QStringLiteral("qvhost: screenshot saved to %1").arg(screenshot));
      else
        printLine(stderr, QStringLiteral("qvhost: the screenshot could not be saved to %1").arg(screenshot));
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  });
  const int seconds = parser.isSet(timeoutOpt) ? parser.value(timeoutOpt).toInt() : 0;
  if (seconds > 0) {
    auto* limit = new QTimer(&host);
    limit->setSingleShot(true);
    limit->start(seconds * 1000);
    QObject::connect(limit, &QTimer::timeout, &host, [&host, seconds] {
      printLine(stderr, QStringLiteral("qvhost: the page did not end within %1 s").arg(seconds));
      host.requestExit(kExitTimeout);
      // A dialog that nobody answers would keep the page from ending: close
      // it as its close button would, and any that follows.
      auto* closer = new QTimer(&host);
      QObject::connect(closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
      });
      closer->start(100);
    });
  }

  if (parser.isSet(unattendedOpt)) {
    static UnattendedInteraction unattended;  // outlives the page's controls
    qv::setInteraction(&unattended);
    app.installEventFilter(new UnattendedDialogs(&app));
  }

  endOnSignals(&host);
  Watchdog watchdog(seconds);
  QObject::connect(&host, &qvhost::PageHost::pageFinished, [&watchdog] { watchdog.pageFinished(); });
  QApplication::setQuitOnLastWindowClosed(false);
  // Local pages (the page the user names, the local pages it leads to) are
  // trusted with local files, and so are the pages of the trusted sites;
  // pages from other servers are not.
  host.setLocalFilesTrusted(true);
  host.show();
  if (!host.open(parser.positionalArguments().constFirst())) return kExitBadArguments;
  const int code = app.exec();
  return code;
}
