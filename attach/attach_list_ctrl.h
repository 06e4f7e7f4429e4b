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

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  AttachList& list_;
  AttachRowModel* rows_;
  ListWindowHost& host_;
  QFont font_;
};

}  // namespace qv::attach
