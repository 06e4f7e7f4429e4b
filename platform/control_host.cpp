/*
 * Implements the host side of a control from constant tables: one table describes a control's
 * properties, methods and events, another describes a module's classes. State loading, saving and
 * resetting walk the property table and reach the real values through the QObject that the control
 * also is, so the control's own setters run. Registration walks the class table and writes
 * registry keys, stopping its writes at the first failure, while unregistration goes on through
 * failures. Class lookup and the property page factory read the same class rows, and two small
 * dialogs complete the module.
 */
#include "platform/control_host.h"

#include "platform/registry.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

#include <dlfcn.h>

#include <algorithm>

namespace qv {

// Being defined here, out of line, it gives the class's virtual table and type information one
// home, which the cast in objectOf relies on.
HostedControl::~HostedControl() = default;

namespace {

// HostedControl does not derive from QObject, so this casts sideways through the complete object.
// The result is null when the control is not a QObject, and callers must check it. The const is
// dropped so that saveState can share the helper; it only reads through the result.
QObject* objectOf(const HostedControl* control) {
  return dynamic_cast<QObject*>(const_cast<HostedControl*>(control));
}

}  // namespace

void HostedControl::loadState(const PropertyBag& bag) {
  const ControlInterface* table = controlInterface();
  QObject* object = objectOf(this);
  if (!table || !object) return;
  if (bag.version != QLatin1String(table->version)) return;  // another version: defaults
  for (const PropertySpec& p : table->properties) {
    // A property that is not stored is skipped even if the bag names it, so a page parameter
    // cannot set it this way.
    if (!p.stored) continue;
    auto it = bag.values.find(QString::fromLatin1(p.name));
    // A property absent from the bag keeps its current value, which is the default only on a fresh
    // control.
    if (it != bag.values.end()) object->setProperty(p.name, *it);
  }
  // The generated setters call onPropertyChanged(), which marks the control modified, so the flag
  // is cleared after the last of them. The early returns above leave it as it was.
  modified_ = false;
}

// Without a table or a QObject the bag comes back empty, version included. Saving does not clear
// the modified flag; a caller that wants it cleared uses setModified(false).
PropertyBag HostedControl::saveState() const {
  PropertyBag bag;
  const ControlInterface* table = controlInterface();
  const QObject* object = objectOf(this);
  if (!table || !object) return bag;
  bag.version = QString::fromLatin1(table->version);
  for (const PropertySpec& p : table->properties)
    if (p.stored) bag.values.insert(QString::fromLatin1(p.name), object->property(p.name));
  return bag;
}

// Covers the properties that are not stored as well. The values go through the setters, so
// generated ones leave the control marked modified.
void HostedControl::resetState() {
  const ControlInterface* table = controlInterface();
  QObject* object = objectOf(this);
  if (!table || !object) return;
  for (const PropertySpec& p : table->properties) object->setProperty(p.name, p.defaultValue);
}

// Entries keep the table's name pointers rather than copies, so the tables must outlive the
// returned list.
QList<DispatchEntry> HostedControl::dispatchTable() const {
  QList<DispatchEntry> entries;
  const ControlInterface* table = controlInterface();
  if (!table) return entries;
  using K = DispatchEntry::Kind;
  for (const PropertySpec& p : table->properties)
    entries.push_back({p.dispid, p.name, K::Property, p.inTypeLibrary});
  // Sorting happens before methods and events are added, so only properties are reordered.
  // Properties with ids 3, 1, 2 come out as 1, 2, 3, while methods and events keep their table
  // order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DispatchEntry& a, const DispatchEntry& b) { return a.dispid < b.dispid; });
  for (const MemberSpec& m : table->methods)
    entries.push_back({m.dispid, m.name, K::Method, m.inTypeLibrary});
  for (const MemberSpec& e : table->events) entries.push_back({e.dispid, e.name, K::Event, e.inTypeLibrary});
  return entries;
}

namespace {

const QString kRoot = QStringLiteral("HKEY_CLASSES_ROOT\\");

bool writeString(const QString& key, const QString& name, const QString& value) {
  registry::Value v;
  v.kind = registry::Value::Kind::String;
  v.text = value;
  return registry::writeValue(key, name, v);
}

// Braces go only as a pair: "{AB}" has size 4, and mid(1, 2) gives "AB", while "{AB" stays as it
// is.
QString stripBraces(QString s) {
  s = s.trimmed();
  if (s.startsWith(u'{') && s.endsWith(u'}')) s = s.mid(1, s.size() - 2);
  return s;
}

struct Category {
  const char* id;
  const char* text;
};
constexpr Category kSafeForInitializing{kCatSafeForInitializing,
                                        "Controls safely initializable from persistent data"};
constexpr Category kSafeForScripting{kCatSafeForScripting, "Controls that are safely scriptable"};

}  // namespace

// The loader may report the path as it was given at load time, possibly relative, so it is made
// absolute against the current folder at the time of this call.
QString modulePathOf(const void* symbol) {
  Dl_info info{};
  if (symbol && dladdr(symbol, &info) && info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
  return {};
}

bool registerControlModule(const ControlModule& module, const QString& modulePath, const void* moduleSymbol) {
  const QString path = modulePath.isEmpty() ? modulePathOf(moduleSymbol) : modulePath;
  const QString version = QLatin1String(module.version);
  bool ok = true;
  if (module.typeLibId) {
    // The version is a key level of its own: version "1.0" puts the module path under TypeLib,
    // then the id, then 1.0\0\linux.
    const QString lib = kRoot + QStringLiteral("TypeLib\\") + QLatin1String(module.typeLibId) +
                        QStringLiteral("\\") + version;
    ok = writeString(lib, {}, QLatin1String(module.typeLibName));
    ok = ok && writeString(lib + QStringLiteral("\\0\\linux"), {}, path);
  }
  for (const ControlClass& c : module.classes) {
    const QString clsid = kRoot + QStringLiteral("CLSID\\") + QLatin1String(c.classId);
    ok = ok && writeString(clsid, {}, QString::fromUtf8(c.name));
    ok = ok && writeString(clsid + QStringLiteral("\\InprocServer32"), {}, path);
    // Property pages share this loop but get neither a threading model nor the Control, Version
    // and TypeLib keys.
    if (c.isControl)
      ok = ok && writeString(clsid + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel"),
                             QStringLiteral("Apartment"));
    ok = ok && writeString(clsid + QStringLiteral("\\ProgID"), {}, QLatin1String(c.progId));
    if (c.isControl) {
      if (module.typeLibId)
        ok = ok && writeString(clsid + QStringLiteral("\\TypeLib"), {}, QLatin1String(module.typeLibId));
      ok = ok && writeString(clsid + QStringLiteral("\\Version"), {}, version);
      ok = ok && writeString(clsid + QStringLiteral("\\Control"), {}, {});
    }
    // This is the reverse link: the class key names the ProgID, and the ProgID key names the class
    // id, so either one leads to the other.
    ok = ok && writeString(kRoot + QLatin1String(c.progId), {}, QString::fromUtf8(c.name));
    ok = ok && writeString(kRoot + QLatin1String(c.progId) + QStringLiteral("\\CLSID"), {},
                           QLatin1String(c.classId));
    std::vector<Category> categories;
    if (c.safeForInitializing) categories.push_back(kSafeForInitializing);
    if (c.safeForScripting) categories.push_back(kSafeForScripting);
    for (const Category& cat : categories) {
      const QString key = kRoot + QStringLiteral("Component Categories\\") + QLatin1String(cat.id);
      // The description is shared by all classes in the category, so it is written only when
      // missing and an existing text is kept.
      if (!registry::readString(key, QStringLiteral("409")))
        ok = ok && writeString(key, QStringLiteral("409"), QLatin1String(cat.text));
      ok = ok &&
           writeString(clsid + QStringLiteral("\\Implemented Categories\\") + QLatin1String(cat.id), {}, {});
    }
  }
  return ok;
}

bool unregisterControlModule(const ControlModule& module) {
  bool ok = true;
  if (module.typeLibId)
    ok = registry::deleteKey(kRoot + QStringLiteral("TypeLib\\") + QLatin1String(module.typeLibId));
  for (const ControlClass& c : module.classes) {
    // The deletion stands to the left of && so that it runs even after an earlier failure. The
    // shared category descriptions are not removed, since other modules' classes may use them.
    ok = registry::deleteKey(kRoot + QStringLiteral("CLSID\\") + QLatin1String(c.classId)) && ok;
    ok = registry::deleteKey(kRoot + QLatin1String(c.progId)) && ok;
  }
  return ok;
}

// The first matching row in table order wins. The result points into the module's class table, so
// it is valid only as long as that table is.
const ControlClass* findControlClass(const ControlModule& module, const QString& classIdOrProgId) {
  const QString given = classIdOrProgId.trimmed();
  for (const ControlClass& c : module.classes) {
    // Both sides lose their braces for the class id comparison, while ProgIDs and aliases are
    // compared whole. Letter case never matters.
    if (stripBraces(given).compare(stripBraces(QLatin1String(c.classId)), Qt::CaseInsensitive) == 0 ||
        given.compare(QLatin1String(c.progId), Qt::CaseInsensitive) == 0)
      return &c;
    for (const char* alias : c.aliases)
      if (given.compare(QLatin1String(alias), Qt::CaseInsensitive) == 0) return &c;
  }
  return nullptr;
}

PlaceholderPropertyPage::PlaceholderPropertyPage(const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("General"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(text, this));
}

// The dialog is returned without being shown and belongs to parent; with a null parent the caller
// must delete it.
QWidget* createPropertyPage(const ControlClass& pageClass, QWidget* parent) {
  if (pageClass.isControl) return nullptr;
  return new PlaceholderPropertyPage(QString::fromLatin1(pageClass.name), parent);
}

ControlAboutBox::ControlAboutBox(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(text, this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // The button box only emits a signal when OK is pressed; this connection is what closes the
  // dialog and lets exec() return.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace qv
