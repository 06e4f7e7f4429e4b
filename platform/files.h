#pragma once
// File facts and file operations with their Windows meaning:
// - read-only: the owner's write bit is clear; hidden: the name starts with
//   "."; "normal": made writable by the owner; offline is never set;
// - sizes are 64-bit, modification times whole seconds since the epoch;
// - copying replaces an existing destination and fails on a read-only one.
// Paths are QString with "/" separators; symbolic links are followed.

#include <QString>

#include <cstdint>
#include <optional>

namespace qv::files {

// Windows file attribute bits.
namespace attr {
enum : uint32_t {
  ReadOnly = 0x1,
  Hidden = 0x2,
  System = 0x4,
  Directory = 0x10,
  Archive = 0x20,
  Normal = 0x80,
  Offline = 0x1000,
};
inline constexpr uint32_t Invalid = 0xFFFFFFFF;
}  // namespace attr

struct Facts {
  bool isDir = false;
  int64_t size = 0;   // bytes; 0 for folders
  int64_t mtime = 0;  // seconds since the epoch
  uint32_t attributes = 0;
};

// Facts of a file or folder; nothing when it does not exist or cannot be read.
std::optional<Facts> facts(const QString& path);

// Attribute bits of path (Normal alone for a plain writable file), or
// attr::Invalid when it does not exist.
uint32_t attributes(const QString& path);

// Apply attribute bits: ReadOnly clears every write bit, its absence (Normal
// among others) gives the owner the write bit. Other bits are ignored.
bool setAttributes(const QString& path, uint32_t attributes);

// Copy a file's bytes, permissions and modification time to `to`, replacing
// an existing file there. The copy is written beside the destination and
// renamed into place, so a failure leaves the old destination as it was.
// Fails on a read-only destination or a folder. On failure *winError (when
// given) receives the Windows error code of the cause.
bool copyFile(const QString& from, const QString& to, uint32_t* winError = nullptr);

// Free bytes for an unprivileged user on the file system holding `folder`.
std::optional<uint64_t> freeSpace(const QString& folder);

// The Windows error code for an errno value (2 not found, 3 path not found,
// 5 access denied, 32 sharing violation, 80 file exists, 112 disk full, ...).
uint32_t winErrorFromErrno(int err);

}  // namespace qv::files
