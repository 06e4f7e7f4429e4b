#include "attach/protected_upload.h"

#include "attach/cabinet.h"
#include "common/transfer/transfer.h"
#include "encbridge/KsEncCom.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qv::attach {

namespace protect {
namespace {

constexpr int kSlotChars = 260;

// The line is passed as an argument and not as the format, so a percent sign in a file name is not
// read as a placeholder.
void log(const UploadInput& in, const QString& line) { PutLog(qv::u16(in.logPath), u"%s", qv::u16(line)); }

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }
QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot);
}

std::pair<QString, QString> entry(const QString& name, const QString& value) { return {name, value}; }

// r comes in by value, so the names already filled in stay in the returned result while type and
// code are replaced. The page's error event is raised here, so a caller must not raise it again.
UploadResult fail(const UploadInput& in, UploadResult r, Pair pair) {
  r.type = pair.type;
  r.code = pair.code;
  log(in, QStringLiteral("***Event ErrorEvent[%1, %2]").arg(r.type).arg(r.code));
  ErrorEventMsg(in.owner, static_cast<int16_t>(r.type), r.code, in.errormsg, in.lang, 0, nullptr);
  return r;
}

}  // namespace

int16_t fileType(const QString& path) { return KS_fileTypeCheck(qv::u16(path)); }

QString displayName(const QString& filePath, int16_t kind) {
  const QString name = fileNameOf(filePath);
  return kind == kMerxDocument ? CabinetDisplayName(name) : name;
}

// The extension comes from the display name, which for a cabinet document can differ from the name
// on disk. Number 3 with the plain file "report.docx" gives "3.docx".
QString tempName(int32_t num, const QString& filePath, int16_t kind) {
  return QString::number(num) + extensionOf(displayName(filePath, kind));
}

std::optional<QString> encipher(const QString& text, const QString& key) {
  QByteArray plain = text.toUtf8();
  QByteArray keyBytes = key.toUtf8();
  if (keyBytes.isEmpty() || plain.size() > kMaxPlainBytes) return std::nullopt;
  // The cipher text is padded to the next multiple of 8, with a full block added when the length
  // already is one: 8 bytes give 16 and 127 give 128. Those 128 bytes make 256 hex digits, which
  // fit the 260-character slot with a terminator; 128 plain bytes would need 272.
  QByteArray cipher(plain.size() / 8 * 8 + 8, '\0');
  const KsByteSpan plainSpan{reinterpret_cast<uint8_t*>(plain.data()), static_cast<int32_t>(plain.size())};
  const KsByteSpan keySpan{reinterpret_cast<uint8_t*>(keyBytes.data()),
                           static_cast<int32_t>(keyBytes.size())};
  KsByteSpan cipherSpan{reinterpret_cast<uint8_t*>(cipher.data()), static_cast<int32_t>(cipher.size())};
  if (KS_Encription(&plainSpan, &keySpan, &cipherSpan) != 1) return std::nullopt;
  char hex[kSlotChars] = {};
  if (KS_BinaryToAscii(cipherSpan.data, cipherSpan.length, hex, sizeof hex) != 1) return std::nullopt;
  return QString::fromLatin1(hex);
}

// The three texts are joined without separators, so their order is part of the result. makeFields
// calls this after encipher has limited each to 127 bytes, so the joined length is at most 381
// there and fits the int16_t argument.
QString identityHash(const QString& userid, const QString& cachePath, const QString& tempName) {
  const QByteArray joined = userid.toUtf8() + cachePath.toUtf8() + tempName.toUtf8();
  uint8_t digest[20] = {};
  int16_t length = 0;
  KS_CreateHash(reinterpret_cast<const uint8_t*>(joined.constData()), static_cast<int16_t>(joined.size()),
                digest, &length);
  // 20 digest bytes make 40 hex digits plus the terminator.
  char hex[41] = {};
  if (length != sizeof digest || KS_BinaryToAscii(digest, length, hex, sizeof hex) != 1) return {};
  return QString::fromLatin1(hex);
}

// A kind that is neither of the two named ones gives "0", and that includes kFileUnreadable.
QString cabinetFlag(int16_t kind) {
  if (kind == kMerxDocument) return QStringLiteral("1");
  if (kind == kKestrineFile) return {};
  return QStringLiteral("0");
}

