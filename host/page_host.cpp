/*
 * Shows a local page as Qt widgets and runs its scripts in a QJSEngine. open() clears the previous
 * page, reads the file, has build() create widgets and controls, then runs the scripts; the onload
 * code follows from the event loop. Script runs through evaluate() and callFunction(), which count
 * nesting in depth_. Exits and navigations are only recorded while depth_ is above zero and
 * carried out later by processPending(), so a page is not torn down under its own running script.
 * Relays, element objects and the bridge are children of scope_, which must go before the engine.
 * engineMutex_ guards the engine's creation and destruction against interruptScripts() on another
 * thread.
 */
#include "host/page_host.h"

#include "host/control_factory.h"
#include "host/script_objects.h"
#include "platform/interaction.h"
#include "platform/stop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QJSEngine>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace qvhost {
namespace {

// Compared with the file size before anything is read, so a larger file is refused without being
// loaded; exactly 16777216 bytes still passes.
constexpr qint64 kMaxPageBytes = qint64{16} * 1024 * 1024;
// What the layout shows of a page: widgets cost time and memory in
// proportion to their number and a label's layout to its text, so a page
// shows its first blocks (paragraphs, buttons, controls) and each paragraph
// its first characters; the rest is left out with a note.
constexpr qsizetype kMaxShownBlocks = 2000;
constexpr qsizetype kMaxParagraphChars = 100000;
// Due script timers run for at most this long before the event loop has its
// turn again (then at least one runs).
constexpr qint64 kTimerSliceMs = 10;

// The page's globals, built over the bridge.
const char* const kPrelude = R"JS((function (global, host) {
  global.window = global;
  global.self = global;
  function later(fn, ms, args, repeat) {
    var cb = typeof fn === "function" ? function () { fn.apply(global, args); } : String(fn);
    return host.addTimer(cb, Number(ms) || 0, repeat);
  }
  global.setTimeout = function (fn, ms) { return later(fn, ms, Array.prototype.slice.call(arguments, 2), false); };
  global.setInterval = function (fn, ms) { return later(fn, ms, Array.prototype.slice.call(arguments, 2), true); };
  global.clearTimeout = function (id) { host.removeTimer(Number(id) || 0); };
  global.clearInterval = global.clearTimeout;
  global.alert = function (message) { host.alert(message === undefined ? "" : String(message)); };
  function text(args) {
    return Array.prototype.map.call(args, function (a) {
      if (typeof a !== "object" || a === null) return String(a);
      try { return JSON.stringify(a); } catch (e) { return String(a); }
    }).join(" ");
  }
  global.console = {
    log: function () { host.log("log", text(arguments)); },
    info: function () { host.log("info", text(arguments)); },
    warn: function () { host.log("warn", text(arguments)); },
    error: function () { host.log("error", text(arguments)); }
  };
  global.document = {
    getElementById: function (id) { return host.element(String(id)); },
    get title() { return host.title(); }
  };
  global.location = {
    get href() { return host.href(); },
    set href(url) { host.navigate(String(url)); },
    get search() { return host.search(); },
    reload: function () { host.navigate(host.href()); },
    assign: function (url) { host.navigate(String(url)); },
    replace: function (url) { host.navigate(String(url)); },
    toString: function () { return host.href(); }
  };
  global.close = function () { host.exit(0); };
  global.qvhost = { exit: function (code) { host.exit(Number(code) || 0); } };
}))JS";

// Must list the same globals that kPrelude defines. An element whose id is one of them gets no
// global of its own, since an id such as "document" would otherwise replace the prelude's object;
// getElementById still finds it.
const char* const kPreludeNames[] = {"window",       "self",          "setTimeout", "setInterval",
                                     "clearTimeout", "clearInterval", "alert",      "console",
                                     "document",     "location",      "close",      "qvhost"};

// Decides whether an id can become a global variable of the page. "grid1" passes; "my-grid" does
// not and stays reachable through getElementById.
bool isIdentifier(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
  return re.match(s).hasMatch();
}

bool isPreludeName(const QString& s) {
  for (const char* n : kPreludeNames)
    if (s == QLatin1String(n)) return true;
  return false;
}

// A size attribute: pixels ("320", "320px") or a percentage ("100%").
struct Extent {
  // -1 means that no usable pixel size was given and the widget keeps its own.
  int pixels = -1;
  // Only the fact of a percentage is kept, not its number: "50%" and "100%" give the same result.
  bool percent = false;
};

// "320" and " 320PX " both give 320 pixels. "0", "-5", "12.5", "20000" and an empty text leave
// pixels at -1, because only whole numbers from 1 to 10000 are taken.
Extent parseExtent(const QString& text) {
  Extent e;
  QString t = text.trimmed().toLower();
  if (t.endsWith(QLatin1Char('%'))) {
    e.percent = true;
    return e;
  }
  if (t.endsWith(QLatin1String("px"))) t.chop(2);
  bool ok = false;
  const int v = t.toInt(&ok);
  if (ok && v > 0 && v <= 10000) e.pixels = v;
  return e;
}

