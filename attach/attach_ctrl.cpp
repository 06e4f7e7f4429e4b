#include "attach/attach_ctrl.h"

#include "attach/attach_ids.h"
#include "attach/attach_list_ctrl.h"
#include "attach/info_file.h"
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

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace qv::attach {

namespace {

constexpr int kMoveButtons[] = {ctl::MoveTop, ctl::MoveUp, ctl::MoveDown, ctl::MoveBottom};
constexpr int kCacheFolderChars = 260;  // the "dir" field holds less
constexpr int kFieldChars = 260;
constexpr int kFileFieldChars = 256;
constexpr int kMaximumFileSizeMB = 4095;
constexpr int kWorkFolderAttempts = 7;
constexpr unsigned long kWorkFolderRetryMs = 1000;
constexpr int kButtonWidth = 90, kMoveButtonWidth = 50, kButtonHeight = 19;

QString catalogText(int id, int16_t lang) {
  char16_t buffer[qv::kTextChars] = {};
  utf16LLoadChar(id, lang, qv::kTextChars, buffer);
  return qv::fromU16Slot(buffer, qv::kTextChars);
}

}  // namespace

CAttachFiles5Ctrl::CAttachFiles5Ctrl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AttachFiles5"));
  char16_t root[qv::kPathChars] = {};
  GetSysTempDir(root);
  tempRoot_ = qv::paths::withSlash(qv::fromU16Slot(root, qv::kPathChars));
  logPath_ = tempRoot_ + QStringLiteral("QvAttachFiles5.log");
  if (KS_GetKsVersion() == kKsCabinetVersion) merxLoaded_ = KS_LoadMerxLibrary() != 0;
  list_ = std::make_unique<AttachList>(this);
  list_->setLogPath(logPath_);
  rows_ = std::make_unique<AttachRowModel>(list_.get(), nullptr);
  listWindow_ = new CAttachListCtrl(*list_, rows_.get(), *this, this);
  list_->setWindow(listWindow_);
  // The load-complete notification is posted: rows appear after load returns.
  connect(
      rows_.get(), &AttachRowModel::loadCompletePosted, this, [this] { list_->RefreshRows(); },
      Qt::QueuedConnection);
  listWindow_->hide();
}

CAttachFiles5Ctrl::~CAttachFiles5Ctrl() {
  for (const QString& path : {loadListPath_, infoPath_})
    if (!path.isEmpty() && qv::files::nameExists(path)) qv::files::forceDelete(path);
  if (KS_GetKsVersion() == kKsCabinetVersion) KS_FreeMerxLibrary();
  queryList_.clear();
  qDeleteAll(buttons_);
  buttons_.clear();
  delete listWindow_;
  listWindow_ = nullptr;
  rows_.reset();
  list_.reset();  // the entries, then the work folder
}

void CAttachFiles5Ctrl::log(const QString& line) const { PutLog(qv::u16(logPath_), u"%s", qv::u16(line)); }

// ---------------------------------------------------------------- error report

void CAttachFiles5Ctrl::errorReport(int type, int code, const QString& extra) {
  if (extra.isEmpty())
    log(QStringLiteral("***Event ErrorEvent[%1, %2]").arg(type).arg(code));
  else
    log(QStringLiteral("***Event ErrorEvent[%1, %2]%3").arg(type).arg(code).arg(extra));
  ErrorEventMsg(this, static_cast<int16_t>(type), code, errormsg_, lang_, 0,
                extra.isEmpty() ? nullptr : qv::u16(extra));
  emit errorEvent(static_cast<short>(type), code);
}

// ---------------------------------------------------------------- owner services

int CAttachFiles5Ctrl::ksVersion() const { return KS_GetKsVersion(); }

int32_t CAttachFiles5Ctrl::maximumFileSizeMB() {
  if (maximumFileSize_ > kMaximumFileSizeMB) setMaximumFileSize(kMaximumFileSizeMB);
  return maximumFileSize_;
}

