/*
 * Carries the body between the editing field and either the server or a parked folder on disk.
 * UpLoad writes an RTF and a text file into a new work folder, then either leaves them there
 * (local) or posts them and removes the folder. DownLoad fetches one file into a work folder and
 * loads it as RTF or text, while localLoad reads back the RTF of a parked folder. The two local
 * directions are tied together by settings->localID, which SetLocalID derives from the folder name
 * and localLoad takes apart again. Failures found here are returned through ownFailure, the
 * engine's results as they come.
 */
#include "bodytext/body_transfer.h"

#include "bodytext/body_files.h"
#include "bodytext/body_ids.h"
#include "bodytext/body_streams.h"
#include "common/QvCommon.h"
#include "common/services/workfolders.h"
#include "common/transfer/transfer.h"
#include "platform/file_services.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <array>
#include <limits>

namespace qv::body {
namespace {

ResultPair ownFailure(int32_t code) { return {QV_RESULT_LOCAL_FILE, code}; }

QString str(const char16_t* s) { return QString::fromUtf16(s); }

}  // namespace

int32_t BodySettings::limit() const {
  // The product is formed in 64 bits and clamped before narrowing: a maxlength of 2048 gives
  // 2147483648, one too many for int32_t, and becomes 2147483647. A negative maxlength becomes 0.
  return static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{maxlength} * kMiB, 0, std::numeric_limits<int32_t>::max()));
}

int64_t BodyTransfer::maxBodyBytes() const {
  // The factor is applied in 64 bits because the largest limit times 16 does not fit 32. A
  // maxlength of 3 gives 48 MiB; 0 and 1 both give 16 MiB.
  return std::max<int64_t>(int64_t{c_.settings->limit()} * 16, 16 * kMiB);
}

void BodyTransfer::log(const QString& line) const { PutLog(u16(c_.logPath), u"%s", u16(line)); }

bool BodyTransfer::removeWorkFolder(const QString& folder) const {
  // Keeping the folder for debugging counts as success, so DownLoad does not report a removal
  // failure for it.
  if (c_.debug) return true;
  if (bDirDelelte(u16(folder)) == 1) return true;
  log(QStringLiteral("ERROR! bDirDelelte() path[%1]").arg(folder));
  return false;
}

// For "/tmp/abc/" the name is "abc", or "abc@" when modified. The trailing slash has to be cut
// first, otherwise the part after the last slash would be empty. The name is stored in the
// settings, where localLoad looks for it, and passed to publishLocalId if one is set.
void BodyTransfer::SetLocalID(const QString& workFolder, bool modified) {
  QString name = workFolder;
  if (name.endsWith(u'/')) name.chop(1);
  name = name.mid(name.lastIndexOf(u'/') + 1);
  if (modified) name += kModifiedMarker;
  c_.settings->localID = name;
  if (c_.publishLocalId) c_.publishLocalId(name);
}

