// CAttachFiles5Ctrl: the stored state (the persistent properties in their
// exchange order) and the dispatch table.

#include "attach/attach_ctrl.h"

#include <QMetaProperty>

namespace qv::attach {

namespace {

// Persistent properties in their exchange order.
constexpr const char* kExchangeOrder[] = {
    "lang",         "action",           "errormsg",       "cancel",     "progress",
    "mode",         "dispFromDocument", "dispOrder",      "dispMail",   "readonly",
    "shortcut",     "cacheFolder",      "docName",        "localID",    "getRaw",
    "security",     "userid",           "companycode",    "dispUrl",    "dispRename",
    "maximumFiles", "maximumFileSize",  "updateSecurity", "notFileAdd", "defaultUpdateSecurity",
};

// saveState writes this and loadState demands an exact match, so changing it makes states stored
// earlier be ignored.
constexpr const char* kControlVersion = "1.0";

}  // namespace

// Walks the exchange list through the meta-object, so a name added there is reset without further
// code here. The name must match a declared property, or the write does nothing.
void CAttachFiles5Ctrl::resetState() {
  for (const char* name : kExchangeOrder) {
    const QMetaProperty p = metaObject()->property(metaObject()->indexOfProperty(name));
    // Strings become empty and other types become 0, converted by Qt to the property's own type.
    p.write(this, p.metaType().id() == QMetaType::QString ? QVariant(QString()) : QVariant(0));
  }
  // These four do not start at zero and must follow the loop, which would overwrite them. For
  // maximumFiles, -1 is what AddFileSelect takes as no limit; 0 would refuse every file.
  setProgress(100);
  setMaximumFiles(-1);
  setDispUrl(1);
  setDefaultUpdateSecurity(1);
}

// A bag of another version changes nothing here, and a name absent from the bag keeps its present
// value. Defaults therefore appear only if resetState ran earlier.
void CAttachFiles5Ctrl::loadState(const qv::PropertyBag& bag) {
  if (bag.version != QLatin1String(kControlVersion)) return;  // another version: defaults
  // Follows the exchange list rather than the bag, so the setters run in the same order on each
  // load and unknown names in the bag are ignored.
  for (const char* name : kExchangeOrder) {
    auto it = bag.values.find(QString::fromLatin1(name));
    if (it != bag.values.end()) setProperty(name, *it);
  }
  // Comes last, so that a change flagged while the stored values were being set does not count as
  // an edit.
  modified_ = false;
}

qv::PropertyBag CAttachFiles5Ctrl::saveState() const {
  qv::PropertyBag bag;
  bag.version = QString::fromLatin1(kControlVersion);
  // Values are stored under their names, which is how loadState finds them again; their position
  // in the bag does not matter.
  for (const char* name : kExchangeOrder) bag.values.insert(QString::fromLatin1(name), property(name));
  return bag;
}

// Numbers are unique only within a kind: 1 is both the property lang and the event errorEvent, so
// a lookup has to compare the kind as well. The order also differs from the exchange list, where
// cacheFolder comes before docName, so neither list can stand in for the other.
QList<qv::DispatchEntry> CAttachFiles5Ctrl::dispatchTable() const {
  using K = qv::DispatchEntry::Kind;
  static const QList<qv::DispatchEntry> table = {
      {1, "lang", K::Property, true},
      {2, "action", K::Property, true},
      {3, "errormsg", K::Property, true},
      {4, "cancel", K::Property, true},
      {5, "progress", K::Property, true},
      {6, "mode", K::Property, true},
      {7, "dispFromDocument", K::Property, true},
      {8, "dispOrder", K::Property, true},
      {9, "dispMail", K::Property, true},
      {10, "readonly", K::Property, true},
      {11, "shortcut", K::Property, true},
      {12, "docName", K::Property, true},
      {13, "cacheFolder", K::Property, true},
      {14, "localID", K::Property, true},
      {15, "getRaw", K::Property, true},
      {16, "security", K::Property, true},
      {17, "userid", K::Property, true},
      {18, "companycode", K::Property, true},
      {19, "dispUrl", K::Property, true},
      {20, "dispRename", K::Property, true},
      {21, "maximumFiles", K::Property, true},
      {22, "updateSecurity", K::Property, true},
      {23, "notFileAdd", K::Property, true},
      {24, "defaultUpdateSecurity", K::Property, true},
      {25, "maximumFileSize", K::Property, true},
      {26, "load", K::Method, true},
      {27, "loadAttachFiles", K::Method, false},
      {28, "save", K::Method, true},
      {29, "saveAttachFiles", K::Method, false},
      {30, "addfile", K::Method, true},
      {31, "checkStatus", K::Method, true},
      {32, "localSave", K::Method, true},
      {33, "localLoad", K::Method, true},
      {34, "GetAttachFileCount", K::Method, true},
      {35, "GetAttachFile", K::Method, true},
      {36, "GetAttachFileName", K::Method, false},
      {37, "GetAttachFileSize", K::Method, false},
      {38, "GetVersion", K::Method, true},
      {39, "fileTypeCheck", K::Method, true},
      {40, "fileTypeCheck2", K::Method, true},
      {41, "uploadKestrine", K::Method, true},
      {42, "uploadKestrine2", K::Method, true},
      {-552, "AboutBox", K::Method, true},
      {1, "errorEvent", K::Event, true},
      {2, "addFromDocument", K::Event, true},
      {3, "sendMailURL", K::Event, true},
  };
  // The table is built on the first call; later calls return a list that shares the same data.
  return table;
}

}  // namespace qv::attach