QString CAttachFiles5Ctrl::ensureWorkFolder() {
  if (!workFolder_.isEmpty()) return workFolder_;
  QString root = tempRoot_;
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

void CAttachFiles5Ctrl::setWorkFolder(const QString& folder) {
  workFolder_ = qv::paths::withSlash(folder);
  QString listFolder = workFolder_;
  listFolder.chop(1);
  list_->setListWorkFolder(listFolder);
}

bool CAttachFiles5Ctrl::ownWorkFolder() const { return !list_->listWorkFolder().isEmpty(); }

bool CAttachFiles5Ctrl::downloadEntry(AttachItem& entry, const QString& target, bool toWorkCopy) {
  QString url = entry.url;
  if (toWorkCopy)
    url += QStringLiteral("&ks_version=%1").arg(KS_GetKsVersion());
  else if (getRaw_ == 1)
    url += QStringLiteral("&raw=1");
  communicating_ = true;
  QvDownloadResult result{};
  qv::transfer::DownloadRequest request;
  request.logFile = logPath_;
  request.url = url;
  request.target = target;
  request.expectedSize = entry.size;
  request.progressThresholdKiB = progress_;
  request.noCancel = cancel_ != 0;
  // A work copy in our own (private) work folder is opened without following
  // links; a destination the user chose is opened as it is.
  request.workTarget = toWorkCopy && ownWorkFolder();
  const int32_t rc = qv::transfer::download(this, lang_, errormsg_ != 0, request, result);
  if (rc != 0) {
    int code = result.code;
    if (toWorkCopy && security_ == 1 && result.type == QV_RESULT_HTTP_STATUS) {
      if (KS_GetKsVersion() == kKsCabinetVersion && code == kHttpUnauthorized)
        code = code::UserKeyUnknown;
      else if (code == kHttpBadRequest)
        code = code::ClientVersion;
    }
    errorReport(result.type, code);
  }
  communicating_ = false;
  return rc == 0;
}

std::optional<QStringList> CAttachFiles5Ctrl::cabinetFiles() {
  QStringList files;
  if (KS_GetVaultryFiles(&files) == 0) return std::nullopt;
  return files;
}

int CAttachFiles5Ctrl::cabinetSearch(const QStringList& files, const QString& name) {
  return KS_SearchVaultryFiles(&files, qv::u16(name));
}

int CAttachFiles5Ctrl::fileTypeCheck(const QString& path) { return KS_fileTypeCheck(qv::u16(path)); }

void CAttachFiles5Ctrl::entryDestroyed(AttachItem* entry) {
  queryList_.erase(std::remove(queryList_.begin(), queryList_.end(), entry), queryList_.end());
}

// ---------------------------------------------------------------- methods

bool CAttachFiles5Ctrl::load() {
  log(QStringLiteral("***Start load()"));
  communicating_ = true;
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
    // Work copies in the shared temp root: only our own files go.
    for (const auto& e : list.entries())
      if (e->deleted && !e->workPath.isEmpty()) qv::files::forceDelete(e->workPath);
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
  const int32_t rc = qv::transfer::download(this, lang_, errormsg_ != 0, request, result);
  log(QStringLiteral("***nHttpDownload rc=%1").arg(rc));
  if (rc == 0)
    list.AddLoadFile(loadListPath_);
  else
    errorReport(result.type, result.code);
  communicating_ = false;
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
  } else if (rc == infofile::FileFailed) {
    errorReport(QV_RESULT_LOCAL_FILE,
                list.lastFileError == kErrorInCabinet ? code::StillInCabinet : code::WorkCopyMissing);
    return false;
  }
  const int n = static_cast<int>(upload.size());
  std::vector<QvFileRequestEntry> files(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    QvFileRequestEntry& f = files[static_cast<size_t>(i)];
    std::fill(std::begin(f.fileName), std::end(f.fileName), u'\0');
    qv::toU16Slot(upload[i], f.fileName, kFileFieldChars);
    qv::toU16Slot(i == 0 ? QStringLiteral("text/plain; charset=\"UTF-8\"") : QString(), f.contentType,
                  kFileFieldChars);
    qv::toU16Slot(i == 0 ? QStringLiteral("infofile") : QStringLiteral("attach[%1]").arg(i - 1), f.fieldName,
                  kFileFieldChars);
  }
  std::vector<QvRequestEntry> fields(static_cast<size_t>(n + 2));
  auto setField = [&](int i, const QString& name, const QString& value) {
    qv::toU16Slot(name, fields[static_cast<size_t>(i)].name, kFieldChars);
    qv::toU16Slot(value, fields[static_cast<size_t>(i)].value, kFieldChars);
  };
  setField(0, QStringLiteral("sizeofUploadFiles"), QString::number(n));
  setField(1, QStringLiteral("dir"), cacheFolder_);
  for (int i = 0; i < n; ++i) setField(i + 2, QStringLiteral("uploadFiles[%1]").arg(i), upload[i]);

  communicating_ = true;
  QvUploadResult result{};
  const int32_t up =
      nHttpUpload(this, qv::u16(folder), qv::u16(logPath_), lang_, errormsg_, progress_, cancel_,
                  qv::u16(action_), n, files.data(), -1, n + 2, fields.data(), &result);
  if (up != 0) {
    const QString text = qv::fromU16Slot(result.message, kFieldChars);
    log(QStringLiteral("***Event ErrorEvent[%1, %2]%3").arg(result.type).arg(result.code).arg(text));
    errorReport(result.type, result.code, text);
  }
  communicating_ = false;
  return true;
}

