#include "attach/attach_ctrl.h"

#include "attach/attach_ids.h"
#include "attach/attach_list_ctrl.h"
#include "attach/info_file.h"
#include "attach/load_list.h"
#include "attach/local_park.h"
#include "attach/protected_upload.h"
#include "attach/row_model.h"
#include "common/QvCommon.h"
#include "common/transfer/transfer.h"
#include "encbridge/KsEncCom.h"
#include "platform/file_services.h"
#include "platform/interaction.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <utility>

namespace qv::attach {

namespace {

constexpr int kCacheFolderChars = 260;  // the "dir" field holds less
constexpr int kFieldChars = 260;
// maximumFileSizeMB writes this cap back into the property, so 5000 becomes 4095. Zero and
// negative values pass unchanged, and downloadEntry takes them as no ceiling.
constexpr int kMaximumFileSizeMB = 4095;

// The load list read while it is downloaded: the worker hands each piece
// to this thread as it comes, and this thread reads it while it waits for
// the transfer.
class LoadListDownload final : public qv::transfer::BodyObserver {
 public:
  explicit LoadListDownload(const LoadListOptions& options) : reader_(options) {}
  void begin() override { restart_ = true; }  // with the next piece: this thread is woken once
  void received(const char* bytes, size_t size) override {
    QMetaObject::invokeMethod(
        &context_,
        [this, restart = std::exchange(restart_, false),
         piece = QByteArray(bytes, static_cast<qsizetype>(size))] {
          if (restart) reader_.restart();
          reader_.add(piece);
        },
        Qt::QueuedConnection);
  }
  // The reader with every piece read (after the download returned).
  LoadListReader* read() {
    QCoreApplication::sendPostedEvents(&context_, QEvent::MetaCall);
    if (restart_) reader_.restart();  // the last attempt's body had no byte
    return &reader_;
  }

 private:
  LoadListReader reader_;
  bool restart_ = false;  // the worker's until the download has returned
  QObject context_;       // of this thread; what it still holds goes with it
};

}  // namespace

CAttachFiles5Ctrl::CAttachFiles5Ctrl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AttachFiles5"));
  char16_t root[qv::kPathChars] = {};
  GetSysTempDir(root);
  tempRoot_ = qv::paths::withSlash(qv::fromU16Slot(root, qv::kPathChars));
  logPath_ = tempRoot_ + QStringLiteral("QvAttachFiles5.log");
  if (KS_GetKsVersion() == kKsCabinetVersion) merxLoaded_ = KS_LoadMerxLibrary() != 0;
  list_ = std::make_unique<AttachList>(this, settings_);
  list_->setLogPath(logPath_);
  rows_ = std::make_unique<AttachRowModel>(list_.get(), nullptr);
  listWindow_ = new CAttachListCtrl(*list_, rows_.get(), *this, this);
  listUi_ = std::make_unique<WindowListUi>(listWindow_);
  list_->setUi(listUi_.get());
  // The load-complete notification is posted: rows appear after load returns.
  connect(
      rows_.get(), &AttachRowModel::loadCompletePosted, this, [this] { list_->RefreshRows(); },
      Qt::QueuedConnection);
  listWindow_->hide();
}

void CAttachFiles5Ctrl::onPropertyChanged() {
  setModified(true);
  AttachSettings& s = settings_;
  s.lang = lang_;
  s.mode = mode_;
  s.security = security_;
  s.updateSecurity = updateSecurity_;
  s.defaultUpdateSecurity = defaultUpdateSecurity_;
  s.getRaw = getRaw_;
  s.notFileAdd = notFileAdd_;
  s.dispUrl = dispUrl_;
  s.dispRename = dispRename_;
  s.dispMail = dispMail_;
  s.readonly = readonly_;
  s.shortcut = shortcut_;
  s.maximumFiles = maximumFiles_;
  s.docName = docName_;
}

QString CAttachFiles5Ctrl::lastAddFolder() const { return listWindow_->addFolder(); }

