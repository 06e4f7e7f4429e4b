#pragma once
// The info file: the change list that a save sends first. One line per entry
// to report, in save order, UTF-8, fields separated by tabs, lines ended by
// CR LF:
//   "id\tname\t1"  changed (new content, new name or new update security)
//   "\tname\t0"    new
//   "id\tname\t2"  deleted
//   "id\tname\t"   unchanged, written when the order changed
// With updateSecurity the entry's value follows as one more field (not on
// deleted lines).

#include <QString>
#include <QStringList>

namespace qv::attach {

class AttachList;

// Results of MakeInfoFile.
namespace infofile {
enum : int {
  Written = 1,
  NothingToReport = 0,
  OpenFailed = -1,  // the file could not be created or written (message shown)
  FileFailed = -3,  // a new entry's work copy is missing or unreadable
  InCabinet = -4,   // an entry is still checked out in the cabinet
};
}  // namespace infofile

// Write the list's info file to infoPath and append the upload name of every
// entry whose work copy is to be sent to uploadList.
int MakeInfoFile(AttachList& list, QStringList& uploadList, const QString& infoPath);

// A field of an info file line: control characters (tab, CR, LF, ...) are
// written as blanks so that every entry stays one line.
QString infoField(const QString& text);

}  // namespace qv::attach