bool CAttachFiles5Ctrl::addfile(const QString& fileName, int fileSize, const QString& fileURL,
                                const QString& fileID) {
  if (fileSize <= 0) {
    errorReport(QV_RESULT_EMPTY_FILE, code::EmptyFile);
    return false;
  }
  if (fileURL.isEmpty() && !localFilesTrusted()) {
    // Without a URL the name is a local file, which only a trusted page may
    // hand over: any other page could upload whatever the user can read.
    log(QStringLiteral("addfile: local path refused (page not trusted with local files)"));
    errorReport(QV_RESULT_LOCAL_FILE, code::LocalPathRefused);
    return false;
  }
  list_->AddFile(fileName, fileURL, fileSize, fileID);
  return true;
}

int CAttachFiles5Ctrl::GetAttachFileCount(short type) {
  queryList_.clear();
  AttachList& list = *list_;
  std::optional<QStringList> cabinet;
  if (list.protectedMode()) cabinet = cabinetFiles();
  for (const auto& e : list.entries()) {
    if (cabinet && cabinetSearch(*cabinet, e->name) != 0 && e->cabinetEdit) continue;
    if (list.matchesType(*e, type)) queryList_.push_back(e.get());
  }
  std::stable_sort(queryList_.begin(), queryList_.end(),
                   [](const AttachItem* a, const AttachItem* b) { return a->orderKey < b->orderKey; });
  return static_cast<int>(queryList_.size());
}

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

int CAttachFiles5Ctrl::GetAttachFileSize(short, int num) const {
  if (num < 0 || num >= static_cast<int>(queryList_.size())) return 0;
  return static_cast<int>(queryList_[static_cast<size_t>(num)]->size);
}

short CAttachFiles5Ctrl::GetVersion() const { return static_cast<short>(KS_GetKsVersion()); }

// ---------------------------------------------------------------- local save and load

QString CAttachFiles5Ctrl::localBase(const QString& filePath) const {
  return filePath.isEmpty() ? tempRoot_ : qv::paths::withSlash(filePath);
}

bool CAttachFiles5Ctrl::localPathRefused(const QString& filePath) {
  // Our own temp folder needs no trust; a folder the page names does.
  if (filePath.isEmpty() || localFilesTrusted()) return false;
  log(QStringLiteral("ERROR! local folder not allowed for this page[%1]").arg(filePath));
  errorReport(QV_RESULT_LOCAL_FILE, localcode::NotTrusted);
  return true;
}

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
  QString name = folder;
  name.chop(1);
  localID_ = qv::files::fileNameOf(name);  // without the change notification
  AttachList& list = *list_;
  const QString work = ensureWorkFolder();
  const bool copied = work.isEmpty() || CopyFolderFiles(list, work, folder) == 1;
  if (!copied || SaveAttachInfo(list, recordPath, folder) != 1) {
    errorReport(QV_RESULT_LOCAL_FILE, localcode::CopyFailed);
    return false;
  }
  log(QStringLiteral("****localSave End"));
  return true;
}

bool CAttachFiles5Ctrl::localLoad(const QString& filePath) {
  log(QStringLiteral("****localLoad(%1)").arg(filePath));
  if (localPathRefused(filePath)) return false;
  const QString base = localBase(filePath);
  if (!qv::files::isPlainName(localID_)) {  // one folder directly in the base
    log(QStringLiteral("ERROR! localID Nothing"));
    errorReport(QV_RESULT_LOCAL_FILE, localcode::NoLocalId);
    return false;
  }
  const QString folder = base + localID_ + u'/';
  AttachList& list = *list_;
  const QString work = ensureWorkFolder().isEmpty() ? tempRoot_ : workFolder_;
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
  in.pathFromScript = fromScript;
  in.localFilesTrusted = localFilesTrusted();
  in.showListMessage = [this](int id, const QString& name) { list_->ShowMessageFormat(id, {name}); };
  communicating_ = true;
  const protect::UploadResult r = protect::upload(in);
  communicating_ = false;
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

// ---------------------------------------------------------------- window

void CAttachFiles5Ctrl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  createControlWindow();
}

