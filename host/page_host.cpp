/*
 * Shows one web page in a window with native control widgets laid over their elements, and carries
 * calls between page script and controls. Script reaches the host synchronously through a
 * JavaScript prompt that bridgeCall() answers; layout, removal and focus reports arrive as console
 * messages for bridgeReport(); the host speaks to the page with runJavaScript(). A random token
 * marks this traffic. Since control code may enter a nested event loop, callDepth_ counts the
 * running calls, and exit, removals and navigation wait in pending members until processPending()
 * finds it zero.
 */
#include "host/page_host.h"

#include "host/control_factory.h"
#include "host/control_site.h"
#include "host/engine_profile.h"
#include "host/engine_session.h"
#include "platform/control_host.h"
#include "platform/interaction.h"
#include "platform/stop.h"
#include "platform/web_session.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

// Q_INIT_RESOURCE declares an external function, so it has to be expanded outside any namespace;
// inside qvhost the linker would look for a symbol of that namespace.
static void initBridgeResource() { Q_INIT_RESOURCE(qvhost); }

#if defined(__SANITIZE_ADDRESS__)
// The browser engine's library is built without the sanitizers; its deletes
// through base classes look mismatched to ASan. ASAN_OPTIONS still applies.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
#endif

namespace qvhost {
namespace {

// A request of the page side is at most this large (a body text with
// pictures fits well below).
constexpr qsizetype kMaxRequestChars = qsizetype{64} * 1024 * 1024;
// A page makes at most this many controls; of an element's id, class id
// and parameters this much is taken.
constexpr int kMaxControls = 256;
// Longer ids, class ids and parameter names are cut, not refused, so two ids that differ only
// after this length look the same to the host.
constexpr qsizetype kMaxNameChars = 256;
constexpr qsizetype kMaxParams = 256;
constexpr qsizetype kMaxParamChars = qsizetype{1} * 1024 * 1024;
// How long the end of a page waits for its running script to finish.
constexpr int kExitGraceMs = 2000;
// Coordinates beyond this are taken as this (CSS pixels).
constexpr double kMaxCoordinate = 1e6;

// Returns the bridge script with each placeholder replaced by the host's token, or an empty string
// when the resource cannot be opened.
QString bridgeSource(const QString& token) {
  QFile f(QStringLiteral(":/qvhost/page_bridge.js"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).replace(QStringLiteral("@QVHOST_TOKEN@"), token);
}

// Joins four 32-bit values of the system's generator in base 36, at most 7 digits each, to the
// prefix. The result holds only letters and digits, so it can be pasted into script text and into
// names without quoting.
QString newToken() {
  QString t = QStringLiteral("qvhost");
  for (int i = 0; i < 4; ++i) t += QString::number(QRandomGenerator::system()->generate(), 36);
  return t;
}

// Makes a number from the page fit for integer pixels: anything that is not a finite number
// becomes 0, the rest is clamped. Even the sum of two such values times the largest zoom, 2e6 * 5,
// fits an int.
double coordinate(const QJsonValue& v) {
  const double d = v.toDouble();
  if (!std::isfinite(d)) return 0;
  return std::clamp(d, -kMaxCoordinate, kMaxCoordinate);
}

// Scales a CSS rectangle to widget pixels by rounding its edges, not its width, so that neighbours
// neither overlap nor leave a gap. At zoom 1.5, x 10.4 with width 20.3 runs from 15.6 to 46.05,
// rounded 16 to 46; QRect's right edge is inclusive, hence 45. A box that starts at 30.7 then
// begins at pixel 46.
QRect pixels(const QRectF& r, double zoom, const QPoint& origin) {
  const QPointF tl = r.topLeft() * zoom, br = r.bottomRight() * zoom;
  return QRect(QPoint(int(std::lround(tl.x())), int(std::lround(tl.y()))),
               QPoint(int(std::lround(br.x())) - 1, int(std::lround(br.y())) - 1))
      .translated(origin);
}

// Wider than what open() accepts: about, data and blob addresses come up inside a page, in its
// frames for instance, but are not opened by name.
bool supportedScheme(const QUrl& url) {
  static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                      QStringLiteral("file"), QStringLiteral("about"),
                                      QStringLiteral("data"), QStringLiteral("blob")};
  return schemes.contains(url.scheme().toLower());
}

}  // namespace

// The engine's page with the host's answers: the bridge's calls and
// reports, the page's dialogs through the interaction seam, console output,
// navigation that waits while a control call runs.
class EnginePage : public QWebEnginePage {
 public:
  EnginePage(PageHost* host, QWebEngineProfile* profile) : QWebEnginePage(profile, host), host_(host) {}

