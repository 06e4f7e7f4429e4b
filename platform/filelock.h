#pragma once
// "Held open by another program": the check a sharing-violation open made.
// Here a file counts as held when another process holds an advisory lock on
// it (fcntl record lock or flock, probed without blocking and without taking
// anything), or when an office suite's lock file lies beside it
// (".~lock.<name>#", "~$<name>" and the shortened "~$" forms).

#include <QSet>
#include <QString>

#include <cstdint>

struct stat;

namespace qv {

enum class FileHold {
  Free,      // readable and not held
  HeldOpen,  // another program holds it open (the sharing violation)
  Failed,    // it cannot be opened for reading; see error
};

// Probes files one after another. The lock-file names of a folder are read
// from one listing of it, taken again whenever the folder has changed
// (its inode or modification time differs), so many files of one folder
// cost one look at the folder each instead of several name lookups. A
// folder changed less than kSettleNs before is asked name by name, as a
// single probe does (a change within the file system's time resolution
// would not show in the modification time).
class FileHoldProbe {
 public:
  // Probe `path`. On Failed, *error (when given) receives the errno of the open.
  FileHold probe(const QString& path, int* error = nullptr);

 private:
  static constexpr int64_t kSettleNs = 20'000'000;  // above any file time resolution (a 10 ms tick)

  bool lockFileBeside(const QString& path);
  static bool settled(const struct stat& folder);
  bool listFolder(const QString& dir, const struct stat& folder);

  QString dir_;  // the folder listed, with "/"
  bool listed_ = false;
  uint64_t inode_ = 0, device_ = 0;
  int64_t seconds_ = 0, nanoseconds_ = 0;
  QSet<QString> lockNames_;  // names in dir_ of a lock file's form
};

// One probe of `path` (a FileHoldProbe used once).
FileHold probeFileHold(const QString& path, int* error = nullptr);

}  // namespace qv
