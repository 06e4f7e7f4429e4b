#pragma once
// CBodyTextCtrl: the body text control as the host sees it: its properties
// (stored with version 1.0), methods, event and dispatch table. It owns the
// editing window and reports every result pair of the window's transfers.

#include "bodytext/body_settings.h"
#include "platform/control_host.h"

#include <QWidget>

class QPaintDevice;

namespace qv::body {

class CBodyTextDlg;

class CBodyTextCtrl : public QWidget, public qv::HostedControl {
  Q_OBJECT
  Q_PROPERTY(short lang READ lang WRITE setLang)
  Q_PROPERTY(QString action READ action WRITE setAction)
  Q_PROPERTY(int maxlength READ maxlength WRITE setMaxlength)
  Q_PROPERTY(short errormsg READ errormsg WRITE setErrormsg)
  Q_PROPERTY(short cancel READ cancel WRITE setCancel)
  Q_PROPERTY(int progress READ progress WRITE setProgress)
  Q_PROPERTY(short mode READ mode WRITE setMode)
  Q_PROPERTY(QString apendAction READ apendAction WRITE setApendAction)
  Q_PROPERTY(QString localID READ localID WRITE setLocalID)
  Q_PROPERTY(QString postName READ postName WRITE setPostName)
  Q_PROPERTY(int size READ size WRITE setSize STORED false)

 public:
  explicit CBodyTextCtrl(QWidget* parent = nullptr);
  ~CBodyTextCtrl() override;

  // Properties; the ten persistent ones share one change handler.
  QV_CONTROL_PROPERTY(short, lang, setLang)
  QV_CONTROL_PROPERTY(QString, action, setAction)
  QV_CONTROL_PROPERTY(int, maxlength, setMaxlength)
  QV_CONTROL_PROPERTY(short, errormsg, setErrormsg)
  QV_CONTROL_PROPERTY(short, cancel, setCancel)
  QV_CONTROL_PROPERTY(int, progress, setProgress)
  QV_CONTROL_PROPERTY(short, mode, setMode)
  QV_CONTROL_PROPERTY(QString, apendAction, setApendAction)
  QV_CONTROL_PROPERTY(QString, localID, setLocalID)
  QV_CONTROL_PROPERTY(QString, postName, setPostName)
  // The text length; a written value is ignored.
  int size() const;
  void setSize(int);

  Q_INVOKABLE bool load();
  Q_INVOKABLE bool save();
  Q_INVOKABLE bool checkStatus();
  Q_INVOKABLE bool localLoad(const QString& filePath);
  Q_INVOKABLE bool localSave(const QString& filePath);
  Q_INVOKABLE bool apend(short apendMode);
  Q_INVOKABLE bool checkModify();

  // HostedControl
  void loadState(const qv::PropertyBag& bag) override;
  qv::PropertyBag saveState() const override;
  QList<qv::DispatchEntry> dispatchTable() const override;
  bool isModified() const { return modified_; }
  void setModified(bool modified) { modified_ = modified; }

  // Window creation: body settings, then the editing window. Runs when the
  // control is first shown; callable directly (idempotent).
  void createControlWindow();
  // Drawing: into a window, the editing window takes that window's size;
  // into another device (a printer, a picture) the text is rendered as one
  // page of 5 by 10 inches at the device's resolution.
  void draw(QPaintDevice* device);
  // The report step: the catalog message (unless errormsg is 1), then
  // errorEvent, also for (0, 0).
  void report(const ResultPair& result);

  CBodyTextDlg* dialog() const { return dlg_; }

 signals:
  void errorEvent(short type, int code);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onPropertyChanged();
  void log(const QString& line) const;
  // localSave and localLoad may name a folder only when the host trusts the
  // page with local files.
  bool folderAllowed(const QString& filePath);

  short lang_ = 0;
  QString action_;
  int maxlength_ = 1;
  short errormsg_ = 0;
  short cancel_ = 0;
  int progress_ = 100;
  short mode_ = 0;
  QString apendAction_;
  QString localID_;
  QString postName_;

  bool modified_ = false;
  bool windowBuilt_ = false;
  bool created_ = false;
  CBodyTextDlg* dlg_ = nullptr;  // owned (child widget)
};

}  // namespace qv::body

extern "C" {
__attribute__((visibility("default"))) QWidget* QvCreateControl(const char16_t* classIdOrProgId,
                                                                QWidget* parent);
__attribute__((visibility("default"))) int32_t QvRegisterServer(const char16_t* modulePath);
__attribute__((visibility("default"))) int32_t QvUnregisterServer(void);
}
