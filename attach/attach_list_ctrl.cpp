#include "attach/attach_list_ctrl.h"

#include "attach/attach_ids.h"
#include "attach/row_delegate.h"
#include "common/QvCommon.h"
#include "platform/file_services.h"
#include "platform/interaction.h"
#include "platform/keys.h"
#include "platform/text.h"

#include <QAction>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

namespace qv::attach {

namespace {

constexpr int kRowHeight = 18;
constexpr int kIconSize = 16;
constexpr int kNameWidth = 350, kNameWidthWithSecurity = 220, kSizeWidth = 150, kSecurityWidth = 150;
constexpr int kMinNameWidth = 120;

}  // namespace

ListWindowHost::~ListWindowHost() = default;

CAttachListCtrl::CAttachListCtrl(AttachList& list, AttachRowModel* rows, ListWindowHost& host,
                                 QWidget* parent)
    : QTableView(parent), list_(list), rows_(rows), host_(host) {
  setObjectName(QStringLiteral("ctl%1").arg(ctl::List));
  setProperty("controlId", static_cast<int>(ctl::List));
  setModel(rows_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSortingEnabled(false);
  setShowGrid(false);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  setIconSize(QSize(kIconSize, kIconSize));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // No band right of the last column; the selection spans the whole row.
  horizontalHeader()->setStretchLastSection(true);
  // Tab leaves the list for the control's buttons.
  setTabKeyNavigation(false);
  initDragAndDrop();
  initCabinet();
  // Rows painted whole; the selection stays shown without the focus.
  setItemDelegate(new RowDelegate(this, true));
}

// The control owns the row model, so the view lets go of it here while its own members still
// exist.
CAttachListCtrl::~CAttachListCtrl() { setModel(nullptr); }

// The view keeps its current font unless makeFontData reports 1.
void CAttachListCtrl::SetLangFont(int16_t lang) {
  if (makeFontData(this, lang, kListFont, &font_) == 1) setFont(font_);
}

void CAttachListCtrl::InitColumns() {
  const bool security = settings().updateSecurity != 0;
  QStringList captions{list_.LoadMessage(msg::ColumnName), list_.LoadMessage(msg::ColumnSize)};
  if (security) captions << list_.LoadMessage(msg::ColumnUpdateSecurity);
  rows_->setCaptions(captions);
  rows_->setColumnCountFixed(static_cast<int>(captions.size()));
  list_.setSecurityColumn(security);
  // Re-announce the columns.
  setModel(nullptr);
  setModel(rows_);
  setColumnWidth(0, security ? kNameWidthWithSecurity : kNameWidth);
  setColumnWidth(1, kSizeWidth);
  if (security) {
    // Wide enough for its longest value, which would otherwise be cut and
    // drawn left-aligned; the name column gives up the room, down to a
    // minimum.
    int widest = kSecurityWidth;
    const QFontMetrics metrics(font());
    for (int id : {msg::SecurityOriginator, msg::SecurityEveryone, msg::SecurityTemplate})
      widest = std::max(widest, metrics.horizontalAdvance(list_.LoadMessage(id)) + kColumnOffset);
    setColumnWidth(2, widest);
    const int room = width() - 2 * frameWidth() - kSizeWidth - widest;
    setColumnWidth(0, std::clamp(room, kMinNameWidth, kNameWidthWithSecurity));
  }
}

int CAttachListCtrl::AddFile(const QString& path, const QString& url, int32_t size, const QString& fileId) {
  const int before = list_.rowCount();
  const int result = list_.AddFile(path, url, size, fileId);
  if (list_.rowCount() > before) showRow(list_.rowCount() - 1);
  return result;
}

void CAttachListCtrl::showRow(int row) {
  if (row < 0 || row >= rows_->rowCount()) return;
  // The scroll range must know a row inserted just now.
  executeDelayedItemsLayout();
  scrollTo(rows_->index(row, 0));
}

std::vector<int> CAttachListCtrl::selectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
  // Qt promises no order for selected rows, while the delete and move commands pass this list on
  // as ascending.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CAttachListCtrl::selectRows(const std::vector<int>& rows) {
  if (!selectionModel()) return;
  // One range per run of adjacent rows.
  QItemSelection selection;
  const int last = rows_->columnCount() - 1;
  // Rows 2, 3, 4, 7 give two ranges, 2 to 4 and 7 to 7. Adjacent rows merge only if the input is
  // ascending.
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    selection.select(rows_->index(rows[i], 0), rows_->index(rows[j], last));
    i = j + 1;
  }
  // Replaces the old selection, so an empty list of rows clears it.
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void CAttachListCtrl::DeleteSelected() {
  const std::vector<int> rows = selectedRows();
  if (rows.empty()) return;
  list_.DeleteRows(rows);
}

void CAttachListCtrl::DeleteAll() { list_.DeleteAll(); }

void CAttachListCtrl::MoveRows(int code) {
  const std::vector<int> before = selectedRows();
  // Without a selection the move keeps no persistent index per selected row
  // (Qt would update each on every row move); it is selected again after.
  const QModelIndex current = currentIndex();
  const AttachItem* currentEntry = current.isValid() ? list_.rowEntry(current.row()) : nullptr;
  const int currentColumn = current.column();
  if (selectionModel()) selectionModel()->clear();
  const std::vector<int> after = list_.MoveRows(code, before);
  selectRows(after);
  if (currentEntry && selectionModel())
    selectionModel()->setCurrentIndex(rows_->index(list_.rowOf(currentEntry), currentColumn),
                                      QItemSelectionModel::NoUpdate);
  // The moved rows in view: the last for Down and Bottom, else the first.
  if (!after.empty()) showRow(code == move::Down || code == move::Bottom ? after.back() : after.front());
}

// Returns 1 for an ordinary file or a resolved link. On 0 the path is left unchanged.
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
  AttachList& l = list_;
  const int16_t mode = settings().mode;
  const int maximumFiles = settings().maximumFiles;
  if (mode == kSingleFileMode && l.rowCount() > 0) {
    l.ShowMessage(msg::SingleFileMode);
    return;
  }
  if (maximumFiles >= 0 && l.rowCount() >= maximumFiles) {
    l.ShowMessage(msg::MaximumFiles);
    return;
  }
  qv::Interaction::OpenFileRequest request;
  request.title = l.LoadMessage(msg::OpenFileTitle);
  request.filter = QStringLiteral(
      "All Files(*.*)|*.*|Text Files(*.txt)|*.txt|Excel Files(*.xls)|*.xls|Word Files(*.doc)|*.doc|"
      "Power Point Files(*.ppt)|*.ppt|PDF Files(*.pdf)|*.pdf||");
  request.multiSelect = true;
  request.folder = dialogFolder(addFolder_);
  const qv::Interaction::OpenFileAnswer answer = qv::interaction().openFiles(this, request);
  if (answer.paths.isEmpty()) {
    ShowDialogError(answer.error);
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
    if (!qv::files::nameExists(path)) {
      l.ShowMessage(msg::SelectedFileMissing);
      return;
    }
    if (mode == kSingleFileMode && l.rowCount() > 0) {
      l.ShowMessage(msg::SingleFileMode);
      return;
    }
    if (maximumFiles >= 0 && l.rowCount() >= maximumFiles) {
      l.ShowMessage(msg::MaximumFiles);
      return;
    }
    AddFile(path, QString(), 0, QString());
  }
  addFolder_ = qv::files::folderOf(shortcut.isEmpty() ? path : shortcut);
}

