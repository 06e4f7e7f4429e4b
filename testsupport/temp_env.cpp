/*
 * Prepares the environment variables, files and mounts a test needs, and undoes them when the
 * guard objects end. Guards for a file or mount inside a TempEnv folder must end before the
 * TempEnv, or its folder cannot be removed.
 */
#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

namespace qvtest {

EnvGuard::EnvGuard(const char* name, const QByteArray& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer. An unset variable leaves old_ empty
  // and is unset again later, while one set to "" returns as "".
  if (const char* old = std::getenv(name)) old_ = QByteArray(old);
  setenv(name, value.constData(), 1);
}

EnvGuard::~EnvGuard() {
  if (old_)
    setenv(name_.constData(), old_->constData(), 1);
  else
    unsetenv(name_.constData());
}

TempEnv::TempEnv() {
  QDir().mkpath(userTemp());
  tmpdir_.emplace("TMPDIR", QFile::encodeName(userTemp()));
  registry_.emplace("QV_REGISTRY_FILE", QFile::encodeName(file(QStringLiteral("registry.reg"))));
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write counts as failure too.
  return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  // A file that cannot be opened gives the same empty result as an empty file.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace qvtest

namespace {

bool setImmutable(const QString& path, bool on) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Changes one bit and writes the others back as read; if reading them failed, nothing is
  // written.
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

namespace qvtest {

ImmutableFile::ImmutableFile(const QString& path) : path_(path) {
  // The content must go in first, since an immutable file refuses writes.
  ok_ = writeFile(path, "kept") && setImmutable(path, true);
}

ImmutableFile::~ImmutableFile() {
  if (ok_) setImmutable(path_, false);
}

}  // namespace qvtest

namespace qvtest {

SmallDisk::SmallDisk(const QString& folder, int megabytes) : folder_(QFile::encodeName(folder)) {
  // For 8 megabytes this gives "size=8m,mode=0700".
  const QByteArray options = "size=" + QByteArray::number(megabytes) + "m,mode=0700";
  ok_ = QDir().mkpath(folder) && ::mount("tmpfs", folder_.constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while files on it are still open.
  if (ok_) ::umount2(folder_.constData(), MNT_DETACH);
}

}  // namespace qvtest
