#include "attach/attach_list.h"

#include "attach/attach_ids.h"
#include "attach/cabinet.h"
#include "attach/load_list.h"
#include "common/QvCommon.h"
#include "common/catalog_text.h"
#include "common/services/message_ids.h"
#include "platform/box_styles.h"
#include "platform/file_services.h"
#include "platform/text.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace qv::attach {

AttachOwner::~AttachOwner() = default;
RowObserver::~RowObserver() = default;

namespace {

bool sameCI(const QString& a, const QString& b) { return AttachList::compareNames(a, b) == 0; }

// The key of a name in the name indexes: its case folding (for ASCII text
// that is its lower case, made here without the general mapping).
QString nameKey(const QString& name) {
  const auto* p = reinterpret_cast<const char16_t*>(name.constData());
  const qsizetype n = name.size();
  bool upper = false;
  for (qsizetype i = 0; i < n; ++i) {
    if (p[i] >= 0x80) return name.toCaseFolded();
    upper |= p[i] >= u'A' && p[i] <= u'Z';
  }
  if (!upper) return name;
  QString key(n, Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(key.data());
  for (qsizetype i = 0; i < n; ++i) out[i] = p[i] >= u'A' && p[i] <= u'Z' ? char16_t(p[i] + 32) : p[i];
  return key;
}

bool isAsciiText(QStringView s) {
  for (const QChar c : s)
    if (c.unicode() >= 0x80) return false;
  return true;
}

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// ASCII names up to this length are folded on the stack to be hashed.
constexpr qsizetype kFoldOnStack = 256;

// The module's own copies of three catalog texts (English entry id + 1000).
QString ownString(int id, int16_t lang) {
  // Language 1 gives the English text and every other value the Japanese one; an id outside the
  // three gives an empty string.
  const bool english = lang == 1;
  switch (id) {
    case msg::WorkFileFailed:
      return english ? QStringLiteral("[%s]\nFailed to create a file for work.")
                     : QStringLiteral("[%s]\n作業用ファイルの作成に失敗しました。");
    case msg::OpenFailed:
      return english ? QStringLiteral("Failed to open [ %s ].")
                     : QStringLiteral("[ %s ]\nファイルのオープンに失敗しました。");
    case msg::CopyFailed:
      return english ? QStringLiteral("Failed to open the file.\n%s")
                     : QStringLiteral("ファイルのコピーに失敗しました。\n%s");
    default: return {};
  }
}

}  // namespace

bool operator==(const AttachList::NameKey& a, const AttachList::NameKey& b) {
  const QString &x = a.name, &y = b.name;
  if (isAsciiText(x) && isAsciiText(y))
    return x.size() == y.size() && std::equal(x.cbegin(), x.cend(), y.cbegin(), [](QChar p, QChar q) {
             return asciiLower(p.unicode()) == asciiLower(q.unicode());
           });
  return x.toCaseFolded() == y.toCaseFolded();
}

// The hash of the case folding, as qHash of the folded string.
size_t qHash(const AttachList::NameKey& key, size_t seed) {
  const QString& name = key.name;
  const qsizetype n = name.size();
  if (n <= kFoldOnStack) {
    std::array<char16_t, kFoldOnStack> folded;
    const auto* p = reinterpret_cast<const char16_t*>(name.constData());
    qsizetype i = 0;
    for (; i < n && p[i] < 0x80; ++i) folded[static_cast<size_t>(i)] = asciiLower(p[i]);
    if (i == n) return qHash(QStringView(folded.data(), n), seed);
  }
  return qHash(name.toCaseFolded(), seed);
}

AttachList::AttachList(AttachOwner* owner, const AttachSettings& settings)
    : owner_(owner), settings_(settings) {}

AttachList::~AttachList() {
  rows_.clear();
  unindexed_.clear();
  byName_.clear();
  if (listWorkFolder_.isEmpty()) {
    // Work copies made in the shared temp root (no work folder of our own
    // could be made) go with the control, one by one.
    for (const auto& e : entries_)
      if (!e->workPath.isEmpty() && qv::files::nameExists(e->workPath)) qv::files::forceDelete(e->workPath);
  }
  entries_.clear();
  if (!listWorkFolder_.isEmpty()) {
    if (bDirDelelte(qv::u16(listWorkFolder_)) != 1)
      log(QStringLiteral("ERROR! bDirDelelte() path[%1]").arg(listWorkFolder_));
  }
}

AttachItem* AttachList::appendEntry(std::unique_ptr<AttachItem> entry) {
  entry->owner = this;
  // The list owns the entry from here. The returned pointer stays good while entries_ grows,
  // because the vector moves the unique_ptr and not the entry.
  entries_.push_back(std::move(entry));
  AttachItem* e = entries_.back().get();
  indexName(e);
  return e;
}

void AttachList::destroyEntry(AttachItem* entry) {
  // From the end: entries go last first when all of them do.
  const auto r =
      std::find_if(entries_.rbegin(), entries_.rend(), [&](const auto& p) { return p.get() == entry; });
  if (r == entries_.rend()) return;
  owner_->entryDestroyed(entry);
  unindexName(entry);
  entries_.erase(std::next(r).base());
}

void AttachList::unindexName(AttachItem* entry) {
  indexLoaded();
  for (const QString& name : entry->indexedNames) {
    const auto bucket = byName_.find(NameKey{name});
    if (bucket == byName_.end()) continue;
    erase(*bucket, entry);
    if (bucket->empty()) byName_.erase(bucket);
  }
  entry->indexedNames.clear();
}

void AttachList::indexName(AttachItem* entry) {
  indexLoaded();
  addToIndex(entry);
}

void AttachList::indexLoaded() const {
  if (unindexed_.empty()) return;
  const std::vector<AttachItem*> loaded = std::move(unindexed_);
  unindexed_.clear();
  byName_.reserve(byName_.size() + static_cast<qsizetype>(loaded.size()));
  for (AttachItem* e : loaded) addToIndex(e);
}

void AttachList::addToIndex(AttachItem* entry) const {
  const NameKey key{entry->name};
  for (const QString& name : entry->indexedNames)
    if (NameKey{name} == key) return;  // already in this bucket
  byName_[key].push_back(entry);
  entry->indexedNames.push_back(entry->name);
}

void AttachList::rename(AttachItem& entry, const QString& name) {
  entry.name = name;
  indexName(&entry);
}

AttachItem* AttachList::entryNamed(const QString& name) const {
  indexLoaded();
  auto it = byName_.constFind(NameKey{name});
  if (it == byName_.cend()) return nullptr;
  // A bucket may hold entries renamed since (or deleted): check each.
  AttachItem* first = nullptr;
  for (AttachItem* e : *it)
    if (!e->deleted && sameCI(e->name, name)) {
      first = e;
      break;
    }
  return first;
}

// ---------------------------------------------------------------- rows

int AttachList::rowOf(const AttachItem* entry) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].entry == entry) return static_cast<int>(i);
  return -1;
}

