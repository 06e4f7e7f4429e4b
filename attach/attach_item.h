#pragma once
// One attachment of the document and its work copy naming.

#include <QString>

#include <cstdint>

class AttachList;

class AttachItem {
 public:
  AttachItem() = default;
  virtual ~AttachItem() = default;
  AttachItem(const AttachItem&) = delete;
  AttachItem& operator=(const AttachItem&) = delete;

  AttachList* owner = nullptr;
  uint32_t stamp = 0;  // mtime of the work copy when made or synchronized; 0 = no valid copy
  int32_t kind = 0;
  int32_t deleted = 0;
  uint32_t size = 0;
  QString name;
  QString savedName;
  QString sourcePath;
  QString workPath;
  QString url;
  QString spareText;
  QString fileId;
  int32_t synced = 0;
  int32_t spareValue = 0;
  int32_t orderKey = 0;
  QString serverName;
  int16_t indent = 0;
  int32_t nameChanged = 0;
  int32_t locked = 0;
  int16_t updateSecurityValue = 0;
  int32_t securityChanged = 0;
  int32_t protectedOpen = 0;
  int32_t cabinetEdit = 0;

  // serverName (or name when that is empty) with the nine characters that
  // Windows forbids replaced by "_", then made safe as one file name here.
  QString safeName() const;
};

// The nine-character replacement of a display name ("a:b/c.txt" -> "a_b_c.txt").
QString replaceForbidden(const QString& text);
// A name that is one plain file inside a folder: the nine-character
// replacement, control characters (tab, CR, LF, ...) as "_", and "", "." and
// ".." as "_", "_." and "_..".
QString safeFileName(const QString& text);
