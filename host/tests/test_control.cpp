// A small control module for the host's tests: one class with a few
// properties, methods (one not listed in its dispatch table as type
// library member) and two events, registered under a fixed class id.

#include "platform/control_host.h"
#include "platform/registry.h"
#include "platform/stop.h"
#include "platform/text.h"

#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

// The braces are part of the string, both when QvCreateControl compares names and when the
// registry keys are built. A class id given without them matches nothing here.
const QString kClassId = QStringLiteral("{5E0C1A20-7F11-4C55-9A3D-0D1E2F3A4B5C}");
const QString kProgId = QStringLiteral("QVTEST.TestCtrl.1");
const QString kRoot = QStringLiteral("HKEY_CLASSES_ROOT\\");

class TestControl : public QWidget, public qv::HostedControl {
  Q_OBJECT
  Q_PROPERTY(short lang MEMBER lang_)
  Q_PROPERTY(QString action MEMBER action_)
  Q_PROPERTY(int progress MEMBER progress_)

 public:
  explicit TestControl(QWidget* parent) : QWidget(parent) { setMinimumSize(40, 20); }

  // Replaces the table-driven version, which would return at once because this class supplies no
  // controlInterface(). A bag of another version is ignored whole, and a key that is absent leaves
  // its member at the current value.
  void loadState(const qv::PropertyBag& bag) override {
    if (bag.version != QLatin1String("1.0")) return;
    // The presence test matters because value() on a missing key gives an invalid variant, whose
    // toInt() is 0. Without it, a bag lacking "progress" would turn the default 100 into 0.
    if (bag.values.contains(QStringLiteral("lang")))
      lang_ = short(bag.values.value(QStringLiteral("lang")).toInt());
    if (bag.values.contains(QStringLiteral("action")))
      action_ = bag.values.value(QStringLiteral("action")).toString();
    if (bag.values.contains(QStringLiteral("progress")))
      progress_ = bag.values.value(QStringLiteral("progress")).toInt();
  }
  // The keys and the version must stay the same as those loadState looks for, or a saved bag will
  // not load back.
  qv::PropertyBag saveState() const override {
    qv::PropertyBag bag;
    bag.version = QStringLiteral("1.0");
    bag.values.insert(QStringLiteral("lang"), lang_);
    bag.values.insert(QStringLiteral("action"), action_);
    bag.values.insert(QStringLiteral("progress"), progress_);
    return bag;
  }
  // Ids are unique only within a kind: 1 is both the property lang and the event errorEvent, and 2
  // is both action and changed. A lookup by id must therefore also compare the kind. The names
  // repeat the spelling of the Qt properties, invokables and signals below.
  QList<qv::DispatchEntry> dispatchTable() const override {
    return {{1, "lang", qv::DispatchEntry::Kind::Property, true},
            {2, "action", qv::DispatchEntry::Kind::Property, true},
            {3, "progress", qv::DispatchEntry::Kind::Property, true},
            {10, "add", qv::DispatchEntry::Kind::Method, true},
            {11, "echo", qv::DispatchEntry::Kind::Method, false},
            {12, "fire", qv::DispatchEntry::Kind::Method, true},
            {13, "checkStatus", qv::DispatchEntry::Kind::Method, true},
            {14, "spin", qv::DispatchEntry::Kind::Method, true},
            {15, "waitForStop", qv::DispatchEntry::Kind::Method, true},
            {16, "filesTrusted", qv::DispatchEntry::Kind::Method, false},
            {-552, "AboutBox", qv::DispatchEntry::Kind::Method, true},
            {1, "errorEvent", qv::DispatchEntry::Kind::Event, true},
            {2, "changed", qv::DispatchEntry::Kind::Event, true}};
  }