 protected:
  // The script stands still until this returns, which makes prompt() the bridge's synchronous
  // channel. The token as message marks a bridge request; the default value then carries its JSON
  // and the result takes the JSON answer. Any other message is the page's own prompt and gets a
  // dialog.
  bool javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue,
                        QString* result) override {
    if (msg == host_->token()) {
      // The bridge of another origin (the engine's error page of a failed
      // load runs it too) gets no answer and no dialog.
      if (!sameOrigin(origin)) return false;
      *result = host_->bridgeCall(defaultValue);
      return true;
    }
    bool ok = false;
    const QString answer =
        QInputDialog::getText(host_, title().isEmpty() ? QStringLiteral("qvhost") : title(), msg,
                              QLineEdit::Normal, defaultValue, &ok);
    // On cancel false is returned and script sees null, which differs from an empty text accepted
    // with OK.
    if (ok) *result = answer;
    return ok;
  }

  void javaScriptAlert(const QUrl&, const QString& msg) override {
    qv::messageBox(host_, msg, caption(), qv::mb::Ok | qv::mb::IconExclamation);
  }

  bool javaScriptConfirm(const QUrl&, const QString& msg) override {
    return qv::messageBox(host_, msg, caption(), qv::mb::OkCancel | qv::mb::IconQuestion) == qv::answer::Ok;
  }

  // Sorts console output three ways: bridge reports, uncaught script errors, plain lines. The
  // token is tested first so that a report never shows up as console output.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& sourceId) override {
    if (message.startsWith(host_->token())) {
      host_->bridgeReport(message.mid(host_->token().size()));
      return;
    }
    if (level == ErrorMessageLevel && message.startsWith(QLatin1String("Uncaught "))) {
      QString file = QUrl(sourceId).fileName();
      if (file.isEmpty()) file = host_->pageFileName();
      const QString where =
          line > 0 ? QStringLiteral("%1:%2: ").arg(file).arg(line) : file + QStringLiteral(": ");
      host_->reportProblem(where + message.mid(9));
      return;
    }
    switch (level) {
      case InfoMessageLevel: host_->addConsoleLine(message); break;
      case WarningMessageLevel: host_->addConsoleLine(QStringLiteral("warn: ") + message); break;
      case ErrorMessageLevel: host_->addConsoleLine(QStringLiteral("error: ") + message); break;
    }
  }

  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return host_->navigationAllowed(url, isMainFrame);
  }

  // The files chosen before and the types the page accepts are not passed on; the request is for
  // any file. A dialog that gives no paths yields an empty list.
  QStringList chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&) override {
    qv::Interaction::OpenFileRequest request;
    request.title = caption();
    request.filter = QStringLiteral("*.*|*.*||");
    request.multiSelect = mode == FileSelectOpenMultiple;
    return qv::interaction().openFiles(host_, request).paths;
  }

  // Returning null refuses the window, and the page that asked stays where it is.
  QWebEnginePage* createWindow(WebWindowType) override {
    host_->reportProblem(host_->pageFileName() + QStringLiteral(": the page asked for a new window; qvhost "
                                                                "shows one page at a time"));
    return nullptr;
  }

 private:
  // The page's title; the engine names a page without one after its URL.
  QString caption() const {
    return title().isEmpty() || url().toString().endsWith(title()) ? QStringLiteral("qvhost") : title();
  }
  bool sameOrigin(const QUrl& origin) const {
    const QUrl page = url();
    if (page.isLocalFile() || page.scheme() == QLatin1String("file"))
      return origin.scheme() == QLatin1String("file") || origin.isEmpty();
    return origin.scheme() == page.scheme() && origin.host() == page.host() &&
           origin.port(page.scheme() == QLatin1String("https") ? 443 : 80) ==
               page.port(page.scheme() == QLatin1String("https") ? 443 : 80);
  }

  PageHost* host_;
};

// ---------------------------------------------------------------------------

