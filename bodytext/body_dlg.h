#pragma once
// CBodyTextDlg: the body's editing window. It holds the body settings, the
// rich text field and its eleven buttons, runs the commands of the buttons,
// the context menu and the keyboard, and the transfers of the body.

#include "bodytext/body_settings.h"

#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QPushButton;

namespace qv::body {

class FindReplace;

class CBodyRichEdit;

class CBodyTextDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CBodyTextDlg(QWidget* parent);
  ~CBodyTextDlg() override;

  // The window's creation: temp folder, settings folder, log path, debug
  // flag. On failure the error text is shown (errormsg 0) and false returned.
  bool Create();
  // The initialisation after creation: fonts, field, buttons, mode; sets
  // the ready flag.
  void OnInitDialog();

  // The control's persistent properties, after every change.
  void SetData(const BodySettings& settings);
  const BodySettings& settings() const { return settings_; }
  // The text length (logged).
  int GetData();
  bool GetReady();
  bool GetModify();

  ResultPair UpLoad(bool local, const QString& path);
  ResultPair DownLoad(int16_t apendMode, bool local, const QString& path);

  // Commands of the buttons, the context menu and the keyboard (cmd::).
  void OnCommand(int command);
  void ShowContextMenu(const QPoint& fieldPos);
  void SetMyFont();
  void InsertObject();
  void OpenObject();
  void OpenLink(const QString& link);
  void PacketSizeDialog();
  // Button states from the selection.
  void RefreshButtons();
  // A message box of this window: catalog texts in lang, the information
  // icon for texts below msg::WarningFrom, else the warning icon.
  int MessageBox(int textId, int captionId, QWidget* owner = nullptr);

  CBodyRichEdit* field() const { return field_; }
  QPushButton* button(int command) const;
  const QString& tempFolder() const { return tempFolder_; }
  const QString& logPath() const { return logPath_; }
  bool debug() const { return debug_; }
  bool bulletState() const { return bullet_; }
  const QFont& fieldFont() const { return fieldFont_; }

  // The find and replace dialog (replace: the replace form); nothing
  // happens while it is not set.
  std::function<void(bool replace)> openFindDialog;
  // Told the localID that a save derived.
  std::function<void(const QString&)> localIdChanged;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void log(const QString& line) const;
  QRect dialogUnits(int x, int y, int w, int h) const;
  void layoutTemplate();
  void onFieldChanged();
  void connectDocument();
  void setAlignment(Qt::Alignment alignment);
  void toggleBullets();

  BodySettings settings_;
  CBodyRichEdit* field_ = nullptr;
  std::map<int, QPushButton*> buttons_;
  QFont templateFont_;
  QFont windowFont_;
  QFont fieldFont_;
  bool ready_ = false;
  bool debug_ = false;
  bool editLayout_ = false;  // the mode at initialisation
  bool bullet_ = false;
  QString tempFolder_;
  QString logPath_;
  QTimer pasteTimer_;
  int objectCount_ = 0;
  std::unique_ptr<FindReplace> findReplace_;
};

}  // namespace qv::body
