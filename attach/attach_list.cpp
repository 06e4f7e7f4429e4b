#include "attach/attach_list.h"

#include "common/QvCommon.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

AttachOwner::~AttachOwner() = default;
RowObserver::~RowObserver() = default;

namespace {

constexpr uint64_t kFourGiB = 0x100000000ULL;
constexpr int kMaxRows = 9999;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool sameCI(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The module's own copies of three catalog texts (English entry id + 1000).
QString ownString(int id, int16_t lang) {
  const bool english = lang == 1;
  switch (id) {
    case 409:
      return english ? QStringLiteral("[%s]\nFailed to create a file for work.")
                     : QStringLiteral("[%s]\n作業用ファイルの作成に失敗しました。");
    case 412:
      return english ? QStringLiteral("Failed to open [ %s ].")
                     : QStringLiteral("[ %s ]\nファイルのオープンに失敗しました。");
    case 424:
      return english ? QStringLiteral("Failed to open the file.\n%s")
                     : QStringLiteral("ファイルのコピーに失敗しました。\n%s");
    default: return {};
  }
}

// Decimal number as the C runtime's atoi reads it: blanks, a sign, digits.
long long leadingNumber(const QString& s) {
  int i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  long long v = 0;
  for (; i < s.size() && s[i].isDigit() && s[i].unicode() < 128; ++i) {
    v = v * 10 + (s[i].unicode() - u'0');
    if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;
  }
  return neg ? -v : v;
}

// Size line: digits only, saturating at the largest 32-bit value.
uint32_t sizeNumber(const QString& s) {
  uint64_t v = 0;
  for (QChar c : s) {
    if (c.unicode() < u'0' || c.unicode() > u'9') break;
    v = std::min<uint64_t>(v * 10 + (c.unicode() - u'0'), 0xFFFFFFFFULL);
  }
  return static_cast<uint32_t>(v);
}

// A field of an info file line: tab, CR, LF and other control characters
// would break the line format, so they are written as blanks.
QString infoField(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u' ';
  return out;
}

constexpr uint32_t kErrorDiskFull = 112;

// The system's text of the Windows error codes that the file operations of
// the platform layer report.
QString systemErrorText(uint32_t code) {
  switch (code) {
    case 2: return QStringLiteral("The system cannot find the file specified.");
    case 3: return QStringLiteral("The system cannot find the path specified.");
    case 4: return QStringLiteral("The system cannot open the file.");
    case 5: return QStringLiteral("Access is denied.");
    case 8: return QStringLiteral("Not enough memory resources are available to process this command.");
    case 31: return QStringLiteral("A device attached to the system is not functioning.");
    case 32:
      return QStringLiteral(
          "The process cannot access the file because it is being used by another process.");
    case 33:
      return QStringLiteral(
          "The process cannot access the file because another process has locked a portion of the file.");
    case 80: return QStringLiteral("The file exists.");
    case 112: return QStringLiteral("There is not enough space on the disk.");
    case 206: return QStringLiteral("The filename or extension is too long.");
    default: return QStringLiteral("Error %1.").arg(code);
  }
}

QString extensionOf(const QString& fileName) {
  const int dot = fileName.lastIndexOf(u'.');
  return dot < 0 ? QString() : fileName.mid(dot);
}

}  // namespace

class AttachList::BusyScope {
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

AttachList::AttachList(AttachOwner* owner) : owner_(owner) {}

AttachList::~AttachList() {
  rows_.clear();
  entries_.clear();
  if (!listWorkFolder_.isEmpty()) {
    if (bDirDelelte(qv::u16(listWorkFolder_)) != 1)
      log(QStringLiteral("ERROR! bDirDelelte() path[%1]").arg(listWorkFolder_));
  }
}

AttachItem* AttachList::appendEntry(std::unique_ptr<AttachItem> entry) {
  entry->owner = this;
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

void AttachList::destroyEntry(AttachItem* entry) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& p) { return p.get() == entry; });
  if (it == entries_.end()) return;
  owner_->entryDestroyed(entry);
  entries_.erase(it);
}

// ---------------------------------------------------------------- rows

int AttachList::rowOf(const AttachItem* entry) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].entry == entry) return static_cast<int>(i);
  return -1;
}

