// CAttachListCtrl under the cabinet (protection mode 2): the cabinet check of
// a command's entries, the hand-over to the cabinet browser, Save to Vaultry,
// the drop from the cabinet browser and the files it hands back.

#include "attach/attach_ids.h"
#include "attach/attach_list_ctrl.h"
#include "attach/list_drop.h"
#include "platform/file_services.h"
#include "platform/interaction.h"

#include <QFileInfo>
#include <QMimeData>

#include <algorithm>

namespace qv::attach {

// A channel that does not listen is logged and kept: the signals are connected all the same, and
// OnCabinetDrop uses channel_ without testing it, so this must have run before a drop is handled.
void CAttachListCtrl::initCabinet() {
  channel_ = new cabinet::CabinetChannel(this);
  if (!channel_->listening())
    list_.log(QStringLiteral("Cabinet channel not listening[%1]").arg(channel_->error()));
  connect(channel_, &cabinet::CabinetChannel::fileArrived, this, &CAttachListCtrl::AddCabinetFile);
  connect(channel_, &cabinet::CabinetChannel::refused, this,
          [this](const QString& why) { list_.log(QStringLiteral("Cabinet answer refused: %1").arg(why)); });
}

// True means that the user has already been told, so a caller just returns. It applies to security
// 1 while the owner reports version 0.
bool CAttachListCtrl::clientMissing() {
  const MenuSettings s = menuSettings();
  if (s.security != 1 || s.ksVersion != 0) return false;
  list_.ShowMessage(msg::ClientMissing, qv::mb::Ok);
  return true;
}

// May come back empty; callers that build a path from it test for that first.
QString CAttachListCtrl::workFolder() const { return list_.owner()->ensureWorkFolder(); }

// No list and an empty list look the same here. MakeInfoFile asks the owner directly because it
// tells the two apart.
QStringList CAttachListCtrl::cabinetList() const {
  return list_.owner()->cabinetFiles().value_or(QStringList());
}

cabinet::AskFn CAttachListCtrl::cabinetAsk() {
  // Through the list services: quiet, every question counts as OK.
  return [this](int id, const QString& name, unsigned style) {
    return list_.ShowMessageFormat(id, {name}, style);
  };
}

// The caller passes the cabinet's file list in, so all entries of one command can be judged
// against the same reading. atOnce is written even when the answer is to leave the entry out.
bool CAttachListCtrl::cabinetCheck(AttachItem& entry, cabinet::Command command, const QStringList& files,
                                   bool* atOnce) {
  const cabinet::Check c = cabinet::check(
      files, entry.name, command, cabinet::expectedWorkCopy(workFolder(), entry.serverName), cabinetAsk());
  // With the path cleared, prepareWorkCopy can no longer reuse the old copy and has to make one.
  if (c.clearWorkPath) entry.workPath.clear();
  *atOnce = c.atOnce;
  return c.goOn;
}

bool CAttachListCtrl::prepareWorkCopy(AttachItem& entry, bool atOnce) {
  // An existing copy is reused only if the check allowed it and the file is still there; a
  // remembered path alone is not enough.
  if (atOnce && !entry.workPath.isEmpty() && qv::files::nameExists(entry.workPath)) return true;
  return list_.makeWorkCopy(entry, true);
}

// Tests the path where the cabinet expects the copy, built from the server name, and not the
// entry's own workPath, which may be empty or differ.
bool CAttachListCtrl::browserDocument(const AttachItem& entry) const {
  const QString workCopy = cabinet::expectedWorkCopy(workFolder(), entry.serverName);
  return !workCopy.isEmpty() && cabinet::isBrowserDocument(cabinet::documentTest(workCopy));
}

// Works on openList_, so the command must have filled it before. The callbacks capture this
// control and lead every question, message and log line back through it.
int CAttachListCtrl::handOver() {
  cabinet::HandOver h;
  h.openList = openList_;
  h.mode = settings().mode;
  h.workFolder = workFolder();
  h.confirmOpen = [this](AttachItem& e) { return ConfirmOpen(e); };
  h.showMessage = [this](int id) { list_.ShowMessage(id, qv::mb::Ok); };
  h.showText = [this](const QString& text) { list_.ShowText(text, qv::mb::Ok); };
  h.log = [this](const QString& line) { list_.log(line); };
  return cabinet::HandOverToBrowser(h);
}

void CAttachListCtrl::OnDocVaultrySave() {
  if (clientMissing()) return;
  const bool cabinetMode = list_.protectedMode();
  openList_.clear();
  for (int row : selectedRows()) {
    list_.log(QStringLiteral("Temp File VaultrySave[%1]").arg(row));
    openList_.push_back(list_.rowEntry(row));
  }
  // Read once before the loop, not for each entry.
  const QStringList files = cabinetMode ? cabinetList() : QStringList();
  // The work copies only: nothing is started or copied elsewhere.
  for (AttachItem* e : openList_) {
    bool atOnce = false;
    // An entry that the check turns down is skipped and the rest go on, whereas a failed work copy
    // below ends the whole command. atOnce is not used here: makeWorkCopy is called for every
    // entry that passes.
    if (cabinetMode && !cabinetCheck(*e, cabinet::Command::SaveToVaultry, files, &atOnce)) continue;
    if (!list_.makeWorkCopy(*e, true)) return;
  }
}

// No row is added here. The texts go to the browser, and a file reaches the list only when the
// channel reports it to AddCabinetFile.
void CAttachListCtrl::OnCabinetDrop(const QMimeData* data) {
  const auto drop =
      cabinet::parseDropData(data->data(registeredMimeType(QString::fromLatin1(kCabinetFormatName))));
  if (!drop) {
    list_.log(QStringLiteral("Cabinet drop: no browser data"));
    return;
  }
  const QString folder = workFolder();
  if (folder.isEmpty()) return;
  const QStringList texts = cabinet::dropTexts(
      *drop, channel_->handle(), folder,
      [this](const QString& displayName) { return list_.entryNamed(displayName) != nullptr; }, cabinetAsk());
  QString error;
  if (!cabinet::send(drop->browserHandle, texts, &error))
    list_.log(QStringLiteral("Cabinet drop: not sent to [%1]: %2").arg(drop->browserHandle, error));
}

void CAttachListCtrl::AddCabinetFile(const QString& fileName) {
  const QString folder = workFolder();
  // A plain regular file directly in the work folder, never a link out of it.
  const QString path = folder + fileName;
  const QFileInfo info(path);
  // isFile() follows links, so a link to a regular file would pass it; isSymLink() is what turns
  // it away. Without a work folder the path would be relative to the current directory.
  if (folder.isEmpty() || !cabinet::acceptableAnswerName(fileName) || info.isSymLink() || !info.isFile()) {
    list_.log(QStringLiteral("Cabinet file refused[%1]").arg(fileName));
    return;
  }
  const QString display = CabinetDisplayName(fileName);
  const uint32_t size = list_.GetFileSizeEx(path);
  const uint32_t time = list_.GetFileTimeEx(path);
  // A file handed back for an entry already in the list updates that entry and adds no second row.
  // This comes before the row limit, so it works with a full list too.
  if (AttachItem* existing = list_.entryNamed(display)) {
    existing->size = size;
    existing->workPath = path;
    list_.RefreshSizeTexts(existing);
    return;
  }
  if (list_.rowCount() >= kMaxRows) {
    list_.log(QStringLiteral("Cabinet file not added, list full[%1]").arg(fileName));
    return;
  }
  auto e = std::make_unique<AttachItem>();
  e->kind = 0;
  e->name = display;
  e->savedName = fileName;
  e->sourcePath = path;
  e->size = size;
  e->stamp = time;
  e->serverName = fileName;
  e->workPath = path;
  e->updateSecurityValue = settings().defaultUpdateSecurity;
  // After every shown row, as a file added by the user.
  int32_t key = list_.rowCount();
  // Starting at the row count and going past the highest key: three rows with keys 0, 5 and 2
  // start at 3 and give 6.
  for (int r = 0; r < list_.rowCount(); ++r) key = std::max(key, list_.rowEntry(r)->orderKey + 1);
  e->orderKey = key;
  // The list takes ownership of the entry first; the row is then inserted for what appendEntry
  // returns.
  list_.insertRow(list_.appendEntry(std::move(e)));
}

}  // namespace qv::attach
