#pragma once
// Creation of controls through the registry file, and registration of
// control modules (platform/control_host.h describes both sides).

#include "platform/control_host.h"

#include <QString>

class QWidget;

namespace qvhost {

struct CreatedControl {
  QWidget* widget = nullptr;  // null on failure
  qv::HostedControl* hosted = nullptr;
  QString classId;  // "{...}" as the registry spells it
  QString modulePath;
  bool safeForScripting = false;
  bool safeForInitializing = false;
  QString error;  // why there is no widget
};

// Resolves "clsid:{...}" or a ProgID (also a version-independent one with a
// CurVer key) to its class id and module, loads the module and creates the
// control as a child of parent. Stored state goes to the control only when
// the class is marked safe for initializing; bag.version is set to "1.0".
// Modules stay loaded for the life of the process.
CreatedControl createControl(const QString& classIdOrProgId, const qv::PropertyBag& bag, QWidget* parent);

// The class id a page attribute names, or an empty string with *error set.
QString resolveClassId(const QString& classIdOrProgId, QString* error);

// Call a module's own registration entry points. The module path is made
// absolute first. Returns true on success; *error explains a failure.
bool registerModule(const QString& modulePath, QString* error);
bool unregisterModule(const QString& modulePath, QString* error);

}  // namespace qvhost
