#pragma once
// An attachment list's owner for the model's tests: a work folder made on
// demand, a protection client version and file size limit the test sets, and
// downloads that write "server:" and the entry's name.

#include "attach/attach_list.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace qvtest {

class TestOwner : public qv::attach::AttachOwner {
 public:
  explicit TestOwner(QString folder) : folder_(std::move(folder)) {}
  int ksVersion() const override { return version; }
  int32_t maximumFileSizeMB() override { return maximumFileSize; }
  QString ensureWorkFolder() override {
    QDir().mkpath(folder_);
    return folder_;
  }
  bool downloadEntry(qv::attach::AttachItem& e, const QString& target, bool, bool) override {
    downloads.append(e.url);
    QFile f(target);
    return f.open(QIODevice::WriteOnly) && f.write("server:" + e.name.toUtf8()) > 0;
  }
  int version = 0;
  int32_t maximumFileSize = 0;
  QStringList downloads;

 private:
  QString folder_;
};

}  // namespace qvtest
