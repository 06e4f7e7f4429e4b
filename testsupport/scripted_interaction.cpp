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
  questions_.push_back({QStringLiteral("messageBox"), owner, caption, text, style, a});
  return a;
}

}  // namespace qvtest