void CAttachFiles5Ctrl::createControlWindow() {
  if (windowBuilt_) return;
  windowBuilt_ = true;
  laidOut_ = rect();
  initialLayout(laidOut_);
  AttachList& list = *list_;
  if (workFolder_.isEmpty()) {
    char16_t out[qv::kPathChars] = {};
    bool made = false;
    for (int attempt = 0; attempt < kWorkFolderAttempts && !made; ++attempt) {
      if (attempt > 0) QThread::msleep(kWorkFolderRetryMs);
      made = tempDirMake(qv::u16(tempRoot_), u"Attach", out) == 1;
    }
    if (made) {
      setWorkFolder(qv::fromU16Slot(out, qv::kPathChars));
    } else {
      workFolder_ = tempRoot_;
      list.ShowText(list.LoadMessage(msg::WorkFolderFailed), qv::mb::Ok);
    }
  }
  char16_t ini[qv::kPathChars] = {};
  if (iniDirMake(ini) != 1) list.ShowText(list.LoadMessage(msg::SettingsFolderFailed), qv::mb::Ok);
  loadListPath_ = workFolder_ + QString::fromUtf16(kLoadListFileName);
  created_ = true;
}

QPushButton* CAttachFiles5Ctrl::makeButton(int controlId, int captionId, const QRect& geometry) {
  auto* b = new QPushButton(catalogText(captionId, lang_), this);
  b->setObjectName(QStringLiteral("ctl%1").arg(controlId));
  b->setProperty("controlId", controlId);
  b->setGeometry(geometry);
  b->setFont(font_);
  b->setFocusPolicy(Qt::NoFocus);
  connect(b, &QPushButton::clicked, this, [this, controlId] { onButton(controlId); });
  b->show();
  buttons_.push_back(b);
  return b;
}

QPushButton* CAttachFiles5Ctrl::button(int controlId) const {
  for (QPushButton* b : buttons_)
    if (b->property("controlId").toInt() == controlId) return b;
  return nullptr;
}

void CAttachFiles5Ctrl::initialLayout(const QRect& client) {
  const int L = client.left(), T = client.top();
  const int R = client.left() + client.width(), B = client.top() + client.height();
  if (makeFontData(this, lang_, kButtonFont, &font_) != 1) {
    qv::messageBox(this, QStringLiteral("font make error!!!"), QString(), qv::mb::Ok);
    font_ = QFont();
  }
  int left = L + 10;
  if (mode_ >= 1) {
    int y = T + 5;
    auto row = [&](int id, int caption) {
      makeButton(id, caption, QRect(L + 10, y, kButtonWidth, kButtonHeight));
      return y + kButtonHeight;
    };
    if (notFileAdd_ == 0) {
      y = row(ctl::AddFile, msg::CaptionAddFile) + 3;
      if (dispFromDocument_ == 1)
        y = row(ctl::AddFromDocument, msg::CaptionAddFromDocument) + 6;
      else
        y += 8;
    }
    y = row(ctl::Delete, msg::CaptionDelete) + 3;
    row(ctl::DeleteAll, msg::CaptionDeleteAll);
    left = L + 110;
  }
  int right = left + 10 < R ? R - 10 : R;
  const bool order = mode_ >= 1 && dispOrder_ == 1;
  if (order && left + 50 < right - 50) right -= 50;
  listWindow_->setGeometry(QRect(left, T + 4, right - left, (B - 4) - (T + 4)));
  listWindow_->SetLangFont(lang_);
  listWindow_->InitColumns();
  list_->RebuildRows();
  list_->setQuiet(errormsg_);
  list_->setLogPath(logPath_);
  listWindow_->show();
  if (order) {
    int y = T + 10;
    // The move buttons' captions are the catalog entries of their ids.
    for (int id : kMoveButtons) {
      makeButton(id, id, QRect(right + 10, y, kMoveButtonWidth, kButtonHeight));
      y += kButtonHeight + 3;
    }
  }
}