PageHost::PageHost(QWidget* parent) : QWidget(parent), token_(newToken()) {
  // Both calls come before anything that depends on them: bridgeSource() below reads the resource,
  // and the engine takes the sandbox setting from the environment when it starts.
  initBridgeResource();
  prepareEngine();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("qvhost-frame"));
  toolbar_->setMovable(false);
  layout->addWidget(toolbar_);
  view_ = new QWebEngineView(this);
  view_->setObjectName(QStringLiteral("qvhost-page"));
  page_ = new EnginePage(this, engineProfile());
  // The engine by default keeps pages from file URLs from loading http and https content; this
  // lets them.
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("qvhost-bridge"));
  bridge.setSourceCode(bridgeSource(token_));
  // At document creation the bridge runs ahead of the page's own scripts, so they find it in
  // place. It needs the main world because page script has to share its objects.
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  page_->scripts().insert(bridge);
  view_->setPage(page_);
  layout->addWidget(view_, 1);
  errorLabel_ = new QLabel(this);
  errorLabel_->setObjectName(QStringLiteral("qvhost-errors"));
  errorLabel_->setWordWrap(true);
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setStyleSheet(QStringLiteral("QLabel { color: #a00000; background: #fff3f3; padding: 4px; }"));
  errorLabel_->hide();
  layout->addWidget(errorLabel_);

  QAction* back = page_->action(QWebEnginePage::Back);
  QAction* reload = page_->action(QWebEnginePage::Reload);
  QAction* stop = page_->action(QWebEnginePage::Stop);
  back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  reload->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  stop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
  toolbar_->addAction(back);
  toolbar_->addAction(reload);
  toolbar_->addAction(stop);
  address_ = new QLineEdit(toolbar_);
  address_->setObjectName(QStringLiteral("qvhost-address"));
  toolbar_->addWidget(address_);
  // open() reports its own failures, so its result is not looked at.
  connect(address_, &QLineEdit::returnPressed, this, [this] { open(address_->text().trimmed()); });
  connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    address_->setText(url.toString());
    // The controls' requests are the page's: its site decides SameSite.
    qv::sessionCookies().setPageUrl(url);
  });
  // The host's CA file settles an unknown authority only; every other
  // certificate error stands and the engine shows its error page.
  connect(page_, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
    // The signal hands over a const error, while answering needs a mutable one; the copy stands
    // for the same error, so the engine gets the answer.
    QWebEngineCertificateError e = error;
    if (settledByCaFile(error))
      e.acceptCertificate();
    else
      e.rejectCertificate();
  });
  connect(page_, &QWebEnginePage::titleChanged, this,
          [this](const QString& title) { setWindowTitle(title.isEmpty() ? url().fileName() : title); });
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    // A navigation that waits for a running call ends as a failed load.
    if (!ok && deferredLoads_ > 0) {
      // navigationAllowed() counted one refusal for this failure. Taking back one per failed load
      // leaves later, real failures to be reported.
      --deferredLoads_;
      return;
    }
    if (!ok) reportProblem(QStringLiteral("the page %1 could not be loaded").arg(location()));
    emit pageOpened(ok);
  });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            if (status != QWebEnginePage::NormalTerminationStatus)
              reportProblem(QStringLiteral("the page's renderer ended abnormally"));
            // A control whose call is running goes once the call has returned.
            if (callDepth_ > 0) {
              // The keys are only queued here; one whose control is gone by the time of processing
              // is passed over by destroyControl().
              for (const auto& [key, s] : sites_) pendingRemovals_.push_back(key);
              schedulePending();
            } else {
              destroyControls();
            }
          });
  // A download is asked for: the user names the file (the engine's name
  // only proposes one), or it is not saved.
  connect(engineProfile(), &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest* download) {
            // The profile serves every page of the process, so its signal can also bring the
            // downloads of another host's page.
            if (download->page() != page_) return;
            qv::Interaction::SaveFileRequest request;
            request.title = QStringLiteral("Save the download");
            request.folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
            request.fileName = download->downloadFileName();
            request.filter = QStringLiteral("*.*|*.*||");
            const QString path = qv::interaction().saveFile(this, request).path;
            if (path.isEmpty()) {
              download->cancel();
              return;
            }
            // Folder and name are set separately, and both before accept(), which starts the
            // transfer.
            const QFileInfo target(path);
            download->setDownloadDirectory(target.absolutePath());
            download->setDownloadFileName(target.fileName());
            download->accept();
          });
  // Multiplies the current zoom; a factor of 0 means back to 1. The steps 1.1 and 1/1.1 undo each
  // other except at the limits: from 4.8, one step in gives 5.28 and is held at 5.
  auto zoom = [this](double factor) {
    page_->setZoomFactor(factor == 0 ? 1.0 : std::clamp(page_->zoomFactor() * factor, 0.25, 5.0));
  };
  auto* zoomIn = new QAction(this);
  zoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  connect(zoomIn, &QAction::triggered, this, [zoom] { zoom(1.1); });
  auto* zoomOut = new QAction(this);
  zoomOut->setShortcut(QKeySequence::ZoomOut);
  connect(zoomOut, &QAction::triggered, this, [zoom] { zoom(1 / 1.1); });
  auto* zoomReset = new QAction(this);
  zoomReset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
  connect(zoomReset, &QAction::triggered, this, [zoom] { zoom(0); });
  addActions({zoomIn, zoomOut, zoomReset});
  // One single-shot timer drives all work that was put off; schedulePending() starts it.
  pendingTimer_ = new QTimer(this);
  pendingTimer_->setSingleShot(true);
  connect(pendingTimer_, &QTimer::timeout, this, &PageHost::processPending);
  // The filter sits on the application because Tab has to be seen in the inner widgets of the
  // controls, which the host does not make itself.
  qApp->installEventFilter(this);
  resize(960, 720);
}

