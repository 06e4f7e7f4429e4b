#pragma once
// "Held open by another program": the check a sharing-violation open made.
// Here a file counts as held when another process holds an advisory lock on
// it (fcntl record lock or flock, probed without blocking and without taking
// anything), or when an office suite's lock file lies beside it
// (".~lock.<name>#", "~$<name>" and the shortened "~$" forms).

#include <QString>

namespace qv {

enum class FileHold {
  Free,      // readable and not held
  HeldOpen,  // another program holds it open (the sharing violation)
  Failed,    // it cannot be opened for reading; see error
};

// Probe `path`. On Failed, *error (when given) receives the errno of the open.
FileHold probeFileHold(const QString& path, int* error = nullptr);

}  // namespace qv