void CAttachFiles5Ctrl::relayout(const QRect& client) {
  if (!windowBuilt_) {
    log(QStringLiteral("Handle NULL"));
    return;
  }
  const int R = client.left() + client.width(), B = client.top() + client.height();
  const bool order = mode_ >= 1 && dispOrder_ == 1;
  const int x = client.left() + 10 + (mode_ >= 1 ? 100 : 0);
  const int width = R - x - 10 - (order ? 60 : 0);
  listWindow_->setGeometry(x, 4, width, B - 8);
  listWindow_->show();
  if (order) {
    int y = 19;
    for (int id : kMoveButtons) {
      if (QPushButton* b = button(id)) b->setGeometry(x + width + 10, y, kMoveButtonWidth, kButtonHeight);
      y += 22;
    }
  }
}

void CAttachFiles5Ctrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(220, 220, 220));
  if (created_ && rect() != laidOut_) {
    laidOut_ = rect();
    relayout(laidOut_);
  }
}

void CAttachFiles5Ctrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (created_ && rect() != laidOut_) {
    laidOut_ = rect();
    relayout(laidOut_);
  }
}

void CAttachFiles5Ctrl::keyPressEvent(QKeyEvent* event) {
  QWidget::keyPressEvent(event);
  const qv::KeyMessage m = qv::keyMessage(*event);
  if (CheckCtrlAltB(m.key, m.repeat, m.flags)) packetSizeDialog();
}

void CAttachFiles5Ctrl::packetSizeDialog() {
  log(QStringLiteral("Packet Size Set Dlg Open"));
  int32_t size = GetIniBlockSize();
  if (nIniSetDlg(&size, lang_) == 1) SetIniBlockSize(size);
}

MenuSettings CAttachFiles5Ctrl::hostMenuSettings() const {
  MenuSettings s;
  s.lang = lang_;
  s.mode = mode_;
  s.dispUrl = dispUrl_;
  s.notFileAdd = notFileAdd_;
  s.dispRename = dispRename_;
  s.getRaw = getRaw_;
  s.dispMail = dispMail_;
  s.security = security_;
  s.updateSecurity = updateSecurity_;
  s.readonly = readonly_;
  s.shortcut = shortcut_;
  s.ksVersion = KS_GetKsVersion();
  s.docName = docName_;
  return s;
}

void CAttachFiles5Ctrl::setHostDeleteButtonEnabled(bool enabled) {
  if (QPushButton* b = button(ctl::Delete)) b->setEnabled(enabled);
}

void CAttachFiles5Ctrl::onButton(int controlId) {
  static const struct {
    int id;
    const char16_t* line;
  } lines[] = {
      {ctl::AddFile, u"Add File Button Click"},   {ctl::DeleteAll, u"All Delete File Button Click"},
      {ctl::Delete, u"Delete File Button Click"}, {ctl::AddFromDocument, u"Add Document Button Click"},
      {ctl::MoveTop, u"▲ Button Click"},          {ctl::MoveUp, u"△ Button Click"},
      {ctl::MoveDown, u"▽ Button Click"},         {ctl::MoveBottom, u"▼ Button Click"},
  };
  for (const auto& l : lines)
    if (l.id == controlId) log(QString::fromUtf16(l.line));
  if (communicating_) {
    log(QStringLiteral("Now Communicating"));
    return;
  }
  switch (controlId) {
    case ctl::AddFile: listWindow_->AddFileSelect(); break;
    case ctl::DeleteAll: listWindow_->DeleteAll(); break;
    case ctl::Delete: listWindow_->DeleteSelected(); break;
    case ctl::AddFromDocument: emit addFromDocument(); break;
    case ctl::MoveTop:
    case ctl::MoveUp:
    case ctl::MoveDown:
    case ctl::MoveBottom: listWindow_->MoveRows(controlId + move::kButtonOffset); break;
    default: break;
  }
}

void CAttachFiles5Ctrl::keyReleaseEvent(QKeyEvent* event) {
  qv::keyMessage(*event);
  QWidget::keyReleaseEvent(event);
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

constexpr const char* kAttachProgIdAliases[] = {"ATTACHFILES5.AttachFiles5Ctrl"};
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
  return nullptr;
}

extern "C" int32_t QvRegisterServer(const char16_t* modulePath) {
  return qv::registerControlModule(kAttachModule, qv::fromU16(modulePath),
                                   reinterpret_cast<const void*>(&QvCreateControl))
             ? 1
             : 0;
}

extern "C" int32_t QvUnregisterServer(void) { return qv::unregisterControlModule(kAttachModule) ? 1 : 0; }
