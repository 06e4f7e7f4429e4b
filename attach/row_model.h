#pragma once
// AttachRowModel: the rows of an AttachList as a Qt table model (Name,
// Size[Byte] and, with updateSecurity, Update Security). It hears the list's
// row changes as its RowObserver. kEntryRole of column 0 holds the row's
// entry (AttachItem* as quintptr), kIndentRole the indent mark.

#include "attach/attach_list.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include <vector>

namespace qv::attach {

inline constexpr int kEntryRole = Qt::UserRole;
inline constexpr int kIndentRole = Qt::UserRole + 1;
// The entry's whole name (the display text is cut at 259 characters).
inline constexpr int kWholeNameRole = Qt::UserRole + 2;

class AttachRowModel : public QAbstractTableModel, public RowObserver {
  Q_OBJECT
 public:
  AttachRowModel(AttachList* list, QObject* parent);
  ~AttachRowModel() override;
  void setColumnCountFixed(int columns) { columns_ = columns; }
  void setCaptions(const QStringList& captions) { captions_ = captions; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Rows can be dragged out.
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void beginInsertRows(int first, int last) override {
    QAbstractTableModel::beginInsertRows({}, first, last);
  }
  void endInsertRows() override { QAbstractTableModel::endInsertRows(); }
  void beginRemoveRows(int first, int last) override {
    QAbstractTableModel::beginRemoveRows({}, first, last);
  }
  void endRemoveRow() override { endRemoveRows(); }
  void beginSortRows() override;
  void endSortRows(const std::vector<int>& newRowOfOld) override;
  void rowsDataChanged() override;
  void loadCompleted() override;

 signals:
  // The list was loaded; connected queued, so rows appear after load returns.
  void loadCompletePosted();

 private:
  AttachList* list_;
  int columns_ = 2;
  QStringList captions_;
  QModelIndexList sortPersistent_;
};

// The small icon of a file name (by its type; the file need not exist).
QIcon iconFor(const QString& name);

}  // namespace qv::attach