int AttachList::insertRow(AttachItem* entry) {
  const int row = rowCount();
  insertRows({entry});
  return row;
}

void AttachList::insertRows(const std::vector<AttachItem*>& entries) {
  if (entries.empty()) return;
  const int first = rowCount();
  if (observer_) observer_->beginInsertRows(first, first + static_cast<int>(entries.size()) - 1);
  // Column 2 stays empty for rows added while updateSecurity is 0.
  const bool securityBlank = settings_.updateSecurity == 0;
  rows_.reserve(rows_.size() + entries.size());
  for (AttachItem* e : entries) rows_.push_back({e, e->indent == 1, securityBlank});
  if (observer_) observer_->endInsertRows();
}

void AttachList::removeRows(int first, int last) {
  // The range is inclusive. An invalid one is ignored, which also makes the -1 of rowOf harmless
  // when passed to removeRow.
  if (first < 0 || last >= rowCount() || first > last) return;
  if (observer_) observer_->beginRemoveRows(first, last);
  rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
  if (observer_) observer_->endRemoveRow();
}

// Sorts row numbers instead of the rows themselves, because the observer needs to know where each
// row went. Keys 5, 2, 2 give the order 1, 2, 0, and newRowOfOld becomes 2, 0, 1; the two equal
// keys keep their sequence.
void AttachList::sortRows() {
  std::vector<int> order(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    // The arguments are swapped: CompareOrder answers 1 when its first key is greater, so this is
    // true when a has the smaller key. Equal keys give false both ways, as a strict ordering
    // needs.
    return CompareOrder(*rows_[static_cast<size_t>(b)].entry, *rows_[static_cast<size_t>(a)].entry) == 1;
  });
  bool moved = false;
  for (size_t i = 0; i < order.size(); ++i) moved |= order[i] != static_cast<int>(i);
  // Rows already in order cause no observer calls.
  if (!moved) return;
  if (observer_) observer_->beginSortRows();
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  std::vector<int> newRowOfOld(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(rows_[static_cast<size_t>(order[i])]);
    newRowOfOld[static_cast<size_t>(order[i])] = static_cast<int>(i);
  }
  rows_ = std::move(sorted);
  if (observer_) observer_->endSortRows(newRowOfOld);
}