// Tears down by hand what the members' own destruction would take apart too late or not at all:
// the two transfer files, the buttons and the child window.
CAttachFiles5Ctrl::~CAttachFiles5Ctrl() {
  for (const QString& path : {loadListPath_, infoPath_})
    if (!path.isEmpty() && qv::files::nameExists(path)) qv::files::forceDelete(path);
  if (KS_GetKsVersion() == kKsCabinetVersion) KS_FreeMerxLibrary();
  // Dropped before the list goes, because these are borrowed pointers to its entries.
  queryList_.clear();
  qDeleteAll(buttons_);
  buttons_.clear();
  // The window is also a Qt child of this widget. Left to the QWidget destructor it would outlive
  // list_ and rows_, which it refers to, because members are destroyed before the base class.
  delete listWindow_;
  listWindow_ = nullptr;
  rows_.reset();
  list_.reset();  // the entries, then the work folder
}

// The line goes in as an argument of a fixed format, so a percent sign in a path or URL is not
// read as a format code.
void CAttachFiles5Ctrl::log(const QString& line) const { PutLog(qv::u16(logPath_), u"%s", qv::u16(line)); }

// ---------------------------------------------------------------- error report

void CAttachFiles5Ctrl::errorReport(int type, int code, const QString& extra) { report({type, code, extra}); }

void CAttachFiles5Ctrl::report(const qv::Result& result) {
  qv::reportResult(result, {.owner = this, .errormsg = errormsg_, .lang = lang_, .logPath = logPath_},
                   [this](const qv::Result& r) { emit errorEvent(static_cast<short>(r.type), r.code); });
}

// ---------------------------------------------------------------- owner services

int CAttachFiles5Ctrl::ksVersion() const { return KS_GetKsVersion(); }

// A getter with a side effect: a value above the cap is replaced through the property setter, so
// later reads see the capped value too.
int32_t CAttachFiles5Ctrl::maximumFileSizeMB() {
  if (maximumFileSize_ > kMaximumFileSizeMB) setMaximumFileSize(kMaximumFileSizeMB);
  return maximumFileSize_;
}

// Returns the folder with its trailing slash, or an empty string when it can't be made. A failure
// isn't remembered, so the next call tries again; callers must be ready for the empty result.
QString CAttachFiles5Ctrl::ensureWorkFolder() {
  if (!workFolder_.isEmpty()) return workFolder_;
  QString root = tempRoot_;
  // Asks for the system folder a second time if the constructor came away with none.
  if (root.isEmpty()) {
    char16_t out[qv::kPathChars] = {};
    GetSysTempDir(out);
    root = qv::paths::withSlash(qv::fromU16Slot(out, qv::kPathChars));
  }
  char16_t out[qv::kPathChars] = {};
  if (tempDirMake(qv::u16(root), u"Attach", out) != 1) return {};
  setWorkFolder(qv::fromU16Slot(out, qv::kPathChars));
  return workFolder_;
}

// Keeps two spellings of one folder: workFolder_ ends in a slash so that file names can be
// appended directly, while the list gets it without, for example /tmp/Attach1/ here and
// /tmp/Attach1 there. Giving the list a folder is also what makes ownWorkFolder answer true.
void CAttachFiles5Ctrl::setWorkFolder(const QString& folder) {
  workFolder_ = qv::paths::withSlash(folder);
  QString listFolder = workFolder_;
  listFolder.chop(1);
  list_->setListWorkFolder(listFolder);
}

bool CAttachFiles5Ctrl::ownWorkFolder() const { return !list_->listWorkFolder().isEmpty(); }

