#include "attach/attach_list_ctrl.h"

#include "attach/attach_ctrl.h"
#include "common/QvCommon.h"
#include "platform/interaction.h"
#include "platform/keys.h"
#include "platform/text.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeDatabase>

// ---------------------------------------------------------------- row model

AttachRowModel::AttachRowModel(AttachList* list, QObject* parent) : QAbstractTableModel(parent), list_(list) {
  list_->setObserver(this);
}

int AttachRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !list_ ? 0 : list_->rowCount();
}

int AttachRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant AttachRowModel::data(const QModelIndex& index, int role) const {
  if (!list_ || !index.isValid() || index.row() >= list_->rowCount()) return {};
  const AttachItem* e = list_->rowEntry(index.row());
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == 0) return e->name.size() >= 261 ? e->name.left(259) : e->name;
      if (index.column() == 1) return AttachList::groupedSize(e->size).left(259);
      if (index.column() == 2) {
        if (list_->rowSecurityBlank(index.row())) return QString();
        switch (e->updateSecurityValue) {
          case 1: return list_->LoadMessage(716);
          case 2: return list_->LoadMessage(715);
          case 3: return list_->LoadMessage(717);
          default: return QString();
        }
      }
      return {};
    case Qt::DecorationRole:
      if (index.column() == 0) return CAttachListCtrl::iconFor(e->name);
      return {};
    case Qt::TextAlignmentRole:
      return index.column() == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                 : int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::UserRole:
      if (index.column() == 0) return QVariant::fromValue(reinterpret_cast<quintptr>(e));
      return {};
    case Qt::UserRole + 1: return list_->rowIndented(index.row());
    default: return {};
  }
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
  sortPersistent_ = persistentIndexList();
}

void AttachRowModel::endSortRows(const std::vector<int>& newRowOfOld) {
  QModelIndexList to;
  to.reserve(sortPersistent_.size());
  for (const QModelIndex& i : sortPersistent_)
    to.append(index(newRowOfOld[static_cast<size_t>(i.row())], i.column()));
  changePersistentIndexList(sortPersistent_, to);
  sortPersistent_.clear();
  emit layoutChanged();
}

void AttachRowModel::rowsDataChanged() {
  if (list_ && list_->rowCount() > 0)
    emit dataChanged(index(0, 0), index(list_->rowCount() - 1, columns_ - 1));
}

void AttachRowModel::loadCompleted() { emit loadCompletePosted(); }

// ---------------------------------------------------------------- list window

