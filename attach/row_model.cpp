/*
 * Shows the attachment list to Qt views without copying its entries: cell requests look the row up
 * in the list at that moment. In the other direction the list calls the model as its observer, and
 * the model turns those calls into Qt signals. The list must therefore outlive the model. Inserts,
 * removals and sorts come as begin and end pairs around the change, and for a sort the persistent
 * indexes saved at the start are remapped at the end.
 */
#include "attach/row_model.h"

#include "attach/attach_ids.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

namespace qv::attach {

namespace {

// The longest text a list cell shows.
constexpr int kMaxShownName = 259;

}  // namespace

// Icons are cached by lower-case suffix, so "A.TXT" and "b.txt" share one lookup.
QIcon iconFor(const QString& name) {
  static QHash<QString, QIcon> cache;
  const QString suffix = QFileInfo(name).suffix().toLower();
  auto it = cache.find(suffix);
  if (it != cache.end()) return *it;
  static QFileIconProvider provider;
  static QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  // A theme may lack the exact type's icon; its generic icon is tried next, then the provider's
  // plain file icon.
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (icon.isNull()) icon = provider.icon(QAbstractFileIconProvider::File);
  cache.insert(suffix, icon);
  return icon;
}

AttachRowModel::AttachRowModel(AttachList* list, QObject* parent) : QAbstractTableModel(parent), list_(list) {
  list_->setObserver(this);
}

// Needs the list still alive, and stops it from calling a destroyed model.
AttachRowModel::~AttachRowModel() { list_->setObserver(nullptr); }

int AttachRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_->rowCount();
}

int AttachRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant AttachRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= list_->rowCount()) return {};
  const AttachItem* e = list_->rowEntry(index.row());
  switch (role) {
    case Qt::DisplayRole:
      // A name of 260 characters is returned whole; one of 261 is cut to 259.
      if (index.column() == 0)
        return e->name.size() >= kMaxShownName + 2 ? e->name.left(kMaxShownName) : e->name;
      if (index.column() == 1) return AttachList::groupedSize(e->size).left(kMaxShownName);
      if (index.column() == 2) {
        if (list_->rowSecurityBlank(index.row())) return QString();
        switch (e->updateSecurityValue) {
          case security::Originator: return list_->LoadMessage(msg::SecurityOriginator);
          case security::Everyone: return list_->LoadMessage(msg::SecurityEveryone);
          case security::Template: return list_->LoadMessage(msg::SecurityTemplate);
          default: return QString();
        }
      }
      return {};
    case Qt::DecorationRole:
      if (index.column() == 0) return iconFor(e->name);
      return {};
    case Qt::TextAlignmentRole:
      return index.column() == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                 : int(Qt::AlignRight | Qt::AlignVCenter);
    case kEntryRole:
      // The pointer is good only while the list keeps this entry.
      if (index.column() == 0) return QVariant::fromValue(reinterpret_cast<quintptr>(e));
      return {};
    case kIndentRole: return list_->rowIndented(index.row());
    case kWholeNameRole:
      if (index.column() == 0) return e->name;
      return {};
    default: return {};
  }
}

Qt::ItemFlags AttachRowModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QVariant AttachRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole && section < captions_.size()) return captions_[section];
  if (role == Qt::TextAlignmentRole)
    return section == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

void AttachRowModel::beginSortRows() {
  emit layoutAboutToBeChanged();
  // Taken after the signal, because views may create persistent indexes in answer to it and those
  // must be remapped too.
  sortPersistent_ = persistentIndexList();
}

void AttachRowModel::endSortRows(const std::vector<int>& newRowOfOld) {
  QModelIndexList to;
  to.reserve(sortPersistent_.size());
  // Indexed by old row: with {2, 0, 1} a selection on row 0 follows its entry to row 2.
  for (const QModelIndex& i : sortPersistent_)
    to.append(index(newRowOfOld[static_cast<size_t>(i.row())], i.column()));
  changePersistentIndexList(sortPersistent_, to);
  sortPersistent_.clear();
  emit layoutChanged();
}

void AttachRowModel::rowsDataChanged() {
  // An empty list has no last row to name, so nothing is emitted.
  if (list_->rowCount() > 0) emit dataChanged(index(0, 0), index(list_->rowCount() - 1, columns_ - 1));
}

void AttachRowModel::loadCompleted() { emit loadCompletePosted(); }

}  // namespace qv::attach
