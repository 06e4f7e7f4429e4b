#pragma once
// Internal helpers of the settings file and the per-user folders, for the
// modules of QvCommon. All paths use "/" and folder paths end with "/".

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace qv::settings {

inline constexpr char16_t kSection[] = u"common";
inline constexpr char16_t kBlockSizeKey[] = u"blocksize";
inline constexpr char16_t kDebugKey[] = u"debug";
inline constexpr int32_t kBlockSizeDefault = 20;
// The largest packet the packet-size dialog offers, in KiB. The transfer
// buffers are sized for at most this (a larger value edited into the file is
// used up to the buffer, never allocated as it stands).
inline constexpr int32_t kBlockSizeMaxKiB = 9999;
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

// The transfer packet size in KiB as stored (GetIniBlockSize) and the debug switch.
int32_t blockSize();
bool debug();

// The packet size in bytes for a "blocksize" of `kib`: kib x 1024; below 1
// it counts as the default (a block of 0 bytes would end every transfer at
// once, reported as success).
int64_t packetBytes(int32_t kib);

// "blocksize" followed through a transfer: bytes() is the packet size now.
// The settings file is looked at (one stat) at most once per `interval`;
// it is parsed again only when its device, inode, size or modification time
// (to the nanosecond) has changed since the last parse. A file replaced by a
// write always changes inode, so a new value is taken by the first call
// after the next look.
inline constexpr std::chrono::milliseconds kBlockSizeLookInterval{200};

class BlockSizeWatch {
 public:
  BlockSizeWatch() : BlockSizeWatch(kBlockSizeLookInterval) {}
  explicit BlockSizeWatch(std::chrono::milliseconds interval);
  int64_t bytes();

 private:
  struct Facts {
    bool present = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, seconds = 0, nanoseconds = 0;
    bool operator==(const Facts&) const = default;
  };
  Facts facts() const;

  QByteArray file_;  // the settings file, native path; empty without appdata
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point looked_;
  Facts seen_;
  int64_t bytes_ = 0;
};

}  // namespace qv::settings