ResultPair BodyTransfer::UpLoad(bool local, const QString& path) {
  log(QStringLiteral("call UpLoad()"));
  const QString base = local && !path.isEmpty() ? paths::withSlash(path) : c_.tempFolder;
  if (local) log(QStringLiteral("****localSave(%1)").arg(path));
  QTextDocument& doc = *c_.edit->document();
  // An unmodified body is not sent again: the empty result counts as success, and no folder is
  // made and localID stays as it was. A local save and modes 11 and 12 go on regardless.
  if (!doc.isModified() && !local && !c_.settings->alwaysSave()) {
    log(QStringLiteral("body no modify"));
    return {};
  }
  char16_t out[kPathChars] = {};
  if (tempDirMake(u16(base), kWorkPrefix, out) != 1) {
    log(QStringLiteral("ERROR! tempDirMake() path[%1][%2]").arg(base, str(kWorkPrefix)));
    return ownFailure(code::WorkFolder);
  }
  const QString folder = paths::withSlash(fromU16Slot(out, kPathChars));
  // A parked body stays until the page's application removes it: no sweep
  // of later transfers' work folders may take it.
  if (local && !workfolders::markParked(folder))
    log(QStringLiteral("ERROR! markParked() path[%1]").arg(folder));
  // The marker records the modified state in the name itself, because the parked files do not
  // carry it and localLoad has to restore it.
  SetLocalID(folder, doc.isModified());

  const StreamOptions options{.codePage = codePageForLang(c_.settings->lang),
                              .defaultFont = c_.edit->document()->defaultFont().family(),
                              .maxBytes = maxBodyBytes()};
  const QString rtfFile = folder + str(kRtfFile);
  const QString textFile = folder + str(kTextFile);
  // Shared exit for errors after the folder exists. The code passed in is returned even if the
  // removal fails too; that is only logged.
  auto fail = [&](const QString& line, int32_t code) {
    log(line);
    removeWorkFolder(folder);
    return ownFailure(code);
  };
  if (!RtfSave(*c_.edit, rtfFile, SaveKind::Rtf, options))
    return fail(QStringLiteral("ERROR! RtfSave() RTF file[%1]").arg(rtfFile), code::EditorWrite);
  if (!RtfSave(*c_.edit, textFile, SaveKind::Text, options))
    return fail(QStringLiteral("ERROR! RtfSave() TEXT file[%1]").arg(textFile), code::EditorWrite);
  // A parked body ends here: the folder stays for localLoad, the text file stays UTF-16, and the
  // document keeps its modified flag because nothing has reached the server.
  if (local) {
    log(QStringLiteral("****localSave End"));
    return {};
  }
  // Converts the file in place, since the upload below declares it as UTF-8.
  if (!Utf16ToUtf8File(textFile))
    return fail(QStringLiteral("ERROR! MultiByteFileChange() UTF-16->UTF-8 file[%1]").arg(textFile),
                code::Utf16ToUtf8);

  const BodySettings& s = *c_.settings;
  // The work folder is ours (private): its files are opened without
  // following links.
  transfer::UploadRequest request;
  request.logFile = c_.logPath;
  request.baseFolder = folder;
  request.url = s.action;
  request.maxTotalBytes = s.limit();
  request.progressThresholdKiB = s.progress;
  request.noCancel = s.cancel != 0;
  request.workSources = true;
  // The first two form fields carry the names of the files as their values; the third is the post
  // name, cut to kPathChars - 1 characters.
  request.fields = {{str(kRtfFile), str(kRtfFile)},
                    {str(kTextFile), str(kTextFile)},
                    {QStringLiteral("name"), s.postName.left(kPathChars - 1)}};
  request.files = {
      {str(kRtfFile), QStringLiteral("text/rtf; charset=\"UTF-8\""), QStringLiteral("rtfbody")},
      {str(kTextFile), QStringLiteral("text/plain; charset=\"UTF-8\""), QStringLiteral("plainbody")}};
  QvUploadResult result{};
  const int32_t rc = transfer::upload(c_.owner, s.lang, s.errormsg != 0, request, result);
  // Only a successful upload marks the text as saved. After a failure or a cancel the flag stays
  // set, so the next save is not skipped as unmodified.
  if (rc == 0) doc.setModified(false);
  removeWorkFolder(folder);
  return {result.type, result.code};
}