bool CAttachFiles5Ctrl::downloadEntry(AttachItem& entry, const QString& target, bool toWorkCopy,
                                      bool adding) {
  QString url = entry.url;
  if (toWorkCopy)
    url += QStringLiteral("&ks_version=%1").arg(KS_GetKsVersion());
  else if (getRaw_ == 1)
    url += QStringLiteral("&raw=1");
  settings_.communicating = true;
  QvDownloadResult result{};
  qv::transfer::DownloadRequest request;
  request.logFile = logPath_;
  request.url = url;
  request.target = target;
  request.expectedSize = entry.size;
  // maximumFileSize bounds what is added; a file the server already holds is
  // bounded by the free space, less a reserve (also for an answer far beyond
  // its announced size).
  const int32_t limitMB = adding ? maximumFileSizeMB() : 0;
  request.ceiling = limitMB > 0 ? int64_t{limitMB} * kBytesPerMB : qv::transfer::kNoCeiling;
  request.keepFree = qv::transfer::kAttachmentKeepFree;
  request.progressThresholdKiB = progress_;
  request.noCancel = cancel_ != 0;
  // A work copy in our own (private) work folder is opened without following
  // links; a destination the user chose is opened as it is.
  request.workTarget = toWorkCopy && ownWorkFolder();
  const int32_t rc = qv::transfer::download(this, lang_, errormsg_ != 0, request, result);
  if (rc != QV_RESULT_OK) {
    int code = result.code;
    if (toWorkCopy && security_ == 1 && result.type == QV_RESULT_HTTP_STATUS) {
      if (KS_GetKsVersion() == kKsCabinetVersion && code == kHttpUnauthorized)
        code = code::UserKeyUnknown;
      else if (code == kHttpBadRequest)
        code = code::ClientVersion;
    }
    errorReport(result.type, code);
  }
  settings_.communicating = false;
  return rc == QV_RESULT_OK;
}

// An empty optional means the listing failed, which callers can tell apart from a listing with no
// files in it.
std::optional<QStringList> CAttachFiles5Ctrl::cabinetFiles() {
  QStringList files;
  if (KS_GetVaultryFiles(&files) == 0) return std::nullopt;
  return files;
}

int CAttachFiles5Ctrl::cabinetSearch(const QStringList& files, const QString& name) {
  return KS_SearchVaultryFiles(&files, qv::u16(name));
}

int CAttachFiles5Ctrl::fileTypeCheck(const QString& path) { return KS_fileTypeCheck(qv::u16(path)); }

// Compares pointers without following them. Later entries move down one place, so after the entry
// at index 0 goes, the one that was at 1 answers to 0.
void CAttachFiles5Ctrl::entryDestroyed(AttachItem* entry) {
  queryList_.erase(std::remove(queryList_.begin(), queryList_.end(), entry), queryList_.end());
}

// ---------------------------------------------------------------- methods

bool CAttachFiles5Ctrl::load() {
  log(QStringLiteral("***Start load()"));
  settings_.communicating = true;
  AttachList& list = *list_;
  const QString folder = ensureWorkFolder();
  if (loadListPath_.isEmpty() && !folder.isEmpty())
    loadListPath_ = folder + QString::fromUtf16(kLoadListFileName);
  // The work copies of entries that stay in the list are kept (they may hold
  // the user's edits, or be the content a merged entry is to send).
  QSet<QString> kept;
  for (const auto& e : list.entries())
    if (!e->deleted && !e->workPath.isEmpty()) kept.insert(QFileInfo(e->workPath).absoluteFilePath());
  if (!list.listWorkFolder().isEmpty()) {
    // Our own work folder: every other file directly inside it goes.
    QDir dir(workFolder_);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
      if (!kept.contains(f.absoluteFilePath())) qv::files::forceDelete(f.absoluteFilePath());
  } else {
    // Work copies in the shared temp root: only our own files go (a deleted
    // entry's path may have been taken by a file added since).
    for (const auto& e : list.entries())
      if (e->deleted && !e->workPath.isEmpty() && !kept.contains(QFileInfo(e->workPath).absoluteFilePath()))
        qv::files::forceDelete(e->workPath);
    for (const QString& path : {loadListPath_, infoPath_})
      if (!path.isEmpty()) qv::files::forceDelete(path);
  }
  const QString url = QStringLiteral("%1&ks_version=%2").arg(action_).arg(KS_GetKsVersion());
  QvDownloadResult result{};
  qv::transfer::DownloadRequest request;
  request.logFile = logPath_;
  request.url = url;
  request.target = loadListPath_;
  request.progressThresholdKiB = progress_;
  request.noCancel = cancel_ != 0;
  request.ceiling = qv::transfer::kLoadListCeiling;
  request.workTarget = ownWorkFolder();
  LoadListDownload reading(list.loadListOptions());
  request.observer = &reading;
  const int32_t rc = qv::transfer::download(this, lang_, errormsg_ != 0, request, result);
  log(QStringLiteral("***nHttpDownload rc=%1").arg(rc));
  if (rc == QV_RESULT_OK)
    list.AddLoadFile(loadListPath_, reading.read());
  else
    errorReport(result.type, result.code);
  settings_.communicating = false;
  return true;
}

