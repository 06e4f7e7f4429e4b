#pragma once
// CAttachFiles5Ctrl: the attachment control object, its automation interface
// (properties, methods, events), its window (buttons, list window, layout) and
// its server round trip. It owns the list model (AttachList), the row model
// and the list window; the list asks it through AttachOwner, the window
// through ListWindowHost.

#include "attach/attach_list.h"
#include "attach/attach_list_ctrl.h"
#include "platform/control_host.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

class QPushButton;

namespace qv::attach {

class AttachRowModel;

inline constexpr const char* kAttachClassId = "{285088BA-EABF-492C-8E77-F0CC821B24AD}";
inline constexpr const char* kAttachPropPageClassId = "{74675FF4-6C8F-437A-81B4-27ACE148922F}";
inline constexpr const char* kAttachTypeLibId = "{F0585424-964C-4EE8-9BB3-47A260F55DD4}";
inline constexpr const char* kAttachProgId = "ATTACHFILES5.AttachFiles5Ctrl.1";
inline constexpr const char* kAttachPropPageProgId = "ATTACHFILES5.AttachFiles5PropPage.1";

// The width a push button's caption may take (the button less its style's margins).
int captionRoom(const QPushButton& button);

class CAttachFiles5Ctrl : public QWidget,
                          public qv::HostedControl,
                          public AttachOwner,
                          public ListWindowHost {
  Q_OBJECT
  Q_PROPERTY(short lang READ lang WRITE setLang)
  Q_PROPERTY(QString action READ action WRITE setAction)
  Q_PROPERTY(short errormsg READ errormsg WRITE setErrormsg)
  Q_PROPERTY(short cancel READ cancel WRITE setCancel)
  Q_PROPERTY(int progress READ progress WRITE setProgress)
  Q_PROPERTY(short mode READ mode WRITE setMode)
  Q_PROPERTY(short dispFromDocument READ dispFromDocument WRITE setDispFromDocument)
  Q_PROPERTY(short dispOrder READ dispOrder WRITE setDispOrder)
  Q_PROPERTY(short dispMail READ dispMail WRITE setDispMail)
  Q_PROPERTY(short readonly READ readonly WRITE setReadonly)
  Q_PROPERTY(short shortcut READ shortcut WRITE setShortcut)
  Q_PROPERTY(QString docName READ docName WRITE setDocName)
  Q_PROPERTY(QString cacheFolder READ cacheFolder WRITE setCacheFolder)
  Q_PROPERTY(QString localID READ localID WRITE setLocalID)
  Q_PROPERTY(short getRaw READ getRaw WRITE setGetRaw)
  Q_PROPERTY(short security READ security WRITE setSecurity)
  Q_PROPERTY(QString userid READ userid WRITE setUserid)
  Q_PROPERTY(QString companycode READ companycode WRITE setCompanycode)
  Q_PROPERTY(short dispUrl READ dispUrl WRITE setDispUrl)
  Q_PROPERTY(short dispRename READ dispRename WRITE setDispRename)
  Q_PROPERTY(int maximumFiles READ maximumFiles WRITE setMaximumFiles)
  Q_PROPERTY(short updateSecurity READ updateSecurity WRITE setUpdateSecurity)
  Q_PROPERTY(short notFileAdd READ notFileAdd WRITE setNotFileAdd)
  Q_PROPERTY(short defaultUpdateSecurity READ defaultUpdateSecurity WRITE setDefaultUpdateSecurity)
  Q_PROPERTY(short maximumFileSize READ maximumFileSize WRITE setMaximumFileSize)

 public:
  explicit CAttachFiles5Ctrl(QWidget* parent = nullptr);
  ~CAttachFiles5Ctrl() override;

  // Properties (one shared change handler marks the stored state modified).
  QV_CONTROL_PROPERTY(short, lang, setLang)
  QV_CONTROL_PROPERTY(QString, action, setAction)
  QV_CONTROL_PROPERTY(short, errormsg, setErrormsg)
  QV_CONTROL_PROPERTY(short, cancel, setCancel)
  QV_CONTROL_PROPERTY(int, progress, setProgress)
  QV_CONTROL_PROPERTY(short, mode, setMode)
  QV_CONTROL_PROPERTY(short, dispFromDocument, setDispFromDocument)
  QV_CONTROL_PROPERTY(short, dispOrder, setDispOrder)
  QV_CONTROL_PROPERTY(short, dispMail, setDispMail)
  QV_CONTROL_PROPERTY(short, readonly, setReadonly)
  QV_CONTROL_PROPERTY(short, shortcut, setShortcut)
  QV_CONTROL_PROPERTY(QString, docName, setDocName)
  QV_CONTROL_PROPERTY(QString, cacheFolder, setCacheFolder)
  QV_CONTROL_PROPERTY(QString, localID, setLocalID)
  QV_CONTROL_PROPERTY(short, getRaw, setGetRaw)
  QV_CONTROL_PROPERTY(short, security, setSecurity)
  QV_CONTROL_PROPERTY(QString, userid, setUserid)
  QV_CONTROL_PROPERTY(QString, companycode, setCompanycode)
  QV_CONTROL_PROPERTY(short, dispUrl, setDispUrl)
  QV_CONTROL_PROPERTY(short, dispRename, setDispRename)
  QV_CONTROL_PROPERTY(int, maximumFiles, setMaximumFiles)
  QV_CONTROL_PROPERTY(short, updateSecurity, setUpdateSecurity)
  QV_CONTROL_PROPERTY(short, notFileAdd, setNotFileAdd)
  QV_CONTROL_PROPERTY(short, defaultUpdateSecurity, setDefaultUpdateSecurity)
  QV_CONTROL_PROPERTY(short, maximumFileSize, setMaximumFileSize)

  // Methods
  Q_INVOKABLE bool load();
  Q_INVOKABLE bool loadAttachFiles() { return load(); }
  Q_INVOKABLE bool save();
  Q_INVOKABLE bool saveAttachFiles() { return save(); }
  Q_INVOKABLE bool addfile(const QString& fileName, int fileSize, const QString& fileURL,
                           const QString& fileID);
  Q_INVOKABLE bool checkStatus() const { return created_; }
  Q_INVOKABLE bool localSave(const QString& filePath);
  Q_INVOKABLE bool localLoad(const QString& filePath);
  Q_INVOKABLE int GetAttachFileCount(short type);
  Q_INVOKABLE QString GetAttachFile(short type, int num) const;
  Q_INVOKABLE QString GetAttachFileName(short type, int num) const;
  Q_INVOKABLE int GetAttachFileSize(short type, int num) const;
  Q_INVOKABLE short GetVersion() const;
  Q_INVOKABLE short fileTypeCheck(short iFileCnt);
  Q_INVOKABLE short fileTypeCheck2(const QString& fileName);
  Q_INVOKABLE bool uploadKestrine(int num, const QString& cUrl, const QString& cCashPath,
                                  const QString& cKeyType);
  Q_INVOKABLE bool uploadKestrine2(int num, const QString& cFileName, const QString& cUrl,
                                   const QString& cCashPath, const QString& cKeyType);
  Q_INVOKABLE void AboutBox();

  // HostedControl
  void loadState(const qv::PropertyBag& bag) override;
  qv::PropertyBag saveState() const override;
  QList<qv::DispatchEntry> dispatchTable() const override;
  // Properties back to their defaults.
  void resetState();
  bool isModified() const { return modified_; }
  void setModified(bool modified) { modified_ = modified; }

  // Window creation: buttons, list window, work folder, created flag. Runs
  // when the control is first shown; callable directly (idempotent).
  void createControlWindow();
  // The error report: log, catalog message (unless errormsg is 1), event.
  void errorReport(int type, int code, const QString& extra = {});

  // State
  const QString& tempRoot() const { return tempRoot_; }
  const QString& logPath() const { return logPath_; }
  const QString& workFolder() const { return workFolder_; }
  const QString& loadListPath() const { return loadListPath_; }
  const QString& infoPath() const { return infoPath_; }
  bool communicating() const { return communicating_; }
  CAttachListCtrl* listCtrl() const { return listWindow_; }
  AttachList* attachList() const { return list_.get(); }
  QPushButton* button(int controlId) const;
  QRect laidOutRect() const { return laidOut_; }
  const QString& lastAddFolder() const { return lastAddFolder_; }

  // Button commands (control ids ctl::MoveTop to ctl::AddFromDocument).
  void onButton(int controlId);

  // ListWindowHost
  int16_t hostMode() const override { return mode_; }
  int hostMaximumFiles() const override { return maximumFiles_; }
  bool hostUpdateSecurity() const override { return updateSecurity_ != 0; }
  QString hostAddFolder() const override { return lastAddFolder_; }
  void setHostAddFolder(const QString& folder) override { lastAddFolder_ = folder; }
  void packetSizeDialog() override;
  // A key of the list window that stands for a button: clicked when it is there and enabled.
  void pressButton(int controlId) override;
  int16_t hostNotFileAdd() const override { return notFileAdd_; }
  int16_t hostSecurity() const override { return security_; }
  int hostKsVersion() const override { return ksVersion(); }
  bool hostCommunicating() const override { return communicating_; }

  // ListWindowHost: context menu, opening, saving and the URL commands
  MenuSettings hostMenuSettings() const override;
  QString hostSaveFolder() const override { return lastSaveFolder_; }
  void setHostSaveFolder(const QString& folder) override { lastSaveFolder_ = folder; }
  QString hostUrlFolder() const override { return lastUrlFolder_; }
  void setHostUrlFolder(const QString& folder) override { lastUrlFolder_ = folder; }
  void hostSendMailUrl(const QString& name, int32_t size, const QString& url, const QString& id) override {
    emit sendMailURL(name, size, url, id);
  }
  void setHostDeleteButtonEnabled(bool enabled) override;

  // AttachOwner
  int16_t ownerLang() const override { return lang_; }
  int16_t ownerMode() const override { return mode_; }
  int16_t ownerSecurity() const override { return security_; }
  int16_t ownerUpdateSecurity() const override { return updateSecurity_; }
  int16_t ownerDefaultUpdateSecurity() const override { return defaultUpdateSecurity_; }
  int16_t ownerGetRaw() const override { return getRaw_; }
  int ksVersion() const override;
  int32_t maximumFileSizeMB() override;
  QString ensureWorkFolder() override;
  bool downloadEntry(AttachItem& entry, const QString& target, bool toWorkCopy, bool adding) override;
  std::optional<QStringList> cabinetFiles() override;
  int cabinetSearch(const QStringList& files, const QString& name) override;
  int fileTypeCheck(const QString& path) override;
  void entryDestroyed(AttachItem* entry) override;

 signals:
  void errorEvent(short errorType, int errorContent);
  void addFromDocument();
  void sendMailURL(const QString& fileName, int fileSize, const QString& fileURL, const QString& fileID);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void onPropertyChanged() { modified_ = true; }
  void log(const QString& line) const;
  // uploadKestrine and uploadKestrine2: path is the work copy, or the page's
  // own file when fromScript.
  bool protectedUpload(int num, const QString& path, bool fromScript, const QString& url,
                       const QString& cachePath, const QString& keyType);
  // The work folder is one of our own (private), not the shared temp root.
  bool ownWorkFolder() const;
  void initialLayout(const QRect& client);
  void setWorkFolder(const QString& folder);
  void relayout(const QRect& client);
  QPushButton* makeButton(int controlId, int captionId, const QRect& geometry);
  // Order button i (Top, Up, Down, Bottom) beside a list window ending at listRight.
  static QRect orderButtonRect(int listRight, int top, int i);
  // Local save and load: the base folder, and the refusal of a page's folder.
  QString localBase(const QString& filePath) const;
  bool localPathRefused(const QString& filePath);

  short lang_ = 0;
  QString action_;
  short errormsg_ = 0;
  short cancel_ = 0;
  int progress_ = 100;
  short mode_ = 0;
  short dispFromDocument_ = 0;
  short dispOrder_ = 0;
  short dispMail_ = 0;
  short readonly_ = 0;
  short shortcut_ = 0;
  QString docName_;
  QString cacheFolder_;
  QString localID_;
  short getRaw_ = 0;
  short security_ = 0;
  QString userid_;
  QString companycode_;
  short dispUrl_ = 1;
  short dispRename_ = 0;
  int maximumFiles_ = -1;
  short updateSecurity_ = 0;
  short notFileAdd_ = 0;
  short defaultUpdateSecurity_ = 1;
  short maximumFileSize_ = 0;

  bool modified_ = false;
  QString tempRoot_;
  QString logPath_;
  QString workFolder_;
  QString loadListPath_;
  QString infoPath_;
  bool created_ = false;
  bool windowBuilt_ = false;
  bool communicating_ = false;
  std::vector<AttachItem*> queryList_;
  QString lastAddFolder_, lastUrlFolder_;
  // Made in this order and destroyed in reverse: the window goes before the
  // row model, the row model before the list (whose destruction deletes the
  // entries, then the work folder).
  std::unique_ptr<AttachList> list_;
  std::unique_ptr<AttachRowModel> rows_;
  CAttachListCtrl* listWindow_ = nullptr;
  std::vector<QPushButton*> buttons_;
  QFont font_;
  QRect laidOut_;
  bool merxLoaded_ = false;

  // The folder the save dialog of a copy starts in.
  QString lastSaveFolder_;
};

}  // namespace qv::attach

extern "C" {
__attribute__((visibility("default"))) QWidget* QvCreateControl(const char16_t* classIdOrProgId,
                                                                QWidget* parent);
__attribute__((visibility("default"))) int32_t QvRegisterServer(const char16_t* modulePath);
__attribute__((visibility("default"))) int32_t QvUnregisterServer(void);
}
