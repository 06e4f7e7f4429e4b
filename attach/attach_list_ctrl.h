#pragma once
// CAttachListCtrl: the list window of the attachment control. It owns the
// attachment list and shows its rows in a Qt item view (Name, Size[Byte] and,
// with updateSecurity, Update Security).

#include "attach/attach_list.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <memory>

class CAttachFiles5Ctrl;

// The rows of an AttachList as a table model. Qt::UserRole of column 0 holds
// the row's entry (AttachItem* as quintptr), Qt::UserRole + 1 the indent mark.
class AttachRowModel : public QAbstractTableModel, public RowObserver {
  Q_OBJECT
 public:
  AttachRowModel(AttachList* list, QObject* parent);
  void detach() { list_ = nullptr; }
  void setColumnCountFixed(int columns) { columns_ = columns; }
  void setCaptions(const QStringList& captions) { captions_ = captions; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void beginInsertRow(int row) override { beginInsertRows({}, row, row); }
  void endInsertRow() override { endInsertRows(); }
  void beginRemoveRows(int first, int last) override {
    QAbstractTableModel::beginRemoveRows({}, first, last);
  }
  void endRemoveRow() override { endRemoveRows(); }
  void beginSortRows() override;
  void endSortRows(const std::vector<int>& newRowOfOld) override;
  void rowsDataChanged() override;
  void loadCompleted() override;

 signals:
  void loadCompletePosted();

 private:
  AttachList* list_;
  int columns_ = 2;
  QStringList captions_;
  QModelIndexList sortPersistent_;
};

class CAttachListCtrl : public QTableView {
  Q_OBJECT
 public:
  explicit CAttachListCtrl(CAttachFiles5Ctrl* control, QWidget* parent);
  ~CAttachListCtrl() override;

  AttachList& list() { return *list_; }
  AttachRowModel* rowModel() const { return model_; }
  CAttachFiles5Ctrl* control() const { return control_; }

  // Font for the language (font kind 1).
  void SetLangFont(int16_t lang);
  void InitColumns();
  void RebuildRows() { list_->RebuildRows(); }
  void RefreshRows() { list_->RefreshRows(); }

  // Selected rows, ascending.
  std::vector<int> selectedRows() const;
  void selectRows(const std::vector<int>& rows);

  // Commands
  void AddFileSelect();
  void DeleteSelected();
  void DeleteAll();
  void MoveRows(int code);
  int AddFile(const QString& path, const QString& url, int32_t size, const QString& fileId) {
    return list_->AddFile(path, url, size, fileId);
  }
  // Path corrections of the file dialog road.
  static QString FixDialogPath(const QString& path) { return path; }
  static int ResolveShortcut(QString& path);

  // The small icon of a file name (by its type; the file need not exist).
  static QIcon iconFor(const QString& name);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  CAttachFiles5Ctrl* control_;
  std::unique_ptr<AttachList> list_;
  AttachRowModel* model_ = nullptr;
  QFont font_;
};
