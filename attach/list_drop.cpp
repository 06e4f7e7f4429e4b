// CAttachListCtrl as a drop target: the drag events, OnDropEx, ScanFolder and
// CheckDroppedPath.

#include "attach/list_drop.h"

#include "attach/attach_ids.h"
#include "attach/attach_list_ctrl.h"
#include "platform/file_services.h"
#include "platform/interaction.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::attach {

namespace {

bool hidden(const QString& path) { return qv::files::fileNameOf(path).startsWith(u'.'); }

// What the list proposes while the pointer moves: copy with Ctrl, else link
// (never move: the source must never delete its files), or the other
// of the two when the source does not allow it.
Qt::DropAction proposedAction(Qt::KeyboardModifiers keys, Qt::DropActions possible) {
  // With Ctrl held over a source that offers only link and move, copy is wanted, not offered, and
  // link is proposed instead.
  const Qt::DropAction wanted = (keys & Qt::ControlModifier) ? Qt::CopyAction : Qt::LinkAction;
  if (possible & wanted) return wanted;
  const Qt::DropAction other = wanted == Qt::CopyAction ? Qt::LinkAction : Qt::CopyAction;
  return (possible & other) ? other : Qt::IgnoreAction;
}

}  // namespace

QString ownInstanceFormatName(int64_t createdSeconds) {
  return QStringLiteral("Object GlobalTempList ActiveX%1").arg(createdSeconds);
}

QString registeredMimeType(const QString& registeredName) {
  QString name = registeredName;
  name.replace(u' ', u'-');
  return QStringLiteral("application/x-qv-") + name;
}

void CAttachListCtrl::initDragAndDrop() {
  // The name is fixed once here because dragMoveEvent and OnDropEx compare against this stored
  // string; building it again later would give another second, and the list's own drags would no
  // longer be recognised.
  ownFormat_ = registeredMimeType(ownInstanceFormatName(QDateTime::currentSecsSinceEpoch()));
  setDragEnabled(true);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDropIndicatorShown(false);
  setAutoScroll(false);  // the list never scrolls during a drag
}

bool CAttachListCtrl::CanAcceptDrop() const { return settings().mode != 0 && settings().notFileAdd != 1; }