int AttachList::insertRow(AttachItem* entry) {
  const int row = rowCount();
  if (observer_) observer_->beginInsertRow(row);
  // Column 2 stays empty for rows added while updateSecurity is 0.
  rows_.push_back({entry, entry->indent == 1, owner_->ownerUpdateSecurity() == 0});
  if (observer_) observer_->endInsertRow();
  return row;
}

void AttachList::removeRows(int first, int last) {
  if (first < 0 || last >= rowCount() || first > last) return;
  if (observer_) observer_->beginRemoveRows(first, last);
  rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
  if (observer_) observer_->endRemoveRow();
}

void AttachList::sortRows() {
  std::vector<int> order(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return CompareOrder(*rows_[static_cast<size_t>(b)].entry, *rows_[static_cast<size_t>(a)].entry) == 1;
  });
  bool moved = false;
  for (size_t i = 0; i < order.size(); ++i) moved |= order[i] != static_cast<int>(i);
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

QString AttachList::LoadMessage(int id) const {
  char16_t buffer[qv::kTextChars] = {};
  utf16LLoadChar(id, owner_->ownerLang(), qv::kTextChars, buffer);
  return qv::fromU16Slot(buffer, qv::kTextChars);
}

void AttachList::log(const QString& line) const { PutLog(qv::u16(logPath_), u"%s", qv::u16(line)); }

int AttachList::ShowText(const QString& text, unsigned style) {
  if (quiet_ != 0) {
    log(text);
    return qv::answer::Ok;
  }
  return qv::messageBox(window_, text, LoadMessage(515), style);
}

int AttachList::ShowMessage(int id, unsigned style) { return ShowText(LoadMessage(id), style); }

int AttachList::ShowMessageFormat(int id, std::initializer_list<qv::FormatArg> args, unsigned style) {
  return ShowText(qv::formatMessage(LoadMessage(id), args), style);
}

void AttachList::ShowSystemError(int id) {
  ShowText(qv::formatMessage(ownString(id, owner_->ownerLang()), {systemErrorText(lastFileError)}),
           qv::mb::Ok);
}

// ---------------------------------------------------------------- file facts

uint32_t AttachList::GetFileSizeEx(const QString& path) {
  lastFileError = fileerr::None;
  const std::optional<qv::files::Facts> f = qv::files::facts(path);
  if (!f) {
    lastFileError = fileerr::Missing;
    log(QStringLiteral("##### Error GetFileSizeEx file[%1]").arg(path));
    return 0;
  }
  if (static_cast<uint64_t>(f->size) >= kFourGiB) {
    lastFileError = fileerr::TooLarge;
    log(QStringLiteral("##### Error GetFileSizeEx size Over file[%1]").arg(path));
    return 0;
  }
  return static_cast<uint32_t>(f->size);
}

uint32_t AttachList::GetFileTimeEx(const QString& path) {
  lastFileError = fileerr::None;
  const std::optional<qv::files::Facts> f = qv::files::facts(path);
  if (!f) {
    lastFileError = fileerr::Missing;
    log(QStringLiteral("##### Error GetFileTimeEx file[%1]").arg(path));
    return 0;
  }
  return static_cast<uint32_t>(f->mtime);
}

bool AttachList::FileExists(const QString& path) {
  // The name counts even when it is a dangling symbolic link.
  struct stat st {};
  return !path.isEmpty() && ::lstat(native(path).constData(), &st) == 0;
}

