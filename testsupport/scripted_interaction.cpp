#include "testsupport/scripted_interaction.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QWidget>

#include <memory>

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
  Question q;
  q.kind = QStringLiteral("messageBox");
  q.owner = owner;
  q.caption = caption;
  q.text = text;
  q.style = style;
  q.answer = a;
  questions_.push_back(q);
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

int ScriptedInteraction::showMenu(QWidget* owner, QMenu* menu, const QPoint& globalPos) {
  Question q;
  q.kind = QStringLiteral("showMenu");
  q.owner = owner;
  q.pos = globalPos;
  if (menu) {
    q.caption = menu->title();
    for (const QAction* a : menu->actions())
      q.menu.push_back(
          {a->data().toInt(), a->isSeparator() ? QStringLiteral("-") : a->text(), a->isEnabled()});
  }
  int id = 0;
  if (!menuAnswers_.empty()) {
    id = menuAnswers_.front();
    menuAnswers_.pop_front();
  }
  // Only an item that could be chosen is.
  bool choosable = false;
  for (const auto& item : q.menu)
    if (item.id == id && item.enabled && item.text != u"-") choosable = true;
  q.answer = choosable ? id : 0;
  questions_.push_back(q);
  return q.answer;
}

bool ScriptedInteraction::openUrl(const QUrl& url) {
  Question q;
  q.kind = QStringLiteral("openUrl");
  q.text = url.toString();
  q.answer = openUrlResult_ ? 1 : 0;
  questions_.push_back(q);
  return openUrlResult_;
}

std::optional<qv::Interaction::FontChoice> ScriptedInteraction::fontDialog(QWidget* owner,
                                                                           const FontChoice& initial) {
  std::optional<FontChoice> a;
  if (!fontAnswers_.empty()) {
    a = fontAnswers_.front();
    fontAnswers_.pop_front();
  }
  Question q;
  q.kind = QStringLiteral("fontDialog");
  q.owner = owner;
  q.font = initial;
  q.answer = a ? 1 : 0;
  questions_.push_back(q);
  return a;
}

std::vector<Question> ScriptedInteraction::questionsOf(const QString& kind) const {
  std::vector<Question> out;
  for (const Question& q : questions_)
    if (q.kind == kind) out.push_back(q);
  return out;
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

Qt::DropAction ScriptedInteraction::runDrag(QWidget* source, qv::DragData* data, Qt::DropActions allowed) {
  const std::unique_ptr<qv::DragData> owned(data);
  DragAnswer a{DropAt::OutsideRefusing, false};
  if (!dragAnswers_.empty()) {
    a = dragAnswers_.front();
    dragAnswers_.pop_front();
  }
  Question q;
  q.kind = QStringLiteral("drag");
  q.owner = source;
  q.dragAllowed = allowed;
  q.dragFormats = data->formats();
  if (a.readWhileMoving) data->urls();
  Qt::DropAction action = Qt::IgnoreAction;
  switch (a.at) {
    case DropAt::OutsideAccepting:
      data->markDropped();
      q.dragUrls = data->urls();
      for (const QUrl& url : q.dragUrls) {
        QFile f(url.toLocalFile());
        q.dragContents.push_back(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
      }
      action = (allowed & Qt::CopyAction) ? Qt::CopyAction : Qt::IgnoreAction;
      break;
    case DropAt::OutsideRefusing: break;
    case DropAt::Source: {
      // The widget's drop target sees the drag as Qt delivers it.
      QWidget* target = source;
      if (auto* area = qobject_cast<QAbstractScrollArea*>(source)) target = area->viewport();
      const QPoint at = target->rect().center();
      QDragEnterEvent enter(at, allowed, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      if (enter.isAccepted()) {
        QDragMoveEvent move(at, allowed, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        data->markDropped();
        QDropEvent drop(at, allowed, data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        if (drop.isAccepted()) action = drop.dropAction();
      }
      break;
    }
  }
  q.answer = action;
  questions_.push_back(q);
  return action;
}

}  // namespace qvtest
