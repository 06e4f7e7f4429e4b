#pragma once
// A scripted user: records every question the code under test asks through
// the interaction seam and answers from a script.

#include "platform/interaction.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace qvtest {

// One item of a popup menu as the user saw it.
struct MenuItemState {
  int id = 0;       // command id (the action's data)
  QString text;     // caption ("" for a separator)
  QString submenu;  // caption of the submenu holding it; "" at the top
  bool separator = false;
  bool isSubmenu = false;
  bool enabled = true;
  bool checked = false;
};

struct Question {
  QString kind;  // "messageBox", "openFiles", "saveFile", "popupMenu", "startProgram", "openWithDesktop"
  QWidget* owner = nullptr;
  QString caption;
  QString text;
  unsigned style = 0;
  int answer = 0;
  qv::Interaction::OpenFileRequest openFile;  // kind "openFiles"
  qv::Interaction::SaveFileRequest saveFile;  // kind "saveFile"
  std::vector<MenuItemState> menu;            // kind "popupMenu", in menu order
  QString program;                            // "startProgram"; the file for "openWithDesktop"
  QStringList args;                           // kind "startProgram"
  bool checkAssociation = false;              // kind "openWithDesktop"
  QPoint pos;                                 // kind "popupMenu": the screen position
  // kind "fontDialog": the preselected font and colour. kind "openUrl": text
  // holds the URL.
  qv::Interaction::FontChoice font;
  // kind "drag": what was offered, and what the target read at the drop
  // (each dropped file's content, read as a target copying it would).
  Qt::DropActions dragAllowed;
  QStringList dragFormats;
  QList<QUrl> dragUrls;
  QList<QByteArray> dragContents;
};

// Where a scripted drag ends (ScriptedInteraction::answerDrag).
enum class DropAt {
  OutsideAccepting,  // another program takes the files (reads them at the drop)
  // Another program takes the files but asks for them only after the drag
  // loop has returned, as on X11 (ScriptedInteraction::deliverLateDrop).
  OutsideAcceptingLate,
  OutsideRefusing,  // a place that refuses the drop (reads nothing)
  Source,           // back onto the widget the drag started from (real Qt drop events)
};

class ScriptedInteraction : public qv::Interaction {
 public:
  // Installs itself for its lifetime.
  ScriptedInteraction();
  ~ScriptedInteraction() override;

  // Answers for the next message boxes, in order. When the script runs out a
  // box gets qv::defaultCloseAnswer(style).
  void answerNext(int answer) { answers_.push_back(answer); }
  // Answers for the next open-file dialogs, in order; when the script runs
  // out a dialog is cancelled.
  void answerFiles(const QStringList& paths, int error = 0) { fileAnswers_.push_back({paths, error}); }
  // Answers for the next save-file dialogs ("" cancels); when the script
  // runs out a dialog is cancelled.
  void answerSave(const QString& path, int error = 0) { saveAnswers_.push_back({path, error}); }
  // The command the user picks in the next popup menus; 0, an id the menu
  // does not hold or a grayed item closes it without a choice, as does a
  // script that has run out.
  void answerMenu(int commandId) { menuAnswers_.push_back(commandId); }
  // Program starts succeed unless a failure text is scripted for them, in
  // order (errorNumber for the numbered start; ENOENT unless given).
  void answerStart(const QString& failureText = {}) { startAnswers_.push_back({failureText, 0}); }
  void answerStartError(int errorNumber, const QString& failureText) {
    startAnswers_.push_back({failureText, errorNumber});
  }
  // Start programs for real (the default records them only).
  void startForReal(bool on) { startForReal_ = on; }
  // The associated program of file names with this extension (".html");
  // none unless given.
  void setAssociation(const QString& extension, const QString& program) {
    associations_.insert(extension.toLower(), program);
  }
  // Results of the next desktop opens, in order; Opened when the script
  // runs out.
  void answerDesktopOpen(DesktopOpen result) { desktopAnswers_.push_back(result); }
  // The next font dialogs: a choice, or nothing for Cancel; when the script
  // runs out a dialog is cancelled.
  void answerFont(std::optional<FontChoice> choice) { fontAnswers_.push_back(std::move(choice)); }
  // What openUrl answers (true: the desktop started something).
  void setOpenUrlResult(bool ok) { openUrlResult_ = ok; }
  // How the next drags end, in order; when the script runs out a drag is
  // refused. readWhileMoving: the target reads the URLs already before the
  // drop, as some targets do while the pointer moves.
  void answerDrag(DropAt at, bool readWhileMoving = false) { dragAnswers_.push_back({at, readWhileMoving}); }
  // The target of an OutsideAcceptingLate drag reads the files now; recorded
  // in that drag's question. False when no such drop is pending.
  bool deliverLateDrop();

  const std::vector<Question>& questions() const { return questions_; }
  // The questions of one kind, in order.
  std::vector<Question> questionsOf(const QString& kind) const;
  void clear() { questions_.clear(); }

  int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override;
  OpenFileAnswer openFiles(QWidget* owner, const OpenFileRequest& request) override;
  SaveFileAnswer saveFile(QWidget* owner, const SaveFileRequest& request) override;
  int popupMenu(QWidget* owner, QMenu* menu, const QPoint& globalPos) override;
  bool startProgram(const QString& program, const QStringList& args, QString* error) override;
  bool startProgramNumbered(const QString& program, const QStringList& args, int* errorNumber,
                            QString* error) override;
  QString associatedProgram(const QString& path) override;
  DesktopOpen openWithDesktop(const QString& path, bool checkAssociation) override;
  bool openUrl(const QUrl& url) override;
  std::optional<FontChoice> fontDialog(QWidget* owner, const FontChoice& initial) override;
  Qt::DropAction runDrag(QWidget* source, qv::DragData* data, Qt::DropActions allowed) override;

 private:
  struct StartAnswer {
    QString failure;
    int errorNumber = 0;
  };
  qv::Interaction* previous_ = nullptr;
  std::deque<int> answers_;
  std::deque<OpenFileAnswer> fileAnswers_;
  std::deque<SaveFileAnswer> saveAnswers_;
  std::deque<int> menuAnswers_;
  std::deque<StartAnswer> startAnswers_;
  std::deque<DesktopOpen> desktopAnswers_;
  QHash<QString, QString> associations_;
  bool startForReal_ = false;
  std::deque<std::optional<FontChoice>> fontAnswers_;
  bool openUrlResult_ = true;
  struct DragAnswer {
    DropAt at;
    bool readWhileMoving;
  };
  std::deque<DragAnswer> dragAnswers_;
  std::unique_ptr<qv::DragData> lateDrop_;
  size_t lateDropQuestion_ = 0;
  std::vector<Question> questions_;
};

}  // namespace qvtest