bool AttachList::FolderExists(const QString& path) {
  QString p = path;
  if (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return FileExists(p);
}

bool AttachList::ForceDeleteFile(const QString& path) {
  qv::files::setAttributes(path, qv::files::attr::Normal);
  return ::unlink(native(path).constData()) == 0;
}

bool AttachList::CopyFile_Ex(const QString& source, const QString& destination, int /*kind*/) {
  uint32_t error = 0;
  if (!qv::files::copyFile(source, destination, &error)) {
    lastFileError = error;
    ShowSystemError(424);
    log(QStringLiteral("CopyFile_Ex Error(%1)").arg(error));
    return false;
  }
  qv::files::setAttributes(destination, qv::files::attr::Normal);
  return true;
}

bool AttachList::HasRoomFor(const QString& source, const QString& destination) {
  const uint32_t size = GetFileSizeEx(source);
  // The file system that will hold the destination: its nearest existing folder.
  QString folder = FolderOf(destination);
  while (folder.size() > 1 && !QFileInfo(folder).isDir()) folder = FolderOf(folder.chopped(1));
  if (static_cast<double>(size) <= FreeBytesOf(folder)) return true;
  lastFileError = kErrorDiskFull;
  ShowSystemError(424);
  log(QStringLiteral("Disk Full(%1)").arg(folder));
  return false;
}

double AttachList::FreeBytesOf(const QString& folder) {
  const std::optional<uint64_t> free = qv::files::freeSpace(folder.isEmpty() ? QDir::currentPath() : folder);
  return free ? static_cast<double>(*free) : 0.0;
}

bool AttachList::NameOrWorkPathShared(const AttachItem& entry) const {
  if (rows_.empty()) return false;
  int count = 0;
  for (const Row& r : rows_) {
    const AttachItem& e = *r.entry;
    if (sameCI(e.name, entry.name) || (!entry.workPath.isEmpty() && sameCI(e.workPath, entry.workPath)))
      ++count;
  }
  return count >= 2;
}

// ---------------------------------------------------------------- paths

QString AttachList::FileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString AttachList::FolderOf(const QString& path) { return path.left(path.lastIndexOf(u'/') + 1); }

bool AttachList::HasExtension(const QString& path, const QString& ext) {
  return sameCI(extensionOf(FileNameOf(path)), ext);
}

bool AttachList::HasExtension(const QString& path) { return !extensionOf(FileNameOf(path)).isEmpty(); }

// ---------------------------------------------------------------- work copies

bool AttachList::reservedName(const QString& fileName) {
  return sameCI(fileName, QString::fromUtf16(kLoadListFileName)) ||
         sameCI(fileName, QString::fromUtf16(kInfoFileName));
}

QString AttachList::uniqueName(const AttachItem& entry, int maxLength) const {
  const QString ext = extensionOf(FileNameOf(entry.workPath));
  QString base = entry.name.left(std::max<qsizetype>(0, entry.name.size() - ext.size()));
  if (maxLength > 0) base = entry.name.left(std::max<qsizetype>(0, maxLength - ext.size() - 3));
  const QString folder = FolderOf(entry.workPath);
  QSet<QString> shown;
  shown.reserve(static_cast<qsizetype>(rows_.size()));
  for (const Row& r : rows_) shown.insert(r.entry->name);
  for (int n = 0; n <= 9999; ++n) {
    QString candidate = base + QString::number(n) + ext;
    if (shown.contains(candidate)) continue;
    const QString file = safeFileName(candidate);
    if (reservedName(file)) continue;
    struct stat st {};
    if (::lstat(native(folder + file).constData(), &st) == 0 && st.st_size != 0) continue;
    return candidate;
  }
  return entry.name;
}

bool AttachList::makeWorkCopy(AttachItem& entry, bool fetch) {
  const BusyScope busy(*this);
  if (!entry.workPath.isEmpty() && FileExists(entry.workPath) && entry.stamp != 0) return true;
  auto fail = [&] {
    entry.stamp = 0;
    entry.workPath.clear();
    return false;
  };
  const QString folder = owner_->ensureWorkFolder();
  if (folder.isEmpty()) return fail();
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return fail();

  entry.workPath = folder + entry.safeName();
  if (entry.workPath.size() >= 250) {
    const int room = 248 - static_cast<int>(folder.size());
    if (room < 0) {
      ShowMessage(502);
      return fail();
    }
    entry.name = uniqueName(entry, room);
    entry.workPath = folder + safeFileName(entry.name);
    if (entry.workPath.size() >= 250) {
      ShowMessage(502);
      return fail();
    }
  }
  // Another entry's work copy, or one of the control's own files, is never
  // overwritten: such a name gets a numbered variant.
  auto usedByOther = [&] {
    for (const auto& e : entries_)
      if (e.get() != &entry && !e->deleted && sameCI(e->workPath, entry.workPath)) return true;
    return false;
  };
  if (FileExists(entry.workPath) &&
      (NameOrWorkPathShared(entry) || usedByOther() || reservedName(FileNameOf(entry.workPath)))) {
    entry.name = uniqueName(entry, -1);
    entry.workPath = folder + safeFileName(entry.name);
  }
  if (!fetch) {
    QFile f(entry.workPath);
    if (!f.open(QIODevice::Append)) return fail();
    return true;
  }
  if (!fetchOrCopy(entry)) return fail();
  if (!protectedMode() || FileExists(entry.workPath)) {
    entry.size = GetFileSizeEx(entry.workPath);
    entry.stamp = GetFileTimeEx(entry.workPath);
  }
  qv::files::setAttributes(entry.workPath, qv::files::attr::Normal);
  return true;
}

int AttachList::changeState(AttachItem& entry) {
  if (entry.deleted) return entry.fileId.isEmpty() ? 0 : 3;
  if (entry.fileId.isEmpty()) return 1;
  if (entry.workPath.isEmpty()) return 0;
  const uint32_t t = GetFileTimeEx(entry.workPath);
  if (t == 0) return 0;
  if (!entry.url.isEmpty() && entry.stamp != 0 && entry.stamp != t) return 2;
  return 0;
}

bool AttachList::changedTest(AttachItem& entry) {
  if (entry.deleted) return false;
  if (protectedMode() && owner_->fileTypeCheck(entry.workPath) == 2) return true;
  if (entry.workPath.isEmpty() || entry.stamp == 0) return false;
  const uint32_t current = GetFileTimeEx(entry.workPath);
  if ((!entry.url.isEmpty() || entry.synced == 1) && current == entry.stamp) return false;
  return true;
}

bool AttachList::matchesType(AttachItem& entry, int16_t type) {
  if (entry.deleted) return false;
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
    return a.position < b.position;
  });
  std::vector<AttachItem*> order;
  order.reserve(keyed.size());
  for (const Keyed& k : keyed) order.push_back(k.entry);
  if (orderChanged) {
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
  return entry.workPath.isEmpty() ? entry.safeName() : FileNameOf(entry.workPath);
}

