#pragma once
// A scripted user: records every question the code under test asks through
// the interaction seam and answers from a script.

#include "platform/interaction.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>

#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace qvtest {

struct Question {
  QString kind;  // "messageBox", ...
  QWidget* owner = nullptr;
  QString caption;
  QString text;
  unsigned style = 0;
  int answer = 0;
  qv::Interaction::OpenFileRequest openFile;  // kind "openFiles"
  // kind "showMenu": the items as shown (separators as "-"), their ids and
  // whether they could be chosen; pos: the screen position.
  struct MenuItem {
    int id = 0;
    QString text;
    bool enabled = true;
  };
  std::vector<MenuItem> menu;
  QPoint pos;
  // kind "fontDialog": the preselected font and colour. kind "openUrl": text
  // holds the URL.
  qv::Interaction::FontChoice font;
  QString program;  // kind "startProgram"
  QStringList args;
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
  OutsideRefusing,   // a place that refuses the drop (reads nothing)
  Source,            // back onto the widget the drag started from (real Qt drop events)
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
  // Answers for the next program starts, in order: a failure with this
  // error text, or (empty) a success. When the script runs out a start
  // succeeds; nothing is started unless startForReal(true).
  void answerStart(const QString& failureText = {}) { startAnswers_.push_back(failureText); }
  void startForReal(bool on) { startForReal_ = on; }

  // The command id chosen from the next menus, in order; when the script runs
  // out a menu is dismissed (0).
  void answerMenu(int id) { menuAnswers_.push_back(id); }
  // The next font dialogs: a choice, or nothing for Cancel; when the script
  // runs out a dialog is cancelled.
  void answerFont(std::optional<FontChoice> choice) { fontAnswers_.push_back(std::move(choice)); }
  // What openUrl answers (true: the desktop started something).
  void setOpenUrlResult(bool ok) { openUrlResult_ = ok; }

  // How the next drags end, in order; when the script runs out a drag is
  // refused. readWhileMoving: the target reads the URLs already before the
  // drop, as some targets do while the pointer moves.
  void answerDrag(DropAt at, bool readWhileMoving = false) { dragAnswers_.push_back({at, readWhileMoving}); }

  const std::vector<Question>& questions() const { return questions_; }
  // The questions of one kind, in order.
  std::vector<Question> questionsOf(const QString& kind) const;
  void clear() { questions_.clear(); }

  int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override;
  OpenFileAnswer openFiles(QWidget* owner, const OpenFileRequest& request) override;
  int showMenu(QWidget* owner, QMenu* menu, const QPoint& globalPos) override;
  bool openUrl(const QUrl& url) override;
  std::optional<FontChoice> fontDialog(QWidget* owner, const FontChoice& initial) override;
  bool startProgram(const QString& program, const QStringList& args, QString* error) override;
  Qt::DropAction runDrag(QWidget* source, qv::DragData* data, Qt::DropActions allowed) override;

 private:
  qv::Interaction* previous_ = nullptr;
  std::deque<int> answers_;
  std::deque<OpenFileAnswer> fileAnswers_;
  std::deque<int> menuAnswers_;
  std::deque<std::optional<FontChoice>> fontAnswers_;
  bool openUrlResult_ = true;
  std::deque<QString> startAnswers_;
  bool startForReal_ = false;
  struct DragAnswer {
    DropAt at;
    bool readWhileMoving;
  };
  std::deque<DragAnswer> dragAnswers_;
  std::vector<Question> questions_;
};

}  // namespace qvtest
