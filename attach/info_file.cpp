/*
 * Walks the entries in save order, turns each one's change state into at most one line held in
 * memory, and gathers beside it the names of the work copies to upload. The file is created and
 * truncated before any entry is looked at, so a return from inside the loop leaves a file with
 * just the lines gathered so far. The upload list may likewise hold names already when a failure
 * code comes back.
 */
#include "attach/info_file.h"

#include "attach/attach_ids.h"
#include "attach/attach_list.h"
#include "attach/cabinet.h"
#include "platform/box_styles.h"
#include "platform/file_services.h"

#include <QFile>

#include <optional>

namespace qv::attach {

QString infoField(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u' ';
  return out;
}

int MakeInfoFile(AttachList& list, QStringList& uploadList, const QString& infoPath) {
  AttachOwner& owner = *list.owner();
  list.log(QStringLiteral("* start * MakeInfoFile[%1]").arg(infoPath));
  QFile file(infoPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    list.ShowText(qv::formatMessage(list.OwnText(msg::OpenFailed), {infoPath}), qv::mb::Ok);
    list.log(QStringLiteral("File Open Error(MakeInfoFile)[%1]").arg(infoPath));
    return infofile::OpenFailed;
  }
  bool orderChanged = false;
  // Sets orderChanged as well, which the loop needs from its first entry on: it decides whether an
  // untouched entry gets a line.
  const std::vector<AttachItem*> order = list.saveOrder(&orderChanged);
  const bool prot = list.protectedMode();
  // Stays empty outside protected mode or when the owner has no cabinet list; the cabinet test in
  // the loop is then skipped.
  const std::optional<QStringList> cabinet = prot ? owner.cabinetFiles() : std::nullopt;
  const bool withSecurity = list.settings().updateSecurity != 0;
  const QString folder = qv::files::folderOf(infoPath);
  bool written = false;
  QByteArray out;

  auto addUpload = [&](const AttachItem& e) {
    const QString name = list.uploadName(e);
    uploadList.append(name);
    // A file that already has this name is left as it is.
    if (prot && !qv::files::nameExists(folder + name)) {
      QFile placeholder(folder + name);
      if (placeholder.open(QIODevice::WriteOnly)) placeholder.write("\x64\x00\x75\x00\x6D", 5);
    }
  };

  for (AttachItem* e : order) {
    if (cabinet && cabinet::blocksSave(*cabinet, e->name, e->cabinetEdit ? 1 : 0)) {
      file.write(out);
      return infofile::InCabinet;
    }
    int state = list.changeState(*e);
    if (state == change::New && !e->workPath.isEmpty()) {
      uint32_t cause = qv::files::cause::None;
      // Called for the cause alone; the size is dropped. A new entry without a work path skips
      // this probe.
      list.GetFileSizeEx(e->workPath, &cause);
      if (cause != qv::files::cause::None) {
        file.write(out);
        return infofile::FileFailed;
      }
    }
    const QString id = infoField(e->fileId);
    const QString name = infoField(e->name);
    const QString end =
        withSecurity ? QStringLiteral("\t%1\r\n").arg(e->updateSecurityValue) : QStringLiteral("\r\n");
    QString line;
    if (state == change::Modified) {
      if (list.GetFileSizeEx(e->workPath) > 0) {
        line = id + u'\t' + name + QStringLiteral("\t1") + end;
        addUpload(*e);
      } else {
        // A modified entry whose work copy has size 0 is not uploaded. It goes on to the next test
        // as unchanged, where a new name or security value can still give it a line.
        state = change::Unchanged;
      }
    }
    if (state == change::Unchanged) {
      if (e->nameChanged || e->securityChanged)
        line = id + u'\t' + name + QStringLiteral("\t1") + end;
      else if (orderChanged && !e->deleted)
        line = id + u'\t' + name + u'\t' + end;
    } else if (state == change::New) {
      line = u'\t' + name + QStringLiteral("\t0") + end;
      addUpload(*e);
    } else if (state == change::Deleted) {
      line = id + u'\t' + name + QStringLiteral("\t2\r\n");
    }
    if (!line.isEmpty()) {
      out += line.toUtf8();
      written = true;
    }
  }
  // QFile buffers its writes, so a full disk may show only at the flush.
  if (file.write(out) != out.size() || !file.flush()) {
    file.close();
    list.ShowText(qv::formatMessage(list.OwnText(msg::OpenFailed), {infoPath}), qv::mb::Ok);
    list.log(QStringLiteral("File Open Error(MakeInfoFile)[%1]").arg(infoPath));
    return infofile::OpenFailed;
  }
  file.close();
  if (!written) {
    list.log(QStringLiteral("Info File Zero"));
    return infofile::NothingToReport;
  }
  return infofile::Written;
}

}  // namespace qv::attach
