// CAttachListCtrl: the context menu, the routing of its commands, the click
// that sets the Delete button, and the update-security choice.

#include "attach/attach_ids.h"
#include "attach/attach_list_ctrl.h"
#include "attach/context_menu.h"
#include "platform/interaction.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QTimer>

namespace qv::attach {

// Both save commands share one handler and differ only in its flag. An id that is not listed does
// nothing.
void CAttachListCtrl::OnCommand(int id) {
  switch (id) {
    case cmd::Add: AddFileSelect(); break;
    case cmd::Open: OnDocOpen(); break;
    case cmd::Save: OnDocSave(false); break;
    case cmd::SaveRaw: OnDocSave(true); break;
    case cmd::Delete: DeleteSelected(); break;
    case cmd::DeleteAll: DeleteAll(); break;
    case cmd::CopyUrl: CopyUrl(); break;
    case cmd::MailUrl: MailUrl(); break;
    case cmd::SaveUrl: SaveUrl(); break;
    case cmd::Rename: OnDocRename(); break;
    case cmd::SecurityEveryone: SetUpdateSecurity(security::Everyone); break;
    case cmd::SecurityOriginator: SetUpdateSecurity(security::Originator); break;
    case cmd::SecurityTemplate: SetUpdateSecurity(security::Template); break;
    case cmd::SaveToCabinet: OnDocVaultrySave(); break;
    default: break;
  }
}

void CAttachListCtrl::OnClick(int row) {
  // With updateSecurity off the host's Delete button is left as it is.
  if (row < 0 || row >= list_.rowCount() || menuSettings().updateSecurity == 0) return;
  // Looks at the clicked row alone. BuildMenu sets the same button again from the whole selection.
  host_.setHostDeleteButtonEnabled(list_.rowEntry(row)->locked == 0);
}

// Filled anew at each call, so a changed setting takes effect at the next menu or check. ksVersion
// is the one value that comes from the owner and not from the settings.
MenuSettings CAttachListCtrl::menuSettings() const {
  const AttachSettings& a = settings();
  MenuSettings s;
  s.lang = a.lang;
  s.mode = a.mode;
  s.dispUrl = a.dispUrl;
  s.notFileAdd = a.notFileAdd;
  s.dispRename = a.dispRename;
  s.getRaw = a.getRaw;
  s.dispMail = a.dispMail;
  s.security = a.security;
  s.updateSecurity = a.updateSecurity;
  s.readonly = a.readonly;
  s.shortcut = a.shortcut;
  s.ksVersion = list_.owner()->ksVersion();
  s.docName = a.docName;
  return s;
}

// Has a side effect besides building: the host's Delete button follows the result, even if the
// menu turns out empty and is not shown.
BuiltMenu CAttachListCtrl::BuildMenu() {
  std::vector<SelectedEntry> selected;
  for (int row : selectedRows()) {
    const AttachItem* e = list_.rowEntry(row);
    selected.push_back({e->locked != 0, e->updateSecurityValue});
  }
  // The full qualification is needed: inside the class the plain name finds this member, which
  // hides the free function.
  BuiltMenu built = qv::attach::BuildMenu(menuSettings(), selected);
  host_.setHostDeleteButtonEnabled(built.deleteButtonEnabled);
  return built;
}

void CAttachListCtrl::ShowContextMenu() {
  // contextPoint_ is in viewport coordinates, so it is mapped from the viewport and not from the
  // control, whose origin differs by the frame and headers.
  const QPoint at = viewport()->mapToGlobal(contextPoint_);
  BuiltMenu built = BuildMenu();
  // A menu that the rules left empty is not shown.
  if (built.popup->actions().isEmpty()) return;
  const int id = qv::interaction().popupMenu(this, built.popup.get(), at);
  built.popup.reset();  // the menu exists only while it is shown
  // Runs after the menu is gone, since a command may open dialogs of its own. An id of 0 means
  // that there is nothing to run.
  if (id != 0) OnCommand(id);
}

void CAttachListCtrl::SetUpdateSecurity(int16_t value) { list_.SetUpdateSecurity(selectedRows(), value); }

// Tries the remembered folder, then Documents, then home. An empty Documents path is not a folder
// either and also ends at home.
QString CAttachListCtrl::dialogFolder(const QString& remembered) {
  // A folder that is not there would become the dialog's file name.
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void CAttachListCtrl::ShowDialogError(int error) {
  switch (error) {
    case dialogerr::None: break;
    case dialogerr::SubclassFailure: list_.ShowMessage(msg::DialogOutOfMemory); break;
    case dialogerr::InvalidFileName: list_.ShowMessage(msg::InvalidFileName); break;
    case dialogerr::BufferTooSmall: list_.ShowMessage(msg::TooManyFiles); break;
    // An unlisted code is not swallowed: its number goes into the message.
    default: list_.ShowMessageFormat(msg::AddFailed, {error}); break;
  }
}

void CAttachListCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // Kept before the timer is started, because the event is no longer valid when ShowContextMenu
    // runs from the event loop.
    contextPoint_ = event->position().toPoint();
    // Queued, so the press below has selected the row first.
    QTimer::singleShot(0, this, &CAttachListCtrl::ShowContextMenu);
    QTableView::mousePressEvent(event);
    return;
  }
  // The base class goes first so that the selection is up to date when OnClick runs.
  QTableView::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) OnClick(index.row());
  }
}

void CAttachListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  // A double click beside the rows still gets through: an invalid index has row -1, and OnDblclk
  // receives that.
  if (event->button() == Qt::LeftButton) OnDblclk(indexAt(event->position().toPoint()).row());
}

void CAttachListCtrl::contextMenuEvent(QContextMenuEvent* event) {
  // The mouse's menu comes from the right-button press; the keyboard's opens
  // at the current row.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    const QModelIndex current = currentIndex();
    // Without a current cell the menu opens at the viewport's top left corner. visualRect() gives
    // viewport coordinates, as ShowContextMenu expects.
    contextPoint_ = current.isValid() ? visualRect(current).center() : QPoint(0, 0);
    ShowContextMenu();
  }
  // Accepted for the mouse as well, so that the event does not travel on to the parent and bring
  // up a second menu there.
  event->accept();
}

}  // namespace qv::attach