// A negative apendMode loads from action and replaces the text. From 0 up the address is
// apendAction: 0 still replaces the text, 1 inserts at the end, 2 at the start, and higher values
// at the current selection.
ResultPair BodyTransfer::DownLoad(int16_t apendMode, bool local, const QString& path) {
  log(QStringLiteral("call DownLoad()"));
  if (local) return localLoad(path);

  char16_t out[kPathChars] = {};
  if (tempDirMake(u16(c_.tempFolder), kWorkPrefix, out) != 1) {
    log(QStringLiteral("ERROR! tempDirMake() path[%1][%2]").arg(c_.tempFolder, str(kWorkPrefix)));
    return ownFailure(code::WorkFolder);
  }
  const QString folder = paths::withSlash(fromU16Slot(out, kPathChars));
  const QString target = folder + str(kDownloadFile);
  const BodySettings& s = *c_.settings;
  QString url = s.action;
  if (apendMode >= 0) {
    url = s.apendAction;
    log(QStringLiteral("**** apend mode(%1)").arg(apendMode));
  }
  QvDownloadResult result{};
  transfer::DownloadRequest request;
  request.logFile = c_.logPath;
  request.url = url;
  request.target = target;
  request.progressThresholdKiB = s.progress;
  request.noCancel = s.cancel != 0;
  request.ceiling = transfer::kBodyCeiling;
  request.workTarget = true;
  const int32_t rc = transfer::download(c_.owner, s.lang, s.errormsg != 0, request, result);
  if (rc == 0) {
    QTextEdit& edit = *c_.edit;
    QTextCursor cursor = edit.textCursor();
    // Moving without KeepAnchor drops the selection, so modes 1 and 2 insert without overwriting
    // selected text.
    if (apendMode == 1) cursor.movePosition(QTextCursor::End);
    if (apendMode == 2) cursor.movePosition(QTextCursor::Start);
    edit.setTextCursor(cursor);

    StreamOptions options;
    options.maxBytes = maxBodyBytes();
    const bool rtf = result.contentKind == 2;
    bool shortFile = false;
    if (!rtf) {
      log(QStringLiteral("UTF-8->UTF-16(%1)").arg(target));
      const Utf8Conversion converted = Utf8ToUtf16File(target);
      if (converted == Utf8Conversion::Failed) {
        log(QStringLiteral("ERROR! MultiByteFileChange() UTF-8->UTF-16 file[%1]").arg(target));
        removeWorkFolder(folder);
        return ownFailure(code::Utf8ToUtf16);
      }
      // A file left unconverted is not UTF-16, so RtfLoad is told to decode it as local 8-bit
      // text.
      shortFile = converted == Utf8Conversion::Unconverted;
    }
    LoadKind kind = rtf ? LoadKind::ReplaceRtf : LoadKind::ReplaceText;
    if (apendMode > 0) kind = rtf ? LoadKind::InsertRtf : LoadKind::InsertText;
    // load clears the modified flag; apend leaves it as it was, also when it
    // inserts at the selection.
    const bool wasModified = edit.document()->isModified();
    const bool loaded = RtfLoad(edit, target, kind, shortFile, options);
    edit.document()->setModified(apendMode < 0 ? false : wasModified);
    if (!loaded) {
      log(QStringLiteral("ERROR! RtfLoad() type[%1] file[%2]").arg(rtf ? u"RTF" : u"TXT", target));
      removeWorkFolder(folder);
      return ownFailure(code::EditorRead);
    }
  }
  // A removal failure replaces a success, never an earlier failure.
  if (!removeWorkFolder(folder) && rc == 0) return ownFailure(code::RemoveFolder);
  return {result.type, result.code};
}

ResultPair BodyTransfer::localLoad(const QString& path) {
  log(QStringLiteral("****localLoad(%1)").arg(path));
  const QString base = path.isEmpty() ? c_.tempFolder : paths::withSlash(path);
  QString id = c_.settings->localID;
  if (id.isEmpty()) {
    log(QStringLiteral("ERROR! localID Nothing"));
    return ownFailure(code::NoLocalId);
  }
  // Undoes SetLocalID: "abc@" gives the folder "abc" and a modified body, "abc" an unmodified one.
  const bool modified = id.endsWith(kModifiedMarker);
  if (modified) id.chop(1);
  // The id becomes part of a path below, so it must be a plain name and not a path of its own.
  if (!qv::files::isPlainName(id)) {
    log(QStringLiteral("ERROR! localID not a folder name[%1]").arg(c_.settings->localID));
    return ownFailure(code::NoLocalId);
  }
  const QString file = base + id + u'/' + str(kRtfFile);
  StreamOptions options;
  options.maxBytes = maxBodyBytes();
  const bool loaded = RtfLoad(*c_.edit, file, LoadKind::ReplaceRtf, false, options);
  // Loading keeps the field's previous flag, so the state recorded in the localID is applied
  // afterwards.
  c_.edit->document()->setModified(modified);
  if (!loaded) {
    log(QStringLiteral("ERROR! RtfLoad() file[%1]").arg(file));
    return ownFailure(code::EditorRead);
  }
  log(QStringLiteral("****localLoad End"));
  return {};
}

}  // namespace qv::body
