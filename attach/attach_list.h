#pragma once
// AttachList, the list model of the attachment control: the entries (in
// insertion order), the rows the view shows, the work copies, the change
// state and save order, and the commands that add, delete and reorder. Free of
// widgets: its questions and messages go through a ListUi. The control owns it; the list window and the row
// model are given it. The load list is read by load_list.h, the info file written by info_file.h; file facts
// come from platform/file_services.h.

#include "attach/attach_ids.h"
#include "attach/attach_item.h"
#include "attach/attach_settings.h"
#include "attach/list_ui.h"
#include "attach/load_list.h"
#include "platform/format.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qv::attach {

// What the list asks the control that owns it to do or to find out; the
// settings come as AttachSettings.
class AttachOwner {
 public:
  virtual ~AttachOwner();
  // The protection client version (0, 1 or 2), asked of the machine.
  virtual int ksVersion() const = 0;
  // maximumFileSize after clamping (stores the clamped value back).
  virtual int32_t maximumFileSizeMB() = 0;
  // The work folder path (ends with "/"), made first when it is empty; ""
  // when it cannot be made.
  virtual QString ensureWorkFolder() = 0;
  // Download a server entry's content to target; reports its own failures.
  // raw: "Save original data" (no version parameter, "&raw=1" with getRaw).
  // adding: the entry is being added (addfile with a URL), so maximumFileSize
  // bounds it; a file the list already holds is bounded by free space only.
  virtual bool downloadEntry(AttachItem& entry, const QString& target, bool toWorkCopy, bool adding) = 0;
  // Cabinet file list when the cabinet is in use (security 1, version 2).
  virtual std::optional<QStringList> cabinetFiles() { return std::nullopt; }
  virtual int cabinetSearch(const QStringList& files, const QString& name) { return 0; }
  virtual int fileTypeCheck(const QString& path) { return 0; }
  // An entry is about to be destroyed (references to it must go).
  virtual void entryDestroyed(AttachItem* entry) {}
};

// Structural changes of the rows, for the view.
class RowObserver {
 public:
  virtual ~RowObserver();
  // Rows first..last are appended (one change for many rows).
  virtual void beginInsertRows(int first, int last) = 0;
  virtual void endInsertRows() = 0;
  virtual void beginRemoveRows(int first, int last) = 0;
  virtual void endRemoveRow() = 0;
  virtual void beginSortRows() = 0;
  // newRowOfOld[i] is the new index of the row that was at i.
  virtual void endSortRows(const std::vector<int>& newRowOfOld) = 0;
  virtual void rowsDataChanged() = 0;
  // The load list was read; the rows are to be rebuilt (posted).
  virtual void loadCompleted() = 0;
};

// The change state of an entry (AttachList::changeState).
namespace change {
enum : int { Unchanged = 0, New = 1, Modified = 2, Deleted = 3 };
}  // namespace change

class AttachList {
 public:
  AttachList(AttachOwner* owner, const AttachSettings& settings);
  ~AttachList();  // teardown: entries destroyed, list work folder removed
  AttachList(const AttachList&) = delete;
  AttachList& operator=(const AttachList&) = delete;

  // --- configuration (control window creation)
  // Where the questions and messages go; none: they are logged and answered Ok.
  void setUi(ListUi* ui) { ui_ = ui; }
  void setQuiet(int16_t quiet) { quiet_ = quiet; }
  int16_t quiet() const { return quiet_; }
  void setLogPath(const QString& path) { logPath_ = path; }
  const QString& logPath() const { return logPath_; }
  void setListWorkFolder(const QString& folder) { listWorkFolder_ = folder; }
  const QString& listWorkFolder() const { return listWorkFolder_; }
  void setObserver(RowObserver* observer) { observer_ = observer; }
  RowObserver* observer() const { return observer_; }
  // The view has the update-security column (fixed when its columns are made).
  void setSecurityColumn(bool on) { securityColumn_ = on; }
  AttachOwner* owner() const { return owner_; }
  const AttachSettings& settings() const { return settings_; }