// ---------------------------------------------------------------- messages

QString AttachList::LoadMessage(int id) const { return qv::catalogText(id, settings_.lang); }

void AttachList::log(const QString& line) const { PutLog(qv::u16(logPath_), u"%s", qv::u16(line)); }

int AttachList::ShowText(const QString& text, unsigned style) {
  if (quiet_ != 0 || !ui_) {
    log(text);
    return qv::answer::Ok;
  }
  return ui_->box(text, LoadMessage(qv::msg::kCaption), style);
}

int AttachList::ShowMessage(int id, unsigned style) { return ShowText(LoadMessage(id), style); }

int AttachList::ShowMessageFormat(int id, std::initializer_list<qv::FormatArg> args, unsigned style) {
  return ShowText(qv::formatMessage(LoadMessage(id), args), style);
}

QString AttachList::OwnText(int id) const { return ownString(id, settings_.lang); }

void AttachList::ShowSystemError(int id, uint32_t cause) {
  ShowText(qv::formatMessage(ownString(id, settings_.lang), {qv::files::systemErrorText(cause)}), qv::mb::Ok);
}

int AttachList::changeState(AttachItem& entry) {
  // A deleted entry without a fileId is not reported as deleted, only one that carries an id.
  if (entry.deleted) return entry.fileId.isEmpty() ? change::Unchanged : change::Deleted;
  if (entry.fileId.isEmpty()) return change::New;
  if (entry.workPath.isEmpty()) return change::Unchanged;
  const uint32_t t = GetFileTimeEx(entry.workPath);
  if (t == 0) return change::Unchanged;
  // Any difference counts, not just a later time. Replacing a file uses this by storing the file
  // time plus 1: with a file time of 1000 the stamp is 1001, and the entry is Modified without
  // having been edited.
  if (!entry.url.isEmpty() && entry.stamp != 0 && entry.stamp != t) return change::Modified;
  return change::Unchanged;
}

bool AttachList::changedTest(AttachItem& entry) {
  if (entry.deleted) return false;
  if (protectedMode() && owner_->fileTypeCheck(entry.workPath) == kProtectedFileType) return true;
  if (entry.workPath.isEmpty() || entry.stamp == 0) return false;
  const uint32_t current = GetFileTimeEx(entry.workPath);
  // An unchanged file time means "not changed" only for entries that have a url or were
  // synchronized. A purely local entry with a stamped work copy therefore tests as changed even if
  // nobody touched the file, unlike in changeState.
  if ((!entry.url.isEmpty() || entry.synced == 1) && current == entry.stamp) return false;
  return true;
}

