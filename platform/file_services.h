#pragma once
// File services over the file facts of platform/files.h, with the error causes
// and texts that the controls show: sizes and times below 4 GiB as the
// controls' records hold them, name tests, deletion, free space and the
// path pieces of "/"-separated paths.

#include <QString>

#include <cstdint>

namespace qv::files {

// Why a size or a time could not be read. A failed copy leaves the Windows
// error code of its cause instead (2, 3, 5, 32, 112, ...).
namespace cause {
enum : uint32_t { None = 0, TooLarge = 1, Missing = 2 };
}  // namespace cause

inline constexpr uint32_t kErrorDiskFull = 112;

// The size of a file below 4 GiB; 0 with *cause Missing or TooLarge.
uint32_t size32(const QString& path, uint32_t* cause);
// The modification time in whole seconds; 0 with *cause Missing.
uint32_t mtime32(const QString& path, uint32_t* cause);

// The name exists, even as a dangling symbolic link.
bool nameExists(const QString& path);
// The same for a folder path that may end with "/".
bool folderExists(const QString& path);
// Make the file writable and remove it (a symbolic link is removed as it is).
bool forceDelete(const QString& path);
// Free bytes on the file system of folder (the current folder when empty); 0
// when unknown.
double freeBytesOf(const QString& folder);
// The nearest existing folder of path ("/" ended), whose file system would
// hold it.
QString nearestExistingFolder(const QString& path);

// The system's text of a Windows error code that the file operations report.
QString systemErrorText(uint32_t code);

// Path pieces: "/a/b.txt" -> "b.txt", "/a/", ".txt" ("" when there is none).
// The longest file name here, in UTF-8 bytes.
inline constexpr int kMaxNameBytes = 255;
// One plain name for an entry directly inside a folder: not empty, not "."
// or "..", no "/", "\\" or zero character, at most kMaxNameBytes in UTF-8.
// What a localID given by page script may be.
bool isPlainName(const QString& name);
QString fileNameOf(const QString& path);
QString folderOf(const QString& path);
QString extensionOf(const QString& path);
// The file name's extension equals ext, without regard to case.
bool hasExtension(const QString& path, const QString& ext);
bool hasExtension(const QString& path);

}  // namespace qv::files
