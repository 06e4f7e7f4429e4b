#pragma once
// CAttachFiles5Ctrl: the attachment control object, its automation interface
// (properties, methods, events), its window (buttons, list window, layout) and
// its server round trip. It owns its settings (AttachSettings), the list
// model (AttachList), the row model and the list window; the model and the
// window read the settings and ask it for actions through AttachOwner and
// ListWindowHost.

#include "attach/attach_list.h"
#include "attach/attach_list_ctrl.h"
#include "common/services/result.h"
#include "platform/control_host.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

class QPushButton;

namespace qv::attach {

// A forward declaration is enough for the unique_ptr member as long as the destructor is defined
// where the full type is known, as it is in the .cpp file.
class AttachRowModel;

// Registration and lookup go by these strings, so changing one breaks pages and registrations that
// already use it.
inline constexpr const char* kAttachClassId = "{285088BA-EABF-492C-8E77-F0CC821B24AD}";
inline constexpr const char* kAttachPropPageClassId = "{74675FF4-6C8F-437A-81B4-27ACE148922F}";
inline constexpr const char* kAttachTypeLibId = "{F0585424-964C-4EE8-9BB3-47A260F55DD4}";
inline constexpr const char* kAttachProgId = "ATTACHFILES5.AttachFiles5Ctrl.1";
inline constexpr const char* kAttachPropPageProgId = "ATTACHFILES5.AttachFiles5PropPage.1";

// The width a push button's caption may take (the button less its style's margins).
int captionRoom(const QPushButton& button);

// The script-visible properties in the stored state's order (see
// QV_CONTROL_PROPERTY_DECLARE):
//   kind, type, name, setter, dispid, default, stored, in the type library
#define QV_ATTACH_PROPERTIES(X)                                              \
  X(Member, short, lang, setLang, 1, 0, true, true)                          \
  X(Member, QString, action, setAction, 2, QString(), true, true)            \
  X(Member, short, errormsg, setErrormsg, 3, 0, true, true)                  \
  X(Member, short, cancel, setCancel, 4, 0, true, true)                      \
  X(Member, int, progress, setProgress, 5, 100, true, true)                  \
  X(Member, short, mode, setMode, 6, 0, true, true)                          \
  X(Member, short, dispFromDocument, setDispFromDocument, 7, 0, true, true)  \
  X(Member, short, dispOrder, setDispOrder, 8, 0, true, true)                \
  X(Member, short, dispMail, setDispMail, 9, 0, true, true)                  \
  X(Member, short, readonly, setReadonly, 10, 0, true, true)                 \
  X(Member, short, shortcut, setShortcut, 11, 0, true, true)                 \
  X(Member, QString, cacheFolder, setCacheFolder, 13, QString(), true, true) \
  X(Member, QString, docName, setDocName, 12, QString(), true, true)         \
  X(Member, QString, localID, setLocalID, 14, QString(), true, true)         \
  X(Member, short, getRaw, setGetRaw, 15, 0, true, true)                     \
  X(Member, short, security, setSecurity, 16, 0, true, true)                 \
  X(Member, QString, userid, setUserid, 17, QString(), true, true)           \
  X(Member, QString, companycode, setCompanycode, 18, QString(), true, true) \
  X(Member, short, dispUrl, setDispUrl, 19, 1, true, true)                   \
  X(Member, short, dispRename, setDispRename, 20, 0, true, true)             \
  X(Member, int, maximumFiles, setMaximumFiles, 21, -1, true, true)          \
  X(Member, short, maximumFileSize, setMaximumFileSize, 25, 0, true, true)   \
  X(Member, short, updateSecurity, setUpdateSecurity, 22, 0, true, true)     \
  X(Member, short, notFileAdd, setNotFileAdd, 23, 0, true, true)             \
  X(Member, short, defaultUpdateSecurity, setDefaultUpdateSecurity, 24, 1, true, true)

class CAttachFiles5Ctrl : public QWidget,
                          public qv::HostedControl,
                          public AttachOwner,
                          public ListWindowHost {
  Q_OBJECT
  QV_ATTACH_PROPERTIES(QV_CONTROL_PROPERTY_DECLARE)

 public:
  explicit CAttachFiles5Ctrl(QWidget* parent = nullptr);
  ~CAttachFiles5Ctrl() override;

  // Methods
  Q_INVOKABLE bool load();
  // A second name for load, with no behaviour of its own; the same holds for saveAttachFiles and
  // save.
  Q_INVOKABLE bool loadAttachFiles() { return load(); }
  Q_INVOKABLE bool save();
  Q_INVOKABLE bool saveAttachFiles() { return save(); }
  Q_INVOKABLE bool addfile(const QString& fileName, int fileSize, const QString& fileURL,
                           const QString& fileID);
  // Reports that the control window has been created, not that a load has succeeded.
  Q_INVOKABLE bool checkStatus() const { return created_; }
  Q_INVOKABLE bool localSave(const QString& filePath);
  Q_INVOKABLE bool localLoad(const QString& filePath);
  // Has to run before the three getters below. Their type argument is ignored; the type given here
  // decides what they return.
  Q_INVOKABLE int GetAttachFileCount(short type);
  Q_INVOKABLE QString GetAttachFile(short type, int num) const;
  Q_INVOKABLE QString GetAttachFileName(short type, int num) const;
  Q_INVOKABLE int GetAttachFileSize(short type, int num) const;
  Q_INVOKABLE short GetVersion() const;
  // Despite its name the argument is an index, counted from 0, into the last query.
  Q_INVOKABLE short fileTypeCheck(short iFileCnt);
  Q_INVOKABLE short fileTypeCheck2(const QString& fileName);
  Q_INVOKABLE bool uploadKestrine(int num, const QString& cUrl, const QString& cCashPath,
                                  const QString& cKeyType);
  // The file comes from cFileName and not from the query; num is still passed on to the upload.
  Q_INVOKABLE bool uploadKestrine2(int num, const QString& cFileName, const QString& cUrl,
                                   const QString& cCashPath, const QString& cKeyType);
  Q_INVOKABLE void AboutBox();

  // HostedControl: stored state and dispatch table over the property table
  const qv::ControlInterface* controlInterface() const override;

  // Window creation: buttons, list window, work folder, created flag. Runs
  // when the control is first shown; callable directly (idempotent).
  void createControlWindow();
  // The error report: log, catalog message (unless errormsg is 1), event.
  void errorReport(int type, int code, const QString& extra = {});
  void report(const qv::Result& result);

  // State
  const QString& tempRoot() const { return tempRoot_; }
  const QString& logPath() const { return logPath_; }
  const QString& workFolder() const { return workFolder_; }
  const QString& loadListPath() const { return loadListPath_; }
  const QString& infoPath() const { return infoPath_; }
  bool communicating() const { return settings_.communicating; }
  CAttachListCtrl* listCtrl() const { return listWindow_; }
  AttachList* attachList() const { return list_.get(); }
  QPushButton* button(int controlId) const;
  QRect laidOutRect() const { return laidOut_; }
  QString lastAddFolder() const;
  const AttachSettings& settings() const { return settings_; }

  // Button commands (control ids ctl::MoveTop to ctl::AddFromDocument).
  void onButton(int controlId);

  // ListWindowHost
  void packetSizeDialog() override;
  // A key of the list window that stands for a button: clicked when it is there and enabled.
  void pressButton(int controlId) override;
  void hostSendMailUrl(const QString& name, int32_t size, const QString& url, const QString& id) override {
    emit sendMailURL(name, size, url, id);
  }
  void setHostDeleteButtonEnabled(bool enabled) override;

  // AttachOwner
  int ksVersion() const override;
  int32_t maximumFileSizeMB() override;
  QString ensureWorkFolder() override;
  bool downloadEntry(AttachItem& entry, const QString& target, bool toWorkCopy, bool adding) override;
  std::optional<QStringList> cabinetFiles() override;
  int cabinetSearch(const QStringList& files, const QString& name) override;
  int fileTypeCheck(const QString& path) override;
  void entryDestroyed(AttachItem* entry) override;

 signals:
  // The type is narrowed to short on the way out, so new error types must fit in 16 bits.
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
  // Every property change: the stored state is modified, the settings follow.
  void onPropertyChanged();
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

  QString tempRoot_;
  QString logPath_;
  QString workFolder_;
  QString loadListPath_;
  QString infoPath_;
  bool created_ = false;
  bool windowBuilt_ = false;
  std::vector<AttachItem*> queryList_;
  AttachSettings settings_;
  // Made in this order and destroyed in reverse: the window goes before the
  // row model, the row model before the list (whose destruction deletes the
  // entries, then the work folder).
  std::unique_ptr<AttachList> list_;
  std::unique_ptr<ListUi> listUi_;
  std::unique_ptr<AttachRowModel> rows_;
  // A raw pointer to a Qt child, which the destructor deletes by hand to keep the order described
  // above.
  CAttachListCtrl* listWindow_ = nullptr;
  // Owned here: the destructor deletes the buttons and then clears the vector.
  std::vector<QPushButton*> buttons_;
  QFont font_;
  QRect laidOut_;
  // Stays false both when loading the library fails and when the version doesn't call for it.
  bool merxLoaded_ = false;
};

}  // namespace qv::attach

extern "C" {
// C linkage keeps the name unmangled and default visibility exports it even from a build that
// hides symbols, so a host can look it up by name.
__attribute__((visibility("default"))) QWidget* QvCreateControl(const char16_t* classIdOrProgId,
                                                                QWidget* parent);
// Returns 1 for success and 0 for failure, as QvUnregisterServer does; this is not the
// zero-means-success convention.
__attribute__((visibility("default"))) int32_t QvRegisterServer(const char16_t* modulePath);
__attribute__((visibility("default"))) int32_t QvUnregisterServer(void);
}