bool AttachList::matchesType(AttachItem& entry, int16_t type) {
  if (entry.deleted) return false;
  // Type 1 takes every entry that is not deleted, type 0 takes none, and any other type takes
  // those that pass changedTest.
  if (type == 1) return true;
  return changedTest(entry) && type != 0;
}

std::vector<AttachItem*> AttachList::saveOrder(bool* orderChanged) const {
  // Entries not deleted by (orderKey, list position), then the deleted ones by
  // list position: the order of the text keys "%04d_%05d%s" and "_%05d%s",
  // also for keys outside 0..9999.
  struct Keyed {
    AttachItem* entry;
    size_t position;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries_.size());
  for (size_t p = 0; p < entries_.size(); ++p) keyed.push_back({entries_[p].get(), p});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    const bool da = a.entry->deleted != 0, db = b.entry->deleted != 0;
    if (da != db) return !da;
    if (!da && a.entry->orderKey != b.entry->orderKey) return a.entry->orderKey < b.entry->orderKey;
    // Positions are unique, so no two elements compare equal and the unstable std::sort still
    // gives one fixed result.
    return a.position < b.position;
  });
  std::vector<AttachItem*> order;
  order.reserve(keyed.size());
  for (const Keyed& k : keyed) order.push_back(k.entry);
  if (orderChanged) {
    // c is a cursor into the loaded ids that only moves forward; an entry met after it has reached
    // the end means a changed order. With loaded ids A, B, C the order A, C, B moves it to 1 and
    // then 3, so B reports the change. An id not found from the cursor on sends it straight to the
    // end. Without entries nothing is reported.
    bool changed = false;
    qsizetype c = 0;
    for (AttachItem* e : order) {
      if (c >= loadedIds.size()) {
        changed = true;
        break;
      }
      if (e->deleted) continue;
      qsizetype found = loadedIds.indexOf(e->fileId, c);
      c = found < 0 ? loadedIds.size() : found + 1;
    }
    *orderChanged = changed;
  }
  return order;
}

QString AttachList::uploadName(const AttachItem& entry) const {
  if (protectedMode()) return safeFileName(entry.name);
  // Once a work copy exists its own file name counts, which need not equal the display name;
  // before that the name is derived from the entry.
  return entry.workPath.isEmpty() ? entry.safeName() : qv::files::fileNameOf(entry.workPath);
}

// ---------------------------------------------------------------- load

bool AttachList::AddLoadFile(const QString& path, LoadListReader* read) {
  using Status = LoadList::Status;
  log(QStringLiteral("AddLoadFile"));
  LoadList file;
  struct stat st {};
  if (read && read->options() == loadListOptions() && ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
      st.st_size > 0 && st.st_size == read->size())
    file = read->finish();
  else
    file = readLoadListFile(path, loadListOptions());
  switch (file.status) {
    case Status::Missing: log(QStringLiteral("File not found")); return false;
    case Status::Empty: log(QStringLiteral("File Read Data Nothing")); return true;
    case Status::OpenFailed:
      ShowText(LoadMessage(msg::LoadListOpenFailed), qv::mb::Ok);
      log(QStringLiteral("File Open Error(%1)").arg(path));
      return false;
    case Status::NothingRead: log(QStringLiteral("File Read Data Nothing(%1)").arg(0)); return true;
    case Status::NotUtf8:
      log(QStringLiteral("error MultiByteToWideChar"));
      log(QStringLiteral("ERROR_NO_UNICODE_TRANSLATION"));
      return false;
    case Status::Read: break;
  }
  appendLoaded(std::move(file.entries));
  log(QStringLiteral("- - - - - - load( 初期データ設定完了 )"));
  if (observer_) observer_->loadCompleted();
  return true;
}

int AttachList::parseLoadList(const QString& text) {
  LoadList read = readLoadList(text.toUtf8(), loadListOptions());
  return appendLoaded(std::move(read.entries));
}

