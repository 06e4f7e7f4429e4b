#pragma once
// CAttachListCtrl: the list window of the attachment control, a Qt item view
// of the row model. It is given the list model and the row model (the control
// owns both) and asks the control's settings through ListWindowHost.

#include "attach/attach_list.h"
#include "attach/row_model.h"

#include <QFont>
#include <QTableView>

#include <vector>

namespace qv::attach {

// What the list window asks of the control.
class ListWindowHost {
 public:
  virtual ~ListWindowHost();
  virtual int16_t hostMode() const = 0;
  virtual int hostMaximumFiles() const = 0;
  virtual bool hostUpdateSecurity() const = 0;
  // The folder the open-file dialog starts in, remembered after each add.
  virtual QString hostAddFolder() const = 0;
  virtual void setHostAddFolder(const QString& folder) = 0;
  // Ctrl+Alt+B: the packet-size dialog.
  virtual void packetSizeDialog() = 0;

  // --- drag and drop
  virtual int16_t hostNotFileAdd() const { return 0; }
  virtual int16_t hostSecurity() const { return 0; }
  // The protection client version (0, 1 or 2).
  virtual int hostKsVersion() const { return 0; }
  // A load, save or fetch is talking to the server.
  virtual bool hostCommunicating() const { return false; }
};

class CAttachListCtrl : public QTableView {
  Q_OBJECT
 public:
  CAttachListCtrl(AttachList& list, AttachRowModel* rows, ListWindowHost& host, QWidget* parent);
  ~CAttachListCtrl() override;

  // Font for the language (font kind 1).
  void SetLangFont(int16_t lang);
  void InitColumns();

  // Selected rows, ascending.
  std::vector<int> selectedRows() const;
  void selectRows(const std::vector<int>& rows);

  // Commands
  void AddFileSelect();
  void DeleteSelected();
  void DeleteAll();
  void MoveRows(int code);
  int AddFile(const QString& path, const QString& url, int32_t size, const QString& fileId) {
    return list_.AddFile(path, url, size, fileId);
  }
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

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  AttachList& list_;
  AttachRowModel* rows_;
  ListWindowHost& host_;
  QFont font_;

  // --- drag and drop
  void initDragAndDrop();
  QString ownFormat_;
  std::vector<AttachItem*> dragList_;
};

}  // namespace qv::attach
