#pragma once
// The protected upload: one file sent to a page-given URL with the user's
// identity enciphered under the company code, and the file type check. The
// control's fileTypeCheck, fileTypeCheck2, uploadKestrine and uploadKestrine2
// call these and fire errorEvent with the pair they return.

#include "attach/protected_ids.h"
#include "common/QvCommon.h"
#include "common/services/result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace qv::attach {

namespace protect {

struct UploadInput {
  int32_t num = 0;
  QString filePath;  // the entry's work copy, or the path the page gave
  QString url;
  QString cachePath;
  QString keyType;
  QString userid;
  QString companycode;
  int16_t lang = 0;
  int16_t errormsg = 0;  // 1: no message boxes
  int32_t progress = 0;  // progress dialog threshold (KiB)
  int16_t cancel = 0;    // 1: no stop button
  QString logPath;
  QWidget* owner = nullptr;
  // Where the private folder the file is sent from is made (the temp root).
  QString stagingBase;
  // The page named filePath itself (uploadKestrine2): then it is used only
  // when the host trusts the page with local files.
  bool pathFromScript = false;
  bool localFilesTrusted = false;
  // Shows catalog message `id` formatted with `name` through the list window
  // (whose quiet flag applies): message 833 after a 403.
  std::function<void(int id, const QString& name)> showListMessage;
};

struct UploadResult : qv::Result {
  QString displayName;  // as message 833 shows it
  QString tempName;     // the name the file was sent under
};

// Uploads the file under its temporary name with the six protected fields,
// sent from a private folder of its own (stage; removed after every upload,
// its leftovers after a kill swept with the work folders): the file itself
// is never renamed or moved. Shows what the pair needs: message 833 through
// showListMessage after a 403, otherwise ErrorEventMsg. The caller fires
// errorEvent(type, code) for a failure.
UploadResult upload(const UploadInput& in);

// KS_fileTypeCheck: 0 plain, 1 Kestrine file, 2 MERX document, -1 unreadable.
int16_t fileType(const QString& path);

// num in decimal + the extension of the file's name (the display name's for a
// MERX document): 3 and "/w/report.doc" give "3.doc".
QString tempName(int32_t num, const QString& filePath, int16_t kind);
// The cabinet display name for a MERX document, else the file name.
QString displayName(const QString& filePath, int16_t kind);

// E(text): lower-case hex of Blowfish-ECB over UTF-8(text) with UTF-8(key);
// nullopt when the key is empty or the text has more than kMaxPlainBytes.
std::optional<QString> encipher(const QString& text, const QString& key);
// Lower-case hex SHA-1 of the three UTF-8 values joined.
QString identityHash(const QString& userid, const QString& cachePath, const QString& tempName);
// "0" plain, "1" MERX document, "" Kestrine file.
QString cabinetFlag(int16_t kind);

// The six form fields, or the refusal pair (kNoCompanyCode, kValueTooLong).
struct Fields {
  std::vector<std::pair<QString, QString>> entries;  // name, value
  std::optional<Pair> refused;
};
Fields makeFields(const QString& userid, const QString& cachePath, const QString& tempName, int16_t kind,
                  int16_t keyTypeNumber, const QString& companycode);

// The prefix of the private folders a file is sent from.
inline constexpr const char16_t* kStagingPrefix = u"Upload";
// A new private folder (tempDirMake below in.stagingBase) holding the file
// under tempName: a second link to it, or a copy where no link can be made.
// The folder with its "/", or nothing with errno (ENOENT: no file).
std::optional<QString> stage(const UploadInput& in, const QString& tempName);

}  // namespace protect

}  // namespace qv::attach