int AttachList::appendLoaded(LoadList::Entries read) {
  entries_.reserve(entries_.size() + read.size());
  loadedIds.reserve(loadedIds.size() + static_cast<qsizetype>(read.size()));
  unindexed_.reserve(unindexed_.size() + read.size());
  for (auto& e : read) {
    loadedIds.append(e->fileId);
    e->owner = this;
    unindexed_.push_back(e.get());
    entries_.push_back(std::move(e));
  }
  return static_cast<int>(read.size());
}

// ---------------------------------------------------------------- rows after a load

void AttachList::RebuildRows() {
  QSet<const AttachItem*> shown;
  for (const Row& r : rows_) shown.insert(r.entry);
  std::vector<AttachItem*> added;
  for (const auto& e : entries_)
    if (!e->deleted && !shown.contains(e.get())) added.push_back(e.get());
  insertRows(added);
}

void AttachList::RefreshRows() {
  if (busy_ > 0) {
    refreshPending_ = true;
    return;
  }
  const BusyScope busy(*this);
  QSet<const AttachItem*> shown;
  for (const Row& r : rows_) shown.insert(r.entry);
  std::vector<AttachItem*> snapshot;
  snapshot.reserve(entries_.size());
  for (const auto& e : entries_) snapshot.push_back(e.get());
  QSet<const AttachItem*> destroyed;
  localIndex_.emplace();
  for (const Row& r : rows_)
    if (r.entry->url.isEmpty()) (*localIndex_)[nameKey(r.entry->name)].push_back(r.entry);
  // New rows are gathered and inserted in one change; the gathered ones go
  // in first whenever the merge may look at rows (a local entry of the same
  // name exists), so it sees the rows it would have seen one by one.
  std::vector<AttachItem*> pending;
  for (AttachItem* e : snapshot) {
    if (destroyed.contains(e)) continue;
    if (!pending.empty() && !localIndex_->isEmpty()) {
      const auto it = localIndex_->constFind(nameKey(e->name));
      if (it != localIndex_->cend() && !it->empty()) {
        insertRows(pending);
        pending.clear();
      }
    }
    AttachItem* removedLocal = nullptr;
    const int merged = MergeLoaded(*e, &removedLocal);
    if (removedLocal) destroyed.insert(removedLocal);
    // An entry that already has a row keeps that one row.
    if (merged == 0 && !e->deleted && !shown.contains(e)) {
      pending.push_back(e);
      shown.insert(e);
      if (e->url.isEmpty()) (*localIndex_)[nameKey(e->name)].push_back(e);
    }
  }
  insertRows(pending);
  localIndex_.reset();
  sortRows();
}

int AttachList::MergeLoaded(AttachItem& entry) { return MergeLoaded(entry, nullptr); }

int AttachList::MergeLoaded(AttachItem& entry, AttachItem** removed) {
  if (settings_.mode == 0 || rows_.empty()) return 0;
  AttachItem* local = nullptr;
  if (localIndex_) {
    auto it = localIndex_->find(nameKey(entry.name));
    if (it != localIndex_->end() && !it->empty()) local = it->front();
  } else {
    for (const Row& r : rows_)
      if (r.entry->url.isEmpty() && sameCI(r.entry->name, entry.name)) {
        local = r.entry;
        break;
      }
  }
  if (!local) return 0;
  if (entry.url.isEmpty()) return 1;
  if (ShowMessageFormat(msg::Overwrite, {entry.name}, qv::mb::YesNo) == qv::answer::Yes) {
    entry.workPath = local->workPath;
    entry.size = GetFileSizeEx(local->sourcePath);
    entry.stamp = GetFileTimeEx(local->workPath) + 1;
  } else {
    qv::files::forceDelete(local->workPath);
  }
  if (localIndex_) {
    auto& list = (*localIndex_)[nameKey(local->name)];
    list.erase(std::remove(list.begin(), list.end(), local), list.end());
  }
  removeRow(rowOf(local));
  if (removed) *removed = local;
  destroyEntry(local);
  return 0;
}

