#pragma once
// Internal helpers of the settings file and the per-user folders, for the
// modules of QvCommon. All paths use "/" and folder paths end with "/".

#include <QString>

#include <cstdint>
#include <optional>

namespace qv::settings {

inline constexpr char16_t kSection[] = u"common";
inline constexpr char16_t kBlockSizeKey[] = u"blocksize";
inline constexpr char16_t kDebugKey[] = u"debug";
inline constexpr int32_t kBlockSizeDefault = 20;
inline constexpr int32_t kDebugDefault = 0;

// Longest path an export accepts, in UTF-16 code units.
inline constexpr int kMaxPathChars = 259;

// A path argument of an export: nothing when null or longer than kMaxPathChars.
std::optional<QString> pathArgument(const char16_t* path);
// A folder path argument, normalised to end with "/".
std::optional<QString> folderArgument(const char16_t* path);

// The application-data folder: on this platform the user's temporary folder.
// Empty when it cannot be determined or does not fit a 260-unit buffer.
QString appDataFolder();
// appdata + "helvard5 suite/" (the settings folder); empty without appdata.
QString settingsFolder();
// appdata + "helvard5 suite/activex.ini"; empty without appdata.
QString settingsFile();
// appdata + "helvard5 suite temp/" (the temp root); empty without appdata.
QString tempRoot();

// A setting of the "common" section, parsed as a decimal integer; the
// default when appdata, the file or the key is missing or the value empty,
// and when the settings folder is not private (platform/safe_open.h).
int32_t readInt(const QString& key, int32_t fallback);
// Write a setting as decimal text. The settings folder must exist and be
// private.
bool writeInt(const QString& key, int32_t value);

// The transfer packet size in KiB and the debug switch.
inline int32_t blockSize() { return readInt(QString::fromUtf16(kBlockSizeKey), kBlockSizeDefault); }
inline bool debug() { return readInt(QString::fromUtf16(kDebugKey), kDebugDefault) != 0; }

// Parse like the C runtime's decimal conversion: blanks, optional sign,
// digits up to the first other character; no digits give 0; clamped to 32 bits.
int32_t parseInt(QStringView text);

}  // namespace qv::settings
