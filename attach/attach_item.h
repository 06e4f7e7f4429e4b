#pragma once
// One attachment of the document and its work copy naming.

#include <QString>
#include <QVarLengthArray>

#include <cstdint>

namespace qv::attach {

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
  bool deleted = false;
  uint32_t size = 0;
  QString name;
  QString savedName;
  QString sourcePath;
  QString workPath;
  QString url;
  QString spareText;
  QString fileId;
  bool synced = false;
  int32_t spareValue = 0;
  int32_t orderKey = 0;
  QString serverName;
  int16_t indent = 0;
  bool nameChanged = false;
  int32_t locked = 0;  // the load list's lock field as read; not 0 = cannot be deleted
  int16_t updateSecurityValue = 0;
  bool securityChanged = false;
  bool protectedOpen = false;
  bool cabinetEdit = false;
  // The names the owner's name index holds the entry under (a renamed
  // entry stays in its old name's bucket too).
  QVarLengthArray<QString, 1> indexedNames;

  // serverName (or name when that is empty) with the nine characters that
  // Windows forbids replaced by "_", then made safe as one file name here.
  QString safeName() const;
};

// File names of the control's own files in the work folder.
inline constexpr const char16_t* kLoadListFileName = u"QvAttachFiles5Load.txt";
inline constexpr const char16_t* kInfoFileName = u"QvAttachFiles5.info";
inline constexpr const char16_t* kLocalDataFileName = u"QvAttachFiles5Local.dat";
// The longest file name the file system takes, in UTF-8 bytes.
inline constexpr int kMaxFileNameBytes = 255;
// One of them, without regard to case: no entry ever has such a work copy.
bool isOwnFileName(const QString& fileName);

// The nine-character replacement of a display name ("a:b/c.txt" -> "a_b_c.txt").
QString replaceForbidden(const QString& text);
// A name that is one plain file inside a folder: the nine-character
// replacement, control characters (tab, CR, LF, ...) as "_", and "", "." and
// ".." as "_", "_." and "_..".
QString safeFileName(const QString& text);

}  // namespace qv::attach