// ---------------------------------------------------------------- intake

int AttachList::AddFile(const QString& path, const QString& url, int32_t size, const QString& fileId) {
  const BusyScope busy(*this);
  if (rowCount() >= kMaxRows) {
    ShowMessage(msg::TooManyFiles);
    return 0;
  }
  const QString name = qv::files::fileNameOf(path);
  if (CheckDuplicateName(path, name, url, size, fileId) == 0) return 0;
  auto entry = std::make_unique<AttachItem>();
  entry->owner = this;
  entry->name = name;
  entry->savedName = name;
  entry->serverName = name;
  entry->sourcePath = path;
  entry->size = size != 0 ? static_cast<uint32_t>(size) : GetFileSizeEx(path);
  entry->url = url;
  entry->fileId = fileId;
  entry->updateSecurityValue = settings_.defaultUpdateSecurity;
  adding_ = true;
  const bool made = makeWorkCopy(*entry, true);
  adding_ = false;
  if (!made) {
    unindexName(entry.get());  // a unique name given on the way indexed it
    return 0;
  }
  if (protectedMode() && owner_->fileTypeCheck(entry->sourcePath) == kProtectedFileType)
    entry->name = CabinetDisplayName(entry->name);  // before it is indexed
  // Keys may have gaps after deletions and moves; a new entry goes after
  // every shown one so that the save order is the order the user sees.
  int32_t key = rowCount();
  for (const Row& r : rows_) key = std::max(key, r.entry->orderKey + 1);
  entry->orderKey = key;
  AttachItem* e = appendEntry(std::move(entry));
  insertRow(e);
  return 1;
}

int AttachList::CheckDuplicateName(const QString& path, const QString& name, const QString& url, int32_t size,
                                   const QString& fileId) {
  AttachItem* existing = entryNamed(name);
  if (!existing) return 1;
  if (ShowMessageFormat(msg::Overwrite, {name}, qv::mb::YesNo) != qv::answer::Yes) return 0;
  // A server file (with a URL) never copies a local file, whatever its name.
  if (url.isEmpty()) {
    if (protectedMode()) existing->serverName = name;
    if (makeWorkCopy(*existing, true) && CopyFile_Ex(path, existing->workPath, existing->kind))
      existing->stamp = GetFileTimeEx(existing->workPath) + 1;
    existing->sourcePath = path;
    uint32_t n = GetFileSizeEx(path);
    if (n == 0) n = GetFileSizeEx(existing->workPath);
    existing->size = n;
  } else {
    existing->size = static_cast<uint32_t>(size);
    existing->url = url;
    existing->fileId = fileId;
    existing->sourcePath.clear();
    existing->workPath.clear();
  }
  RefreshSizeTexts(existing);
  return 0;
}

void AttachList::RefreshSizeTexts(const AttachItem* entry) {
  if (entry && settings_.mode != 0 && securityColumn_)
    for (Row& r : rows_)
      if (sameCI(r.entry->name, entry->name)) r.securityBlank = true;
  if (observer_) observer_->rowsDataChanged();
}

// ---------------------------------------------------------------- delete and reorder

void AttachList::DeleteRows(const std::vector<int>& rows) {
  std::vector<int> removed;
  // Row numbers have to be distinct. Rows are only collected in this loop and removed afterwards,
  // so the numbers stay valid while it runs. Locked entries are skipped and keep their row.
  for (int r : rows) {
    if (r < 0 || r >= rowCount()) continue;
    AttachItem* e = rowEntry(r);
    if (e->locked != 0) continue;
    removed.push_back(r);
    if (!e->workPath.isEmpty() && qv::files::nameExists(e->workPath)) qv::files::forceDelete(e->workPath);
    // The entry stays in entries_ so that changeState can still report the deletion.
    e->deleted = true;
    log(QStringLiteral("File Delete(%1)[%2]").arg(r).arg(e->name));
  }
  std::sort(removed.begin(), removed.end());
  // From the last to the first, each run of adjacent rows at once.
  for (size_t end = removed.size(); end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && removed[begin - 1] == removed[begin] - 1) --begin;
    removeRows(removed[begin], removed[end - 1]);
    end = begin;
  }
}

