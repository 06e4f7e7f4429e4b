// Protection client detection and cabinet folder access exports.

#include "encbridge/KsEncCom.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <iconv.h>
#include <langinfo.h>

#include <cstring>
#include <mutex>

namespace {

const QString kMerxKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MERX\\Ver.1.1");
const QString kKestrineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumbrel\\Vorlan Client\\info");
constexpr const char* kServiceLibrary = "merxsvcl.dll";
constexpr const char* kServiceEntry = "MERX_Service_GetVaultryFolder";
constexpr int kFolderBytes = 520;
constexpr const char* kCabinetExtension = ".qvc";

using GetVaultryFolderFn = int32_t (*)(int32_t kind, char* buffer, int32_t size);

// The service library, one per process: set by every load, cleared by a
// free.
struct Service {
  std::mutex mutex;
  void* handle = nullptr;
  GetVaultryFolderFn entry = nullptr;
};

Service& service() {
  static Service s;
  return s;
}

// Text in the locale's character set (the ANSI code page of the service).
QString fromLocaleCharset(const char* bytes) {
  const std::size_t size = std::strlen(bytes);
  if (size == 0) return {};
  // The C locale names plain ASCII; there 8-bit text is taken as UTF-8, as
  // Qt does.
  const char* charset = nl_langinfo(CODESET);
  if (std::strcmp(charset, "ANSI_X3.4-1968") == 0) charset = "UTF-8";
  iconv_t cd = iconv_open("UTF-16LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr)
    return QString::fromLocal8Bit(bytes, qsizetype(size));
  QByteArray out(qsizetype(size * 4 + 4), '\0');
  char* in = const_cast<char*>(bytes);
  std::size_t inLeft = size;
  char* dst = out.data();
  std::size_t outLeft = std::size_t(out.size());
  const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  if (rc == std::size_t(-1)) return {};
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(out.constData()),
                            qsizetype((std::size_t(out.size()) - outLeft) / 2));
}

// The cabinet folder the service reports; empty when it is not loaded or
// reports nothing usable.
QString cabinetFolder() {
  GetVaultryFolderFn entry = nullptr;
  {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    entry = s.entry;
  }
  if (!entry) return {};
  char buffer[kFolderBytes] = {};
  entry(1, buffer, kFolderBytes);
  buffer[kFolderBytes - 1] = 0;
  return fromLocaleCharset(buffer);
}

bool serviceLoaded() {
  Service& s = service();
  std::lock_guard lock(s.mutex);
  return s.entry != nullptr;
}

std::optional<QString> installPath() {
  auto dir = qv::registry::readString(kMerxKey, QStringLiteral("installdir"));
  if (!dir || dir->isEmpty() || dir->size() >= qv::kPathChars) return std::nullopt;
  return dir;
}

// Up to `size` leading bytes of a file, the rest zero; nothing when the file
// cannot be opened.
template <std::size_t N>
bool readHead(const QString& path, char (&buffer)[N]) {
  std::memset(buffer, 0, N);
  QFile f(path);
  if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return false;
  f.read(buffer, qint64(N));
  return true;
}

bool startsWith(const char* buffer, const char* magic) {
  return std::memcmp(buffer, magic, std::strlen(magic)) == 0;
}

}  // namespace

extern "C" int32_t KS_GetMyDocumentTmp(void* owner, char16_t* out) {
  if (!out) return 0;
  const QString base = qv::paths::userTempFolder();
  if (base.isEmpty()) return 0;
  const QString path = qv::paths::withSlash(base) + QStringLiteral("merx");
  if (path.size() >= qv::kPathChars) return 0;
  if (!QFileInfo::exists(path) && !QDir().mkdir(path)) return 0;
  qv::toU16(path, out, qv::kPathChars);
  return 1;
}

