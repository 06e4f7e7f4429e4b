/*
 * Creates controls from modules named in the registry file and runs the modules' own registration
 * functions. createControl resolves a class id or ProgID to the registered key, reads the module
 * path and safety categories there, loads the module and calls its factory function. Registration
 * skips the class lookup and starts from a module path. Both ways share loadModule and its
 * process-wide table of handles. Failures travel as text in an error string, and each step stops
 * at the first one.
 */
#include "host/control_factory.h"

#include "platform/registry.h"
#include "platform/text.h"

#include <QFileInfo>
#include <QHash>
#include <QWidget>

#include <dlfcn.h>

namespace qvhost {
namespace {

const QString kRoot = QStringLiteral("HKEY_CLASSES_ROOT\\");

// Loaded modules by absolute path; never unloaded, since widgets, their meta
// objects and queued calls may refer to the module's code until exit.
void* loadModule(const QString& path, QString* error) {
  static QHash<QString, void*> loaded;
  if (void* h = loaded.value(path)) return h;
  if (!QFileInfo::exists(path)) {
    *error = QStringLiteral("module %1 does not exist").arg(path);
    return nullptr;
  }
  // Clears any older loader error, so that the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here and not in a later call. RTLD_LOCAL keeps the
  // modules apart, as they export entry points of the same name.
  void* h = dlopen(QFileInfo(path).absoluteFilePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    *error = QStringLiteral("module %1 could not be loaded: %2")
                 .arg(path, why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown reason"));
    return nullptr;
  }
  loaded.insert(path, h);
  return h;
}

void* entryPoint(void* module, const char* name, const QString& path, QString* error) {
  void* f = dlsym(module, name);
  if (!f) *error = QStringLiteral("module %1 has no entry point %2").arg(path, QLatin1String(name));
  return f;
}

// The spelling of a subkey of parent as the file has it.
QString canonicalSubKey(const QString& parent, const QString& name) {
  const QStringList keys = qv::registry::subKeys(parent);
  // Matches without regard to case but returns the key's own spelling, so one class has one id
  // however a page writes it.
  for (const QString& k : keys)
    if (k.compare(name, Qt::CaseInsensitive) == 0) return k;
  return {};
}

// The presence of the key is the mark; no value is read.
bool hasCategory(const QString& classKey, const char* category) {
  return qv::registry::keyExists(classKey + QStringLiteral("\\Implemented Categories\\") +
                                 QLatin1String(category));
}

}  // namespace

QString resolveClassId(const QString& classIdOrProgId, QString* error) {
  const QString name = classIdOrProgId.trimmed();
  if (name.isEmpty()) {
    *error = QStringLiteral("the object names no class id");
    return {};
  }
  QString clsid;
  if (name.startsWith(QLatin1String("clsid:"), Qt::CaseInsensitive)) {
    // The prefix has 6 characters. Braces are added if the opening one is missing: clsid:12AB
    // becomes {12AB}.
    clsid = name.mid(6).trimmed();
    if (!clsid.startsWith(QLatin1Char('{'))) clsid = QLatin1Char('{') + clsid + QLatin1Char('}');
  } else {
    QString progId = name;
    // A CurVer value replaces the ProgID once and is not followed further. The error below still
    // gives the name the caller used.
    if (auto cur = qv::registry::readString(kRoot + progId + QStringLiteral("\\CurVer"), QString()))
      progId = cur->trimmed();
    const auto value = qv::registry::readString(kRoot + progId + QStringLiteral("\\CLSID"), QString());
    if (!value || value->trimmed().isEmpty()) {
      *error = QStringLiteral("no class is registered under the ProgID %1").arg(name);
      return {};
    }
    clsid = value->trimmed();
  }
  QString spelled = canonicalSubKey(kRoot + QStringLiteral("CLSID"), clsid);
  if (spelled.isEmpty()) {
    *error = QStringLiteral("the class id %1 is not registered").arg(clsid);
    return {};
  }
  return spelled;
}

CreatedControl createControl(const QString& classIdOrProgId, const qv::PropertyBag& bag, QWidget* parent) {
  CreatedControl c;
  c.classId = resolveClassId(classIdOrProgId, &c.error);
  // The error is already set here, as in the other early returns; callers test widget.
  if (c.classId.isEmpty()) return c;
  const QString classKey = kRoot + QStringLiteral("CLSID\\") + c.classId;
  const auto module = qv::registry::readString(classKey + QStringLiteral("\\InprocServer32"), QString());
  if (!module || module->trimmed().isEmpty()) {
    c.error = QStringLiteral("the class id %1 names no module").arg(c.classId);
    return c;
  }
  c.modulePath = module->trimmed();
  // Read before loading, so the path and both flags are filled in even if the module then fails to
  // load.
  c.safeForScripting = hasCategory(classKey, qv::kCatSafeForScripting);
  c.safeForInitializing = hasCategory(classKey, qv::kCatSafeForInitializing);

  void* h = loadModule(c.modulePath, &c.error);
  if (!h) return c;
  auto create =
      reinterpret_cast<qv::CreateControlFn>(entryPoint(h, "QvCreateControl", c.modulePath, &c.error));
  if (!create) return c;
  c.widget = create(qv::u16(c.classId), parent);
  if (!c.widget) {
    c.error = QStringLiteral("module %1 did not create the class %2").arg(c.modulePath, c.classId);
    return c;
  }
  // Null for a widget that is not a HostedControl; it is still returned, but receives no state.
  c.hosted = dynamic_cast<qv::HostedControl*>(c.widget);
  if (c.hosted && c.safeForInitializing) {
    // The caller's bag is const, so the version is set in a copy.
    qv::PropertyBag state = bag;
    state.version = QStringLiteral("1.0");
    c.hosted->loadState(state);
  }
  return c;
}

namespace {

template <typename Call>
bool callRegistration(const QString& modulePath, const char* entry, QString* error, Call call) {
  // The absolute path is also what the module receives for registration, so the entry does not
  // depend on the current folder.
  const QString path = QFileInfo(modulePath).absoluteFilePath();
  void* h = loadModule(path, error);
  if (!h) return false;
  void* f = entryPoint(h, entry, path, error);
  if (!f) return false;
  // Only 1 counts as success; any other result becomes an error.
  if (call(f, path) != 1) {
    *error = QStringLiteral("%1 of module %2 reported a failure").arg(QLatin1String(entry), path);
    return false;
  }
  return true;
}

}  // namespace

bool registerModule(const QString& modulePath, QString* error) {
  return callRegistration(modulePath, "QvRegisterServer", error, [](void* f, const QString& path) {
    return reinterpret_cast<qv::RegisterServerFn>(f)(qv::u16(path));
  });
}

bool unregisterModule(const QString& modulePath, QString* error) {
  return callRegistration(modulePath, "QvUnregisterServer", error, [](void* f, const QString&) {
    return reinterpret_cast<qv::UnregisterServerFn>(f)();
  });
}

}  // namespace qvhost
