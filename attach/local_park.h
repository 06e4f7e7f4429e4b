#pragma once
// Parking the attachment list in a local folder: the record file
// "QvAttachFiles5Local.dat" (its records: park_record.h), its writer and
// reader over the list model, and the copy of the plain files between the
// work folder and the local folder.

#include "attach/park_record.h"

#include <QString>

#include <cstdint>

namespace qv::attach {

class AttachList;

// The file error message's cause number for an errno value (1 generic,
// 2 not found, 3 bad path, 4 too many open files, 5 access denied, 10 I/O
// error, 11 sharing violation, 13 disk full).
int32_t fileErrorCause(int err);

// Write the record file of the list's entries (list order, deleted ones
// included); the work copies are in localFolder ("/" ended). 1 or 0 (the
// file error message shown).
int SaveAttachInfo(AttachList& list, const QString& recordPath, const QString& localFolder);
// Replace the list's entries by the record file's, their work copies in
// workFolder ("/" ended), and post the row rebuild. 1 or 0 (the list is left
// empty, the file error message shown).
int LoadAttachInfo(AttachList& list, const QString& recordPath, const QString& workFolder);
// Copy every plain file directly in source into target (both "/" ended);
// subfolders, symbolic links, pipes, sockets and devices are not copied. 1 or 0 (the copy's message
// shown).
int CopyFolderFiles(AttachList& list, const QString& source, const QString& target);

}  // namespace qv::attach
