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
// The control object itself is a QWidget that also implements HostedControl.
// Script sees exactly its dispatch table: properties (Q_PROPERTYs made from
// the control's property table), methods (Q_INVOKABLE) and events (signals).

#include <QDialog>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <span>

class QWidget;

// A control's property table is an X-macro list, one line per property:
//   X(Member|Custom, type, name, setter, dispid, default, stored, inTypeLibrary)
// In the class body, QV_CONTROL_PROPERTY_DECLARE declares each as a
// Q_PROPERTY; a Member property also gets its getter, its setter (which calls
// the control's shared change handler onPropertyChanged()) and its member
// name##_ with the default. A Custom property's accessors are the class's own.
// QV_CONTROL_PROPERTY_SPEC makes the qv::PropertySpec rows of the same list.
// The invocation leaves the class in its private section.
#define QV_CONTROL_PROPERTY_DECLARE(kind, type, name, setter, dispid, def, stored, inTypeLibrary) \
  Q_PROPERTY(type name READ name WRITE setter STORED stored)                                      \
  QV_CONTROL_PROPERTY_ACCESSORS_##kind(type, name, setter, def)
#define QV_CONTROL_PROPERTY_ACCESSORS_Member(type, name, setter, def) \
 public:                                                              \
  type name() const { return name##_; }                               \
  void setter(type v) {                                               \
    name##_ = v;                                                      \
    onPropertyChanged();                                              \
  }                                                                   \
                                                                      \
 private:                                                             \
  type name##_ = def;
#define QV_CONTROL_PROPERTY_ACCESSORS_Custom(type, name, setter, def) private:
#define QV_CONTROL_PROPERTY_SPEC(kind, type, name, setter, dispid, def, stored, inTypeLibrary)        \
  qv::PropertySpec{#name,  dispid,       QMetaType::fromType<type>(), QVariant::fromValue(type(def)), \
                   stored, inTypeLibrary},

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

// One script-visible property of a control: a row of its property table.
struct PropertySpec {
  const char* name = nullptr;
  int dispid = 0;
  QMetaType type;
  QVariant defaultValue;
  bool stored = true;  // part of the stored state
  bool inTypeLibrary = true;
};

// A method or an event of a control.
struct MemberSpec {
  int dispid = 0;
  const char* name = nullptr;
  bool inTypeLibrary = true;
};

// Everything script and the stored state see of a control.
struct ControlInterface {
  const char* version = "1.0";               // of the stored state
  std::span<const PropertySpec> properties;  // in the stored state's order
  std::span<const MemberSpec> methods;
  std::span<const MemberSpec> events;
};

class HostedControl {
 public:
  virtual ~HostedControl();
  // Load stored state at creation (the page's parameters); state of another
  // version leaves the defaults. Leaves the control unmodified.
  virtual void loadState(const PropertyBag& bag);
  // The state to store: the stored properties, by name.
  virtual PropertyBag saveState() const;
  // Properties in dispid order, then methods, then events.
  virtual QList<DispatchEntry> dispatchTable() const;
  // Every property back to its default.
  void resetState();

  bool isModified() const { return modified_; }
  void setModified(bool modified) { modified_ = modified; }
  // The tables the default loadState, saveState and dispatchTable work over;
  // the control object is this object's QObject.
  virtual const ControlInterface* controlInterface() const { return nullptr; }

  // Whether page script may name local files to the control (a local path in
  // addfile, the folders of localSave and localLoad, ...). The host sets it
  // from where the page came from; a control made without a host trusts none.
  // The user's own choices (dialogs, drops) never depend on it.
  void setLocalFilesTrusted(bool trusted) { localFilesTrusted_ = trusted; }
  bool localFilesTrusted() const { return localFilesTrusted_; }

 protected:
  void onPropertyChanged() { modified_ = true; }

 private:
  bool localFilesTrusted_ = false;
  bool modified_ = false;
};

// --- Registration, table-driven. A control module describes its classes once
// and hands the table to registerControlModule / unregisterControlModule.

struct ControlClass {
  const char* classId = nullptr;  // "{...}"
  const char* name = nullptr;     // default value of the CLSID key
  const char* progId = nullptr;   // versioned ProgID, e.g. "X.Y.1"
  // Further ProgIDs the module's factory accepts but does not register
  // (the version-independent one).
  std::span<const char* const> aliases = {};
  // A control class (not a property page): InprocServer32 threading model,
  // Control, Version and TypeLib values, and the two safety categories.
  bool isControl = false;
  bool safeForScripting = false;
  bool safeForInitializing = false;
};

struct ControlModule {
  const char* typeLibId = nullptr;    // may be null
  const char* typeLibName = nullptr;  // default value of the type library key
  const char* version = "1.0";
  std::span<const ControlClass> classes;
};

// Writes every class of the module (and its type library) into the registry
// file; modulePath empty: the path of the library holding moduleSymbol.
bool registerControlModule(const ControlModule& module, const QString& modulePath, const void* moduleSymbol);
bool unregisterControlModule(const ControlModule& module);
// The class that a class id (braces optional, any case) or ProgID names;
// null when the module has none.
const ControlClass* findControlClass(const ControlModule& module, const QString& classIdOrProgId);
// Absolute path of the shared library that holds symbol; "" when unknown.
QString modulePathOf(const void* symbol);

// The placeholder property page of a control: a page titled "General" with
// one line of text.
class PlaceholderPropertyPage : public QDialog {
  Q_OBJECT
 public:
  PlaceholderPropertyPage(const QString& text, QWidget* parent = nullptr);
};

// The placeholder page of a property page class (its name as the one line);
// null for a control class.
QWidget* createPropertyPage(const ControlClass& pageClass, QWidget* parent);

// A control's about box: a title, one line and an OK button.
class ControlAboutBox : public QDialog {
  Q_OBJECT
 public:
  ControlAboutBox(const QString& title, const QString& text, QWidget* parent = nullptr);
};

using CreateControlFn = QWidget* (*)(const char16_t* classIdOrProgId, QWidget* parent);
using RegisterServerFn = int32_t (*)(const char16_t* modulePath);
using UnregisterServerFn = int32_t (*)();

}  // namespace qv
