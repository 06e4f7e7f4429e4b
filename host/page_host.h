#pragma once
// The window that hosts a page: a small browser frame (back, reload, stop,
// the address) around the browser engine's view of the page. The page's
// <object> elements whose classid names a registered control get the native
// control, kept over the element's box; for page script the element is the
// control (exactly the members of its dispatch table, synchronous calls),
// and the control's events reach <script for="ID" event="NAME(ARGS)">
// handlers and handlers added with attachEvent or NAME.connect.
//
// host/page_bridge.js is the page side; it calls the host synchronously
// through the page's prompt, which the host answers (a nested event loop
// may run inside, as transfers need). Events a control fires during such a
// call are returned with the call and run before it returns to the page;
// other events are delivered to the page as they happen.

#include "platform/trusted_sites.h"

#include <QJsonArray>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QLabel;
class QTimer;
class QLineEdit;
class QToolBar;
class QWebEngineView;

namespace qvhost {

class ControlSite;
class EnginePage;

class PageHost : public QWidget {
  Q_OBJECT

 public:
  explicit PageHost(QWidget* parent = nullptr);
  ~PageHost() override;

  // Opens a page: an http, https or file URL, or a local path, which may
  // carry a query ("page.html?a=1"). False when a local page cannot be read
  // or the URL is of another kind; the reason is then the last entry of
  // errors(). A new page clears the process-wide stop (platform/stop.h)
  // unless this page is ending.
  bool open(const QString& location);

  // Whether script of local pages (file URLs) may give the controls local
  // paths (HostedControl::setLocalFilesTrusted). qvhost trusts the local
  // pages; pages from a server are never trusted. The default trusts none.
  void setLocalFilesTrusted(bool trusted) { localFilesTrusted_ = trusted; }
  bool localFilesTrusted() const { return localFilesTrusted_; }
  // Sites whose pages are trusted with local files too (the user's file and
  // qvhost's --trust-site). The default: none.
  void setTrustedSites(qv::TrustedSites sites) { trustedSites_ = std::move(sites); }

  QUrl url() const;
  QString location() const { return url().toString(); }

  // Script errors, controls that could not be made, handlers that name no
  // event: one line each, "file:line: text".
  const QStringList& errors() const { return errors_; }
  // console output, one line each.
  const QStringList& consoleLines() const { return console_; }

  // A control of the page by element id, or null; every control in the
  // order made.
  QWidget* control(const QString& id) const;
  QList<QWidget*> controls() const;

  QWebEngineView* view() const { return view_; }

  // Runs code in the page and waits for its result (at most timeoutMs).
  QVariant evaluate(const QString& code, int timeoutMs = 30000);

  // True once the page ended (qvhost.exit, window.close or the window was
  // closed); exitCode() is then final.
  bool finished() const { return finished_; }
  int exitCode() const { return exitCode_; }

  // Whether a call of the page into a control is running (also while the
  // control runs a nested event loop).
  bool scriptRunning() const { return callDepth_ > 0; }

  // Ends the page with this code once no call runs; raises the
  // process-wide stop at once, so that a transfer the page waits for ends.
  void requestExit(int code);

  // Internal, for the engine page.
  QString bridgeCall(const QString& request);
  void bridgeReport(const QString& report);
  void reportProblem(const QString& text);
  void addConsoleLine(const QString& line);
  bool navigationAllowed(const QUrl& url, bool mainFrame);
  QString pageFileName() const;
  const QString& token() const { return token_; }

 signals:
  void errorReported(const QString& line);
  void consoleMessage(const QString& line);
  // The page ended with this exit code; the window is still visible (for a
  // screenshot) and closes right after.
  void pageFinished(int exitCode);
  // A page (also after navigation) has loaded; ok is false when it could not.
  void pageOpened(bool ok);
  // A control was made (key, element id) or destroyed.
  void controlCreated(const QString& elementId);
  void controlDestroyed(const QString& elementId);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Box {
    QRectF box, clip;
    bool shown = false;
  };
  QJsonObject createControl(const QJsonObject& request);
  void destroyControls();
  void destroyControl(int key);
  void controlEvent(int key, const QString& name, const QJsonArray& args);
  void placeControls();
  void focusControl(int key, bool backwards);
  bool tabOutOfControl(QWidget* target, bool forward);
  void processPending();
  void schedulePending();
  ControlSite* site(int key) const;

  EnginePage* page_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QTimer* pendingTimer_ = nullptr;
  QString token_;
  std::map<int, std::unique_ptr<ControlSite>> sites_;  // by key, in the order made
  std::map<int, Box> boxes_;
  int nextKey_ = 1;
  int deferredLoads_ = 0;
  int callDepth_ = 0;
  QJsonArray callEvents_;  // events fired during the running call
  std::vector<int> pendingRemovals_;
  QUrl pendingNavigation_;
  QStringList errors_;
  QStringList console_;
  bool pendingExit_ = false;
  bool pendingScheduled_ = false;
  bool finished_ = false;
  bool localFilesTrusted_ = false;
  qv::TrustedSites trustedSites_;
  bool destroying_ = false;
  int exitCode_ = 0;
};

}  // namespace qvhost
