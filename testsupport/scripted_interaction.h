#pragma once
// A scripted user: records every question the code under test asks through
// the interaction seam and answers from a script.

#include "platform/interaction.h"

#include <QString>

#include <deque>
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
  QString program;                            // kind "startProgram"
  QStringList args;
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

  const std::vector<Question>& questions() const { return questions_; }
  void clear() { questions_.clear(); }

  int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override;
  OpenFileAnswer openFiles(QWidget* owner, const OpenFileRequest& request) override;
  bool startProgram(const QString& program, const QStringList& args, QString* error) override;

 private:
  qv::Interaction* previous_ = nullptr;
  std::deque<int> answers_;
  std::deque<OpenFileAnswer> fileAnswers_;
  std::deque<QString> startAnswers_;
  bool startForReal_ = false;
  std::vector<Question> questions_;
};

}  // namespace qvtest
