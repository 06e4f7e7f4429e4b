#include "host/control_site.h"

#include "platform/control_host.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace qvhost {
namespace {

// Methods take at most this many arguments (the widest member of the
// controls takes six).
constexpr int kMaxArguments = 16;

// Hands one signal of the control to the site's sink. Connected by index,
// so any signature works; the arguments are converted by their meta types.
class EventRelay : public QObject {
 public:
  EventRelay(QObject* sender, const QMetaMethod& signal, int key, QString name,
             const ControlSite::EventSink& sink)
      : signal_(signal), key_(key), name_(std::move(name)), sink_(sink) {
    QMetaObject::connect(sender, signal.methodIndex(), this, QObject::staticMetaObject.methodCount(),
                         Qt::DirectConnection);
  }

  int qt_metacall(QMetaObject::Call call, int id, void** args) override {
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod) return id;
    if (id == 0) {
      QJsonArray values;
      for (int i = 0; i < signal_.parameterCount(); ++i)
        values.append(QJsonValue::fromVariant(QVariant(signal_.parameterMetaType(i), args[i + 1])));
      sink_(key_, name_, values);
    }
    return id - 1;
  }

 private:
  QMetaMethod signal_;
  int key_;
  QString name_;
  ControlSite::EventSink sink_;
};

bool callable(const QMetaMethod& m) {
  return m.access() == QMetaMethod::Public &&
         (m.methodType() == QMetaMethod::Method || m.methodType() == QMetaMethod::Slot);
}

}  // namespace

ControlSite::ControlSite(int key, QString elementId, QWidget* widget, qv::HostedControl* hosted,
                         bool scriptable, EventSink sink)
    : key_(key), id_(std::move(elementId)), widget_(widget), scriptable_(scriptable) {
  if (!hosted || !scriptable) return;
  const QMetaObject* mo = widget->metaObject();
  for (const qv::DispatchEntry& entry : hosted->dispatchTable()) {
    if (!entry.name) continue;
    const QString name = QString::fromLatin1(entry.name);
    switch (entry.kind) {
      case qv::DispatchEntry::Kind::Property:
        if (mo->indexOfProperty(entry.name) >= 0 && !properties_.contains(name)) properties_ << name;
        break;
      case qv::DispatchEntry::Kind::Method:
        for (int i = 0; i < mo->methodCount(); ++i)
          if (callable(mo->method(i)) && mo->method(i).name() == entry.name) {
            if (!methods_.contains(name)) methods_ << name;
            break;
          }
        break;
      case qv::DispatchEntry::Kind::Event: {
        // The overload with the most arguments carries the event.
        QMetaMethod chosen;
        for (int i = 0; i < mo->methodCount(); ++i) {
          const QMetaMethod m = mo->method(i);
          if (m.methodType() == QMetaMethod::Signal && m.name() == entry.name &&
              (!chosen.isValid() || m.parameterCount() > chosen.parameterCount()))
            chosen = m;
        }
        if (chosen.isValid() && !events_.contains(name)) {
          events_ << name;
          relays_ << new EventRelay(widget, chosen, key, name, sink);
        }
        break;
      }
    }
  }
}

ControlSite::~ControlSite() {
  qDeleteAll(relays_);
  delete widget_.data();
}

QJsonValue ControlSite::get(const QString& name, QString* error) const {
  if (!widget_ || !properties_.contains(name)) {
    *error = QStringLiteral("the control has no property %1").arg(name);
    return {};
  }
  return QJsonValue::fromVariant(widget_->property(name.toLatin1().constData()));
}

void ControlSite::set(const QString& name, const QJsonValue& value, QString* error) {
  if (!widget_ || !properties_.contains(name)) {
    *error = QStringLiteral("the control has no property %1").arg(name);
    return;
  }
  const QMetaObject* mo = widget_->metaObject();
  const QMetaProperty p = mo->property(mo->indexOfProperty(name.toLatin1().constData()));
  QVariant v = value.toVariant();
  if (!v.isValid() || !v.convert(p.metaType())) v = QVariant(p.metaType());
  p.write(widget_, v);
}

QJsonValue ControlSite::call(const QString& name, const QJsonArray& args, QString* error) {
  if (!widget_ || !methods_.contains(name)) {
    *error = QStringLiteral("the control has no method %1").arg(name);
    return {};
  }
  // The overload taking exactly the given arguments, else the widest one;
  // missing arguments are empty values, extra ones are dropped.
  const QMetaObject* mo = widget_->metaObject();
  const QByteArray latin = name.toLatin1();
  QMetaMethod chosen;
  for (int i = 0; i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    if (!callable(m) || m.name() != latin) continue;
    if (!chosen.isValid() || m.parameterCount() == args.size() ||
        (chosen.parameterCount() != args.size() && m.parameterCount() > chosen.parameterCount()))
      chosen = m;
  }
  if (!chosen.isValid() || chosen.parameterCount() > kMaxArguments) {
    *error = QStringLiteral("the control has no method %1").arg(name);
    return {};
  }
  std::vector<QVariant> values;
  values.reserve(size_t(chosen.parameterCount()));
  std::vector<void*> argv(size_t(chosen.parameterCount()) + 1, nullptr);
  for (int i = 0; i < chosen.parameterCount(); ++i) {
    const QMetaType type = chosen.parameterMetaType(i);
    QVariant v = i < args.size() ? args.at(i).toVariant() : QVariant();
    if (!v.isValid() || !v.convert(type)) v = QVariant(type);
    values.push_back(std::move(v));
    argv[size_t(i) + 1] = values.back().data();
  }
  const QMetaType returnType = chosen.returnMetaType();
  QVariant result;
  if (returnType.isValid() && returnType.id() != QMetaType::Void) {
    result = QVariant(returnType);
    argv[0] = result.data();
  }
  QPointer<QWidget> alive = widget_;
  QMetaObject::metacall(widget_, QMetaObject::InvokeMetaMethod, chosen.methodIndex(), argv.data());
  if (!alive) return {};
  return result.isValid() ? QJsonValue::fromVariant(result) : QJsonValue(QJsonValue::Undefined);
}

void ControlSite::place(const QRect& box, const QRect& clip, bool shown) {
  if (!widget_) return;
  const QRect visible = box.intersected(clip);
  if (!shown || visible.isEmpty() || box.isEmpty()) {
    widget_->hide();
    return;
  }
  if (widget_->geometry() != box) widget_->setGeometry(box);
  if (visible == box)
    widget_->clearMask();
  else
    widget_->setMask(QRegion(visible.translated(-box.topLeft())));
  if (widget_->isHidden()) {
    widget_->show();
    widget_->raise();
  }
}

}  // namespace qvhost