  // --- entries (insertion order) and loaded identifiers
  const std::vector<std::unique_ptr<AttachItem>>& entries() const { return entries_; }
  AttachItem* appendEntry(std::unique_ptr<AttachItem> entry);
  // Remove and destroy an entry (its row must be gone).
  void destroyEntry(AttachItem* entry);
  QStringList loadedIds;

  // --- rows (what the view shows, in row order)
  int rowCount() const { return static_cast<int>(rows_.size()); }
  AttachItem* rowEntry(int row) const { return rows_[static_cast<size_t>(row)].entry; }
  bool rowIndented(int row) const { return rows_[static_cast<size_t>(row)].indented; }
  bool rowSecurityBlank(int row) const { return rows_[static_cast<size_t>(row)].securityBlank; }
  int rowOf(const AttachItem* entry) const;
  int insertRow(AttachItem* entry);  // InsertRow: appends, returns the row
  // Appends rows for `entries` in one change of the view.
  void insertRows(const std::vector<AttachItem*>& entries);
  void removeRow(int row) { removeRows(row, row); }
  void removeRows(int first, int last);
  void sortRows();  // stable, by orderKey (CompareOrder)
  static int CompareOrder(const AttachItem& a, const AttachItem& b) {
    return a.orderKey > b.orderKey ? 1 : 0;
  }

  // --- messages
  QString LoadMessage(int id) const;
  int ShowText(const QString& text, unsigned style = 0);
  int ShowMessage(int id, unsigned style = 0);
  int ShowMessageFormat(int id, std::initializer_list<qv::FormatArg> args, unsigned style = 0);
  // Message id filled with the system text of a file failure cause.
  void ShowSystemError(int id, uint32_t cause);
  // The module's own text of message 409, 412 or 424 (WorkFileFailed,
  // OpenFailed, CopyFailed) in the list's language.
  QString OwnText(int id) const;
  void log(const QString& line) const;
  // A new display name (the rename command; keeps the name index).
  void setEntryName(AttachItem& entry, const QString& name) { rename(entry, name); }

  // --- file facts with the list's log and messages; *cause (when given)
  // receives qv::files::cause::None or the failure's cause
  uint32_t GetFileSizeEx(const QString& path, uint32_t* cause = nullptr);
  uint32_t GetFileTimeEx(const QString& path, uint32_t* cause = nullptr);
  bool CopyFile_Ex(const QString& source, const QString& destination, int kind = 0);
  bool HasRoomFor(const QString& source, const QString& destination);
  bool NameOrWorkPathShared(const AttachItem& entry) const;

  // --- work copies and change tests
  bool makeWorkCopy(AttachItem& entry, bool fetch);
  // A numbered variant of the entry's name that no row shows and whose file
  // is free; the name part is cut to fit maxLength characters (when above 0)
  // and the file name to fit kMaxFileNameBytes, the extension kept.
  QString uniqueName(const AttachItem& entry, int maxLength) const;
  int changeState(AttachItem& entry);
  bool changedTest(AttachItem& entry);
  bool matchesType(AttachItem& entry, int16_t type);
  // Entries in save order; *orderChanged receives the order-change test.
  std::vector<AttachItem*> saveOrder(bool* orderChanged) const;
  // The name under which an entry's work copy is uploaded.
  QString uploadName(const AttachItem& entry) const;
  bool fetchOrCopy(AttachItem& entry);
  bool fetchTo(AttachItem& entry, const QString& destination);

  // --- load and save
  // `read`, when given, has read the file's bytes as they were written
  // (the download's own reading): its entries are taken when it saw as many
  // bytes as the file holds, with the options in force now; otherwise the
  // file is read.
  bool AddLoadFile(const QString& path, LoadListReader* read = nullptr);
  // Read load list text into entries; returns how many.
  int parseLoadList(const QString& text);
  LoadListOptions loadListOptions() const {
    return {.protectedMode = protectedMode(), .defaultUpdateSecurity = settings_.defaultUpdateSecurity};
  }
  bool protectedMode() const { return settings_.security == 1 && owner_->ksVersion() == kKsCabinetVersion; }

