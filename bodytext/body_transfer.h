#pragma once
// The body's way in and out of the field: UpLoad (save, localSave) and
// DownLoad (load, apend, localLoad) through a work folder, the transfer
// engine and the RTF codec.

#include "bodytext/body_settings.h"

#include <QString>

#include <functional>

class QWidget;

namespace qv::body {

class CBodyRichEdit;

// What a transfer works with; the editing window owns all of it.
struct TransferContext {
  CBodyRichEdit* edit = nullptr;  // the field: its text, selection and modified flag
  BodySettings* settings = nullptr;
  QWidget* owner = nullptr;  // of the engine's progress dialog and message boxes
  QString tempFolder;        // with a trailing "/"
  QString logPath;
  bool debug = false;  // keep the work folders
  // Tells the control the localID that SetLocalID derived.
  std::function<void(const QString&)> publishLocalId;
};

class BodyTransfer {
 public:
  explicit BodyTransfer(TransferContext context) : c_(std::move(context)) {}

  // local: localSave into path (the temp folder when empty); else save.
  ResultPair UpLoad(bool local, const QString& path);
  // apendMode < 0 for load and localLoad; local: localLoad from path.
  ResultPair DownLoad(int16_t apendMode, bool local, const QString& path);
  // localID := the work folder's own name, "@" added when modified.
  void SetLocalID(const QString& workFolder, bool modified);

  // Longest body file the field reads: 16 bytes a character of the text
  // limit (RTF spends up to about 8 on a character, pictures more), at
  // least 16 MiB.
  int64_t maxBodyBytes() const;

 private:
  void log(const QString& line) const;
  // Remove a work folder unless the debug switch keeps it; false when it
  // could not be removed (logged).
  bool removeWorkFolder(const QString& folder) const;
  ResultPair localLoad(const QString& path);
  // The field's text limit, negative for none.
  int64_t maxCharacters() const;

  TransferContext c_;
};

}  // namespace qv::body