bool CAttachFiles5Ctrl::save() {
  AttachList& list = *list_;
  QStringList upload{QString::fromUtf16(kInfoFileName)};
  const QString folder = ensureWorkFolder().isEmpty() ? tempRoot_ : workFolder_;
  infoPath_ = folder + QString::fromUtf16(kInfoFileName);
  if (cacheFolder_.size() >= kCacheFolderChars) {
    // It would not fit the "dir" field; a cut value would name another folder.
    errorReport(QV_RESULT_LOCAL_FILE, code::CacheFolderTooLong);
    return false;
  }
  const int rc = MakeInfoFile(list, upload, infoPath_);
  if (rc == infofile::NothingToReport) {
    upload.clear();
  } else if (rc == infofile::OpenFailed) {
    errorReport(QV_RESULT_LOCAL_FILE, code::InfoFileFailed);
    return false;
  } else if (rc == infofile::FileFailed || rc == infofile::InCabinet) {
    errorReport(QV_RESULT_LOCAL_FILE,
                rc == infofile::InCabinet ? code::StillInCabinet : code::WorkCopyMissing);
    return false;
  }
  const int n = static_cast<int>(upload.size());
  qv::transfer::UploadRequest request;
  request.logFile = logPath_;
  request.baseFolder = folder;
  request.url = action_;
  request.progressThresholdKiB = progress_;
  request.noCancel = cancel_ != 0;
  // The info file and the work copies are ours, in our own work folder.
  request.workSources = folder == workFolder_ && ownWorkFolder();
  for (int i = 0; i < n; ++i)
    request.files.push_back({upload[i], i == 0 ? QStringLiteral("text/plain; charset=\"UTF-8\"") : QString(),
                             i == 0 ? QStringLiteral("infofile") : QStringLiteral("attach[%1]").arg(i - 1)});
  request.fields.emplace_back(QStringLiteral("sizeofUploadFiles"), QString::number(n));
  request.fields.emplace_back(QStringLiteral("dir"), cacheFolder_);
  for (int i = 0; i < n; ++i)
    request.fields.emplace_back(QStringLiteral("uploadFiles[%1]").arg(i), upload[i]);

  settings_.communicating = true;
  QvUploadResult result{};
  const int32_t up = qv::transfer::upload(this, lang_, errormsg_ != 0, request, result);
  if (up != QV_RESULT_OK) {
    const QString text = qv::fromU16Slot(result.message, kFieldChars);
    log(QStringLiteral("***Event ErrorEvent[%1, %2]%3").arg(result.type).arg(result.code).arg(text));
    errorReport(result.type, result.code, text);
  }
  settings_.communicating = false;
  return true;
}

bool CAttachFiles5Ctrl::addfile(const QString& fileName, int fileSize, const QString& fileURL,
                                const QString& fileID) {
  if (fileSize <= 0) {
    errorReport(QV_RESULT_EMPTY_FILE, code::EmptyFile);
    return false;
  }
  // Without a URL the name is a local file, which only a trusted page may
  // hand over: any other page could upload whatever the user can read. With a
  // URL it is a name, never a path.
  if (!localFilesTrusted() && (fileURL.isEmpty() || fileName.contains(u'/'))) {
    log(QStringLiteral("addfile: local path refused (page not trusted with local files)"));
    errorReport(QV_RESULT_LOCAL_FILE, code::LocalPathRefused);
    return false;
  }
  if (listWindow_)
    listWindow_->AddFile(fileName, fileURL, fileSize, fileID);  // and in view
  else
    list_->AddFile(fileName, fileURL, fileSize, fileID);
  return true;
}