bool AttachList::copyChecks(const AttachItem& entry, bool forFetchTo) {
  const int32_t maxMB = owner_->maximumFileSizeMB();
  if (!FileExists(entry.sourcePath)) {
    ShowMessageFormat(425, {entry.sourcePath});
    log(QStringLiteral("Copy File Nothing[%1]").arg(entry.sourcePath));
    return false;
  }
  const uint32_t n = GetFileSizeEx(entry.sourcePath);
  if (n == 0) {
    if (lastFileError == fileerr::TooLarge && maxMB > 0) {
      ShowMessageFormat(453, {entry.name, maxMB});
    } else {
      ShowMessageFormat(434, {entry.name});
      log(forFetchTo ? QStringLiteral("Copy File Size Zero[%1]").arg(n)
                     : QStringLiteral("Copy File Size Zero[%1l]").arg(n));
    }
    return false;
  }
  if (maxMB > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(maxMB) * 1048576ULL) {
    ShowMessageFormat(453, {entry.name, maxMB});
    return false;
  }
  return true;
}

bool AttachList::fetchOrCopy(AttachItem& entry) {
  if (changeState(entry) == 2 && GetFileSizeEx(entry.workPath) > 0) return true;
  if (!entry.url.isEmpty()) return owner_->downloadEntry(entry, entry.workPath, true);
  if (!copyChecks(entry, false)) return false;
  return CopyFile_Ex(entry.sourcePath, entry.workPath, entry.kind);
}

bool AttachList::fetchTo(AttachItem& entry, const QString& destination) {
  const BusyScope busy(*this);
  if (!entry.url.isEmpty()) {
    owner_->downloadEntry(entry, destination, false);
    return true;
  }
  if (!copyChecks(entry, true)) return false;
  return CopyFile_Ex(entry.sourcePath, destination, entry.kind);
}

// ---------------------------------------------------------------- load