void AttachList::DeleteAll() {
  std::vector<int> all(rows_.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  DeleteRows(all);
}

std::vector<int> AttachList::MoveRows(int code, const std::vector<int>& selectedRows) {
  const int n = rowCount();
  // The selection is kept as entries, because row numbers change with every sort.
  QSet<const AttachItem*> selected;
  for (int r : selectedRows)
    if (r >= 0 && r < n) selected.insert(rowEntry(r));
  const int k = static_cast<int>(selected.size());
  auto isSelected = [&](int r) { return selected.contains(rowEntry(r)); };
  auto currentSelection = [&] {
    std::vector<int> rows;
    for (int r = 0; r < rowCount(); ++r)
      if (isSelected(r)) rows.push_back(r);
    return rows;
  };
  // With no row or all rows selected there is nothing to move past.
  if (k == 0 || k == n || code < move::Top || code > move::Bottom) return currentSelection();
  if (code == move::Top || code == move::Bottom) {
    // All keys are numbered anew from 0, and both groups keep their inner order. With five rows
    // and rows 1 and 3 selected, Bottom gives these keys 3 and 4 and the others 0, 1 and 2.
    int first = code == move::Top ? 0 : n - k;
    int other = code == move::Top ? k : 0;
    for (int r = 0; r < n; ++r) rowEntry(r)->orderKey = isSelected(r) ? first++ : other++;
    sortRows();
    return currentSelection();
  }
  // Up and Down sort after every step; the view hears of the result once.
  std::vector<AttachItem*> before;
  before.reserve(static_cast<size_t>(n));
  for (const Row& r : rows_) before.push_back(r.entry);
  if (observer_) observer_->beginSortRows();
  // The short way of resortAfterStep needs rows in key order. If they are not, its first call does
  // one full sort.
  bool ordered = std::is_sorted(rows_.begin(), rows_.end(), [](const Row& x, const Row& y) {
    return x.entry->orderKey < y.entry->orderKey;
  });
  if (code == move::Up) {
    for (int from = 0;;) {
      int r = -1;
      for (int i = from; i < n; ++i)
        if (isSelected(i)) {
          r = i;
          break;
        }
      if (r < 0) break;
      // The search goes on below the row just handled. That row moves up, so it is not met again.
      from = r + 1;
      if (r == 0) continue;
      AttachItem* e = rowEntry(r);
      AttachItem* p = rowEntry(r - 1);
      e->orderKey -= 1;
      p->orderKey += 1;
      // Shifting both keys by one is enough for neighbours: 3 and 4 become 4 and 3. Over a gap it
      // is not: 3 and 9 become 4 and 8, so the moving entry is set to 3.
      if (e->orderKey >= p->orderKey) e->orderKey = p->orderKey - 1;
      resortAfterStep(r - 1, &ordered);
    }
  } else {
    std::vector<int> rows;
    // The last row cannot go down and is left out.
    for (int r = 0; r < n - 1; ++r)
      if (isSelected(r)) rows.push_back(r);
    // Runs from the bottom so that adjacent rows move as a block: with rows 1 and 2 of four
    // selected, 2 changes places with 3, then 1 with the row now at 2, and the selection ends at 2
    // and 3.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      AttachItem* e = rowEntry(*it);
      AttachItem* q = rowEntry(*it + 1);
      e->orderKey += 1;
      q->orderKey -= 1;
      // The mirror case of Up: keys 4 and 9 become 5 and 8, so the moving entry is raised to 9.
      if (q->orderKey >= e->orderKey) e->orderKey = q->orderKey + 1;
      resortAfterStep(*it, &ordered);
    }
  }
  // All steps are reported as one permutation, found by looking up where each entry of the old
  // order is now.
  QHash<const AttachItem*, int> now;
  now.reserve(n);
  for (int r = 0; r < n; ++r) now.insert(rowEntry(r), r);
  std::vector<int> newRowOfOld(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) newRowOfOld[static_cast<size_t>(i)] = now.value(before[static_cast<size_t>(i)]);
  if (observer_) observer_->endSortRows(newRowOfOld);
  return currentSelection();
}

