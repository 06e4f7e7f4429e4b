#pragma once
// A private temporary folder per test, with TMPDIR (the user's temporary
// folder of the platform layer) and QV_REGISTRY_FILE pointed into it for the
// test's lifetime.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace qvtest {

// Sets an environment variable for a scope and restores it afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, const QByteArray& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  QByteArray name_;
  std::optional<QByteArray> old_;
};

class TempEnv {
 public:
  TempEnv();
  // The folder, without a trailing "/".
  QString path() const { return dir_.path(); }
  // path() + "/" + relative
  QString file(const QString& relative) const { return dir_.filePath(relative); }
  // The user's temporary folder as the system sees it (ends with "/").
  QString userTemp() const { return path() + QStringLiteral("/tmp/"); }

 private:
  QTemporaryDir dir_;
  std::optional<EnvGuard> tmpdir_;
  std::optional<EnvGuard> registry_;
};

// Write bytes to a file, creating parent folders. Returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// A file nobody can remove, a privileged user included, while the guard
// lives (the file system's immutable flag). ok() is false where the flag
// cannot be set (another file system, no privilege): the test is skipped.
class ImmutableFile {
 public:
  explicit ImmutableFile(const QString& path);
  ~ImmutableFile();
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool ok() const { return ok_; }

 private:
  QString path_;
  bool ok_ = false;
};

// A small file system of its own (tmpfs, mode 0700) mounted at a folder
// while the guard lives, to fill a disk in a test. ok() is false where it
// cannot be mounted (no privilege): the test is skipped.
class SmallDisk {
 public:
  SmallDisk(const QString& folder, int megabytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool ok() const { return ok_; }

 private:
  QByteArray folder_;
  bool ok_ = false;
};

}  // namespace qvtest