CAttachListCtrl::CAttachListCtrl(CAttachFiles5Ctrl* control, QWidget* parent)
    : QTableView(parent), control_(control), list_(std::make_unique<AttachList>(control)) {
  setObjectName(QStringLiteral("ctl320"));
  setProperty("controlId", 320);
  list_->setWindow(this);
  list_->setLogPath(control->logPath());
  model_ = new AttachRowModel(list_.get(), this);
  // The load-complete notification is posted: rows appear after load returns.
  connect(model_, &AttachRowModel::loadCompletePosted, this, &CAttachListCtrl::RefreshRows,
          Qt::QueuedConnection);
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSortingEnabled(false);
  setShowGrid(false);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(18);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  setIconSize(QSize(16, 16));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

CAttachListCtrl::~CAttachListCtrl() {
  setModel(nullptr);
  model_->detach();
  list_->setObserver(nullptr);
  list_.reset();  // entries destroyed, the list work folder removed
}

void CAttachListCtrl::SetLangFont(int16_t lang) {
  if (makeFontData(this, lang, 1, &font_) == 1) setFont(font_);
}

void CAttachListCtrl::InitColumns() {
  const bool security = control_->updateSecurity() != 0;
  QStringList captions{list_->LoadMessage(303), list_->LoadMessage(304)};
  if (security) captions << list_->LoadMessage(305);
  model_->setCaptions(captions);
  model_->setColumnCountFixed(static_cast<int>(captions.size()));
  list_->setSecurityColumn(security);
  // Re-announce the columns.
  setModel(nullptr);
  setModel(model_);
  setColumnWidth(0, security ? 220 : 350);
  setColumnWidth(1, 150);
  if (security) setColumnWidth(2, 150);
}

std::vector<int> CAttachListCtrl::selectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CAttachListCtrl::selectRows(const std::vector<int>& rows) {
  if (!selectionModel()) return;
  // One range per run of adjacent rows.
  QItemSelection selection;
  const int last = model_->columnCount() - 1;
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    selection.select(model_->index(rows[i], 0), model_->index(rows[j], last));
    i = j + 1;
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void CAttachListCtrl::DeleteSelected() {
  const std::vector<int> rows = selectedRows();
  if (rows.empty()) return;
  list_->DeleteRows(rows);
}

void CAttachListCtrl::DeleteAll() { list_->DeleteAll(); }

void CAttachListCtrl::MoveRows(int code) {
  const std::vector<int> after = list_->MoveRows(code, selectedRows());
  selectRows(after);
}

int CAttachListCtrl::ResolveShortcut(QString& path) {
  const QFileInfo info(path);
  if (!info.isSymLink()) return 1;
  const QString target = info.symLinkTarget();
  // A link whose target is gone cannot be resolved.
  if (target.isEmpty() || !QFileInfo::exists(target)) return 0;
  path = target;
  return 1;
}

void CAttachListCtrl::AddFileSelect() {
  AttachList& l = *list_;
  const short mode = control_->mode();
  const int maximumFiles = control_->maximumFiles();
  if (mode == 3 && l.rowCount() > 0) {
    l.ShowMessage(520);
    return;
  }
  if (maximumFiles >= 0 && l.rowCount() >= maximumFiles) {
    l.ShowMessage(525);
    return;
  }
  qv::Interaction::OpenFileRequest request;
  request.title = l.LoadMessage(512);
  request.filter = QStringLiteral(
      "All Files(*.*)|*.*|Text Files(*.txt)|*.txt|Excel Files(*.xls)|*.xls|Word Files(*.doc)|*.doc|"
      "Power Point Files(*.ppt)|*.ppt|PDF Files(*.pdf)|*.pdf||");
  request.multiSelect = true;
  request.folder = control_->lastAddFolder();
  if (request.folder.isEmpty()) {
    char16_t out[qv::kPathChars] = {};
    if (GetSpecialFolderPath(this, 5, out) == 1) request.folder = qv::fromU16Slot(out, qv::kPathChars);
  }
  const qv::Interaction::OpenFileAnswer answer = qv::interaction().openFiles(this, request);
  if (answer.paths.isEmpty()) {
    switch (answer.error) {
      case 0: break;
      case 0x3001: l.ShowMessage(430); break;
      case 0x3002: l.ShowMessage(429); break;
      case 0x3003: l.ShowMessage(428); break;
      default: l.ShowMessageFormat(427, {answer.error}); break;
    }
    return;
  }
  QString path, shortcut;
  for (const QString& selected : answer.paths) {
    path = FixDialogPath(selected);
    shortcut.clear();
    if (QFileInfo(path).isSymLink()) {
      shortcut = path;
      ResolveShortcut(path);
    }
    if (!AttachList::FileExists(path)) {
      l.ShowMessage(450);
      return;
    }
    if (mode == 3 && l.rowCount() > 0) {
      l.ShowMessage(520);
      return;
    }
    if (maximumFiles >= 0 && l.rowCount() >= maximumFiles) {
      l.ShowMessage(525);
      return;
    }
    l.AddFile(path, QString(), 0, QString());
  }
  control_->lastAddFolder() = AttachList::FolderOf(shortcut.isEmpty() ? path : shortcut);
}

QIcon CAttachListCtrl::iconFor(const QString& name) {
  static QHash<QString, QIcon> cache;
  const QString suffix = QFileInfo(name).suffix().toLower();
  auto it = cache.find(suffix);
  if (it != cache.end()) return *it;
  static QFileIconProvider provider;
  static QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (icon.isNull()) icon = provider.icon(QAbstractFileIconProvider::File);
  cache.insert(suffix, icon);
  return icon;
}

void CAttachListCtrl::keyPressEvent(QKeyEvent* event) {
  QTableView::keyPressEvent(event);
  const qv::KeyMessage m = qv::keyMessage(*event);
  if (CheckCtrlAltB(m.key, m.repeat, m.flags)) control_->packetSizeDialog();
}

void CAttachListCtrl::keyReleaseEvent(QKeyEvent* event) {
  qv::keyMessage(*event);
  QTableView::keyReleaseEvent(event);
}
