/*
 * Plays the user and the desktop for code that asks through qv::Interaction. Dialogs, menus,
 * program starts, desktop opens and drags each take the front entry of their own answer queue, or
 * a fixed default once it is empty, then log a Question and return the outcome. The constructor
 * installs the object and the destructor puts back the one before it, so nested instances must end
 * in reverse order. A late drop is remembered as an index into the question log, so clear() must
 * not run between such a drag and deliverLateDrop().
 */
#include "testsupport/scripted_interaction.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QWidget>

#include <cerrno>
#include <memory>

namespace qvtest {

namespace {

// Flattens the menu depth first: a submenu's own row comes directly before the rows of its items.
// Each row names only the innermost submenu, not the whole chain of captions.
void collect(const QMenu* menu, const QString& submenu, std::vector<MenuItemState>& out) {
  for (const QAction* a : menu->actions()) {
    MenuItemState item;
    // An action without data converts to 0, the id that also means "no choice" in popupMenu().
    item.id = a->data().toInt();
    item.separator = a->isSeparator();
    item.text = item.separator ? QString() : a->text();
    item.submenu = submenu;
    item.isSubmenu = a->menu() != nullptr;
    item.enabled = a->isEnabled();
    item.checked = a->isChecked();
    out.push_back(item);
    if (item.isSubmenu) collect(a->menu(), a->text(), out);
  }
}

// The enabled command action with this id, searching submenus.
const QAction* enabledCommand(const QMenu* menu, int id) {
  for (const QAction* a : menu->actions()) {
    // Skipping a disabled action before looking at its submenu also hides all commands below it,
    // as a user could not open that submenu.
    if (!a->isEnabled() || a->isSeparator()) continue;
    if (a->menu()) {
      // Without a match in this submenu the search goes on with its siblings. The id of a
      // submenu's own action is not compared, since it only opens the submenu.
      if (const QAction* found = enabledCommand(a->menu(), id)) return found;
    } else if (a->data().toInt() == id) {
      return a;
    }
  }
  return nullptr;
}

}  // namespace

ScriptedInteraction::ScriptedInteraction() { previous_ = qv::setInteraction(this); }

ScriptedInteraction::~ScriptedInteraction() { qv::setInteraction(previous_); }

std::vector<Question> ScriptedInteraction::questionsOf(const QString& kind) const {
  std::vector<Question> out;
  for (const Question& q : questions_)
    if (q.kind == kind) out.push_back(q);
  return out;
}

int ScriptedInteraction::messageBox(QWidget* owner, const QString& text, const QString& caption,
                                    unsigned style) {
  // Computed from the style first, so that it stands when no answer is queued.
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
  // Left as constructed when the script is empty, which the caller sees as a cancelled dialog.
  OpenFileAnswer a;
  if (!fileAnswers_.empty()) {
    a = fileAnswers_.front();
    fileAnswers_.pop_front();
  }
  Question q;
  q.kind = QStringLiteral("openFiles");
  q.owner = owner;
  q.caption = request.title;
  // The log keeps all chosen paths in one string: "/a" and "/b" are recorded as "/a", a newline,
  // "/b".
  q.text = a.paths.join(u'\n');
  q.answer = a.error;
  q.openFile = request;
  questions_.push_back(q);
  return a;
}

qv::Interaction::SaveFileAnswer ScriptedInteraction::saveFile(QWidget* owner,
                                                              const SaveFileRequest& request) {
  SaveFileAnswer a;
  if (!saveAnswers_.empty()) {
    a = saveAnswers_.front();
    saveAnswers_.pop_front();
  }
  Question q;
  q.kind = QStringLiteral("saveFile");
  q.owner = owner;
  q.caption = request.title;
  q.text = a.path;
  q.answer = a.error;
  q.saveFile = request;
  questions_.push_back(q);
  return a;
}

int ScriptedInteraction::popupMenu(QWidget* owner, QMenu* menu, const QPoint& globalPos) {
  int pick = 0;
  if (!menuAnswers_.empty()) {
    pick = menuAnswers_.front();
    menuAnswers_.pop_front();
  }
  Question q;
  q.kind = QStringLiteral("popupMenu");
  q.owner = owner;
  q.pos = globalPos;
  // Copied as plain values, so the log stays readable after the menu and its actions are gone.
  collect(menu, QString(), q.menu);
  // Logs the outcome, not the scripted pick: if 7 is scripted but item 7 is grayed or sits under a
  // disabled submenu, both the log and the caller get 0.
  q.answer = pick != 0 && enabledCommand(menu, pick) ? pick : 0;
  questions_.push_back(q);
  return q.answer;
}

bool ScriptedInteraction::startProgram(const QString& program, const QStringList& args, QString* error) {
  // Both kinds of start thus draw from one queue and are logged under the same kind.
  return startProgramNumbered(program, args, nullptr, error);
}

bool ScriptedInteraction::startProgramNumbered(const QString& program, const QStringList& args,
                                               int* errorNumber, QString* error) {
  StartAnswer a;
  if (!startAnswers_.empty()) {
    a = startAnswers_.front();
    startAnswers_.pop_front();
  }
  Question q;
  q.kind = QStringLiteral("startProgram");
  q.program = program;
  q.args = args;
  q.text = a.failure;
  // The text alone decides: an error number scripted with an empty text still counts as success.
  bool ok = a.failure.isEmpty();
  // The qualified name calls the base class directly; a plain call would come back to this
  // override without end.
  if (ok && startForReal_) ok = qv::Interaction::startProgramNumbered(program, args, errorNumber, error);
  // Tests the scripted text and not ok, so that a real start that failed keeps whatever the base
  // class reported.
  if (!a.failure.isEmpty()) {
    if (errorNumber) *errorNumber = a.errorNumber != 0 ? a.errorNumber : ENOENT;
    if (error) *error = a.failure;
  }
  q.answer = ok ? 1 : 0;
  questions_.push_back(q);
  return ok;
}

// A plain lookup: it uses up no scripted answer and is not logged.
QString ScriptedInteraction::associatedProgram(const QString& path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  // A slash after the last dot means the dot belongs to a folder, so "/a.d/file" has no extension.
  if (dot < 0 || path.indexOf(u'/', dot) >= 0) return {};
  // Lower case matches the keys setAssociation() stores: "x.tar.GZ" looks up ".gz".
  return associations_.value(path.mid(dot).toLower());
}

qv::Interaction::DesktopOpen ScriptedInteraction::openWithDesktop(const QString& path,
                                                                  bool checkAssociation) {
  DesktopOpen a = DesktopOpen::Opened;
  if (!desktopAnswers_.empty()) {
    a = desktopAnswers_.front();
    desktopAnswers_.pop_front();
  }
  Question q;
  q.kind = QStringLiteral("openWithDesktop");
  q.program = path;
  q.checkAssociation = checkAssociation;
  q.answer = static_cast<int>(a);
  questions_.push_back(q);
  return a;
}

bool ScriptedInteraction::openUrl(const QUrl& url) {
  Question q;
  q.kind = QStringLiteral("openUrl");
  q.text = url.toString();
  // A standing setting, not a queue: it holds for each call until setOpenUrlResult() changes it.
  q.answer = openUrlResult_ ? 1 : 0;
  questions_.push_back(q);
  return openUrlResult_;
}

std::optional<qv::Interaction::FontChoice> ScriptedInteraction::fontDialog(QWidget* owner,
                                                                           const FontChoice& initial) {
  // An empty script and a queued empty choice both end as Cancel.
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

namespace {

// What a target copying the dropped files reads.
void readDropped(qv::DragData& data, Question& q) {
  q.dragUrls = data.urls();
  for (const QUrl& url : q.dragUrls) {
    QFile f(url.toLocalFile());
    // An unreadable file still adds an entry, so dragContents keeps the same indexes as dragUrls.
    q.dragContents.push_back(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
  }
}

}  // namespace

bool ScriptedInteraction::deliverLateDrop() {
  if (!lateDrop_) return false;
  // Moving the data out clears the pending drop, so a second call returns false; the data is freed
  // on return.
  const std::unique_ptr<qv::DragData> data = std::move(lateDrop_);
  readDropped(*data, questions_.at(lateDropQuestion_));
  return true;
}

Qt::DropAction ScriptedInteraction::runDrag(QWidget* source, qv::DragData* data, Qt::DropActions allowed) {
  // Takes ownership at once, so the data is freed on every way out unless a late drop keeps it.
  std::unique_ptr<qv::DragData> owned(data);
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
  // The result is dropped on purpose: the call only imitates a target that asks for the URLs
  // before markDropped().
  if (a.readWhileMoving) data->urls();
  Qt::DropAction action = Qt::IgnoreAction;
  switch (a.at) {
    case DropAt::OutsideAccepting:
      data->markDropped();
      readDropped(*data, q);
      // An outside target only copies. If the source allows just a move, the drag reports
      // IgnoreAction although the files were read.
      action = (allowed & Qt::CopyAction) ? Qt::CopyAction : Qt::IgnoreAction;
      break;
    case DropAt::OutsideAcceptingLate:
      data->markDropped();
      action = (allowed & Qt::CopyAction) ? Qt::CopyAction : Qt::IgnoreAction;
      // Released so that the data outlives this call; a late drop still pending from an earlier
      // drag is deleted here.
      lateDrop_.reset(owned.release());
      // The current size is the index this question gets when it is pushed below, so nothing may
      // be logged in between.
      lateDropQuestion_ = questions_.size();
      break;
    case DropAt::OutsideRefusing: break;
    case DropAt::Source: {
      // The widget's drop target sees the drag as Qt delivers it.
      QWidget* target = source;
      // A scroll area receives its drop events on the viewport, not on the area itself.
      if (auto* area = qobject_cast<QAbstractScrollArea*>(source)) target = area->viewport();
      const QPoint at = target->rect().center();
      QDragEnterEvent enter(at, allowed, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      // A refused enter ends the drag: no move or drop follows, markDropped() is not called and
      // the action stays IgnoreAction.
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
  // Logged last, so questions asked by the widget's drop handler during the events above come
  // before the drag itself.
  questions_.push_back(q);
  return action;
}

}  // namespace qvtest