// Delivers one signal of a control to a script function. Connected by
// index, so any signal signature works; the arguments are converted to
// script values by their meta types.
class SignalRelay : public QObject {
 public:
  // The class declares no slot of its own to moc, so the connection names the first method index
  // after those of QObject, which qt_metacall() then answers. The connection must be direct: the
  // argument pointers belong to the emission and are valid only while it lasts.
  SignalRelay(PageHost* host, QObject* sender, const QMetaMethod& signal, QJSValue fn, QString where,
              QObject* parent)
      : QObject(parent), host_(host), signal_(signal), fn_(std::move(fn)), where_(std::move(where)) {
    QMetaObject::connect(sender, signal.methodIndex(), this, QObject::staticMetaObject.methodCount(),
                         Qt::DirectConnection);
  }

  // QObject's version handles its own methods and subtracts their count from the id. The index
  // used in the constructor therefore arrives here as 0; a negative id means that QObject has
  // already dealt with the call.
  int qt_metacall(QMetaObject::Call call, int id, void** args) override {
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod) return id;
    if (id == 0) deliver(args);
    return id - 1;
  }

 private:
  // In a meta call args[0] is the place for the return value, so parameter i of the signal lies at
  // args[i + 1]. The meta type of the parameter tells QVariant how to copy it before it becomes a
  // script value.
  void deliver(void** args) {
    QJSEngine* engine = host_->engine();
    if (!engine) return;
    QJSValueList values;
    for (int i = 0; i < signal_.parameterCount(); ++i)
      values << engine->toScriptValue(QVariant(signal_.parameterMetaType(i), args[i + 1]));
    host_->callFunction(fn_, values, where_);
  }

  PageHost* host_;
  QMetaMethod signal_;
  QJSValue fn_;
  QString where_;
};

// Errors thrown by functions that script connected to a signal itself
// (control.event.connect(fn)) reach the engine's warning output only; the
// hosts pick those naming their page out of the message stream.
QList<PageHost*>& liveHosts() {
  // One list for the process, because the Qt message handler is a plain function and has no host
  // of its own to report to.
  static QList<PageHost*> hosts;
  return hosts;
}
// The handler in force before the first host was created. Messages that no host claims go to it,
// and the destructor of the last host puts it back.
QtMessageHandler previousHandler = nullptr;

// A warning that starts with the path of a live host's page followed by a colon is reported by
// that host and goes no further. For the page /tmp/p.html the text "/tmp/p.html:12: x" becomes
// "p.html:12: x"; it already carries file and line, so reportProblem() is told to add no prefix.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg) {
    QString text = message;
    if (text.startsWith(QLatin1String("file://")))
      text = text.mid(7);
    else if (text.startsWith(QLatin1String("file:")))
      text = text.mid(5);
    for (PageHost* host : std::as_const(liveHosts())) {
      const QString file = host->pageFile();
      if (!file.isEmpty() && text.startsWith(file + QLatin1Char(':'))) {
        host->reportProblem(0, QFileInfo(file).fileName() + text.mid(file.size()), false);
        return;
      }
    }
  }
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

// ---------------------------------------------------------------------------

PageBridge::PageBridge(PageHost* host, QObject* parent) : QObject(parent), host_(host) {}
int PageBridge::addTimer(const QJSValue& callback, int ms, bool repeat) {
  return host_->addTimer(callback, ms, repeat);
}
void PageBridge::removeTimer(int id) { host_->removeTimer(id); }
void PageBridge::alert(const QString& text) { host_->showAlert(text); }
// Lines of the levels log and info are passed on bare; others get their level in front, so
// console.warn("x") gives "warn: x".
void PageBridge::log(const QString& level, const QString& text) {
  host_->addConsoleLine(level == QLatin1String("log") || level == QLatin1String("info")
                            ? text
                            : level + QStringLiteral(": ") + text);
}
QJSValue PageBridge::element(const QString& id) const { return host_->elementById(id); }
QString PageBridge::href() const { return host_->location(); }
QString PageBridge::search() const {
  // The search starts behind the file path, so a question mark that belongs to the file name is
  // not taken for the start of the query.
  const qsizetype q = host_->location().indexOf(QLatin1Char('?'), host_->pageFile().size());
  return q < 0 ? QString() : host_->location().mid(q);
}
QString PageBridge::title() const { return host_->page().title; }
void PageBridge::navigate(const QString& location) { host_->requestNavigation(location); }
void PageBridge::exit(int code) { host_->requestExit(code); }

// An element object wraps either a label or a button. The methods below test which pointer is set,
// and with neither they return empty values or do nothing.
ElementObject::ElementObject(PageHost* host, const QString& id, QLabel* label, QObject* parent)
    : QObject(parent), host_(host), id_(id), label_(label) {}
ElementObject::ElementObject(PageHost* host, const QString& id, QPushButton* button, QObject* parent)
    : QObject(parent), host_(host), id_(id), button_(button) {}