// The filter goes first, so that events raised during the teardown no longer reach the host; the
// controls go while page and view still exist.
PageHost::~PageHost() {
  qApp->removeEventFilter(this);
  destroyControls();
  // The page goes before the view and the profile.
  view_->setPage(nullptr);
  // The page is a child of the host, but children are deleted only after this body. Deleting it
  // here fixes the order, and it leaves its parent's list by itself.
  delete page_;
}

// Takes a URL or a local path. False means that nothing was loaded and the reason has been
// reported; true means only that a load was started, with pageOpened bringing its outcome.
bool PageHost::open(const QString& location) {
  // A stop left over from the page before would end the new page's transfers at once. It stays
  // raised when an exit is pending or the page has finished.
  if (!pendingExit_ && !finished_) qv::clearStop();
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  QUrl url;
  // Whatever begins like a scheme counts as a URL, so a relative file "a:b.html" has to be written
  // "./a:b.html" to be taken as a path.
  if (scheme.match(location).hasMatch()) {
    url = QUrl(location, QUrl::TolerantMode);
    const QString s = url.scheme().toLower();
    if (s != QLatin1String("http") && s != QLatin1String("https") && s != QLatin1String("file")) {
      reportProblem(QStringLiteral("qvhost opens http, https and file pages, not %1").arg(location));
      return false;
    }
  } else {
    QString file = location;
    QString query;
    // The whole text is tried as a path first, so a file with a question mark in its name opens as
    // it is. Only if there is no such file is it cut at the first mark: "a.html?x=1" becomes the
    // file a.html and the query x=1.
    if (!QFileInfo::exists(file)) {
      const qsizetype q = file.indexOf(QLatin1Char('?'));
      if (q >= 0) {
        query = file.mid(q + 1);
        file = file.left(q);
      }
    }
    url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    if (!query.isEmpty()) url.setQuery(query, QUrl::TolerantMode);
  }
  // Checked before the engine sees the URL, so that the caller learns of a missing file, or of a
  // directory, from the return value.
  if (url.isLocalFile()) {
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile() || !info.isReadable()) {
      reportProblem(QStringLiteral("the page %1 cannot be read").arg(url.toLocalFile()));
      return false;
    }
  }
  address_->setText(url.toString());
  page_->load(url);
  return true;
}

QUrl PageHost::url() const { return page_->url(); }

QString PageHost::pageFileName() const {
  const QUrl u = url();
  const QString name = u.fileName();
  if (!name.isEmpty()) return name;
  return u.host().isEmpty() ? QStringLiteral("qvhost") : u.host();
}

// Ids need not be unique; the first site in key order wins. The result is also null when the site
// remains but its widget is gone.
QWidget* PageHost::control(const QString& id) const {
  for (const auto& [key, s] : sites_)
    if (s->elementId() == id) return s->widget();
  return nullptr;
}

// A site whose widget has already been deleted adds a null entry, since the site holds it by a
// QPointer.
QList<QWidget*> PageHost::controls() const {
  QList<QWidget*> out;
  for (const auto& [key, s] : sites_) out << s->widget();
  return out;
}

ControlSite* PageHost::site(int key) const {
  const auto it = sites_.find(key);
  return it == sites_.end() ? nullptr : it->second.get();
}

