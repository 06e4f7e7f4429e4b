/*
 * Moves the body between the field and the server, or the field and a local folder, by way of work
 * folders. Saving writes RTF and plain text through SaveBody, then either uploads them and removes
 * the folder or, for a local save, leaves it standing under the name kept in settings->localID.
 * Loading downloads into a fresh folder, converts plain text to UTF-16 and hands the file to
 * RtfLoad; a local load finds its folder again through localID. The modified flag helps decide
 * whether a save sends anything.
 */
#include "bodytext/body_transfer.h"

#include "bodytext/body_files.h"
#include "bodytext/body_ids.h"
#include "bodytext/body_rich_edit.h"
#include "bodytext/body_streams.h"
#include "common/QvCommon.h"
#include "common/services/workfolders.h"
#include "common/transfer/errors.h"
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
// A body longer than the text limit is refused whole, never cut.
ResultPair tooLong() { return {QV_RESULT_LIMIT, transfer::code::kDownloadTooLarge}; }
ResultPair stopped() { return {QV_RESULT_CANCELLED, transfer::code::kPageEnded}; }

// The default branch would take Loaded as well as Unreadable, so ask only once Loaded has been
// ruled out, as both callers do.
ResultPair failureOf(LoadStatus status) {
  switch (status) {
    case LoadStatus::TooLong: return tooLong();
    case LoadStatus::Stopped: return stopped();
    default: return ownFailure(code::EditorRead);
  }
}

QString str(const char16_t* s) { return QString::fromUtf16(s); }

// Longest body file read without a text limit.
constexpr int64_t kMaxUnlimitedBodyBytes = int64_t{2} << 30;

}  // namespace

// A negative maxlength means no limit. Otherwise it counts MiB, multiplied in 64 bits and capped:
// 1 gives 1048576, while 2048 would give 2147483648, one more than int32_t holds, and becomes
// 2147483647.
int32_t BodySettings::limit() const {
  if (maxlength < 0) return kNoLimit;
  return static_cast<int32_t>(
      std::min<int64_t>(int64_t{maxlength} * kMiB, std::numeric_limits<int32_t>::max()));
}

// With maxlength 1 the product is 16 MiB, equal to the floor, so 0 and 1 both allow 16 MiB and 2
// allows 32 MiB. The product is taken in 64 bits because a capped limit times 16 does not fit in
// 32.
int64_t BodyTransfer::maxBodyBytes() const {
  const int32_t limit = c_.settings->limit();
  if (limit == BodySettings::kNoLimit) return kMaxUnlimitedBodyBytes;
  return std::max<int64_t>(int64_t{limit} * 16, 16 * kMiB);
}

// The edit reports an unlimited field as the largest int64_t, whereas StreamOptions wants a
// negative number for it.
int64_t BodyTransfer::maxCharacters() const {
  const int64_t limit = c_.edit->textLimit();
  return limit == std::numeric_limits<int64_t>::max() ? -1 : limit;
}

// The line is an argument of a fixed "%s", so a percent sign in a logged path is not taken for a
// format directive.
void BodyTransfer::log(const QString& line) const { PutLog(u16(c_.logPath), u"%s", u16(line)); }

bool BodyTransfer::removeWorkFolder(const QString& folder) const {
  // A kept folder counts as success; otherwise DownLoad would turn each good transfer in debug
  // mode into a RemoveFolder failure.
  if (c_.debug) return true;
  if (bDirDelelte(u16(folder)) == 1) return true;
  log(QStringLiteral("ERROR! bDirDelelte() path[%1]").arg(folder));
  return false;
}

// Takes the last path segment, so "/tmp/w1/" becomes "w1", or "w1@" when modified. localLoad takes
// one character off again, so the marker must stay one character long.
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
  // Only a plain save may end here, with nothing written or sent. A local save goes on even when
  // unmodified, since localLoad needs a folder and a localID.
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
  SetLocalID(folder, doc.isModified());

  const StreamOptions options{.codePage = codePageForLang(c_.settings->lang),
                              .defaultFont = c_.edit->document()->defaultFont().family(),
                              .maxBytes = maxBodyBytes()};
  const QString rtfFile = folder + str(kRtfFile);
  const QString textFile = folder + str(kTextFile);
  auto fail = [&](const QString& line, int32_t code) {
    log(line);
    removeWorkFolder(folder);
    return ownFailure(code);
  };
  // A local save keeps body.txt in UTF-16; an upload sends it in UTF-8,
  // written so at once instead of converted from the UTF-16 file.
  switch (SaveBody(*c_.edit, rtfFile, textFile, local ? SaveKind::Text : SaveKind::Utf8Text, options)) {
    case BodySaveFailure::None: break;
    case BodySaveFailure::Rtf:
      return fail(QStringLiteral("ERROR! RtfSave() RTF file[%1]").arg(rtfFile), code::EditorWrite);
    case BodySaveFailure::Text:
      return fail(QStringLiteral("ERROR! RtfSave() TEXT file[%1]").arg(textFile), code::EditorWrite);
  }
  // The folder stays for localLoad to read, and the modified flag is left alone because the server
  // has not received this text.
  if (local) {
    log(QStringLiteral("****localSave End"));
    return {};
  }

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
  request.fields = {{str(kRtfFile), str(kRtfFile)},
                    {str(kTextFile), str(kTextFile)},
                    {QStringLiteral("name"), s.postName.left(kPathChars - 1)}};
  request.files = {
      {str(kRtfFile), QStringLiteral("text/rtf; charset=\"UTF-8\""), QStringLiteral("rtfbody")},
      {str(kTextFile), QStringLiteral("text/plain; charset=\"UTF-8\""), QStringLiteral("plainbody")}};
  QvUploadResult result{};
  const int32_t rc = transfer::upload(c_.owner, s.lang, s.errormsg != 0, request, result);
  // Cleared only on success, so after a failed upload the next save still finds the body modified
  // and sends it.
  if (rc == 0) doc.setModified(false);
  removeWorkFolder(folder);
  return {result.type, result.code};
}