// Any text block answers "P", headings and preformatted text included.
QString ElementObject::tagName() const { return button_ ? QStringLiteral("BUTTON") : QStringLiteral("P"); }
QString ElementObject::text() const {
  if (label_) return label_->text();
  if (button_) return button_->text();
  return {};
}
void ElementObject::setText(const QString& text) {
  if (label_) label_->setText(text);
  if (button_) button_->setText(text);
}
bool ElementObject::disabled() const {
  QWidget* w = label_ ? static_cast<QWidget*>(label_) : button_;
  return w && !w->isEnabled();
}
void ElementObject::setDisabled(bool disabled) {
  if (label_) label_->setEnabled(!disabled);
  if (button_) button_->setEnabled(!disabled);
}
// Serves both the user's click, through the button's clicked signal, and a call from script. A
// disabled element ignores both. The local copy keeps the function that is running even if the
// handler sets another one meanwhile.
void ElementObject::click() {
  if (disabled()) return;
  QJSValue fn = onclick_;
  if (fn.isCallable())
    host_->callFunction(fn, {}, QStringLiteral("onclick of ") + (id_.isEmpty() ? text() : id_));
}

// ---------------------------------------------------------------------------

PageHost::PageHost(QWidget* parent) : QWidget(parent) {
  // Tested before this host joins the list, so the handler is installed once however many hosts
  // exist. Installing it twice would make it its own previous handler and let it call itself
  // without end.
  if (liveHosts().isEmpty()) previousHandler = qInstallMessageHandler(messageHandler);
  liveHosts().append(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // build() and teardown() find the scroll area again by this name.
  scroll->setObjectName(QStringLiteral("qvhost-page"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  layout->addWidget(scroll, 1);
  errorLabel_ = new QLabel(this);
  errorLabel_->setObjectName(QStringLiteral("qvhost-errors"));
  errorLabel_->setWordWrap(true);
  // Error texts can quote the page, so markup in them must show as plain characters.
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setStyleSheet(QStringLiteral("QLabel { color: #a00000; background: #fff3f3; padding: 4px; }"));
  errorLabel_->hide();
  layout->addWidget(errorLabel_);
  resize(860, 640);
}

// The page is taken down here, while the members still exist. Left to QObject, the child objects
// would be deleted only after the engine and the lists are gone.
PageHost::~PageHost() {
  teardown();
  liveHosts().removeAll(this);
  if (liveHosts().isEmpty()) qInstallMessageHandler(previousHandler);
}

// False means that the file could not be read or is too large; the previous page is gone by then
// as well. A page whose opening was stopped still returns true, so that the event loop runs and
// can end it.
bool PageHost::open(const QString& location) {
  teardown();
  // A stop left over from the previous page would end this one at once. With an exit pending or
  // the page already finished, the stop is still meant and stays.
  if (!pendingExit_ && !finished_) qv::clearStop();
  QString file = location;
  if (file.startsWith(QLatin1String("file://"))) file = file.mid(7);
  QString query;
  // The whole location is tried as a file name first, so names containing a question mark work.
  // Otherwise "p.html?x=1" is split at the first one into the file "p.html" and the query "?x=1".
  if (!QFileInfo::exists(file)) {
    const qsizetype q = file.indexOf(QLatin1Char('?'));
    if (q >= 0) {
      query = file.mid(q);
      file = file.left(q);
    }
  }
  // The absolute path is also the file name given to the engine for the page's code, which lets
  // messageHandler() match warnings to this page.
  file_ = QFileInfo(file).absoluteFilePath();
  location_ = file_ + query;
  QFile f(file_);
  if (!QFileInfo(file_).isFile() || !f.open(QIODevice::ReadOnly)) {
    reportProblem(0, QStringLiteral("the page %1 cannot be read").arg(file));
    return false;
  }
  if (f.size() > kMaxPageBytes) {
    reportProblem(0, QStringLiteral("the page %1 is larger than %2 bytes").arg(file).arg(kMaxPageBytes));
    return false;
  }
  // The stop check is handed to the reader so that a long reading can be ended; page_.stopped
  // tells whether that happened.
  page_ = readPage(QString::fromUtf8(f.readAll()), qv::stopRequested);
  for (const QString& note : page_.notes)
    addConsoleLine(QFileInfo(file_).fileName() + QStringLiteral(": ") + note);
  setWindowTitle(page_.title.isEmpty() ? QFileInfo(file_).fileName() : page_.title);
  // build() may set page_.stopped itself, which is why the flag is tested again after it.
  if (!page_.stopped) build();
  if (page_.stopped) {
    // The page is ending (its time passed, a signal): what was built stays
    // for a screenshot; no script runs.
    reportProblem(0, QStringLiteral("opening the page was stopped"));
    return true;
  }
  runScripts();
  // Runs once control is back in the event loop, after pageOpened. With scope_ as the context
  // object, the call is dropped if the page is torn down first.
  QTimer::singleShot(0, scope_.data(), [this] { runOnload(); });
  emit pageOpened();
  return true;
}

// The order matters. Timers and elements hold script values and are cleared first, then scope_
// goes with the relays that hold handler functions, then the engine, and last the content widget
// with the controls. It also works when no page was ever built.
void PageHost::teardown() {
  timers_.clear();
  timerQueue_.clear();
  runningTimers_.clear();
  timerDriver_ = nullptr;  // a child of scope_
  elements_.clear();
  controls_.clear();
  // Deletes the bridge, the timer driver, the element objects and the signal relays. Signals that
  // controls emit while they are destroyed further down then reach no script.
  delete scope_.data();
  bridge_ = nullptr;
  {
    // Keeps interruptScripts() from using the engine while it is being destroyed.
    std::lock_guard lock(engineMutex_);
    engine_.reset();
  }
  // takeWidget() hands the ownership back to the caller, so the content has to be deleted here;
  // before the first page it returns null, which delete accepts.
  if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("qvhost-page"))) delete scroll->takeWidget();
  content_ = nullptr;
  contentLayout_ = nullptr;
  page_ = Page{};
}

// Turns the page's elements into widgets in page order. Handlers written in attributes are
// compiled here, but no page script runs until runScripts(), when the elements exist.
void PageHost::build() {
  scope_ = new QObject(this);
  {
    std::lock_guard lock(engineMutex_);
    engine_ = std::make_unique<QJSEngine>();
    // The interruption may have come before this engine existed, for example between two pages,
    // and must hold for the new engine too.
    if (interrupted_) engine_->setInterrupted(true);
  }
  bridge_ = new PageBridge(this, scope_);
  // One single-shot timer drives all script timers; armTimers() sets it to the earliest due time.
  timerDriver_ = new QTimer(scope_);
  timerDriver_->setSingleShot(true);
  connect(timerDriver_, &QTimer::timeout, this, &PageHost::runDueTimers);
  clock_.start();
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("qvhost-content"));
  contentLayout_ = new QVBoxLayout(content_);
  // The row that adjacent buttons share; null when the next button has to start a new one.
  QHBoxLayout* row = nullptr;
  qsizetype shown = 0;
  for (const PageElement& e : std::as_const(page_.elements)) {
    // Asked before each element, because creating a control can take long. The loop ends but the
    // code after it still runs, so the part built so far is shown.
    if (qv::stopRequested()) {
      page_.stopped = true;
      break;
    }
    // Scripts do not count as blocks. The 2001st block ends the loop, yet runScripts() still goes
    // through the whole element list, so scripts behind the limit run and find the objects left
    // out as null.
    if (e.kind != PageElement::Kind::Script && ++shown > kMaxShownBlocks) {
      addConsoleLine(
          QFileInfo(file_).fileName() +
          QStringLiteral(": line %1: the page shows its first %2 blocks only; the rest is left out")
              .arg(e.line)
              .arg(kMaxShownBlocks));
      break;
    }
    switch (e.kind) {
      case PageElement::Kind::Script: break;
      case PageElement::Kind::Object: {
        // A control or a paragraph closes the open button row; the stretch pushes its buttons to
        // the left.
        if (row) row->addStretch(1);
        row = nullptr;
        QWidget* w = buildControl(e, content_);
        const Extent width = parseExtent(e.width);
        // Without an alignment the control fills the width of the page, which is what a percentage
        // asks for; otherwise it keeps its own width at the left edge.
        contentLayout_->addWidget(w, 0, width.percent ? Qt::Alignment() : Qt::AlignLeft);
        break;
      }
      case PageElement::Kind::Button: {
        if (!row) {
          row = new QHBoxLayout;
          contentLayout_->addLayout(row);
        }
        auto* button = new QPushButton(e.text, content_);
        if (!e.id.isEmpty()) button->setObjectName(e.id);
        row->addWidget(button);
        // Created even without an id, since it carries the onclick function and receives the
        // button's signal.
        auto* element = new ElementObject(this, e.id, button, scope_);
        // The handler has a parameter named event, as inline handlers expect, but click() passes
        // no argument, so it is undefined.
        if (!e.code.trimmed().isEmpty())
          element->setOnclick(compileFunction({QStringLiteral("event")}, e.code, e.codeLine));
        connect(button, &QPushButton::clicked, element, &ElementObject::click);
        QJSValue v = engine_->newQObject(element);
        // With a duplicate id the first element keeps the name.
        if (!e.id.isEmpty() && !elements_.contains(e.id)) elements_.insert(e.id, v);
        break;
      }
      case PageElement::Kind::Text: {
        if (row) row->addStretch(1);
        row = nullptr;
        QString text = e.text;
        if (text.size() > kMaxParagraphChars) {
          addConsoleLine(QFileInfo(file_).fileName() +
                         QStringLiteral(": line %1: a paragraph of %2 characters shows its first %3")
                             .arg(e.line)
                             .arg(text.size())
                             .arg(kMaxParagraphChars));
          text.truncate(kMaxParagraphChars);
        }
        auto* label = new QLabel(text, content_);
        // Keeps the label from reading page text as rich text, also for text that script sets
        // later.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (e.preformatted) label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        if (e.heading > 0) {
          QFont font = label->font();
          font.setBold(true);
          // Headings 1 and 2 grow by half, 3 to 6 by a fifth: from a 10 point font they become 15
          // and 12 points.
          font.setPointSizeF(font.pointSizeF() * (e.heading <= 2 ? 1.5 : 1.2));
          label->setFont(font);
        }
        if (!e.id.isEmpty()) label->setObjectName(e.id);
        contentLayout_->addWidget(label);
        if (!e.id.isEmpty() && !elements_.contains(e.id))
          elements_.insert(e.id, engine_->newQObject(new ElementObject(this, e.id, label, scope_)));
        break;
      }
    }
  }
  if (row) row->addStretch(1);
  contentLayout_->addStretch(1);
  auto* scroll = findChild<QScrollArea*>(QStringLiteral("qvhost-page"));
  // The content was created without a parent; from here on the scroll area owns it.
  scroll->setWidget(content_);
  // A widget given to a scroll area that is already visible stays hidden until it is shown
  // explicitly.
  content_->show();
}