bool AttachList::AddLoadFile(const QString& path) {
  log(QStringLiteral("AddLoadFile"));
  struct stat st {};
  if (::stat(native(path).constData(), &st) != 0) {
    log(QStringLiteral("File not found"));
    return false;
  }
  if (st.st_size == 0) {
    log(QStringLiteral("File Read Data Nothing"));
    return true;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ShowText(LoadMessage(436), qv::mb::Ok);
    log(QStringLiteral("File Open Error(%1)").arg(path));
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (bytes.isEmpty()) {
    log(QStringLiteral("File Read Data Nothing(%1)").arg(0));
    return true;
  }
  // Stateless: a sequence cut off at the end of the file is an error too.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) {
    log(QStringLiteral("error MultiByteToWideChar"));
    log(QStringLiteral("ERROR_NO_UNICODE_TRANSLATION"));
    return false;
  }
  parseLoadList(text);
  log(QStringLiteral("- - - - - - load( 初期データ設定完了 )"));
  if (observer_) observer_->loadCompleted();
  return true;
}

int AttachList::parseLoadList(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (;;) {
    const qsizetype lf = text.indexOf(u'\n', start);
    if (lf < 0) break;  // text after the last line feed is ignored
    qsizetype end = lf;
    if (end > start && text[end - 1] == u'\r') --end;
    lines.append(text.mid(start, end - start));
    start = lf + 1;
  }
  const bool prot = protectedMode();
  const int16_t defaultSecurity = owner_->ownerDefaultUpdateSecurity();
  int added = 0;
  for (qsizetype r = 0; r + 5 <= lines.size(); r += 5) {
    auto e = std::make_unique<AttachItem>();
    e->name = lines[r];
    e->savedName = replaceForbidden(e->name);
    e->orderKey = static_cast<int32_t>(r / 5);
    e->serverName = lines[r + 1];
    if (prot) e->savedName = replaceForbidden(e->serverName.isEmpty() ? e->name : e->serverName);
    e->size = sizeNumber(lines[r + 2]);
    e->url = lines[r + 3];
    const QStringList sub = lines[r + 4].split(u',');
    auto field = [&](int i) { return i < sub.size() ? sub[i] : QStringLiteral("0"); };
    e->fileId = sub[0];
    e->indent = static_cast<int16_t>(leadingNumber(field(1)));
    e->locked = static_cast<int16_t>(leadingNumber(field(2)));
    e->updateSecurityValue = sub.size() > 2 ? static_cast<int16_t>(leadingNumber(field(3))) : defaultSecurity;
    e->securityChanged = 0;
    loadedIds.append(e->fileId);
    appendEntry(std::move(e));
    ++added;
  }
  return added;
}

// ---------------------------------------------------------------- save

