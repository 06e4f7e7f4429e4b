// The script's view of a control (PageHost::scriptProxy).

#include "host/page_host.h"
#include "platform/control_host.h"

#include <QJSEngine>

namespace qvhost {
namespace {

// The script's view of a control: exactly the members of its dispatch
// table. Properties read and write through, methods call through, events
// offer connect and disconnect; the control object itself stays out of
// script's reach (no QObject or QWidget member).
const char* const kControlProxy = R"JS((function (target, properties, methods, events) {
  var proxy = {};
  properties.forEach(function (name) {
    Object.defineProperty(proxy, name, {
      enumerable: true,
      get: function () { return target[name]; },
      set: function (value) { target[name] = value; }
    });
  });
  methods.forEach(function (name) {
    var method = target[name];
    if (typeof method !== "function") return;
    Object.defineProperty(proxy, name, {
      enumerable: true,
      value: function () { return method.apply(target, arguments); }
    });
  });
  events.forEach(function (name) {
    var signal = target[name];
    if (!signal || typeof signal.connect !== "function") return;
    Object.defineProperty(proxy, name, {
      enumerable: true,
      value: {
        connect: function () { return signal.connect.apply(signal, arguments); },
        disconnect: function () { return signal.disconnect.apply(signal, arguments); }
      }
    });
  });
  return proxy;
}))JS";

}  // namespace

QJSValue PageHost::scriptProxy(QWidget* control) {
  QJSValue properties = engine_->newArray();
  QJSValue methods = engine_->newArray();
  QJSValue events = engine_->newArray();
  if (auto* hosted = dynamic_cast<qv::HostedControl*>(control)) {
    quint32 p = 0, m = 0, ev = 0;
    for (const qv::DispatchEntry& entry : hosted->dispatchTable()) {
      if (!entry.name) continue;
      const QString name = QString::fromLatin1(entry.name);
      switch (entry.kind) {
        case qv::DispatchEntry::Kind::Property: properties.setProperty(p++, name); break;
        case qv::DispatchEntry::Kind::Method: methods.setProperty(m++, name); break;
        case qv::DispatchEntry::Kind::Event: events.setProperty(ev++, name); break;
      }
    }
  }
  QJSEngine::setObjectOwnership(control, QJSEngine::CppOwnership);
  QJSValue make = engine_->evaluate(QString::fromUtf8(kControlProxy), QStringLiteral("qvhost-control.js"));
  return make.call({engine_->newQObject(control), properties, methods, events});
}

}  // namespace qvhost