// Returns a widget in every case: where the control cannot be created, a framed label with the
// reason takes its place in the layout.
QWidget* PageHost::buildControl(const PageElement& e, QWidget* parent) {
  qv::PropertyBag bag;
  for (const PageParam& p : e.params)
    if (!p.name.isEmpty()) bag.values.insert(p.name, p.value);
  CreatedControl c = createControl(e.classId, bag, parent);
  const QString name = e.id.isEmpty() ? QStringLiteral("(no id)") : e.id;
  if (!c.widget) {
    reportProblem(e.line, QStringLiteral("the control %1 could not be created: %2").arg(name, c.error));
    auto* placeholder = new QLabel(QStringLiteral("[%1: %2]").arg(name, c.error), parent);
    placeholder->setObjectName(e.id);
    placeholder->setWordWrap(true);
    placeholder->setFrameShape(QFrame::Box);
    placeholder->setTextFormat(Qt::PlainText);
    return placeholder;
  }
  QWidget* w = c.widget;
  if (c.hosted) c.hosted->setLocalFilesTrusted(localFilesTrusted_);
  // A name that the control gave itself is kept; the page's id is stored in the property qvhostId
  // either way.
  if (w->objectName().isEmpty()) w->setObjectName(e.id);
  w->setProperty("qvhostId", e.id);
  // Pixel sizes are fixed in either direction. A percentage acts on the width only, by letting the
  // control expand; a percentage height changes nothing.
  const Extent width = parseExtent(e.width);
  const Extent height = parseExtent(e.height);
  if (width.pixels > 0) w->setFixedWidth(width.pixels);
  if (height.pixels > 0) w->setFixedHeight(height.pixels);
  if (width.percent) w->setSizePolicy(QSizePolicy::Expanding, w->sizePolicy().verticalPolicy());
  // Reported only when there were parameters to withhold.
  if (!c.safeForInitializing && !bag.values.isEmpty())
    reportProblem(
        e.line, QStringLiteral("the control %1 is not marked safe for initializing; its parameters were not "
                               "given to it")
                    .arg(name));
  // Returns before the control enters controls_ and elements_. It is shown, but script sees null
  // under its id and connectHandler() finds no target.
  if (!c.safeForScripting) {
    reportProblem(
        e.line,
        QStringLiteral("the control %1 is not marked safe for scripting; script cannot reach it").arg(name));
    return w;
  }
  if (!e.id.isEmpty()) {
    controls_.insert(e.id, w);
    if (!elements_.contains(e.id)) elements_.insert(e.id, scriptProxy(w));
  }
  return w;
}

