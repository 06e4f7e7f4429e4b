#pragma once
// Work folders: time-stamped folders under a base folder, their sweep after
// 36 hours, and removal of a folder tree. Paths use "/"; folder paths end
// with "/".

#include "common/QvCommon.h"  // QV_EXPORT: the controls mark their parked folders

#include <QDateTime>
#include <QString>

#include <optional>

namespace qv::workfolders {

// Length of the time stamp at the end of a work folder name.
inline constexpr int kStampChars = 17;
// Folders older than this many whole hours are swept.
inline constexpr int kSweepHours = 36;
// Further names tried when a name is taken (same millisecond).
inline constexpr int kRetries = 10000;

// prefix + local time as "%04d%02d%02d%02d%02d%02d%03d" (year to milliseconds).
QString folderName(const QString& prefix, const QDateTime& localTime);

// The time stamp in the last 17 characters of a folder name, to the second;
// nothing when the name is shorter or they are not a valid date and time.
std::optional<QDateTime> stampOf(const QString& name);

// The marker of a parked folder: a subfolder of this name. Readers of a
// parked folder's files never see it (it is not a file).
inline constexpr char kParkedMarker[] = ".qv-parked";
// The record file of a parked attachment list; a folder holding it is parked
// even without the marker.
inline constexpr char kAttachRecordFile[] = "QvAttachFiles5Local.dat";

// Mark a folder written by a local save as parked, so that no sweep removes
// it. Call it right after the folder is made, before its files are written.
// True when the marker is there (also when it already was).
QV_EXPORT bool markParked(const QString& folder);
// Whether the folder is parked: it holds the marker (a real folder) or any
// entry named kAttachRecordFile. A folder whose entries cannot be examined
// counts as parked.
QV_EXPORT bool isParked(const QString& folder);

// Remove every folder under base whose name begins with prefix and whose
// stamp is more than 36 whole hours before now, except parked folders. One
// that cannot be removed is left and logged (category "qv.workfolders"), and
// the sweep goes on; false when there was one.
bool sweep(const QString& base, const QString& prefix, const QDateTime& now);

// Make sure base exists and may be used, sweep (an old folder that cannot be
// removed does not fail the call), and create base + prefix +
// stamp (mode 0700), moving the stamp on by one millisecond while the name
// is taken. The temp root (settings::tempRoot()) is a folder the system
// makes: it is created 0700 and used only when private (safe_open.h); other
// bases were chosen by the user or a page and are created 0700 when missing
// but not checked. The new folder is checked to be private. Its path with
// "/", or nothing on failure.
std::optional<QString> make(const QString& base, const QString& prefix);
// The same at a given local time.
std::optional<QString> make(const QString& base, const QString& prefix, const QDateTime& now);

// Make sure the folder exists (one level created, mode 0700). False when it
// cannot be created or something other than a folder is there.
bool ensureFolder(const QString& folder);
// ensureFolder for a base of make(): the temp root must also be private.
bool ensureBase(const QString& base);

// Remove a folder with everything in it. Symbolic links inside are removed,
// never followed; folders inside are made writable by their owner first.
// True when the folder itself is gone.
bool removeTree(const QString& folder);

}  // namespace qv::workfolders