extern "C" int16_t KS_GetKeyTypeNum(const char16_t* keyType) {
  static const std::pair<const char16_t*, int16_t> kTypes[] = {
      {u"MICCard", 0}, {u"Felica", 1}, {u"JavaCard", 2}, {u"eLWISE", 3}, {u"UID2", 10}};
  const QString name = qv::fromU16(keyType);
  for (const auto& [text, number] : kTypes)
    if (name == QString::fromUtf16(text)) return number;
  return -1;
}

extern "C" int32_t KS_GetKsVersion(void) {
  if (qv::registry::readDword(kMerxKey, QStringLiteral("install")) == 1u) return 2;
  return qv::registry::keyExists(kKestrineKey) ? 1 : 0;
}

extern "C" int32_t KS_GetInstallPath(char16_t* out) {
  if (!out) return 0;
  const auto dir = installPath();
  if (!dir) return 0;
  qv::toU16(*dir, out, qv::kPathChars);
  return 1;
}

extern "C" int32_t KS_LoadMerxLibrary(void) {
  Service& s = service();
  std::lock_guard lock(s.mutex);
  // Every load starts afresh from the registry; a library loaded before is
  // released once the new attempt is over (dlopen counts, so the same file
  // stays mapped).
  void* previous = s.handle;
  s.handle = nullptr;
  s.entry = nullptr;
  const auto dir = installPath();
  // Only an absolute folder: a relative one would load from the current folder.
  if (dir && QDir::isAbsolutePath(*dir)) {
    const QByteArray file = QFile::encodeName(qv::paths::withSlash(*dir) + QLatin1String(kServiceLibrary));
    if (void* handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL)) {
      if (auto entry = reinterpret_cast<GetVaultryFolderFn>(dlsym(handle, kServiceEntry))) {
        s.handle = handle;
        s.entry = entry;
      } else {
        dlclose(handle);
      }
    }
  }
  if (previous) dlclose(previous);
  return s.entry ? 1 : 0;
}

extern "C" int32_t KS_FreeMerxLibrary(void) {
  Service& s = service();
  std::lock_guard lock(s.mutex);
  if (!s.handle) return 0;
  dlclose(s.handle);
  s.handle = nullptr;
  s.entry = nullptr;
  return 1;
}

extern "C" int32_t KS_GetVaultryFiles(QStringList* list) {
  if (!list || !serviceLoaded()) return 0;
  const QString folder = cabinetFolder();
  if (folder.isEmpty()) return 1;
  const QDir dir(folder);
  // Files (also special ones and dangling links); neither folders nor hidden.
  *list += dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  return 1;
}

extern "C" int32_t KS_SetVaultryFileName(const char16_t* name, QString* out) {
  if (!out || !serviceLoaded()) return 0;
  const QString folder = cabinetFolder();
  if (folder.isEmpty()) return 0;
  *out = qv::paths::withSlash(folder) + qv::fromU16(name);
  return 1;
}

extern "C" int16_t KS_SearchVaultryFiles(const QStringList* list, const char16_t* name) {
  if (!list) return 0;
  const QString wanted = qv::fromU16(name);
  const QString cabinetForm =
      QString(wanted).replace(QLatin1Char('.'), QLatin1Char('_')) + QLatin1String(kCabinetExtension);
  for (const QString& entry : *list) {
    if (entry == wanted) return 1;
    if (entry.endsWith(QLatin1String(kCabinetExtension)) && entry == cabinetForm) return 2;
  }
  return 0;
}

extern "C" int16_t KS_fileTypeCheck(const char16_t* path) {
  char head[10];
  if (!readHead(qv::fromU16(path), head)) return -1;
  if (startsWith(head, "_PLYX_")) return 1;
  if (startsWith(head, "MERXGDOC")) return 2;
  return 0;
}

extern "C" int16_t KS_openFile(const char16_t* path) {
  const QString file = qv::fromU16(path);
  if (!QFileInfo(file).fileName().endsWith(QLatin1String(kCabinetExtension))) return 3;
  char head[9];
  if (!readHead(file, head)) return 1;
  if (startsWith(head, "QVX")) return 1;
  if (startsWith(head, "MERXGDOC")) return 2;
  return 3;
}