// The steps build on each other: the prelude's globals, then the ids as globals, then the event
// handlers, and last the page's scripts in page order, which may use all of these.
void PageHost::runScripts() {
  QJSValue global = engine_->globalObject();
  // The bridge belongs to scope_; without this the engine's garbage collector might claim it.
  QJSEngine::setObjectOwnership(bridge_, QJSEngine::CppOwnership);
  QJSValue prelude = engine_->evaluate(QString::fromUtf8(kPrelude), QStringLiteral("qvhost-prelude.js"));
  callFunction(prelude, {global, engine_->newQObject(bridge_)}, QStringLiteral("prelude"));
  // Objects that script cannot reach (not created, not safe for scripting)
  // are null, as their elements would be.
  for (const PageElement& e : std::as_const(page_.elements))
    if (e.kind == PageElement::Kind::Object && isIdentifier(e.id) && !isPreludeName(e.id))
      global.setProperty(e.id, QJSValue(QJSValue::NullValue));
  // Comes after the nulls, so an object that has an element replaces its null here.
  for (auto it = elements_.cbegin(); it != elements_.cend(); ++it)
    if (isIdentifier(it.key()) && !isPreludeName(it.key())) global.setProperty(it.key(), it.value());
  // Handlers are connected before the first script runs, so events that a script sets off already
  // reach them.
  for (const PageElement& e : std::as_const(page_.elements))
    if (e.kind == PageElement::Kind::Script && !e.forId.isEmpty()) connectHandler(e);
  for (const PageElement& e : std::as_const(page_.elements)) {
    if (e.kind != PageElement::Kind::Script || !e.forId.isEmpty()) continue;
    if (!engine_) return;
    // Passing the page's file and the line where the script text begins makes errors name lines of
    // the page.
    evaluate(e.text, file_, e.textLine);
  }
}