// Takes a sorted snapshot of the matching entries and returns its length. Valid indexes for the
// getters run from 0 to that count minus 1 and hold until the next call or until an entry is
// destroyed.
int CAttachFiles5Ctrl::GetAttachFileCount(short type) {
  queryList_.clear();
  AttachList& list = *list_;
  std::optional<QStringList> cabinet;
  // Stays empty outside protected mode and also when the cabinet can't be read; in both cases no
  // entry is skipped on its account.
  if (list.protectedMode()) cabinet = cabinetFiles();
  for (const auto& e : list.entries()) {
    // Both conditions are needed to leave an entry out: the search gives a nonzero result for its
    // name and its cabinetEdit mark is set.
    if (cabinet && cabinetSearch(*cabinet, e->name) != 0 && e->cabinetEdit) continue;
    if (list.matchesType(*e, type)) queryList_.push_back(e.get());
  }
  // Entries with equal keys keep their list order: A, B and C with keys 2, 1 and 2 come out as B,
  // A, C.
  std::stable_sort(queryList_.begin(), queryList_.end(),
                   [](const AttachItem* a, const AttachItem* b) { return a->orderKey < b->orderKey; });
  return static_cast<int>(queryList_.size());
}

// The type is ignored, since the last count already applied it. Before a work copy exists the path
// is just the place built from safeName, so a result doesn't prove that a file is there; a bad
// index gives an empty string.
QString CAttachFiles5Ctrl::GetAttachFile(short, int num) const {
  if (num < 0 || num >= static_cast<int>(queryList_.size())) return {};
  const AttachItem* e = queryList_[static_cast<size_t>(num)];
  // The work copy's own path once it exists (its name may have been made unique).
  return e->workPath.isEmpty() ? workFolder_ + e->safeName() : e->workPath;
}

QString CAttachFiles5Ctrl::GetAttachFileName(short, int num) const {
  if (num < 0 || num >= static_cast<int>(queryList_.size())) return {};
  return queryList_[static_cast<size_t>(num)]->name;
}

// A bad index gives 0, so the caller should check against the count and not read 0 as the size of
// a file.
int CAttachFiles5Ctrl::GetAttachFileSize(short, int num) const {
  if (num < 0 || num >= static_cast<int>(queryList_.size())) return 0;
  return static_cast<int>(queryList_[static_cast<size_t>(num)]->size);
}

short CAttachFiles5Ctrl::GetVersion() const { return static_cast<short>(KS_GetKsVersion()); }

// ---------------------------------------------------------------- local save and load

QString CAttachFiles5Ctrl::localBase(const QString& filePath) const {
  return filePath.isEmpty() ? tempRoot_ : qv::paths::withSlash(filePath);
}

// True means refused and already reported, so callers simply return false without a second report.
bool CAttachFiles5Ctrl::localPathRefused(const QString& filePath) {
  // Our own temp folder needs no trust; a folder the page names does.
  if (filePath.isEmpty() || localFilesTrusted()) return false;
  log(QStringLiteral("ERROR! local folder not allowed for this page[%1]").arg(filePath));
  errorReport(QV_RESULT_LOCAL_FILE, localcode::NotTrusted);
  return true;
}