void AttachList::resortAfterStep(int a, bool* ordered) {
  // The stable sort by orderKey after rows a and a + 1 changed their keys.
  // While every other row is in key order, each of the two goes to its rank
  // by (key, row) and only the rows between old and new places shift.
  auto keyAt = [&](int i) { return rows_[static_cast<size_t>(i)].entry->orderKey; };
  if (!*ordered) {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Row& x, const Row& y) { return CompareOrder(*y.entry, *x.entry) == 1; });
    *ordered = true;
    return;
  }
  const int b = a + 1;
  auto rank = [&](int x, int other) {
    const int k = keyAt(x);
    // Rows before a come first when their key is not greater; rows after b
    // when it is smaller.
    auto begin = rows_.begin();
    const auto left =
        std::upper_bound(begin, begin + a, k, [](int v, const Row& r) { return v < r.entry->orderKey; });
    const auto right = std::lower_bound(begin + b + 1, rows_.end(), k,
                                        [](const Row& r, int v) { return r.entry->orderKey < v; });
    // Example with keys 0, 1, 3, 2, 4 and a = 2: two rows before the pair come first for both. Key
    // 3 also has key 2 in front and gets rank 3; key 2 gets rank 2, so the pair changes places.
    int count = static_cast<int>(left - begin) + static_cast<int>(right - (begin + b + 1));
    const int ko = keyAt(other);
    // Equal keys are decided by row number, which keeps the sort stable and the two ranks
    // different.
    if (ko < k || (ko == k && other < x)) ++count;
    return count;
  };
  const int ra = rank(a, b), rb = rank(b, a);
  // Covers the old and new places of both rows; nothing outside this span moves.
  const int lo = std::min({a, ra, rb}), hi = std::max({b, ra, rb});
  scratch_.resize(static_cast<size_t>(hi - lo + 1));
  scratch_[static_cast<size_t>(ra - lo)] = rows_[static_cast<size_t>(a)];
  scratch_[static_cast<size_t>(rb - lo)] = rows_[static_cast<size_t>(b)];
  int j = lo;
  // The other rows of the span fill the places left free, in their old sequence.
  for (int i = lo; i <= hi; ++i) {
    if (i == a || i == b) continue;
    while (j == ra || j == rb) ++j;
    scratch_[static_cast<size_t>(j - lo)] = rows_[static_cast<size_t>(i)];
    ++j;
  }
  std::copy(scratch_.begin(), scratch_.end(), rows_.begin() + lo);
}

void AttachList::SetUpdateSecurity(const std::vector<int>& rows, int16_t value) {
  for (int r : rows) {
    if (r < 0 || r >= rowCount()) continue;
    AttachItem* e = rowEntry(r);
    e->updateSecurityValue = value;
    // Set even when the value is the same as before. The row's blank mark goes too, so that the
    // column shows the value.
    e->securityChanged = true;
    rows_[static_cast<size_t>(r)].securityBlank = false;
  }
  if (observer_) observer_->rowsDataChanged();
}

QString AttachList::groupedSize(uint32_t size) {
  QString digits = QString::number(size);
  // Works from the right: 1234567 gets a comma at 4 and then at 1, giving 1,234,567. Three digits
  // or fewer stay as they are.
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
  return digits;
}

}  // namespace qv::attach