// A function that script assigned to window.onload runs first, then the onload attribute of the
// body; a page with both gets both. If the attribute does not compile, the error is reported and
// the call does nothing.
void PageHost::runOnload() {
  if (!engine_) return;
  QJSValue onload = engine_->globalObject().property(QStringLiteral("onload"));
  if (onload.isCallable()) callFunction(onload, {}, QStringLiteral("window.onload"));
  if (!engine_ || page_.onload.trimmed().isEmpty()) return;
  QJSValue fn = compileFunction({QStringLiteral("event")}, page_.onload, page_.onloadLine);
  callFunction(fn, {}, QStringLiteral("body onload"));
}

// Connects a script element that names a control and an event. It looks up the control, then the
// event's proper name in the dispatch table, then the Qt signal of that name; if a lookup fails
// the problem is reported and nothing is connected.
void PageHost::connectHandler(const PageElement& e) {
  QObject* target = controls_.value(e.forId);
  const QString what = e.forId + QLatin1Char('.') + e.eventName;
  if (!target) {
    reportProblem(e.line,
                  QStringLiteral("the handler for %1 names no scriptable control of the page").arg(what));
    return;
  }
  // Only the events of the control's dispatch table: the exact name first,
  // else without regard to case.
  QString event;
  if (auto* hosted = dynamic_cast<qv::HostedControl*>(target)) {
    const QList<qv::DispatchEntry> table = hosted->dispatchTable();
    // The second pass runs only if the first found nothing. With events "Click" and "click" in the
    // table a handler for "click" gets the exact one, while "CLICK" gets whichever comes first.
    for (int pass = 0; pass < 2 && event.isEmpty(); ++pass) {
      const Qt::CaseSensitivity cs = pass == 0 ? Qt::CaseSensitive : Qt::CaseInsensitive;
      for (const qv::DispatchEntry& entry : table)
        if (entry.kind == qv::DispatchEntry::Kind::Event && entry.name &&
            QString::fromLatin1(entry.name).compare(e.eventName, cs) == 0) {
          event = QString::fromLatin1(entry.name);
          break;
        }
    }
  }
  const QMetaObject* mo = target->metaObject();
  QMetaMethod chosen;
  // Chooses among overloads of the signal. The first is the fallback, replaced by one whose
  // parameter count equals the handler's: with Changed(int) and Changed(int,int), a handler of two
  // arguments gets the second and one of three keeps the first.
  for (int i = 0; !event.isEmpty() && i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    if (m.methodType() != QMetaMethod::Signal || QString::fromLatin1(m.name()) != event) continue;
    if (!chosen.isValid() || m.parameterCount() == e.eventArgs.size()) chosen = m;
  }
  if (!chosen.isValid()) {
    reportProblem(e.line, QStringLiteral("the control %1 has no event %2").arg(e.forId, e.eventName));
    return;
  }
  QJSValue fn = compileFunction(e.eventArgs, e.text, e.textLine);
  if (!fn.isCallable()) return;
  // Owned by scope_, so the connection ends with the page.
  new SignalRelay(this, target, chosen, fn, QStringLiteral("handler of ") + what, scope_);
}

// The wrapper opens on the same line as the body, which keeps the line numbers of the page. The
// line break before the closing brace keeps a body that ends in a // comment from swallowing it.
// Code that does not compile is reported by evaluate() and gives an undefined value.
QJSValue PageHost::compileFunction(const QStringList& args, const QString& body, int line) {
  const QString source =
      QStringLiteral("(function(%1) {").arg(args.join(QLatin1Char(','))) + body + QStringLiteral("\n})");
  QJSValue fn = evaluate(source, file_, line);
  return fn.isCallable() ? fn : QJSValue();
}

QJSValue PageHost::evaluate(const QString& code, const QString& where, int line) {
  if (!engine_) return {};
  // Counts script calls in progress, including those made from within a control or a nested event
  // loop.
  ++depth_;
  QJSValue r = engine_->evaluate(code, where, line);
  --depth_;
  if (r.isError()) reportError(r, where);
  // Requests made while script ran did not schedule themselves because depth_ was above zero; the
  // outermost call does it for them.
  if (depth_ == 0 && (pendingExit_ || !pendingNavigation_.isEmpty())) schedulePending();
  return r;
}