// Parks the attachments in a new folder below the base: an empty record file first, then the work
// files, then the filled record. The folder's name becomes localID_, which localLoad needs to find
// it again.
bool CAttachFiles5Ctrl::localSave(const QString& filePath) {
  log(QStringLiteral("****localSave(%1)").arg(filePath));
  if (localPathRefused(filePath)) return false;
  const QString base = localBase(filePath);
  char16_t out[qv::kPathChars] = {};
  if (tempDirMake(qv::u16(base), u"Attach", out) != 1) {
    log(QStringLiteral("ERROR! tempDirMake() path[%1][%2]").arg(filePath, QStringLiteral("Attach")));
    errorReport(QV_RESULT_LOCAL_FILE, localcode::FolderFailed);
    return false;
  }
  const QString folder = qv::paths::withSlash(qv::fromU16Slot(out, qv::kPathChars));
  const QString recordPath = folder + QString::fromUtf16(kLocalDataFileName);
  // The record file marks the folder as parked for the work folder sweep
  // from the start, also when the save fails half way.
  QFile(recordPath).open(QIODevice::WriteOnly);
  // The slash is cut off first so that the last path part is the folder's name: /tmp/Attach12/
  // gives Attach12. The ID is stored before the copying, so after a failed save it already names
  // the new folder.
  QString name = folder;
  name.chop(1);
  localID_ = qv::files::fileNameOf(name);  // without the change notification
  AttachList& list = *list_;
  const QString work = ensureWorkFolder();
  // Without a work folder the copying is skipped and counts as done, and the record is still
  // written.
  const bool copied = work.isEmpty() || CopyFolderFiles(list, work, folder) == 1;
  if (!copied || SaveAttachInfo(list, recordPath, folder) != 1) {
    errorReport(QV_RESULT_LOCAL_FILE, localcode::CopyFailed);
    return false;
  }
  log(QStringLiteral("****localSave End"));
  return true;
}

// Brings a parked folder back into the list and the work folder. The same filePath as at the save
// is needed, because localID_ holds the folder's name and not its place.
bool CAttachFiles5Ctrl::localLoad(const QString& filePath) {
  log(QStringLiteral("****localLoad(%1)").arg(filePath));
  if (localPathRefused(filePath)) return false;
  const QString base = localBase(filePath);
  // The ID is also a settable property, so it is checked before it becomes part of a path.
  if (!qv::files::isPlainName(localID_)) {  // one folder directly in the base
    log(QStringLiteral("ERROR! localID Nothing"));
    errorReport(QV_RESULT_LOCAL_FILE, localcode::NoLocalId);
    return false;
  }
  const QString folder = base + localID_ + u'/';
  AttachList& list = *list_;
  const QString work = ensureWorkFolder().isEmpty() ? tempRoot_ : workFolder_;
  // The record is read before any file is copied; if that fails, the work folder is left as it was
  // by the copy step.
  if (LoadAttachInfo(list, folder + QString::fromUtf16(kLocalDataFileName), work) != 1) {
    errorReport(QV_RESULT_LOCAL_FILE, localcode::RecordFailed);
    return false;
  }
  if (CopyFolderFiles(list, folder, work) != 1) {
    errorReport(QV_RESULT_LOCAL_FILE, localcode::CopyFailed);
    return false;
  }
  log(QStringLiteral("****localLoad End"));
  return true;
}

// The argument is an index into the last query. One out of range turns into an empty path, which
// is passed on to protect::fileType.
short CAttachFiles5Ctrl::fileTypeCheck(short iFileCnt) {
  return protect::fileType(GetAttachFile(kQueryListType, iFileCnt));
}

short CAttachFiles5Ctrl::fileTypeCheck2(const QString& fileName) {
  // A path the page names: only a page trusted with local files may learn
  // about the user's files; any other gets the answer for an unreadable file.
  if (!localFilesTrusted()) {
    log(QStringLiteral("fileTypeCheck2: local path refused (page not trusted with local files)"));
    return protect::kFileUnreadable;
  }
  return protect::fileType(fileName);
}

bool CAttachFiles5Ctrl::uploadKestrine(int num, const QString& cUrl, const QString& cCashPath,
                                       const QString& cKeyType) {
  return protectedUpload(num, GetAttachFile(kQueryListType, num), false, cUrl, cCashPath, cKeyType);
}