void CAttachListCtrl::keyPressEvent(QKeyEvent* event) {
  if (commandKey(*event)) {
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
  const qv::KeyMessage m = qv::keyMessage(*event);
  if (CheckCtrlAltB(m.key, m.repeat, m.flags)) {
    host_.packetSizeDialog();
    event->accept();  // handled here: the control must not open it again
  }
}

void CAttachListCtrl::keyReleaseEvent(QKeyEvent* event) {
  qv::keyMessage(*event);
  QTableView::keyReleaseEvent(event);
}

bool CAttachListCtrl::commandKey(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  // What the context menu would offer for this selection.
  auto offered = [this](int id) {
    const BuiltMenu menu = BuildMenu();
    const QAction* a = findCommand(menu.popup.get(), id);
    return a && a->isEnabled();
  };
  switch (event.key()) {
    case Qt::Key_Delete:
      if (mods != Qt::NoModifier) return false;
      host_.pressButton(ctl::Delete);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (mods != Qt::NoModifier) return false;
      if (!selectedRows().empty() && offered(cmd::Open)) OnCommand(cmd::Open);
      return true;
    case Qt::Key_F2:
      if (mods != Qt::NoModifier) return false;
      if (offered(cmd::Rename)) OnCommand(cmd::Rename);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (mods != Qt::ControlModifier) return false;
      host_.pressButton(event.key() == Qt::Key_Up ? ctl::MoveUp : ctl::MoveDown);
      return true;
    default: return false;
  }
}

}  // namespace qv::attach
