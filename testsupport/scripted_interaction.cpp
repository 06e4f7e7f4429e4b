#include "testsupport/scripted_interaction.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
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
