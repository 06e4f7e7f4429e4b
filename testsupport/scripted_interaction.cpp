#include "testsupport/scripted_interaction.h"

namespace qvtest {

ScriptedInteraction::ScriptedInteraction() { previous_ = qv::setInteraction(this); }

ScriptedInteraction::~ScriptedInteraction() { qv::setInteraction(previous_); }

int ScriptedInteraction::messageBox(QWidget* owner, const QString& text, const QString& caption,
                                    unsigned style) {
  int a = qv::defaultCloseAnswer(style);
  if (!answers_.empty()) {
    a = answers_.front();
    answers_.pop_front();
  }
  questions_.push_back({QStringLiteral("messageBox"), owner, caption, text, style, a, {}});
  return a;
}

qv::Interaction::OpenFileAnswer ScriptedInteraction::openFiles(QWidget* owner,
                                                               const OpenFileRequest& request) {
  OpenFileAnswer a;
  if (!fileAnswers_.empty()) {
    a = fileAnswers_.front();
    fileAnswers_.pop_front();
  }
  Question q;
  q.kind = QStringLiteral("openFiles");
  q.owner = owner;
  q.caption = request.title;
  q.text = a.paths.join(u'\n');
  q.answer = a.error;
  q.openFile = request;
  questions_.push_back(q);
  return a;
}

bool ScriptedInteraction::startProgram(const QString& program, const QStringList& args, QString* error) {
  Question q;
  q.kind = QStringLiteral("startProgram");
  q.program = program;
  q.args = args;
  QString failure;
  if (!startAnswers_.empty()) {
    failure = startAnswers_.front();
    startAnswers_.pop_front();
  }
  bool ok = failure.isEmpty();
  if (ok && startForReal_) ok = qv::Interaction::startProgram(program, args, &failure);
  if (!ok && error) *error = failure;
  q.answer = ok ? 1 : 0;
  q.text = failure;
  questions_.push_back(q);
  return ok;
}

}  // namespace qvtest