// Every drag is accepted on entry, since Qt sends move events only to a widget that accepted the
// enter event; the real decision is made in dragMoveEvent.
void CAttachListCtrl::dragEnterEvent(QDragEnterEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CAttachListCtrl::dragMoveEvent(QDragMoveEvent* event) {
  const QMimeData* data = event->mimeData();
  Qt::DropAction action = Qt::IgnoreAction;
  if (CanAcceptDrop()) {
    // The cabinet format is tested first, so such a drag ends either as a copy or refused and
    // never reaches the link proposal. A drag that carries only ownFormat_ takes neither branch
    // and stays at IgnoreAction.
    if (data->hasFormat(registeredMimeType(QString::fromLatin1(kCabinetFormatName))))
      action = settings().security == 1 && list_.owner()->ksVersion() == kKsCabinetVersion &&
                       (event->possibleActions() & Qt::CopyAction)
                   ? Qt::CopyAction
                   : Qt::IgnoreAction;
    else if (!data->hasFormat(ownFormat_))
      action = proposedAction(event->modifiers(), event->possibleActions());
  }
  if (action == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  event->setDropAction(action);
  event->accept();
}

void CAttachListCtrl::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void CAttachListCtrl::dropEvent(QDropEvent* event) {
  Qt::DropAction effect = Qt::IgnoreAction;
  if (settings().mode != 0 && !settings().communicating) effect = OnDropEx(event->mimeData());
  // OnDropEx answers with LinkAction or IgnoreAction, never with a copy, so a source that does not
  // offer link is told copy here.
  if (effect == Qt::LinkAction && !(event->possibleActions() & Qt::LinkAction)) effect = Qt::CopyAction;
  if (effect == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  event->setDropAction(effect);
  event->accept();
}

// Folders are followed two levels down: dropping a folder with x, b/y and b/c/z adds x, asks, adds
// y and never reaches z. Files are added one by one and are not taken back, so IgnoreAction can
// also come after some were added.
Qt::DropAction CAttachListCtrl::OnDropEx(const QMimeData* data) {
  AttachList& l = list_;
  const int16_t mode = settings().mode;
  const int maximumFiles = settings().maximumFiles;
  // The cabinet browser's drags are handed over only under the cabinet.
  if (data->hasFormat(registeredMimeType(QString::fromLatin1(kCabinetFormatName)))) {
    if (l.protectedMode()) OnCabinetDrop(data);
    return Qt::IgnoreAction;
  }
  if (data->hasFormat(ownFormat_)) return Qt::IgnoreAction;  // a drag out of this list
  if (mode == kSingleFileMode && l.rowCount() > 0) {
    l.ShowMessage(msg::SingleFileMode);
    return Qt::IgnoreAction;
  }
  if (!data->hasUrls()) return Qt::IgnoreAction;
  l.log(QStringLiteral("OnDropEx"));
  const QList<QUrl> urls = data->urls();
  const auto n = urls.size();
  if (mode == kSingleFileMode && n >= 2) {
    l.ShowMessage(msg::SingleFileMode);
    return Qt::IgnoreAction;
  }
  if (n < 1) return Qt::LinkAction;
  auto full = [&] {
    // A negative maximum means no limit. With a maximum of 10, the tenth file still goes in at 9
    // rows and the eleventh is refused with the message.
    if (maximumFiles < 0 || l.rowCount() < maximumFiles) return false;
    l.ShowMessage(msg::MaximumFiles);
    return true;
  };
  for (const QUrl& url : urls) {
    // Anything but a local file (a remote URL, a special object) has no path.
    QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // The longest path that passes has 259 code units. The empty path of a URL that is not local
    // passes too, and CheckDroppedPath then refuses it with its own message.
    if (path.size() >= kDropPathChars) return Qt::IgnoreAction;  // does not fit the path buffer
    if (QFileInfo(path).isSymLink() && ResolveShortcut(path) == 0) return Qt::LinkAction;
    if (CheckDroppedPath(path) == 0) return Qt::LinkAction;
    if (hidden(path)) continue;
    if (!QFileInfo(path).isDir()) {
      if (full()) return Qt::IgnoreAction;
      AddFile(path, QString(), 0, QString());
      continue;
    }
    QStringList files1, subs1;
    if (ScanFolder(path, files1, subs1) == 1) {
      // The whole folder is counted before anything is added: an empty list and a folder of two
      // files give 0 + 2 > 1, so neither is taken.
      if (mode == kSingleFileMode && l.rowCount() + files1.size() > 1) {
        l.ShowMessage(msg::SingleFileMode);
        return Qt::IgnoreAction;
      }
      for (const QString& f : files1) {
        if (full()) return Qt::IgnoreAction;
        AddFile(f, QString(), 0, QString());
      }
    }
    bool asked = false;
    for (const QString& sub : subs1) {
      QStringList files2, subs2;
      if (ScanFolder(sub, files2, subs2) == 0) continue;
      if (mode == kSingleFileMode && l.rowCount() + files2.size() > 1) {
        l.ShowMessage(msg::SingleFileMode);
        return Qt::IgnoreAction;
      }
      // The question comes once per dropped folder, at its first subfolder that has files, and
      // only while there is room for at least one more. Cancel leaves this folder's subfolders
      // out; the next dropped URL is still handled.
      if (!asked && !files2.isEmpty()) {
        if (full()) return Qt::IgnoreAction;
        asked = true;
        if (l.ShowMessage(msg::SecondLayer, qv::mb::OkCancel) == qv::answer::Cancel) break;
      }
      for (const QString& f : files2) {
        if (full()) return Qt::IgnoreAction;
        AddFile(f, QString(), 0, QString());
      }
    }
  }
  return Qt::LinkAction;
}

int CAttachListCtrl::ScanFolder(const QString& folder, QStringList& files, QStringList& folders) {
  const QString base = qv::paths::withSlash(folder);
  // The base already ends in a slash, so at most 257 code units pass: 257 + 3 is exactly 260.
  if (base.size() + 3 > kDropPathChars) {  // folder + "/*.*"
    list_.ShowMessage(msg::FolderPathTooLong);
    return 0;
  }
  const QDir dir(folder);
  if (!dir.exists()) return 1;
  const QFileInfoList found =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& item : found) {
    QString full = base + item.fileName();
    if (hidden(full)) continue;
    // Only real folders are sorted at once. Links and plain files go through ResolveShortcut first
    // and are tested again afterwards, so a link to a folder lands among the folders.
    if (!item.isSymLink() && item.isDir()) {
      folders << full;
      continue;
    }
    if (ResolveShortcut(full) == 0) return 0;
    if (QFileInfo(full).isDir())
      folders << full;
    else
      files << full;
  }
  return 1;
}

int CAttachListCtrl::CheckDroppedPath(const QString& path) {
  if (path.isEmpty()) {
    list_.ShowMessage(msg::SpecialObject);
    return 0;
  }
  if (qv::files::fileNameOf(QDir::cleanPath(path)).isEmpty()) {  // "/": the root has no name
    list_.ShowMessage(msg::DriveRoot);
    return 0;
  }
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  if (::stat(native.constData(), &st) != 0) {
    // Not found, or (any other failure reads as all attribute bits) a folder.
    list_.ShowMessage(errno == ENOENT || errno == ENOTDIR ? msg::DroppedMissing : msg::FolderInaccessible);
    return 0;
  }
  // Nothing here is offline; a file or folder we may not read is inaccessible.
  const bool folder = S_ISDIR(st.st_mode);
  // A folder needs read permission to be listed and execute permission to reach what is in it; a
  // file needs read permission only.
  if (::access(native.constData(), folder ? (R_OK | X_OK) : R_OK) != 0) {
    list_.ShowMessage(folder ? msg::FolderInaccessible : msg::FileInaccessible);
    return 0;
  }
  return 1;
}

}  // namespace qv::attach