// A value that is not a function, such as the result of a failed compilation, is passed over in
// silence.
QJSValue PageHost::callFunction(const QJSValue& fn, const QJSValueList& args, const QString& where) {
  if (!engine_ || !fn.isCallable()) return {};
  ++depth_;
  QJSValue r = fn.call(args);
  --depth_;
  if (r.isError()) reportError(r, where);
  if (depth_ == 0 && (pendingExit_ || !pendingNavigation_.isEmpty())) schedulePending();
  return r;
}

void PageHost::interruptScripts() {
  // Set before the lock is taken. An engine created afterwards starts out interrupted in build(),
  // and one that already exists is interrupted below, so neither order misses it.
  interrupted_ = true;
  std::lock_guard lock(engineMutex_);
  if (engine_) engine_->setInterrupted(true);
}

void PageHost::reportError(const QJSValue& error, const QString& where) {
  const int line = error.property(QStringLiteral("lineNumber")).toInt();
  QString file = error.property(QStringLiteral("fileName")).toString();
  if (file.startsWith(QLatin1String("file://")))
    file = file.mid(7);
  else if (file.startsWith(QLatin1String("file:")))
    file = file.mid(5);
  // An error without a fileName property yields the text "undefined"; the page's own name stands
  // in for it.
  if (file.isEmpty() || file == QLatin1String("undefined")) file = QFileInfo(file_).fileName();
  file = QFileInfo(file).fileName();
  QString text = error.toString();
  // The origin is added only when it says more than the file does: "p.html:12: TypeError: ... (in
  // timer)", but no suffix for the page's own scripts.
  if (!where.isEmpty() && where != file_) text += QStringLiteral(" (in %1)").arg(where);
  const QString message = line > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(text)
                                   : QStringLiteral("%1: %2").arg(file, text);
  errors_ << message;
  // The label shows the last three messages; errors_ keeps the full list.
  errorLabel_->setText(errors_.mid(std::max<qsizetype>(0, errors_.size() - 3)).join(QLatin1Char('\n')));
  errorLabel_->show();
  emit errorReported(message);
}

// With a line of 12 the message reads "p.html:12: text", with 0 it reads "p.html: text". Before a
// page has been named, "qvhost" takes the place of the file.
void PageHost::reportProblem(int line, const QString& text, bool prefixFile) {
  const QString file = file_.isEmpty() ? QStringLiteral("qvhost") : QFileInfo(file_).fileName();
  const QString message = !prefixFile ? text
                          : line > 0  ? QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(text)
                                      : QStringLiteral("%1: %2").arg(file, text);
  errors_ << message;
  errorLabel_->setText(errors_.mid(std::max<qsizetype>(0, errors_.size() - 3)).join(QLatin1Char('\n')));
  errorLabel_->show();
  emit errorReported(message);
}

void PageHost::addConsoleLine(const QString& line) {
  console_ << line;
  emit consoleMessage(line);
}

QWidget* PageHost::control(const QString& id) const { return controls_.value(id); }

// Unknown ids give null, as getElementById does in a browser, and not undefined.
QJSValue PageHost::elementById(const QString& id) const {
  return elements_.contains(id) ? elements_.value(id) : QJSValue(QJSValue::NullValue);
}

// Returns 0 when there is no page to run the timer. Each timer is held twice, in timers_ by id and
// in timerQueue_ by due time, and the two must change together.
int PageHost::addTimer(const QJSValue& callback, int ms, bool repeat) {
  if (!scope_ || !timerDriver_) return 0;
  const int id = nextTimer_++;
  ScriptTimer t;
  t.callback = callback;
  // Negative delays count as 0. An interval gets at least 1 ms, since with 0 it would be due again
  // the moment it ran.
  t.interval = std::max(ms, repeat ? 1 : 0);
  t.repeat = repeat;
  t.due = clock_.elapsed() + t.interval;
  timers_.insert(id, t);
  timerQueue_.insert({t.due, id});
  armTimers();
  return id;
}

void PageHost::removeTimer(int id) {
  const auto it = timers_.constFind(id);
  if (it == timers_.cend()) return;
  // The queue entry is found by its due time and id, so this must come before the record that
  // holds the due time is erased.
  timerQueue_.erase({it->due, id});
  timers_.erase(it);
  armTimers();
}

void PageHost::armTimers() {
  if (!timerDriver_) return;
  if (timerQueue_.empty()) {
    timerDriver_->stop();
    return;
  }
  // An overdue timer gives a wait of 0, not a negative one.
  const qint64 wait = std::max<qint64>(0, timerQueue_.begin()->first - clock_.elapsed());
  // A wait beyond the range of int is cut short; runDueTimers() then finds nothing due and arms
  // the driver again.
  timerDriver_->start(int(std::min<qint64>(wait, INT_MAX)));
}