// Turns the engine's asynchronous answer into a return value by running a nested event loop, so
// other events, bridge calls included, are handled meanwhile. If timeoutMs passes first, an
// invalid QVariant is returned.
QVariant PageHost::evaluate(const QString& code, int timeoutMs) {
  QEventLoop loop;
  QVariant result;
  bool done = false;
  QPointer<QEventLoop> guard(&loop);
  page_->runJavaScript(code, QWebEngineScript::MainWorld, [&result, &done, guard](const QVariant& v) {
    result = v;
    done = true;
    if (guard) guard->quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(timeoutMs);
  // A quit() before exec() has no effect, so an answer that is already there must not be waited
  // for.
  if (!done) loop.exec();
  return result;
}

// ---------------------------------------------------------------------------
// The bridge

QString PageHost::bridgeCall(const QString& request) {
  if (request.size() > kMaxRequestChars) return QStringLiteral("{\"error\":\"the request is too large\"}");
  // Text that is not a JSON object parses to an empty one; op is then empty, no branch runs, and
  // the answer is {}.
  const QJsonObject in = QJsonDocument::fromJson(request.toUtf8()).object();
  const QString op = in.value(QStringLiteral("op")).toString();
  QJsonObject out;
  if (op == QLatin1String("begin")) {
    // Controls left from the document before go first; then the stop is lowered so that new ones
    // can transfer again.
    destroyControls();
    if (!pendingExit_ && !finished_) qv::clearStop();
  } else if (op == QLatin1String("create")) {
    out = createControl(in);
  } else if (op == QLatin1String("log")) {
    const QString level = in.value(QStringLiteral("level")).toString();
    const QString text = in.value(QStringLiteral("text")).toString();
    addConsoleLine(level == QLatin1String("warn") || level == QLatin1String("error")
                       ? level + QStringLiteral(": ") + text
                       : text);
  } else if (op == QLatin1String("exit")) {
    // This only schedules the end: the request is still answered and the script runs on.
    requestExit(in.value(QStringLiteral("code")).toInt());
  } else if (op == QLatin1String("get") || op == QLatin1String("set") || op == QLatin1String("call")) {
    ControlSite* s = site(in.value(QStringLiteral("key")).toInt());
    // A key whose control has gone gets the JSON text null instead of an object.
    if (!s) return QStringLiteral("null");
    const QString name = in.value(QStringLiteral("name")).toString();
    const QJsonArray args = in.value(QStringLiteral("args")).toArray();
    QString error;
    // Each call collects its own events. If a call that has gathered two events is interrupted by
    // a nested one that raises a third, the nested call answers with that one only, and the outer
    // list is then put back with its two.
    QJsonArray saved = std::exchange(callEvents_, QJsonArray());
    ++callDepth_;
    QJsonValue r;
    if (op == QLatin1String("get"))
      r = s->get(name, &error);
    else if (op == QLatin1String("set"))
      s->set(name, args.isEmpty() ? QJsonValue() : args.at(0), &error);
    else
      r = s->call(name, args, &error);
    --callDepth_;
    const QJsonArray events = std::exchange(callEvents_, saved);
    // A default QJsonValue is null, not undefined, so a set answers with r as null; r is left out
    // only when get or call returns undefined.
    if (!r.isUndefined()) out.insert(QStringLiteral("r"), r);
    if (!events.isEmpty()) out.insert(QStringLiteral("ev"), events);
    if (!error.isEmpty()) out.insert(QStringLiteral("error"), error);
    // Only the end of the outermost call releases the work put off. It goes through the timer, so
    // it runs after this answer has been returned and not inside the script's prompt.
    if (callDepth_ == 0 && (pendingExit_ || !pendingRemovals_.empty() || !pendingNavigation_.isEmpty()))
      schedulePending();
  }
  return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

// Makes the control for an element and answers with its key, its preferred size, its script
// members and the events collected meanwhile. An empty object means that no control was made; the
// reason has been reported.
QJsonObject PageHost::createControl(const QJsonObject& request) {
  const QString id = request.value(QStringLiteral("id")).toString().left(kMaxNameChars);
  const QString classId = request.value(QStringLiteral("classid")).toString().left(kMaxNameChars);
  const QString name = id.isEmpty() ? QStringLiteral("(no id)") : id;
  QJsonObject out;
  if (int(sites_.size()) >= kMaxControls) {
    reportProblem(QStringLiteral("%1: the control %2 was not made: a page has at most %3 controls")
                      .arg(pageFileName(), name)
                      .arg(kMaxControls));
    return out;
  }
  qv::PropertyBag bag;
  const QJsonArray params = request.value(QStringLiteral("params")).toArray();
  for (qsizetype i = 0; i < std::min<qsizetype>(params.size(), kMaxParams); ++i) {
    const QJsonArray pair = params.at(i).toArray();
    const QString key = pair.at(0).toString().left(kMaxNameChars);
    // An entry that is not a pair reads as an empty name and is skipped; of parameters with the
    // same name the first counts.
    if (!key.isEmpty() && !bag.values.contains(key))
      bag.values.insert(key, pair.at(1).toString().left(kMaxParamChars));
  }
  // Creation runs the control's code, so it counts as a running call: exit, removals and
  // navigation wait, and events from controls already on the page are collected for this answer.
  QJsonArray saved = std::exchange(callEvents_, QJsonArray());
  ++callDepth_;
  CreatedControl c = qvhost::createControl(classId, bag, this);
  --callDepth_;
  QJsonArray events = std::exchange(callEvents_, saved);
  if (!c.widget) {
    reportProblem(
        QStringLiteral("%1: the control %2 could not be created: %3").arg(pageFileName(), name, c.error));
    return out;
  }
  QWidget* w = c.widget;
  // The widget stays hidden until the page has reported a box for its element.
  w->hide();
  // Access to local files is decided here once, from the page's address at this moment.
  const bool trusted = (localFilesTrusted_ && url().isLocalFile()) || trustedSites_.contains(url());
  if (c.hosted) c.hosted->setLocalFilesTrusted(trusted);
  // A name the control gave itself is kept; the element's id is in the property either way.
  if (w->objectName().isEmpty()) w->setObjectName(id);
  w->setProperty("qvhostId", id);
  if (!c.safeForInitializing && !bag.values.isEmpty())
    reportProblem(
        QStringLiteral("%1: the control %2 is not marked safe for initializing; its parameters were "
                       "not given to it")
            .arg(pageFileName(), name));
  if (!c.safeForScripting)
    reportProblem(
        QStringLiteral("%1: the control %2 is not marked safe for scripting; script cannot reach it")
            .arg(pageFileName(), name));
  // Keys only count up, so a late report about a destroyed control cannot hit a newer one.
  const int key = nextKey_++;
  auto s = std::make_unique<ControlSite>(
      key, id, w, c.hosted, c.safeForScripting,
      [this](int k, const QString& n, const QJsonArray& a) { controlEvent(k, n, a); });
  out.insert(QStringLiteral("key"), key);
  // 300 by 150 is the size CSS gives a replaced element without one of its own. A valid hint is
  // raised to the minimum size: 80x20 with a minimum of 100x10 gives 100x20.
  const QSize hint = w->sizeHint().isValid() ? w->sizeHint().expandedTo(w->minimumSize()) : QSize(300, 150);
  out.insert(QStringLiteral("w"), hint.width());
  out.insert(QStringLiteral("h"), hint.height());
  if (s->scriptable()) {
    QJsonObject members;
    members.insert(QStringLiteral("p"), QJsonArray::fromStringList(s->properties()));
    members.insert(QStringLiteral("m"), QJsonArray::fromStringList(s->methods()));
    members.insert(QStringLiteral("e"), QJsonArray::fromStringList(s->events()));
    out.insert(QStringLiteral("members"), members);
  }
  if (!events.isEmpty()) out.insert(QStringLiteral("ev"), events);
  sites_.emplace(key, std::move(s));
  emit controlCreated(id);
  return out;
}

// While a call runs, the script waits in its prompt, so the event travels back with that call's
// answer, in the order raised. Otherwise it is sent at once to a window function named after the
// token; if the page has none, an empty function swallows it.
void PageHost::controlEvent(int key, const QString& name, const QJsonArray& args) {
  // Events that a control raises while it is being destroyed are dropped.
  if (destroying_) return;
  const QJsonArray event{key, name, args};
  if (callDepth_ > 0) {
    callEvents_.append(event);
    return;
  }
  const QString json = QString::fromUtf8(QJsonDocument(QJsonArray{event}).toJson(QJsonDocument::Compact));
  page_->runJavaScript(QStringLiteral("(window['__qvhost_%1'] || function () {})(%2)").arg(token_, json),
                       QWebEngineScript::MainWorld);
}

// Handles messages that get no answer. The script does not wait for them, so a report can arrive
// after its control has gone; unknown keys and kinds are ignored.
void PageHost::bridgeReport(const QString& report) {
  if (report.size() > kMaxRequestChars) return;
  const QJsonObject in = QJsonDocument::fromJson(report.toUtf8()).object();
  const QString t = in.value(QStringLiteral("t")).toString();
  if (t == QLatin1String("boxes")) {
    for (const QJsonValue& v : in.value(QStringLiteral("list")).toArray()) {
      const QJsonArray a = v.toArray();
      const int key = a.at(0).toInt();
      // An entry is key, x, y, width, height, then the clip's left, top, right and bottom, then
      // the shown flag: the box goes by size, the clip by edges. Unknown keys are skipped so that
      // boxes_ gathers nothing for destroyed controls.
      if (!site(key) || a.size() < 10) continue;
      Box b;
      b.box = QRectF(coordinate(a.at(1)), coordinate(a.at(2)), std::max(0.0, coordinate(a.at(3))),
                     std::max(0.0, coordinate(a.at(4))));
      b.clip = QRectF(QPointF(coordinate(a.at(5)), coordinate(a.at(6))),
                      QPointF(coordinate(a.at(7)), coordinate(a.at(8))));
      b.shown = a.at(9).toInt() != 0;
      boxes_[key] = b;
    }
    placeControls();
  } else if (t == QLatin1String("remove")) {
    // The keys are queued, not destroyed on the spot, because the control's own code may be
    // running just now.
    for (const QJsonValue& v : in.value(QStringLiteral("keys")).toArray())
      pendingRemovals_.push_back(v.toInt());
    schedulePending();
  } else if (t == QLatin1String("error")) {
    reportProblem(pageFileName() + QStringLiteral(": ") +
                  in.value(QStringLiteral("text")).toString().left(4096));
  } else if (t == QLatin1String("focus")) {
    focusControl(in.value(QStringLiteral("key")).toInt(), in.value(QStringLiteral("back")).toBool());
  }
}

// ---------------------------------------------------------------------------
// Controls over their elements

void PageHost::placeControls() {
  // Boxes come in CSS pixels relative to the view, while the widgets are children of the host.
  // With zoom 1.5 and the view 40 pixels down, an element at y 100 is placed at 190.
  const QPoint origin = view_->mapTo(this, QPoint(0, 0));
  const QRect viewport(origin, view_->size());
  const double zoom = page_->zoomFactor();
  for (const auto& [key, s] : sites_) {
    const auto b = boxes_.find(key);
    // Without a reported box there is no place for the control yet, and after the end of the page
    // it is not shown again.
    if (b == boxes_.end() || finished_) {
      if (s->widget()) s->widget()->hide();
      continue;
    }
    // Cutting the clip to the view keeps a control that is partly scrolled away from covering the
    // toolbar or the error label.
    s->place(pixels(b->second.box, zoom, origin), pixels(b->second.clip, zoom, origin) & viewport,
             b->second.shown);
  }
}

void PageHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The reported boxes still hold, but the viewport they are cut to has changed.
  placeControls();
}

void PageHost::destroyControls() {
  if (sites_.empty()) return;
  destroying_ = true;
  // One after another, in the order they were made.
  while (!sites_.empty()) {
    // The site leaves the map before it is destroyed, so that whatever its end sets off finds
    // nothing under its key. The id is copied because the signal is emitted after the site has
    // gone.
    auto node = sites_.extract(sites_.begin());
    const QString id = node.mapped()->elementId();
    node.mapped().reset();
    emit controlDestroyed(id);
  }
  boxes_.clear();
  pendingRemovals_.clear();
  destroying_ = false;
}

void PageHost::destroyControl(int key) {
  auto node = sites_.extract(key);
  // A key may be queued twice, or its control may have gone with the page.
  if (node.empty()) return;
  destroying_ = true;
  const QString id = node.mapped()->elementId();
  node.mapped().reset();
  destroying_ = false;
  boxes_.erase(key);
  emit controlDestroyed(id);
}

// Follows Qt's focus chain, a ring through the window's widgets, once round from root and
// collects, in Tab order, the enabled and visible widgets inside root that Tab can reach.
static QList<QWidget*> focusableIn(QWidget* root) {
  QList<QWidget*> out;
  QWidget* w = root;
  do {
    if ((w == root || root->isAncestorOf(w)) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
        w->isVisible())
      out << w;
    w = w->nextInFocusChain();
  } while (w && w != root);
  return out;
}

// Takes the focus from the page into a control: to its first Tab stop, or its last when coming
// backwards. A control without any stop gets the focus itself.
void PageHost::focusControl(int key, bool backwards) {
  ControlSite* s = site(key);
  if (!s || !s->widget() || !s->widget()->isVisible()) return;
  const QList<QWidget*> inside = focusableIn(s->widget());
  QWidget* target = inside.isEmpty() ? s->widget() : (backwards ? inside.constLast() : inside.constFirst());
  target->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

bool PageHost::eventFilter(QObject* watched, QEvent* event) {
  // Tab out of a control gives the focus back to the page, to the element
  // after (or before) the control's element.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Tab may arrive as Key_Backtab or as Key_Tab with Shift, and both go backwards. Tab
    // with Ctrl or Alt is left to the control.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
      if (tabOutOfControl(static_cast<QWidget*>(watched),
                          key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier)))
        return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Returns true when the key has been used up, which happens only at the edge of a control; on
// false Qt treats the key as usual.
bool PageHost::tabOutOfControl(QWidget* target, bool forward) {
  for (const auto& [key, s] : sites_) {
    QWidget* w = s->widget();
    if (!w || (target != w && !w->isAncestorOf(target))) continue;
    // A widget that takes Tab itself (a text editor) keeps it.
    if (target->testAttribute(Qt::WA_InputMethodEnabled) && target->inherits("QTextEdit") &&
        !target->property("tabChangesFocus").toBool())
      return false;
    const QList<QWidget*> inside = focusableIn(w);
    // With the stops A, B and C, Tab leaves the control only from C and Shift+Tab only from A. A
    // control without stops is left at once.
    if (!inside.isEmpty() && target != (forward ? inside.constLast() : inside.constFirst())) return false;
    // The page's focus moves first, so that the page does not hand it
    // straight back to the control when the view takes the focus.
    page_->runJavaScript(QStringLiteral("(window['__qvhost_focus_%1'] || function () {})(%2, %3)")
                             .arg(token_)
                             .arg(key)
                             .arg(forward ? QStringLiteral("true") : QStringLiteral("false")),
                         QWebEngineScript::MainWorld,
                         [view = QPointer<QWebEngineView>(view_), forward](const QVariant&) {
                           // The answer comes later, when the view may be gone, hence the
                           // QPointer. Where the view has a focus proxy, that widget takes the
                           // keys.
                           if (!view) return;
                           QWidget* page = view->focusProxy() ? view->focusProxy() : view.data();
                           page->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                         });
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Problems and console

void PageHost::reportProblem(const QString& text) {
  errors_ << text;
  // All problems stay in errors_; the label shows the last three, so with five of them mid()
  // starts at index 2.
  errorLabel_->setText(errors_.mid(std::max<qsizetype>(0, errors_.size() - 3)).join(QLatin1Char('\n')));
  errorLabel_->show();
  emit errorReported(text);
}

void PageHost::addConsoleLine(const QString& line) {
  console_ << line;
  emit consoleMessage(line);
}

// ---------------------------------------------------------------------------
// Navigation and the end of the page

bool PageHost::navigationAllowed(const QUrl& url, bool mainFrame) {
  if (!supportedScheme(url)) {
    reportProblem(QStringLiteral("qvhost opens http, https and file pages, not %1").arg(url.toString()));
    return false;
  }
  // A frame's navigation leaves the controls in place, so it need not wait.
  if (!mainFrame) return true;
  if (finished_ || pendingExit_) return false;
  // A control call (its nested event loop) or a dialog is running: the
  // page, with its controls, goes once it has returned.
  if (callDepth_ > 0 || QApplication::activeModalWidget()) {
    // Only the latest address is kept, while deferredLoads_ counts every refusal, since each one
    // ends in a failed load of its own.
    pendingNavigation_ = url;
    ++deferredLoads_;
    schedulePending();
    return false;
  }
  return true;
}

// The stop comes first so that transfers end and a running control call can return. A later
// request replaces the code as long as pageFinished has not been emitted.
void PageHost::requestExit(int code) {
  qv::requestStop();
  exitCode_ = code;
  pendingExit_ = true;
  schedulePending();
}

void PageHost::schedulePending() {
  if (pendingScheduled_) return;
  pendingScheduled_ = true;
  // While a call runs the timer looks again every 20 ms; otherwise it fires as soon as the event
  // loop is reached, never on the caller's stack.
  pendingTimer_->start(callDepth_ > 0 ? 20 : 0);
}

// Does the work put off, in a fixed order: nothing during a call, then exit, then removals, then
// navigation. An exit drops the navigation, and the close that follows destroys the controls
// anyway.
void PageHost::processPending() {
  pendingScheduled_ = false;
  if (callDepth_ > 0) {
    schedulePending();
    return;
  }
  if (pendingExit_) {
    // The script that asked, or that a call has returned to, runs to its
    // end first (its last lines of output): a round trip through the page
    // comes back after it, or after kExitGraceMs when the page is busy.
    pendingExit_ = false;
    pendingNavigation_.clear();
    // The script's answer and the timer can both reach finish, after this function has returned;
    // the shared flag lets only the first one through.
    auto end = std::make_shared<bool>(false);
    auto finish = [this, end] {
      if (*end) return;
      *end = true;
      if (!finished_) {
        // Set before the signal, so that closeEvent() does not emit it a second time. Receivers
        // still find the controls alive, which the screenshot of qvhost relies on; close()
        // destroys them afterwards.
        finished_ = true;
        emit pageFinished(exitCode_);
      }
      close();
    };
    page_->runJavaScript(QStringLiteral("0"), QWebEngineScript::MainWorld,
                         [finish](const QVariant&) { finish(); });
    auto* grace = new QTimer(this);
    grace->setSingleShot(true);
    connect(grace, &QTimer::timeout, this, finish);
    connect(grace, &QTimer::timeout, grace, &QObject::deleteLater);
    grace->start(kExitGraceMs);
    return;
  }
  // The list is emptied before the loop, so keys queued while a control is being destroyed do not
  // disturb the iteration.
  for (const int key : std::exchange(pendingRemovals_, {})) destroyControl(key);
  if (pendingNavigation_.isEmpty() || finished_) return;
  if (QApplication::activeModalWidget()) {
    // The flag is set by hand because schedulePending() would use a delay of 0 and spin for as
    // long as the dialog is open.
    pendingScheduled_ = true;
    pendingTimer_->start(50);
    return;
  }
  // The member is cleared before load() starts; if the navigation is put off again, the address
  // stored then is not lost.
  page_->load(std::exchange(pendingNavigation_, QUrl()));
}

// Reached when the user closes the window and through close() at the end of an exit. The stop is
// raised first so that a control call still running can come back.
void PageHost::closeEvent(QCloseEvent* event) {
  qv::requestStop();
  if (callDepth_ > 0) {
    // A control call is still running; close once it has returned.
    event->ignore();
    pendingExit_ = true;
    schedulePending();
    return;
  }
  // After an exit finished_ is already set; a window closed directly emits the signal here, while
  // its controls still exist.
  if (!finished_) {
    finished_ = true;
    emit pageFinished(exitCode_);
  }
  destroyControls();
  page_->triggerAction(QWebEnginePage::Stop);
  event->accept();
}

}  // namespace qvhost