// A negative apendMode replaces the text from action; 0 also replaces it, but from apendAction.
// Positive modes insert what apendAction delivers: 1 at the end, 2 at the start, other values at
// the current selection.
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
    CBodyRichEdit& edit = *c_.edit;
    QTextCursor cursor = edit.textCursor();
    // Moving without KeepAnchor drops the selection, so modes 1 and 2 insert at a bare caret
    // instead of overwriting selected text.
    if (apendMode == 1) cursor.movePosition(QTextCursor::End);
    if (apendMode == 2) cursor.movePosition(QTextCursor::Start);
    edit.setTextCursor(cursor);

    StreamOptions options;
    options.maxBytes = maxBodyBytes();
    options.maxCharacters = maxCharacters();
    const bool rtf = result.contentKind == 2;
    bool shortFile = false;
    auto fail = [&](const ResultPair& failure) {
      removeWorkFolder(folder);
      return failure;
    };
    if (!rtf) {
      log(QStringLiteral("UTF-8->UTF-16(%1)").arg(target));
      Utf8Conversion converted = Utf8Conversion::Failed;
      // The file is converted under its own name, so RtfLoad reads the same target afterwards. The
      // lambda writes a local by reference, which relies on runAside returning only after the work
      // has finished.
      runAside([&] { converted = Utf8ToUtf16File(target, options.maxCharacters); });
      if (converted == Utf8Conversion::TooLong) {
        log(QStringLiteral("ERROR! text beyond the limit file[%1]").arg(target));
        return fail(tooLong());
      }
      if (converted == Utf8Conversion::Stopped) return fail(stopped());
      if (converted == Utf8Conversion::Failed) {
        log(QStringLiteral("ERROR! MultiByteFileChange() UTF-8->UTF-16 file[%1]").arg(target));
        return fail(ownFailure(code::Utf8ToUtf16));
      }
      // An unconverted file is still 8-bit, and shortFile tells RtfLoad to read it that way.
      shortFile = converted == Utf8Conversion::Unconverted;
    }
    LoadKind kind = rtf ? LoadKind::ReplaceRtf : LoadKind::ReplaceText;
    if (apendMode > 0) kind = rtf ? LoadKind::InsertRtf : LoadKind::InsertText;
    // A load that took the text clears the modified flag; an append that
    // inserted text sets it (the insertion is an edit), so a save sends it;
    // apend(0) and a load that failed leave it as it was.
    const LoadStatus status = RtfLoad(edit, target, kind, shortFile, options);
    if (status == LoadStatus::Loaded && apendMode < 0) edit.document()->setModified(false);
    if (status != LoadStatus::Loaded) {
      log(QStringLiteral("ERROR! RtfLoad() type[%1] file[%2]").arg(rtf ? u"RTF" : u"TXT", target));
      return fail(failureOf(status));
    }
  }
  // A removal failure replaces a success, never an earlier failure.
  if (!removeWorkFolder(folder) && rc == 0) return ownFailure(code::RemoveFolder);
  return {result.type, result.code};
}

// Undoes SetLocalID: localID "w1@" yields the folder w1 below base and a modified flag of true.
// The folder is left in place, so the same local save can be loaded again.
ResultPair BodyTransfer::localLoad(const QString& path) {
  log(QStringLiteral("****localLoad(%1)").arg(path));
  const QString base = path.isEmpty() ? c_.tempFolder : paths::withSlash(path);
  QString id = c_.settings->localID;
  if (id.isEmpty()) {
    log(QStringLiteral("ERROR! localID Nothing"));
    return ownFailure(code::NoLocalId);
  }
  const bool modified = id.endsWith(kModifiedMarker);
  if (modified) id.chop(1);
  // The marker has to be off before this check, and the check has to come before id is joined to
  // base, since id must name one folder directly below it.
  if (!qv::files::isPlainName(id)) {
    log(QStringLiteral("ERROR! localID not a folder name[%1]").arg(c_.settings->localID));
    return ownFailure(code::NoLocalId);
  }
  const QString file = base + id + u'/' + str(kRtfFile);
  StreamOptions options;
  options.maxBytes = maxBodyBytes();
  options.maxCharacters = maxCharacters();
  // Modified from the marker once the body is read; a failed read changed
  // nothing and leaves the flag as it was.
  const LoadStatus status = RtfLoad(*c_.edit, file, LoadKind::ReplaceRtf, false, options);
  if (status != LoadStatus::Loaded) {
    log(QStringLiteral("ERROR! RtfLoad() file[%1]").arg(file));
    return failureOf(status);
  }
  c_.edit->document()->setModified(modified);
  log(QStringLiteral("****localLoad End"));
  return {};
}

}  // namespace qv::body