void PageHost::runDueTimers() {
  const qint64 start = clock_.elapsed();
  bool ran = false;
  while (!timerQueue_.empty() && engine_) {
    const qint64 now = clock_.elapsed();
    const auto [due, id] = *timerQueue_.begin();
    // The time slice counts only after a callback has run, so even a late start makes progress.
    // Timers still due stay queued and are picked up after the event loop has had its turn.
    if (due > now || (ran && now - start >= kTimerSliceMs)) break;
    timerQueue_.erase(timerQueue_.begin());
    const auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    // A copy, because the callback may clear its own timer or add others, and the entry may then
    // be gone.
    const ScriptTimer t = *it;
    if (t.repeat) {
      // Counted from now and not from the old due time, so missed ticks are not made up: due at
      // 100 with an interval of 50 but run at 180, the next is due at 230.
      it->due = now + t.interval;
      timerQueue_.insert({it->due, id});
    } else {
      timers_.erase(it);
    }
    // An interval whose callback is still running (a control call with a
    // nested event loop) skips its ticks until it returns.
    if (runningTimers_.contains(id)) continue;
    ran = true;
    runningTimers_.insert(id);
    armTimers();  // other timers keep firing in a nested event loop of this callback
    // A callback given as text, as in setTimeout("f()", 10), is evaluated as code.
    if (t.callback.isCallable())
      callFunction(t.callback, {}, QStringLiteral("timer"));
    else
      evaluate(t.callback.toString(), QStringLiteral("timer"));
    runningTimers_.remove(id);
  }
  armTimers();
}

void PageHost::showAlert(const QString& text) {
  qv::messageBox(this, text, page_.title.isEmpty() ? QStringLiteral("qvhost") : page_.title,
                 qv::mb::Ok | qv::mb::IconExclamation);
}

void PageHost::requestNavigation(const QString& location) {
  // A later request replaces an earlier one that has not been carried out yet.
  pendingNavigation_ = location;
  if (depth_ == 0) schedulePending();
}

void PageHost::requestExit(int code) {
  // Raised at once, even while script is running, so that work which watches the stop can end
  // before the exit is carried out.
  qv::requestStop();
  exitCode_ = code;
  pendingExit_ = true;
  if (depth_ == 0) schedulePending();
}

void PageHost::schedulePending() {
  // Keeps a single call outstanding, however many requests arrive before it runs.
  if (pendingScheduled_) return;
  pendingScheduled_ = true;
  // Script still running means a nested event loop; asking again every 20 ms avoids spinning in
  // it.
  QTimer::singleShot(depth_ > 0 ? 20 : 0, this, &PageHost::processPending);
}

// Carries out a recorded exit or navigation once no script is running. It can be reached from a
// nested event loop inside a script, where it puts itself off. An exit comes first and discards a
// pending navigation.
void PageHost::processPending() {
  pendingScheduled_ = false;
  if (depth_ > 0) {
    schedulePending();
    return;
  }
  if (pendingExit_) {
    pendingExit_ = false;
    pendingNavigation_.clear();
    if (!finished_) {
      // Set before the signal and before close(), so closeEvent() does not emit pageFinished a
      // second time.
      finished_ = true;
      emit pageFinished(exitCode_);
    }
    close();
    return;
  }
  if (pendingNavigation_.isEmpty() || finished_) return;
  if (QApplication::activeModalWidget()) {
    // A dialog runs its modal loop inside the code that opened it, perhaps
    // a control of this page: rebuild once it has closed.
    QTimer::singleShot(50, this, [this] { schedulePending(); });
    return;
  }
  QString target = pendingNavigation_;
  pendingNavigation_.clear();
  if (target.startsWith(QLatin1String("file://"))) target = target.mid(7);
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  // Only the part before the query is tested, so an address passed as a query value does not get a
  // local page refused. A leading file scheme has been removed by now.
  if (scheme.match(target.section(QLatin1Char('?'), 0, 0)).hasMatch()) {
    reportProblem(0, QStringLiteral("qvhost opens local pages only, not %1").arg(target));
    return;
  }
  // "?x=2" reloads the same file with a new query, "b.html" is looked up in the current page's
  // directory, and an absolute path is used as it stands.
  if (target.startsWith(QLatin1Char('?')))
    target = file_ + target;
  else if (QDir::isRelativePath(target))
    target = QFileInfo(file_).dir().filePath(target);
  open(target);
}

// Closing the window ends the page with the exit code held in exitCode_. With script still running
// the close is refused and recorded as a pending exit; processPending() then emits pageFinished
// and closes the window again.
void PageHost::closeEvent(QCloseEvent* event) {
  if (depth_ > 0) {
    // A script (or a control it called) is still running; close once it
    // has returned.
    event->ignore();
    // Asks the running work to end, so the script can return and the delayed close can go through.
    qv::requestStop();
    pendingExit_ = true;
    schedulePending();
    return;
  }
  qv::requestStop();
  if (!finished_) {
    finished_ = true;
    emit pageFinished(exitCode_);
  }
  event->accept();
}

}  // namespace qvhost