int AttachList::MakeInfoFile(QStringList& uploadList, const QString& infoPath) {
  log(QStringLiteral("* start * MakeInfoFile[%1]").arg(infoPath));
  QFile file(infoPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    ShowText(qv::formatMessage(LoadMessage(412), {infoPath}), qv::mb::Ok);
    log(QStringLiteral("File Open Error(MakeInfoFile)[%1]").arg(infoPath));
    return -1;
  }
  bool orderChanged = false;
  const std::vector<AttachItem*> order = saveOrder(&orderChanged);
  const bool prot = protectedMode();
  const std::optional<QStringList> cabinet = prot ? owner_->cabinetFiles() : std::nullopt;
  const bool withSecurity = owner_->ownerUpdateSecurity() != 0;
  const QString folder = FolderOf(infoPath);
  bool written = false;
  QByteArray out;

  auto addUpload = [&](const AttachItem& e) {
    const QString name = uploadName(e);
    uploadList.append(name);
    if (prot && !FileExists(folder + name)) {
      QFile placeholder(folder + name);
      if (placeholder.open(QIODevice::WriteOnly)) placeholder.write("\x64\x00\x75\x00\x6D", 5);
    }
  };

  for (AttachItem* e : order) {
    if (cabinet && owner_->cabinetSearch(*cabinet, e->name) != 0 && e->cabinetEdit == 1) {
      lastFileError = fileerr::InCabinet;
      file.write(out);
      return -3;
    }
    int state = changeState(*e);
    if (state == 1 && !e->workPath.isEmpty()) {
      GetFileSizeEx(e->workPath);
      if (lastFileError != fileerr::None) {
        file.write(out);
        return -3;
      }
    }
    const QString id = infoField(e->fileId);
    const QString name = infoField(e->name);
    const QString end =
        withSecurity ? QStringLiteral("\t%1\r\n").arg(e->updateSecurityValue) : QStringLiteral("\r\n");
    QString line;
    if (state == 2) {
      if (GetFileSizeEx(e->workPath) > 0) {
        line = id + u'\t' + name + QStringLiteral("\t1") + end;
        addUpload(*e);
      } else {
        state = 0;
      }
    }
    if (state == 0) {
      if (e->nameChanged || e->securityChanged)
        line = id + u'\t' + name + QStringLiteral("\t1") + end;
      else if (orderChanged && !e->deleted)
        line = id + u'\t' + name + u'\t' + end;
    } else if (state == 1) {
      line = u'\t' + name + QStringLiteral("\t0") + end;
      addUpload(*e);
    } else if (state == 3) {
      line = id + u'\t' + name + QStringLiteral("\t2\r\n");
    }
    if (!line.isEmpty()) {
      out += line.toUtf8();
      written = true;
    }
  }
  if (file.write(out) != out.size() || !file.flush()) {
    file.close();
    ShowText(qv::formatMessage(LoadMessage(412), {infoPath}), qv::mb::Ok);
    log(QStringLiteral("File Open Error(MakeInfoFile)[%1]").arg(infoPath));
    return -1;
  }
  file.close();
  if (!written) {
    log(QStringLiteral("Info File Zero"));
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- rows after a load

void AttachList::RebuildRows() {
  QSet<const AttachItem*> shown;
  for (const Row& r : rows_) shown.insert(r.entry);
  for (const auto& e : entries_)
    if (!e->deleted && !shown.contains(e.get())) insertRow(e.get());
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
    if (r.entry->url.isEmpty()) (*localIndex_)[r.entry->name.toCaseFolded()].push_back(r.entry);
  for (AttachItem* e : snapshot) {
    if (destroyed.contains(e)) continue;
    AttachItem* removedLocal = nullptr;
    const int merged = MergeLoaded(*e, &removedLocal);
    if (removedLocal) destroyed.insert(removedLocal);
    // An entry that already has a row keeps that one row.
    if (merged == 0 && !e->deleted && !shown.contains(e)) {
      insertRow(e);
      shown.insert(e);
      if (e->url.isEmpty()) (*localIndex_)[e->name.toCaseFolded()].push_back(e);
    }
  }
  localIndex_.reset();
  sortRows();
}

int AttachList::MergeLoaded(AttachItem& entry) { return MergeLoaded(entry, nullptr); }

int AttachList::MergeLoaded(AttachItem& entry, AttachItem** removed) {
  if (owner_->ownerMode() == 0 || rows_.empty()) return 0;
  AttachItem* local = nullptr;
  if (localIndex_) {
    auto it = localIndex_->find(entry.name.toCaseFolded());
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
  if (ShowMessageFormat(513, {entry.name}, qv::mb::YesNo) == qv::answer::Yes) {
    entry.workPath = local->workPath;
    entry.size = GetFileSizeEx(local->sourcePath);
    entry.stamp = GetFileTimeEx(local->workPath) + 1;
  } else {
    ForceDeleteFile(local->workPath);
  }
  if (localIndex_) {
    auto& list = (*localIndex_)[local->name.toCaseFolded()];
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
    ShowMessage(428);
    return 0;
  }
  const QString name = FileNameOf(path);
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
  entry->updateSecurityValue = owner_->ownerDefaultUpdateSecurity();
  if (!makeWorkCopy(*entry, true)) return 0;
  if (protectedMode() && owner_->fileTypeCheck(entry->sourcePath) == 2)
    entry->name = cabinetDisplayName(entry->name);
  // Keys may have gaps after deletions and moves; a new entry goes after
  // every shown one so that the save order is the order the user sees.
  int32_t key = rowCount();
  for (const Row& r : rows_) key = std::max(key, r.entry->orderKey + 1);
  entry->orderKey = key;
  AttachItem* e = appendEntry(std::move(entry));
  insertRow(e);
  return 1;
}

QString cabinetDisplayName(const QString& path) {
  const QString file = AttachList::FileNameOf(path);
  if (!file.endsWith(QLatin1String(".qvc"))) return path;
  const QString base = file.left(file.size() - 4);
  const int cut = base.lastIndexOf(u'_');
  return cut < 0 ? u'.' + base : base.left(cut) + u'.' + base.mid(cut + 1);
}

int AttachList::CheckDuplicateName(const QString& path, const QString& name, const QString& url, int32_t size,
                                   const QString& fileId) {
  AttachItem* existing = nullptr;
  for (const auto& e : entries_)
    if (!e->deleted && sameCI(e->name, name)) {
      existing = e.get();
      break;
    }
  if (!existing) return 1;
  if (ShowMessageFormat(513, {name}, qv::mb::YesNo) != qv::answer::Yes) return 0;
  if (!sameCI(name, path)) {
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
  if (entry && owner_->ownerMode() != 0 && securityColumn_)
    for (Row& r : rows_)
      if (sameCI(r.entry->name, entry->name)) r.securityBlank = true;
  if (observer_) observer_->rowsDataChanged();
}

// ---------------------------------------------------------------- delete and reorder

void AttachList::DeleteRows(const std::vector<int>& rows) {
  std::vector<int> removed;
  for (int r : rows) {
    if (r < 0 || r >= rowCount()) continue;
    AttachItem* e = rowEntry(r);
    if (e->locked != 0) continue;
    removed.push_back(r);
    if (!e->workPath.isEmpty() && FileExists(e->workPath)) ForceDeleteFile(e->workPath);
    e->deleted = 1;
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
  if (k == 0 || k == n || code < 1316 || code > 1319) return currentSelection();
  if (code == 1316 || code == 1319) {
    int first = code == 1316 ? 0 : n - k;
    int other = code == 1316 ? k : 0;
    for (int r = 0; r < n; ++r) rowEntry(r)->orderKey = isSelected(r) ? first++ : other++;
    sortRows();
    return currentSelection();
  }
  // Up and Down sort after every step; the view hears of the result once.
  std::vector<AttachItem*> before;
  before.reserve(static_cast<size_t>(n));
  for (const Row& r : rows_) before.push_back(r.entry);
  if (observer_) observer_->beginSortRows();
  bool ordered = std::is_sorted(rows_.begin(), rows_.end(), [](const Row& x, const Row& y) {
    return x.entry->orderKey < y.entry->orderKey;
  });
  if (code == 1317) {
    for (int from = 0;;) {
      int r = -1;
      for (int i = from; i < n; ++i)
        if (isSelected(i)) {
          r = i;
          break;
        }
      if (r < 0) break;
      from = r + 1;
      if (r == 0) continue;
      AttachItem* e = rowEntry(r);
      AttachItem* p = rowEntry(r - 1);
      e->orderKey -= 1;
      p->orderKey += 1;
      if (e->orderKey >= p->orderKey) e->orderKey = p->orderKey - 1;
      resortAfterStep(r - 1, &ordered);
    }
  } else {
    std::vector<int> rows;
    for (int r = 0; r < n - 1; ++r)
      if (isSelected(r)) rows.push_back(r);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      AttachItem* e = rowEntry(*it);
      AttachItem* q = rowEntry(*it + 1);
      e->orderKey += 1;
      q->orderKey -= 1;
      if (q->orderKey >= e->orderKey) e->orderKey = q->orderKey + 1;
      resortAfterStep(*it, &ordered);
    }
  }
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
    int count = static_cast<int>(left - begin) + static_cast<int>(right - (begin + b + 1));
    const int ko = keyAt(other);
    if (ko < k || (ko == k && other < x)) ++count;
    return count;
  };
  const int ra = rank(a, b), rb = rank(b, a);
  const int lo = std::min({a, ra, rb}), hi = std::max({b, ra, rb});
  scratch_.resize(static_cast<size_t>(hi - lo + 1));
  scratch_[static_cast<size_t>(ra - lo)] = rows_[static_cast<size_t>(a)];
  scratch_[static_cast<size_t>(rb - lo)] = rows_[static_cast<size_t>(b)];
  int j = lo;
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
    e->securityChanged = 1;
    rows_[static_cast<size_t>(r)].securityBlank = false;
  }
  if (observer_) observer_->rowsDataChanged();
}

QString AttachList::groupedSize(uint32_t size) {
  QString digits = QString::number(size);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
  return digits;
}
