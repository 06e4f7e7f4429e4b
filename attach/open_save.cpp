// CAttachListCtrl: opening attachments in their programs, saving copies and
// original data, and renaming.

#include "attach/attach_ids.h"
#include "attach/attach_list_ctrl.h"
#include "attach/launch.h"
#include "attach/url_commands.h"
#include "common/QvCommon.h"
#include "platform/file_services.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/text.h"

#include <QFile>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::attach {

namespace {

constexpr const char* kSaveFilter = "All Files(*.*)|*.*||";

bool sameCI(const QString& a, const QString& b) { return AttachList::compareNames(a, b) == 0; }

// Rename a file without ever replacing one that is there; 0 or the errno.
int renameNoReplace(const QString& from, const QString& to) {
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  // The kernel tests for the target name and renames in one step, so no file can appear in
  // between. EINVAL and ENOSYS mean that the flag is not supported and lead to the link below; any
  // other errno, EEXIST included, is the answer.
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a new link fails on an existing name.
  if (::link(a.constData(), b.constData()) != 0) return errno;
  ::unlink(a.constData());
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- opening

void CAttachListCtrl::OnDblclk(int row) {
  if (row < 0 || row >= list_.rowCount()) return;
  if (clientMissing()) return;
  AttachItem& entry = *list_.rowEntry(row);
  if (list_.protectedMode()) {
    bool atOnce = false;
    // The check comes before the work copy, so an entry it stops is not fetched. It also fills
    // atOnce, which prepareWorkCopy needs.
    if (!cabinetCheck(entry, cabinet::Command::Open, cabinetList(), &atOnce)) return;
    list_.log(QStringLiteral("List Dblclk[%1]").arg(row));
    if (!prepareWorkCopy(entry, atOnce)) return;
    // The list and the protectedOpen mark are set before handOver, which is called without
    // arguments.
    openList_ = {&entry};
    entry.protectedOpen = true;
    if (browserDocument(entry))
      handOver();
    else if (ConfirmOpen(entry))
      SubOpenFile(entry);
    return;
  }
  list_.log(QStringLiteral("List Dblclk[%1]").arg(row));
  if (!list_.makeWorkCopy(entry, true)) return;
  if (ConfirmOpen(entry)) SubOpenFile(entry);
}

// The selection is first gathered in openList_, then each work copy is prepared, and only then are
// programs started, so no program opens while later entries are still being fetched.
void CAttachListCtrl::OnDocOpen() {
  if (clientMissing()) return;
  const bool cabinetMode = list_.protectedMode();
  openList_.clear();
  for (int row : selectedRows()) {
    list_.log(QStringLiteral("Temp File Open[%1]").arg(row));
    openList_.push_back(list_.rowEntry(row));
    if (cabinetMode) openList_.back()->protectedOpen = true;
  }
  const QStringList files = cabinetMode ? cabinetList() : QStringList();
  // Every work copy first (downloads), then the programs.
  for (AttachItem* e : openList_) {
    bool atOnce = false;
    if (cabinetMode && !cabinetCheck(*e, cabinet::Command::Open, files, &atOnce)) {
      // Clearing the mark is what keeps this entry out of the opening loop after handOver.
      e->protectedOpen = false;
      continue;
    }
    // A failed copy ends the preparing but not the opening. If the second of three entries fails,
    // the first is still opened, and the third is too if it already had a work copy; ConfirmOpen
    // turns away entries without one.
    if (!prepareWorkCopy(*e, atOnce)) break;
  }
  if (cabinetMode) {
    handOver();
    // An entry the cabinet check stopped is not opened either.
    for (AttachItem* e : openList_)
      if (e->protectedOpen && !browserDocument(*e) && ConfirmOpen(*e)) SubOpenFile(*e);
    return;
  }
  for (AttachItem* e : openList_)
    if (ConfirmOpen(*e)) SubOpenFile(*e);
}

bool CAttachListCtrl::ConfirmOpen(AttachItem& entry) {
  // Without a work copy there is nothing to open, and the entry is passed over without a message.
  if (entry.workPath.isEmpty()) return false;
  // Decided on the work copy that is opened, whose name may differ from the
  // one shown.
  const QString file = entry.workPath;
  if (!isExecutionModule(entry.name, file, entry.url.isEmpty() ? entry.sourcePath : QString())) return true;
  const QString fileName = qv::files::fileNameOf(file);
  if (list_.quiet() != 0) {
    // Nobody could be asked: a program is never started unasked.
    list_.log(QStringLiteral("Execution module not started[%1][%2]").arg(entry.name, fileName));
    return false;
  }
  // The question names the file that would start, when it is not the name shown.
  const QString shown =
      fileName == entry.name ? entry.name : entry.name + QStringLiteral(" (") + fileName + u')';
  // An entry shown as "report" whose work copy is "report.exe" is asked about as "report
  // (report.exe)". Any answer but Cancel lets it start.
  return list_.ShowMessageFormat(msg::ExecutionModule, {shown}, qv::mb::OkCancel) != qv::answer::Cancel;
}

// An HTML file, or a file whose associated program is the host program, is opened by starting that
// program directly with the path. Everything else goes to ShellOpen, as does a file whose
// associated program is unknown or not there. Read-only or locked entries get their file
// attributes changed before either way is taken.
void CAttachListCtrl::SubOpenFile(AttachItem& entry) {
  const MenuSettings s = menuSettings();
  const QString path = entry.workPath;
  if (s.readonly == 1 || entry.locked == 1) {
    // The work copy cannot be made read-only (gone, or not ours): not opened.
    if (!qv::files::setAttributes(path, qv::files::attr::Normal) ||
        !qv::files::setAttributes(path, qv::files::attr::ReadOnly)) {
      list_.ShowText(qv::formatMessage(list_.OwnText(msg::OpenFailed), {entry.name}), qv::mb::Ok);
      return;
    }
  }
  const QString exe = qv::interaction().associatedProgram(path);
  list_.log(QStringLiteral("----> SubOpenFile(1) exeBuff[%1]").arg(exe));
  bool newProcess = false;
  if (!exe.isEmpty() && qv::files::nameExists(exe)) {
    if (qv::files::hasExtension(path, QStringLiteral(".html")) ||
        qv::files::hasExtension(path, QStringLiteral(".htm"))) {
      list_.log(QStringLiteral("----> SubOpenFile(2) HTML File Open !!!!"));
      newProcess = true;
    } else if (CheckProcess(exe)) {
      list_.log(QStringLiteral("----> SubOpenFile(2) HTMLetc File Open 2 !!!!"));
      newProcess = true;
    } else {
      list_.log(QStringLiteral("----> SubOpenFile(2) File[%1] Open!!!!").arg(path));
    }
  }
  if (!newProcess) {
    list_.log(QStringLiteral("----> SubOpenFile(4) ShellExec!!!!"));
    ShellOpen(path);
    return;
  }
  list_.log(QStringLiteral("----> SubOpenFile(3) CreateProcess!!!!"));
  int error = 0;
  // The path is the program's one argument: no quoting, no shell.
  if (!qv::interaction().startProgramNumbered(exe, {path}, &error, nullptr))
    list_.ShowMessageFormat(msg::ProcessFailed, {error}, qv::mb::Ok);
}

// No running processes are looked at: the answer is only whether exe is the host program, the case
// in which SubOpenFile starts it directly.
bool CAttachListCtrl::CheckProcess(const QString& exe) {
  list_.log(QStringLiteral("----> CheckProcess lpTitle[%1] lpExecu[%2]").arg(hostProgram(), exe));
  return isHostProgram(exe);
}

// There are up to two attempts. A path with an extension is tried first with true, and only the
// "no association" result leads on to the second attempt with false; any other result ends here,
// with a message if there is a failure reason. A path without an extension goes straight to the
// second.
void CAttachListCtrl::ShellOpen(const QString& path) {
  if (qv::files::hasExtension(path)) {
    const int code = shellResultOf(qv::interaction().openWithDesktop(path, true));
    if (code != kShellNoAssociation) {
      list_.log(QStringLiteral("----> ShellExecuteEx( OK ) hInstApp=[%1] !!!!").arg(code));
      const QString reason = shellFailureReason(code);
      if (!reason.isEmpty()) list_.ShowText(list_.LoadMessage(msg::ShellOpenFailed) + reason, qv::mb::Ok);
      return;
    }
  }
  list_.log(QStringLiteral("----> ShellExecuteEx( SE_ERR_NOASSOC ) !!!!"));
  // The desktop asks the user for no program: a default attempt that opens
  // nothing says so.
  const int code = shellResultOf(qv::interaction().openWithDesktop(path, false));
  const QString reason = shellFailureReason(code);
  if (!reason.isEmpty()) list_.ShowText(list_.LoadMessage(msg::ShellOpenFailed) + reason, qv::mb::Ok);
}

// ---------------------------------------------------------------- saving

void CAttachListCtrl::OnDocSave(bool raw) {
  for (int row : selectedRows()) {
    list_.log(QStringLiteral("Temp File Save[%1]").arg(row));
    // Each row gets its own save dialog, and giving up in one of them does not stop the rows after
    // it.
    DocSave(*list_.rowEntry(row), raw);
  }
}

// With raw, the data is fetched straight to the chosen path and no work copy is made. Otherwise
// the work copy is made first and then copied there.
void CAttachListCtrl::DocSave(AttachItem& entry, bool raw) {
  qv::Interaction::SaveFileRequest request;
  request.title = list_.LoadMessage(msg::SaveAsTitle);
  request.filter = QString::fromLatin1(kSaveFilter);
  request.fileName = proposedSaveName(entry, raw);
  request.folder = dialogFolder(saveFolder_);
  const int length = std::max<int>(static_cast<int>(request.fileName.size()) + 1, qv::kPathChars);
  list_.log(QStringLiteral("*** DocSave fileName[%1] Len[%2] filePath[%3] Title[%4]")
                .arg(request.fileName)
                .arg(length)
                .arg(request.folder, request.title));
  const qv::Interaction::SaveFileAnswer answer = qv::interaction().saveFile(this, request);
  if (answer.path.isEmpty()) {
    ShowDialogError(answer.error);
    return;
  }
  // The folder is remembered as soon as a path is chosen, even if the saving that follows fails;
  // the next dialog starts from it.
  saveFolder_ = qv::files::folderOf(answer.path);
  if (raw) {
    list_.fetchTo(entry, answer.path);
    return;
  }
  if (list_.makeWorkCopy(entry, true)) list_.CopyFile_Ex(entry.workPath, answer.path, entry.kind);
}

// ---------------------------------------------------------------- renaming

void CAttachListCtrl::OnDocRename() {
  const int16_t lang = menuSettings().lang;
  for (int row : selectedRows()) {
    AttachItem& entry = *list_.rowEntry(row);
    QString name = entry.name;
    bool accepted = false;
    for (;;) {
      char16_t buffer[qv::kPathChars] = {};
      qv::toU16Slot(name, buffer, qv::kPathChars);
      if (nRenameDlg(buffer, lang) != qv::answer::Ok) break;
      name = qv::fromU16Slot(buffer, qv::kPathChars);
      bool taken = false;
      // The row's own name is left out of the comparison, so confirming the dialog with the name
      // unchanged is accepted.
      for (int r = 0; r < list_.rowCount() && !taken; ++r)
        taken = r != row && sameCI(list_.rowEntry(r)->name, name);
      if (!taken) {
        accepted = true;
        break;
      }
      list_.ShowMessage(msg::SameNameExists, qv::mb::Ok);  // and the dialog again, with this name
    }
    // Leaving the dialog skips this row only; the next selected row still gets its dialog.
    if (!accepted) continue;
    // The file is renamed before the entry's fields change, so a failed rename leaves this entry
    // as it was. It also ends the whole command: rows renamed earlier keep their new names, and
    // later ones are not asked about.
    if (!entry.workPath.isEmpty() && qv::files::nameExists(entry.workPath)) {
      const QString target = qv::files::folderOf(entry.workPath) + safeFileName(name);
      // An unchanged target must not reach renameNoReplace, which would find the file itself under
      // that name and report EEXIST.
      if (target != entry.workPath) {
        // Never over another file, nor one of the control's own.
        const int error =
            isOwnFileName(qv::files::fileNameOf(target)) ? EEXIST : renameNoReplace(entry.workPath, target);
        if (error != 0) {
          list_.log(QStringLiteral("Rename Error(%1)[%2]").arg(error).arg(target));
          list_.ShowText(QString::fromLocal8Bit(std::strerror(error)), qv::mb::Ok | qv::mb::IconStop);
          return;
        }
        entry.workPath = target;
      }
    }
    list_.setEntryName(entry, name);
    entry.savedName = name;
    entry.serverName = name;
    entry.nameChanged = true;
    rows_->rowsDataChanged();
  }
}

}  // namespace qv::attach
