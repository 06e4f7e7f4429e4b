#pragma once
// The window that hosts a page: it creates the page's controls through the
// registry file, lays the page out top to bottom, runs the page script in a
// QJSEngine and delivers the controls' events to it.
//
// Script sees each control by its id (exactly the properties, methods and
// events of its dispatch table), document.getElementById, window.setTimeout, clearTimeout,
// setInterval, clearInterval, alert, console.log, location (href, search,
// reload, assign) and window.close; qvhost.exit(code) ends the page with an
// exit code. A script error is reported with its file and line and the page
// keeps running.

#include "host/page_reader.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJSValue>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

class QJSEngine;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace qvhost {

class PageBridge;

class PageHost : public QWidget {
  Q_OBJECT

 public:
  explicit PageHost(QWidget* parent = nullptr);
  ~PageHost() override;

  // Opens a page file; the location may carry a query ("page.html?a=1"),
  // which script reads as location.search. False when the file cannot be
  // read; the reason is then the last entry of errors(). A new page clears
  // the process-wide stop (platform/stop.h) unless this page is ending; while
  // it is raised, opening and laying out the page end early (the page is
  // then left without its scripts).
  bool open(const QString& location);

  // Whether the controls of the pages opened from now on may be given local
  // paths by page script (HostedControl::setLocalFilesTrusted). qvhost
  // trusts the local page the user named; the default trusts none.
  void setLocalFilesTrusted(bool trusted) { localFilesTrusted_ = trusted; }
  bool localFilesTrusted() const { return localFilesTrusted_; }

  QString location() const { return location_; }
  QString pageFile() const { return file_; }
  const Page& page() const { return page_; }

  // Script errors, controls that could not be created, events that could
  // not be connected: one line each, "file:line: text".
  const QStringList& errors() const { return errors_; }
  // console output and notes, one line each.
  const QStringList& consoleLines() const { return console_; }

  // A control of the page by id, or null.
  QWidget* control(const QString& id) const;
  QJSEngine* engine() const { return engine_.get(); }

  // Evaluates code in the page's script context; an error is reported like
  // any script error and returned as an error value.
  QJSValue evaluate(const QString& code, const QString& where = QStringLiteral("eval"), int line = 1);

  // True once the page ended (qvhost.exit, window.close or the window was
  // closed); exitCode() is then final.
  bool finished() const { return finished_; }
  int exitCode() const { return exitCode_; }

  // Whether a script of the page is running right now (also while a control
  // called from script runs a nested event loop).
  bool scriptRunning() const { return depth_ > 0; }

  // Aborts the script that is running and every later one of this host (a
  // page that loops forever). Callable from any thread.
  void interruptScripts();

  // Internal, for the script bridge.
  QJSValue callFunction(const QJSValue& fn, const QJSValueList& args, const QString& where);
  void reportError(const QJSValue& error, const QString& where);
  // A problem of the page at a line (0: none), prefixed with the page's
  // file name unless prefixFile is false.
  void reportProblem(int line, const QString& text, bool prefixFile = true);
  void addConsoleLine(const QString& line);
  void requestNavigation(const QString& location);
  // Ends the page with this code once no script runs; raises the
  // process-wide stop at once, so that a transfer the page waits for ends.
  void requestExit(int code);
  QJSValue elementById(const QString& id) const;
  int addTimer(const QJSValue& callback, int ms, bool repeat);
  void removeTimer(int id);
  void showAlert(const QString& text);

 signals:
  void errorReported(const QString& line);
  void consoleMessage(const QString& line);
  // The page ended with this exit code; the window is still visible (for a
  // screenshot) and closes right after.
  void pageFinished(int exitCode);
  // A page (also after navigation) has been built and its scripts have run.
  void pageOpened();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void teardown();
  void build();
  void runScripts();
  void runOnload();
  void processPending();
  void schedulePending();
  QWidget* buildControl(const PageElement& e, QWidget* parent);
  QJSValue scriptProxy(QWidget* control);
  void connectHandler(const PageElement& e);
  void runDueTimers();
  void armTimers();
  QJSValue compileFunction(const QStringList& args, const QString& body, int line);

  QString location_;
  QString file_;
  QString query_;
  Page page_;
  std::unique_ptr<QJSEngine> engine_;
  std::mutex engineMutex_;  // guards engine_ against interruptScripts()
  std::atomic<bool> interrupted_{false};
  QPointer<QObject> scope_;  // owns the relays, timers and element objects of one page
  PageBridge* bridge_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QHash<QString, QPointer<QWidget>> controls_;
  QHash<QString, QJSValue> elements_;
  // The script's timers: one queue by due time (ms of clock_, then id, so
  // that timers due together run in the order they were set), served by one
  // Qt timer (timerDriver_) in slices that return to the event loop.
  struct ScriptTimer {
    QJSValue callback;
    qint64 due = 0;
    int interval = 0;
    bool repeat = false;
  };
  QHash<int, ScriptTimer> timers_;
  std::set<std::pair<qint64, int>> timerQueue_;
  QSet<int> runningTimers_;
  QTimer* timerDriver_ = nullptr;
  QElapsedTimer clock_;
  int nextTimer_ = 1;
  int depth_ = 0;
  QStringList errors_;
  QStringList console_;
  QString pendingNavigation_;
  bool pendingExit_ = false;
  bool pendingScheduled_ = false;
  bool finished_ = false;
  bool localFilesTrusted_ = false;
  int exitCode_ = 0;
};

}  // namespace qvhost
