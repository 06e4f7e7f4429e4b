#pragma once
// CAttachListCtrl: the list window of the attachment control, a Qt item view
// of the row model. It is given the list model and the row model (the control
// owns both), reads the control's settings through the list (AttachSettings)
// and asks the control for actions through ListWindowHost.

#include "attach/attach_list.h"
#include "attach/cabinet.h"
#include "attach/context_menu.h"
#include "attach/row_model.h"

#include <QFont>
#include <QTableView>

#include <vector>

namespace qv::attach {

// What the list window asks the control to do.
class ListWindowHost {
 public:
  virtual ~ListWindowHost();
  // Ctrl+Alt+B: the packet-size dialog.
  virtual void packetSizeDialog() = 0;
  // A key that stands for one of the control's buttons (Delete, Up, Down).
  virtual void pressButton(int /*controlId*/) {}
  // The sendMailURL event.
  virtual void hostSendMailUrl(const QString& name, int32_t size, const QString& url, const QString& id) = 0;
  // The control's Delete button.
  virtual void setHostDeleteButtonEnabled(bool enabled) = 0;
};

class CAttachListCtrl : public QTableView {
  Q_OBJECT
 public:
  CAttachListCtrl(AttachList& list, AttachRowModel* rows, ListWindowHost& host, QWidget* parent);
  ~CAttachListCtrl() override;

  // Font for the language (font kind 1).
  void SetLangFont(int16_t lang);
  void InitColumns();

  const AttachSettings& settings() const { return list_.settings(); }
  // The folders the file dialogs start in, remembered after each add, save
  // of a copy and save of a URL file.
  const QString& addFolder() const { return addFolder_; }
  const QString& saveFolder() const { return saveFolder_; }
  const QString& urlFolder() const { return urlFolder_; }

  // Selected rows, ascending.
  std::vector<int> selectedRows() const;
  void selectRows(const std::vector<int>& rows);

  // Commands
  void AddFileSelect();
  void DeleteSelected();
  void DeleteAll();
  void MoveRows(int code);
  // An added row is scrolled into view.
  int AddFile(const QString& path, const QString& url, int32_t size, const QString& fileId);
  // Scroll the row into view.
  void showRow(int row);
  // Path corrections of the file dialog road.
  static QString FixDialogPath(const QString& path) { return path; }
  static int ResolveShortcut(QString& path);

  // --- drag and drop (list_drag.cpp, list_drop.cpp)
  // The MIME type of this list's own drags.
  const QString& ownInstanceFormat() const { return ownFormat_; }
  void OnBeginDrag();
  void SetBeginDragFile();
  void FetchDragged();
  // The entries of the last drag, in row order.
  const std::vector<AttachItem*>& dragList() const { return dragList_; }
  bool CanAcceptDrop() const;
  // The effect of a drop: Qt::IgnoreAction or Qt::LinkAction.
  Qt::DropAction OnDropEx(const QMimeData* data);
  int ScanFolder(const QString& folder, QStringList& files, QStringList& folders);
  int CheckDroppedPath(const QString& path);

  // --- context menu and command routing (list_commands.cpp)
  void OnCommand(int id);
  void OnClick(int row);
  // The menu for the current settings and selection; sets the Delete button.
  BuiltMenu BuildMenu();
  // The menu's view of the settings and of the protection client.
  MenuSettings menuSettings() const;
  void ShowContextMenu();
  void SetUpdateSecurity(int16_t value);
  // The dialog folder: the remembered one, else the user's documents folder.
  static QString dialogFolder(const QString& remembered);
  // A failed file dialog's message (427 to 430).
  void ShowDialogError(int error);

  // --- opening, saving and renaming (open_save.cpp)
  void OnDblclk(int row);
  void OnDocOpen();
  bool ConfirmOpen(AttachItem& entry);
  void SubOpenFile(AttachItem& entry);
  // The file's program is the program that hosts the control: start it in a
  // new process.
  bool CheckProcess(const QString& exe);
  void ShellOpen(const QString& path);
  void OnDocSave(bool raw);
  void DocSave(AttachItem& entry, bool raw);
  void OnDocRename();

  // --- the cabinet (list_cabinet.cpp): Save to Vaultry (32779), the drop
  // from the cabinet browser, and the files it hands back
  void OnDocVaultrySave();
  // The drop data of the cabinet browser's format (protection mode 2).
  void OnCabinetDrop(const QMimeData* data);
  // A file the cabinet browser put into the work folder (answer "0:name").
  void AddCabinetFile(const QString& fileName);
  // The handle number the cabinet browser answers to.
  QString cabinetHandle() const { return channel_->handle(); }
  // The entries of the last Open, double-click or Save to Vaultry.
  const std::vector<AttachItem*>& openList() const { return openList_; }

  // --- URL commands (url_commands.cpp)
  // The URLs of row, or of the selected rows when row is -1, one per line.
  QString SelectedUrls(int row = -1) const;
  void CopyUrl();
  void MailUrl();
  void SaveUrl();
  void SaveUrlFile(const QString& path, int row);

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  // Delete, Enter, F2, Ctrl+Up and Ctrl+Down: true when the key was one.
  bool commandKey(const QKeyEvent& event);
  // Right button: the menu after the press has selected the row; left
  // click: OnClick; double-click: OnDblclk.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  AttachList& list_;
  AttachRowModel* rows_;
  ListWindowHost& host_;
  QFont font_;
  QString addFolder_, saveFolder_, urlFolder_;

  // --- drag and drop
  void initDragAndDrop();
  QString ownFormat_;
  std::vector<AttachItem*> dragList_;
  // --- context menu and opening
  QPoint contextPoint_;  // the right-click point, in viewport coordinates
  std::vector<AttachItem*> openList_;
  // --- the cabinet
  void initCabinet();
  // Message 452 when security is 1 and no protection client is installed.
  bool clientMissing();
  QString workFolder() const;
  QStringList cabinetList() const;
  cabinet::AskFn cabinetAsk();
  // The cabinet check of one entry: false when the command stops there;
  // *atOnce when it goes on with its existing work copy.
  bool cabinetCheck(AttachItem& entry, cabinet::Command command, const QStringList& files, bool* atOnce);
  // The entry's work copy, or the existing one when the check let it go on at once.
  bool prepareWorkCopy(AttachItem& entry, bool atOnce);
  // The entry's expected work copy is a document of the cabinet browser.
  bool browserDocument(const AttachItem& entry) const;
  int handOver();
  cabinet::CabinetChannel* channel_ = nullptr;  // for the window's whole life
};

}  // namespace qv::attach
