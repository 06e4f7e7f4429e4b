/*
 * Compares a control's static tables with its meta-object, its saved state and its dispatch list,
 * in that order. The first loop reads defaults from the untouched control and also builds the bag
 * of changed values that loadState receives later, so the steps cannot be reordered. The control
 * ends up reset to its defaults. ASSERT failures leave the function early; EXPECT failures let the
 * remaining checks run.
 */
#include "testsupport/control_tables.h"

#include "platform/control_host.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

namespace qvtest {
namespace {

// A value other than v of the same type, as page parameters bring it (text).
QVariant changed(const QVariant& v) {
  // The text "abc" becomes "xabc" and the integer 3 becomes the string "5", so loading must
  // convert from text.
  if (v.metaType() == QMetaType::fromType<QString>()) return QStringLiteral("x%1").arg(v.toString());
  return QString::number(v.toInt() + 2);
}

// Compares bare names without signatures, so one overload is enough, and inherited members count
// too.
bool hasMember(const QMetaObject* mo, const char* name, QMetaMethod::MethodType type) {
  for (int i = 0; i < mo->methodCount(); ++i)
    if (mo->method(i).name() == name && mo->method(i).methodType() == type) return true;
  return false;
}

}  // namespace

void expectControlTablesAgree(QWidget* control) {
  auto* hosted = dynamic_cast<qv::HostedControl*>(control);
  ASSERT_NE(hosted, nullptr);
  const qv::ControlInterface* table = hosted->controlInterface();
  ASSERT_NE(table, nullptr);
  const QMetaObject* mo = control->metaObject();

  QSet<QByteArray> names;
  qv::PropertyBag changedBag{QString::fromLatin1(table->version), {}};
  for (const qv::PropertySpec& p : table->properties) {
    SCOPED_TRACE(p.name);
    EXPECT_FALSE(names.contains(p.name));
    names.insert(p.name);
    const int index = mo->indexOfProperty(p.name);
    // An absent property gives -1 and an inherited one an index below the offset; both stop here,
    // before the index is used.
    ASSERT_GE(index, mo->propertyOffset());
    const QMetaProperty mp = mo->property(index);
    EXPECT_EQ(mp.metaType(), p.type);
    EXPECT_EQ(mp.isStored(), p.stored);
    EXPECT_TRUE(mp.isWritable());
    EXPECT_EQ(mp.read(control), p.defaultValue);
    if (p.stored) changedBag.values.insert(QString::fromLatin1(p.name), changed(p.defaultValue));
  }
  // The reverse direction: starting at the offset leaves out properties inherited from base
  // classes.
  for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
    EXPECT_TRUE(names.contains(mo->property(i).name())) << mo->property(i).name() << " is not in the table";

  // The stored state: exactly the stored properties, with their defaults.
  const qv::PropertyBag saved = hosted->saveState();
  EXPECT_EQ(saved.version, QLatin1String(table->version));
  // Equal sizes together with the per-name checks below rule out extra saved values.
  EXPECT_EQ(saved.values.size(), changedBag.values.size());
  for (const qv::PropertySpec& p : table->properties) {
    EXPECT_EQ(saved.values.contains(QString::fromLatin1(p.name)), p.stored) << p.name;
    if (p.stored) {
      EXPECT_EQ(saved.values.value(QString::fromLatin1(p.name)), p.defaultValue) << p.name;
    }
  }
  // Every stored property is read back from the stored state.
  hosted->loadState(changedBag);
  // Loading stored state must not count as an edit.
  EXPECT_FALSE(hosted->isModified());
  const qv::PropertyBag reloaded = hosted->saveState();
  // Compared as text, since the bag holds "5" where the control may save the integer 5.
  for (auto it = changedBag.values.cbegin(); it != changedBag.values.cend(); ++it)
    EXPECT_EQ(reloaded.values.value(it.key()).toString(), it.value().toString()) << qPrintable(it.key());
  hosted->resetState();
  for (const qv::PropertySpec& p : table->properties)
    EXPECT_EQ(control->property(p.name), p.defaultValue) << p.name;

  // The script's view: the dispatch table is the tables, each entry a member
  // of its kind; dispids unique per kind.
  using K = qv::DispatchEntry::Kind;
  const QList<qv::DispatchEntry> dispatch = hosted->dispatchTable();
  EXPECT_EQ(dispatch.size(),
            qsizetype(table->properties.size() + table->methods.size() + table->events.size()));
  // Keyed by kind and dispid: a property and a method may share a number, two methods may not.
  QSet<QPair<int, int>> ids;
  for (const qv::DispatchEntry& e : dispatch) {
    SCOPED_TRACE(e.name);
    EXPECT_FALSE(ids.contains({int(e.kind), e.dispid}));
    ids.insert({int(e.kind), e.dispid});
    switch (e.kind) {
      case K::Property: {
        const auto row =
            std::find_if(table->properties.begin(), table->properties.end(),
                         [&](const qv::PropertySpec& p) { return QByteArray(p.name) == e.name; });
        ASSERT_NE(row, table->properties.end());
        EXPECT_EQ(row->dispid, e.dispid);
        EXPECT_EQ(row->inTypeLibrary, e.inTypeLibrary);
        break;
      }
      // Slots have their own method type, so a method entry needs an invokable that is not a slot.
      case K::Method: EXPECT_TRUE(hasMember(mo, e.name, QMetaMethod::Method)); break;
      case K::Event: EXPECT_TRUE(hasMember(mo, e.name, QMetaMethod::Signal)); break;
    }
  }
}

}  // namespace qvtest