  Q_INVOKABLE int add(int a, int b) { return a + b; }
  // The signal goes out before the return, so directly connected handlers have finished by the
  // time the caller gets the text.
  Q_INVOKABLE QString echo(const QString& text) {
    emit changed(text);
    return text;
  }
  Q_INVOKABLE bool fire(short type, int code) {
    emit errorEvent(type, code);
    return true;
  }
  Q_INVOKABLE bool checkStatus() { return true; }
  // Runs a nested event loop, as a control does during a transfer.
  Q_INVOKABLE bool spin(int ms) {
    // The caller stays blocked for about ms milliseconds while timers, input and other events are
    // still handled, so other code of the control can run before this returns.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(ms);
    loop.exec();
    return true;
  }
  // Runs a nested event loop until the page's stop is raised, as a transfer
  // does that polls it; true when it was.
  Q_INVOKABLE bool waitForStop(int ms) {
    QEventLoop loop;
    QTimer poll;
    // The lambda holds the loop by reference. That works because poll is declared after loop and
    // so is destroyed before it.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
      if (qv::stopRequested()) loop.quit();
    });
    poll.start(5);
    // The limit ends the wait when no stop comes. With ms at 20, the flag is looked at about every
    // 5 ms until roughly 20 ms have passed.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(ms);
    loop.exec();
    // Both timers end the loop the same way, so the flag is read again to tell a stop from a
    // timeout. A stop raised just before the limit still counts.
    return qv::stopRequested();
  }
  Q_INVOKABLE bool filesTrusted() const { return localFilesTrusted(); }
  Q_INVOKABLE void AboutBox() {
    // The box lives on the stack and exec() returns only once it is closed, so the script call
    // lasts as long as the box is open.
    qv::ControlAboutBox box(QStringLiteral("About Test Control"), QStringLiteral("Test Control 1.0"), this);
    box.exec();
  }

 signals:
  void errorEvent(short errorType, int errorContent);

  void changed(const QString& text);

 protected:
  // A solid colour, so that a screenshot shows where the control is.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 200, 0)); }

 private:
  short lang_ = 0;
  QString action_;
  int progress_ = 100;
};

}  // namespace

extern "C" {

// Accepts the class id or the ProgID in any letter case. The new widget belongs to parent through
// Qt's ownership; with a null parent the caller has to delete it.
__attribute__((visibility("default"))) QWidget* QvCreateControl(const char16_t* classIdOrProgId,
                                                                QWidget* parent) {
  const QString name = qv::fromU16(classIdOrProgId);
  if (name.compare(kClassId, Qt::CaseInsensitive) != 0 && name.compare(kProgId, Qt::CaseInsensitive) != 0)
    return nullptr;
  return new TestControl(parent);
}

__attribute__((visibility("default"))) int32_t QvRegisterServer(const char16_t* modulePath) {
  using qv::registry::Value;
  const QString cls = kRoot + QStringLiteral("CLSID\\") + kClassId;
  // Each later write runs only while ok is still true, so the first failure stops the rest. Keys
  // already written stay in place.
  bool ok =
      qv::registry::writeValue(cls, QString(), Value{Value::Kind::String, QStringLiteral("Test Control")});
  ok = ok && qv::registry::writeValue(cls + QStringLiteral("\\InprocServer32"), QString(),
                                      Value{Value::Kind::String, qv::fromU16(modulePath)});
  ok = ok && qv::registry::writeValue(cls + QStringLiteral("\\ProgID"), QString(),
                                      Value{Value::Kind::String, kProgId});
  // A category is marked by the existence of its key under the class, so the value itself is left
  // empty.
  for (const char* cat : {qv::kCatSafeForScripting, qv::kCatSafeForInitializing})
    ok = ok &&
         qv::registry::writeValue(cls + QStringLiteral("\\Implemented Categories\\") + QLatin1String(cat),
                                  QString(), Value{Value::Kind::String, QString()});
  ok = ok && qv::registry::writeValue(kRoot + kProgId + QStringLiteral("\\CLSID"), QString(),
                                      Value{Value::Kind::String, kClassId});
  return ok ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t QvUnregisterServer() {
  // The ProgID key is deleted only after the class key was deleted successfully.
  const bool ok = qv::registry::deleteKey(kRoot + QStringLiteral("CLSID\\") + kClassId) &&
                  qv::registry::deleteKey(kRoot + kProgId);
  return ok ? 1 : 0;
}

}  // extern "C"

#include "test_control.moc"
