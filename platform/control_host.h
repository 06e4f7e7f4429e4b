#pragma once
// The contract between a control module and the program that hosts it.
//
// A control module is a shared library with three C entry points:
//   QWidget* QvCreateControl(const char16_t* classIdOrProgId, QWidget* parent);
//       a new control of this module, or null when the module has no such class;
//   int32_t QvRegisterServer(const char16_t* modulePath);
//   int32_t QvUnregisterServer(void);
//       write or remove the module's entries in the registry file
//       (platform/registry.h); 1 on success, 0 on failure.
//
// Registry layout (the usual one for in-process servers):
//   HKEY_CLASSES_ROOT\CLSID\{class id}                 @ = control name
//   HKEY_CLASSES_ROOT\CLSID\{class id}\InprocServer32  @ = module path
//   HKEY_CLASSES_ROOT\CLSID\{class id}\ProgID          @ = ProgID
//   HKEY_CLASSES_ROOT\CLSID\{class id}\Implemented Categories\{category id}
//   HKEY_CLASSES_ROOT\{ProgID}\CLSID                   @ = {class id}
// with the two safety categories kCatSafeForScripting and kCatSafeForInitializing.
//
// The control object itself is a QWidget that also implements HostedControl:
// properties are Q_PROPERTYs, methods Q_INVOKABLE, events Qt signals.

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>

class QWidget;

namespace qv {

inline constexpr const char* kCatSafeForScripting = "{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
inline constexpr const char* kCatSafeForInitializing = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

// Stored state of a control: its version and its properties by name.
struct PropertyBag {
  QString version;  // e.g. "1.0"; empty when the host has none
  QMap<QString, QVariant> values;
};

struct DispatchEntry {
  enum class Kind { Property, Method, Event };
  int dispid = 0;
  const char* name = nullptr;
  Kind kind = Kind::Method;
  bool inTypeLibrary = true;
};

class HostedControl {
 public:
  virtual ~HostedControl();
  // Load stored state at creation (the page's parameters); state of another
  // version leaves the defaults.
  virtual void loadState(const PropertyBag& bag) = 0;
  // The state to store.
  virtual PropertyBag saveState() const = 0;
  virtual QList<DispatchEntry> dispatchTable() const = 0;
};

using CreateControlFn = QWidget* (*)(const char16_t* classIdOrProgId, QWidget* parent);
using RegisterServerFn = int32_t (*)(const char16_t* modulePath);
using UnregisterServerFn = int32_t (*)();

}  // namespace qv
