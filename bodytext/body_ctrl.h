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

// The script-visible properties in the stored state's order (see
// QV_CONTROL_PROPERTY_DECLARE):
//   kind, type, name, setter, dispid, default, stored, in the type library
#define QV_BODY_PROPERTIES(X)                                               \
  X(Member, short, mode, setMode, 7, 0, true, true)                         \
  X(Member, short, lang, setLang, 1, 0, true, true)                         \
  X(Member, QString, action, setAction, 2, QString(), true, true)           \
  X(Member, int, maxlength, setMaxlength, 3, 1, true, true)                 \
  X(Member, short, errormsg, setErrormsg, 4, 0, true, true)                 \
  X(Member, short, cancel, setCancel, 5, 0, true, true)                     \
  X(Member, int, progress, setProgress, 6, 100, true, true)                 \
  X(Member, QString, apendAction, setApendAction, 8, QString(), true, true) \
  X(Member, QString, localID, setLocalID, 9, QString(), true, true)         \
  X(Member, QString, postName, setPostName, 10, QString(), true, true)      \
  X(Custom, int, size, setSize, 11, 0, false, true)

class CBodyTextCtrl : public QWidget, public qv::HostedControl {
  Q_OBJECT
  QV_BODY_PROPERTIES(QV_CONTROL_PROPERTY_DECLARE)

 public:
  explicit CBodyTextCtrl(QWidget* parent = nullptr);
  ~CBodyTextCtrl() override;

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

  // HostedControl: stored state and dispatch table over the property table
  const qv::ControlInterface* controlInterface() const override;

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
  // The persistent properties as the editing window's settings.
  BodySettings settings() const;
  void log(const QString& line) const;
  // localSave and localLoad may name a folder only when the host trusts the
  // page with local files.
  bool folderAllowed(const QString& filePath);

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
