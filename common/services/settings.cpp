/*
 * Keeps integer settings in an ini file below the user's temporary folder and hands out the paths
 * of the folders around it, to C++ callers and through C exports. Reads and writes check that the
 * settings folder is private before they touch the file; a failed check gives a read its fallback
 * and makes a write fail. Of the code here, iniDirMake alone creates that folder, so it has to run
 * before a first write. BlockSizeWatch caches the packet size and parses the file again when its
 * stat facts change.
 */
#include "common/services/settings.h"

#include "common/QvCommon.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/safe_open.h"
#include "platform/text.h"

#include <QFile>

#include <sys/stat.h>

namespace qv::settings {

namespace {

const QString kSettingsFolderName = QStringLiteral("helvard5 suite/");
const QString kSettingsFileName = QStringLiteral("activex.ini");
const QString kTempRootName = QStringLiteral("helvard5 suite temp/");

// Passes an empty base on as empty; the bare name would be a relative path, resolved against the
// current directory.
QString underAppData(const QString& name) {
  const QString base = appDataFolder();
  return base.isEmpty() ? QString() : base + name;
}

// The settings file, when its folder is there and private; else empty.
QString usableSettingsFile() {
  const QString folder = settingsFolder();
  if (folder.isEmpty() || !safe::PrivateFolder::open(folder).ok()) return {};
  return settingsFile();
}

}  // namespace

std::optional<QString> pathArgument(const char16_t* path) {
  if (!path) return std::nullopt;
  // The limit is one past the maximum, so that a path of 259 units, accepted, can be told from a
  // longer one, refused.
  const std::size_t n = u16len(path, kMaxPathChars + 1);
  if (n > static_cast<std::size_t>(kMaxPathChars)) return std::nullopt;
  return QString(reinterpret_cast<const QChar*>(path), static_cast<qsizetype>(n));  // keeps a leading U+FEFF
}

std::optional<QString> folderArgument(const char16_t* path) {
  auto p = pathArgument(path);
  if (!p || p->isEmpty()) return std::nullopt;
  return paths::withSlash(*p);
}

QString appDataFolder() {
  QString dir = paths::userTempFolder();
  if (dir.isEmpty() || dir.size() >= kPathChars) return {};
  return dir;
}

QString settingsFolder() { return underAppData(kSettingsFolderName); }
QString settingsFile() { return underAppData(kSettingsFolderName + kSettingsFileName); }
QString tempRoot() { return underAppData(kTempRootName); }

int32_t readInt(const QString& key, int32_t fallback) {
  const QString file = usableSettingsFile();
  if (file.isEmpty()) return fallback;
  const auto text = profile::readString(file, QString::fromUtf16(kSection), key);
  if (!text || text->isEmpty()) return fallback;
  return parseLeadingInt(*text);
}

bool writeInt(const QString& key, int32_t value) {
  const QString file = usableSettingsFile();
  if (file.isEmpty()) return false;
  return profile::writeString(file, QString::fromUtf16(kSection), key, QString::number(value));
}

int32_t blockSize() { return readInt(QString::fromUtf16(kBlockSizeKey), kBlockSizeDefault); }
bool debug() { return readInt(QString::fromUtf16(kDebugKey), kDebugDefault) != 0; }

// Widened before the multiplication, so a large stored value cannot overflow: 20 gives 20480, 0 or
// -5 also 20480, and 2147483647 a number beyond 32 bits.
int64_t packetBytes(int32_t kib) { return int64_t{kib >= 1 ? kib : kBlockSizeDefault} * 1024; }

BlockSizeWatch::BlockSizeWatch(std::chrono::milliseconds interval) : interval_(interval) {
  const QString file = settingsFile();
  if (!file.isEmpty()) file_ = QFile::encodeName(file);
  // Taken before the parse: a file rewritten between the two steps then differs from seen_ at the
  // next look and is parsed again. The other order would pair new facts with the old value and
  // miss the change.
  seen_ = facts();
  looked_ = std::chrono::steady_clock::now();
  bytes_ = packetBytes(blockSize());
}

BlockSizeWatch::Facts BlockSizeWatch::facts() const {
  Facts f;
  struct stat st {};
  // Without a file the facts stay at their defaults, so its appearing or going counts as a change.
  if (file_.isEmpty() || ::stat(file_.constData(), &st) != 0) return f;
  f.present = true;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  f.size = st.st_size;
  f.seconds = st.st_mtim.tv_sec;
  f.nanoseconds = st.st_mtim.tv_nsec;
  return f;
}

int64_t BlockSizeWatch::bytes() {
  const auto at = std::chrono::steady_clock::now();
  if (at - looked_ < interval_) return bytes_;
  looked_ = at;
  const Facts now = facts();
  if (!(now == seen_)) {
    seen_ = now;
    bytes_ = packetBytes(blockSize());
  }
  return bytes_;
}

}  // namespace qv::settings

using namespace qv;

extern "C" {

int32_t GetOsVersion(void) { return 0; }

int32_t GetSpecialFolderPath(void* owner, int32_t csidl, char16_t* out) {
  if (!out) return 0;
  // Operating-system class 0: every special folder is the user's temporary folder.
  const QString dir = settings::appDataFolder();
  if (dir.isEmpty()) {
    out[0] = 0;
    return 0;
  }
  return toU16(dir, out, kPathChars) ? 1 : 0;
}

int32_t GetSysTempDir(char16_t* out) {
  if (!out) return 0;
  const QString root = settings::tempRoot();
  if (!toU16(root, out, kPathChars)) out[0] = 0;
  return 1;
}

int32_t iniDirMake(char16_t* out) {
  if (out) out[0] = 0;
  const QString dir = settings::settingsFolder();
  // Checked before the folder is made, so a path too long for out leaves nothing on disk.
  if (dir.isEmpty() || dir.size() >= kPathChars) return 0;
  if (!safe::PrivateFolder::make(dir).ok()) return 0;
  if (out) toU16(dir, out, kPathChars);
  return 1;
}

int32_t GetIniBlockSize(void) { return settings::blockSize(); }
int32_t GetIniDebug(void) {
  return settings::readInt(QString::fromUtf16(settings::kDebugKey), settings::kDebugDefault);
}
int32_t SetIniBlockSize(int32_t value) {
  return settings::writeInt(QString::fromUtf16(settings::kBlockSizeKey), value) ? 1 : 0;
}
int32_t SetIniDebug(int32_t value) {
  return settings::writeInt(QString::fromUtf16(settings::kDebugKey), value) ? 1 : 0;
}

}  // extern "C"