  // --- rows after a load
  void RebuildRows();
  void RefreshRows();
  int MergeLoaded(AttachItem& entry);

  // --- intake
  int AddFile(const QString& path, const QString& url, int32_t size, const QString& fileId);
  int CheckDuplicateName(const QString& path, const QString& name, const QString& url, int32_t size,
                         const QString& fileId);
  // The first entry not deleted whose name equals name without regard to case.
  AttachItem* entryNamed(const QString& name) const;
  void RefreshSizeTexts(const AttachItem* entry);

  // --- delete and reorder (rows ascending)
  void DeleteRows(const std::vector<int>& rows);
  void DeleteAll();
  // Moves the given rows; returns the rows they occupy afterwards.
  std::vector<int> MoveRows(int code, const std::vector<int>& selectedRows);
  void SetUpdateSecurity(const std::vector<int>& rows, int16_t value);

  static QString groupedSize(uint32_t size);
  static int compareNames(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive); }
  // A name compared and hashed by its case folding, without making the
  // folded copy for ASCII names.
  struct NameKey {
    QString name;
    friend bool operator==(const NameKey& a, const NameKey& b);
    friend size_t qHash(const NameKey& key, size_t seed);
  };

 private:
  struct Row {
    AttachItem* entry = nullptr;
    bool indented = false;
    bool securityBlank = false;
  };
  bool copyChecks(const AttachItem& entry, bool fetchTo);
  static bool reservedName(const QString& fileName);
  // Every change of an entry's name goes through here (the name index).
  void rename(AttachItem& entry, const QString& name);
  void indexName(AttachItem* entry);
  void unindexName(AttachItem* entry);
  // Loaded entries join the name index when it is next used.
  void indexLoaded() const;
  void addToIndex(AttachItem* entry) const;
  int MergeLoaded(AttachItem& entry, AttachItem** removed);
  // Loaded entries appended in order, their ids noted; returns how many.
  int appendLoaded(LoadList::Entries read);
  void resortAfterStep(int a, bool* ordered);
  // Operations that hold entries across a modal loop (message boxes,
  // downloads) put off the posted row rebuild, which may remove entries,
  // until they are over.
  class BusyScope {
   public:
    explicit BusyScope(AttachList& list) : list_(list) { ++list_.busy_; }
    ~BusyScope() {
      if (--list_.busy_ != 0 || !list_.refreshPending_) return;
      list_.refreshPending_ = false;
      if (list_.observer_) list_.observer_->loadCompleted();  // posted again
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    AttachList& list_;
  };
  int busy_ = 0;
  bool adding_ = false;  // AddFile is making the new entry's work copy
  bool refreshPending_ = false;

  AttachOwner* owner_;
  const AttachSettings& settings_;
  ListUi* ui_ = nullptr;
  int16_t quiet_ = 0;
  QString logPath_;
  QString listWorkFolder_;
  RowObserver* observer_ = nullptr;
  bool securityColumn_ = false;
  std::vector<std::unique_ptr<AttachItem>> entries_;
  // Entries by case-folded name, in insertion order; deleted or renamed
  // entries stay in their old bucket until destroyed (lookups check; each
  // entry lists its buckets in AttachItem::indexedNames). Most names are
  // unique, so a bucket holds one inline.
  mutable QHash<NameKey, QVarLengthArray<AttachItem*, 1>> byName_;
  mutable std::vector<AttachItem*> unindexed_;  // in byName_ at its next use
  std::vector<Row> rows_;
  std::vector<Row> scratch_;
  // Rows of local entries by case-folded name, while RefreshRows runs.
  std::optional<QHash<QString, std::vector<AttachItem*>>> localIndex_;
};

}  // namespace qv::attach