// The result holds either a refusal or the complete set of entries. The key is tested first
// because encipher also returns nothing for an empty key, which would then be reported as a value
// that is too long.
Fields makeFields(const QString& userid, const QString& cachePath, const QString& tempName, int16_t kind,
                  int16_t keyTypeNumber, const QString& companycode) {
  Fields f;
  if (companycode.isEmpty()) {
    f.refused = kNoCompanyCode;
    return f;
  }
  const std::optional<QString> user = encipher(userid, companycode);
  const std::optional<QString> path = encipher(cachePath, companycode);
  const std::optional<QString> name = encipher(tempName, companycode);
  if (!user || !path || !name) {
    f.refused = kValueTooLong;
    return f;
  }
  f.entries = {entry(QStringLiteral("ks_userid"), *user),
               entry(QStringLiteral("ks_path"), *path),
               entry(QStringLiteral("ks_fnm"), *name),
               entry(QStringLiteral("ks_cflg"), cabinetFlag(kind)),
               entry(QStringLiteral("ks_keytype"), QString::number(keyTypeNumber)),
               entry(QStringLiteral("ks_hash"), identityHash(userid, cachePath, tempName))};
  return f;
}

std::optional<QString> stage(const UploadInput& in, const QString& tempName) {
  const QByteArray source = QFile::encodeName(in.filePath);
  struct stat st {};
  if (::stat(source.constData(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  char16_t made[qv::kPathChars] = {};
  if (in.stagingBase.isEmpty() || tempDirMake(qv::u16(in.stagingBase), kStagingPrefix, made) != 1) {
    errno = EACCES;
    return std::nullopt;
  }
  const QString folder = qv::fromU16Slot(made, qv::kPathChars);
  const QString target = folder + tempName;
  const QByteArray t = QFile::encodeName(target);
  // A link where the file system and the owner allow it, else a copy.
  if (::link(source.constData(), t.constData()) == 0 || qv::files::copyFile(in.filePath, target))
    return folder;
  const int err = errno != 0 ? errno : EIO;
  bDirDelelte(qv::u16(folder));
  errno = err;
  return std::nullopt;
}

UploadResult upload(const UploadInput& in) {
  UploadResult r;
  log(in, QStringLiteral("***Start uploadKestrine2() num[%1] file[%2]").arg(in.num).arg(in.filePath));
  if (in.pathFromScript && !in.localFilesTrusted) return fail(in, r, kLocalPathRefused);

  const int16_t kind = fileType(in.filePath);
  r.displayName = displayName(in.filePath, kind);
  r.tempName = tempName(in.num, in.filePath, kind);

  const int16_t keyType = KS_GetKeyTypeNum(qv::u16(in.keyType));
  if (keyType == kKeyTypeUnknown) return fail(in, r, kUnknownKeyType);
  Fields fields = makeFields(in.userid, in.cachePath, r.tempName, kind, keyType, in.companycode);
  if (fields.refused) return fail(in, r, *fields.refused);

  // The file travels under its temporary name from a private folder of its
  // own (a second link, else a copy): the user's file is never moved, so no
  // failure or kill can leave it renamed.
  const std::optional<QString> staging = stage(in, r.tempName);
  if (!staging) {
    const int err = errno;
    log(in,
        QStringLiteral("##### Error staging [%1] as [%2] errno[%3]").arg(in.filePath, r.tempName).arg(err));
    return fail(in, r, err == ENOENT ? kFileMissing : kStagingFailed);
  }

  qv::transfer::UploadRequest request;
  request.logFile = in.logPath;
  request.baseFolder = qv::paths::withSlash(*staging);
  request.url = in.url;
  request.files = {{r.tempName, {}, QStringLiteral("attach[0]")}};
  request.fields = std::move(fields.entries);
  request.progressThresholdKiB = in.progress;
  request.noCancel = in.cancel != 0;
  request.workSources = true;  // the private folder made above
  QvUploadResult result{};
  qv::transfer::upload(in.owner, in.lang, in.errormsg != 0, request, result);

  if (bDirDelelte(qv::u16(*staging)) != 1) log(in, QStringLiteral("##### Error removing [%1]").arg(*staging));

  r.type = result.type;
  r.code = result.code;
  if (r.ok()) return r;
  if (r.type == QV_RESULT_HTTP_STATUS && r.code == kStatusUnauthorized) return fail(in, r, kUserKeyUnknown);
  if (r.type == QV_RESULT_HTTP_STATUS && r.code == kStatusForbidden) {
    r.type = kReferenceOnly.type;
    r.code = kReferenceOnly.code;
    log(in, QStringLiteral("***Event ErrorEvent[%1, %2]").arg(r.type).arg(r.code));
    if (in.showListMessage) in.showListMessage(kMsgReferenceOnly, r.displayName);
    return r;
  }
  return fail(in, r, {r.type, r.code});
}

}  // namespace protect

}  // namespace qv::attach