bool CAttachFiles5Ctrl::uploadKestrine2(int num, const QString& cFileName, const QString& cUrl,
                                        const QString& cCashPath, const QString& cKeyType) {
  return protectedUpload(num, cFileName, true, cUrl, cCashPath, cKeyType);
}

bool CAttachFiles5Ctrl::protectedUpload(int num, const QString& path, bool fromScript, const QString& url,
                                        const QString& cachePath, const QString& keyType) {
  protect::UploadInput in;
  in.num = num;
  in.filePath = path;
  in.url = url;
  in.cachePath = cachePath;
  in.keyType = keyType;
  in.userid = userid_;
  in.companycode = companycode_;
  in.lang = lang_;
  in.errormsg = errormsg_;
  in.progress = progress_;
  in.cancel = cancel_;
  in.logPath = logPath_;
  in.owner = this;
  in.stagingBase = tempRoot_;
  in.pathFromScript = fromScript;
  in.localFilesTrusted = localFilesTrusted();
  in.showListMessage = [this](int id, const QString& name) { list_->ShowMessageFormat(id, {name}); };
  settings_.communicating = true;
  const protect::UploadResult r = protect::upload(in);
  settings_.communicating = false;
  if (!r.ok()) {
    log(QStringLiteral("***Event ErrorEvent[%1, %2]").arg(r.type).arg(r.code));
    emit errorEvent(static_cast<short>(r.type), r.code);
  }
  return r.ok();
}

void CAttachFiles5Ctrl::AboutBox() {
  qv::ControlAboutBox box(QStringLiteral("About AttachFiles5 Control"),
                          QStringLiteral("AttachFiles5 Control, Version 1.0"), this);
  box.exec();
}

}  // namespace qv::attach

// ---------------------------------------------------------------- module entry points

namespace {

using qv::attach::CAttachFiles5Ctrl;
using qv::attach::kAttachClassId;
using qv::attach::kAttachProgId;
using qv::attach::kAttachPropPageClassId;
using qv::attach::kAttachPropPageProgId;
using qv::attach::kAttachTypeLibId;

// The ProgID without its version suffix, so a page can name the control either way.
constexpr const char* kAttachProgIdAliases[] = {"ATTACHFILES5.AttachFiles5Ctrl"};
// The control must stay first: QvCreateControl recognises it by the address of element 0.
constexpr qv::ControlClass kAttachClasses[] = {
    {.classId = kAttachClassId,
     .name = "QvAttachFiles5 Control",
     .progId = kAttachProgId,
     .aliases = kAttachProgIdAliases,
     .isControl = true,
     .safeForScripting = true,
     .safeForInitializing = true},
    {.classId = kAttachPropPageClassId,
     .name = "QvAttachFiles5 Property Page",
     .progId = kAttachPropPageProgId},
};
constexpr qv::ControlModule kAttachModule{.typeLibId = kAttachTypeLibId,
                                          .typeLibName = "AttachFiles5 ActiveX Control module",
                                          .version = "1.0",
                                          .classes = kAttachClasses};

}  // namespace

extern "C" QWidget* QvCreateControl(const char16_t* classIdOrProgId, QWidget* parent) {
  const qv::ControlClass* c = qv::findControlClass(kAttachModule, qv::fromU16(classIdOrProgId));
  if (c == &kAttachClasses[0]) return new CAttachFiles5Ctrl(parent);
  return c ? qv::createPropertyPage(*c, parent) : nullptr;
}

// Passes the address of the creation function along with the module path, and turns the bool
// result into 1 or 0 for C callers.
extern "C" int32_t QvRegisterServer(const char16_t* modulePath) {
  return qv::registerControlModule(kAttachModule, qv::fromU16(modulePath),
                                   reinterpret_cast<const void*>(&QvCreateControl))
             ? 1
             : 0;
}

extern "C" int32_t QvUnregisterServer(void) { return qv::unregisterControlModule(kAttachModule) ? 1 : 0; }
