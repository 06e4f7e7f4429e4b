#pragma once
// The attachment control's own numbers: the codes of its result pairs, the
// control ids of its child windows, the move commands and the catalog
// messages it shows. Result types are QV_RESULT_* (common/QvCommon.h).

#include <cstdint>

namespace qv::attach {

// Codes of the pairs the control reports itself (with QV_RESULT_LOCAL_FILE,
// QV_RESULT_EMPTY_FILE, or QV_RESULT_HTTP_STATUS for remapped answers).
namespace code {
enum : int32_t {
  EmptyFile = 20001,           // addfile: size 0 or negative (empty-file type)
  UserKeyUnknown = 20001,      // fetch under the protection client: server answer 401
  ClientVersion = 20003,       // fetch under the protection client: server answer 400
  InfoFileFailed = 20006,      // save: the info file could not be written
  StillInCabinet = 20009,      // save: an entry is still in the cabinet for editing
  WorkCopyMissing = 20010,     // save: a new entry's work copy is missing or too large
  CacheFolderTooLong = 20011,  // save: cacheFolder does not fit the "dir" field
  // A local path given by page script (addfile without URL, the folders of
  // localSave and localLoad, uploadKestrine2's file) while the host does not
  // trust the page with local files.
  LocalPathRefused = 20012,
};
}  // namespace code

// Codes of local save and load (with QV_RESULT_LOCAL_FILE).
namespace localcode {
enum : int32_t {
  RecordFailed = 20001,                 // localLoad: the record file is missing, unreadable or not ours
  FolderFailed = 20003,                 // localSave: the local folder could not be made
  CopyFailed = 20006,                   // a file copy or the record file failed
  NoLocalId = 20008,                    // localLoad: localID empty or not a plain folder name
  NotTrusted = code::LocalPathRefused,  // the page may not name local folders (localFilesTrusted)
};
}  // namespace localcode

// Server answers that are remapped under the protection client.
inline constexpr int32_t kHttpUnauthorized = 401;
inline constexpr int32_t kHttpBadRequest = 400;

// Control ids of the child windows (object name "ctl<id>").
namespace ctl {
enum : int {
  MoveTop = 316,
  MoveUp = 317,
  MoveDown = 318,
  MoveBottom = 319,
  List = 320,
  AddFile = 321,
  DeleteAll = 322,
  Delete = 323,
  AddFromDocument = 324,
};
}  // namespace ctl

// Move commands of the list (the move button's id + 1000).
namespace move {
enum : int { Top = 1316, Up = 1317, Down = 1318, Bottom = 1319 };
inline constexpr int kButtonOffset = 1000;
}  // namespace move

// The protection client version that has the cabinet.
inline constexpr int kKsCabinetVersion = 2;

// What the protection client's file type check answers for a protected file.
inline constexpr int kProtectedFileType = 2;

// mode 3: the list holds one file.
inline constexpr int16_t kSingleFileMode = 3;
// Font kinds of makeFontData: the buttons' and the list's.
inline constexpr int16_t kButtonFont = 0;
inline constexpr int16_t kListFont = 1;

// The most rows the list holds.
inline constexpr int kMaxRows = 9999;
// maximumFileSize counts megabytes of this many bytes.
inline constexpr int64_t kBytesPerMB = 1048576;
// The type argument of GetAttachFile with which the protected-upload methods
// read the query list (the type does not change the answer).
inline constexpr int16_t kQueryListType = 2;

// Catalog messages.
namespace msg {
enum : int {
  CaptionAddFile = 300,
  CaptionDeleteAll = 301,
  CaptionAddFromDocument = 302,
  ColumnName = 303,
  ColumnSize = 304,
  ColumnUpdateSecurity = 305,
  CaptionDelete = 310,
  WorkFileFailed = 409,  // own text: "[%s]\nFailed to create a file for work."
  SettingsFolderFailed = 410,
  OpenFailed = 412,  // own text and catalog: "Failed to open [ %s ]."
  CopyFailed = 424,  // own text: "Failed to open the file.\n%s"
  SourceMissing = 425,
  AddFailed = 427,     // with the dialog's error code
  TooManyFiles = 428,  // also the row limit
  InvalidFileName = 429,
  DialogOutOfMemory = 430,
  EmptySource = 434,
  LoadListOpenFailed = 436,
  WorkFolderFailed = 449,
  SelectedFileMissing = 450,
  FileTooLarge = 453,
  WorkPathTooLong = 502,
  OpenFileTitle = 512,
  Overwrite = 513,
  SingleFileMode = 520,
  MaximumFiles = 525,
  SecurityEveryone = 715,
  SecurityOriginator = 716,
  SecurityTemplate = 717,
};
}  // namespace msg

// Catalog messages of drag and drop.
namespace msg {
enum : int {
  SecondLayer = 503,         // OK/Cancel: attach the files of the subfolders?
  FolderPathTooLong = 504,   // a folder name exceeded the maximum path
  SpecialObject = 505,       // a dropped item that is not a local file
  DriveRoot = 506,           // a drive (here "/") cannot be registered
  DroppedMissing = 507,      // the system cannot find dropped files
  FolderInaccessible = 508,  // this folder is inaccessible
  FileInaccessible = 509,    // this file is inaccessible
};
}  // namespace msg

// The protection client version under which attachments may be dragged out
// with security 1.
inline constexpr int kKsClientVersion = 1;

// Update security values shown in the third column.
namespace security {
enum : int16_t { Originator = 1, Everyone = 2, Template = 3 };
}  // namespace security

// Error codes of the open-file dialog (common dialog extended errors).
namespace dialogerr {
enum : int { None = 0, SubclassFailure = 0x3001, InvalidFileName = 0x3002, BufferTooSmall = 0x3003 };
}  // namespace dialogerr

// ---- context menu, opening, saving, renaming and the URL commands

// Command ids of the context menu (menu 202). The separators keep ids of
// their own; the one before Delete has 0.
namespace cmd {
enum : int {
  DeleteSeparator = 0,
  Add = 32768,
  Open = 32770,
  Save = 32771,
  Delete = 32772,
  DeleteAll = 32773,
  CopyUrl = 32774,
  MailUrl = 32775,
  SaveUrl = 32776,
  AddSeparator = 32777,
  SaveRaw = 32778,
  SaveToCabinet = 32779,
  Rename = 32781,
  SecurityEveryone = 32782,
  SecurityOriginator = 32783,
  SecurityTemplate = 32784,
  SecuritySeparator = 32785,
};
}  // namespace cmd

inline constexpr int kContextMenuId = 202;

namespace msg {
enum : int {
  ProcessFailed = 411,    // "Failed to open the file. Error(%d)"
  ShellOpenFailed = 414,  // "Failed to open a file." + the reason
  ClipboardBusy = 433,
  FileCauseBase = 434,  // file error cause n (1 to 14) is message 434 + n
  SameNameExists = 439,
  ClientMissing = 452,
  SaveAsTitle = 514,
  ExecutionModule = 516,
  MenuAdd = 700,
  MenuOpen = 701,
  MenuSave = 702,
  MenuUrl = 703,
  MenuDelete = 704,
  MenuDeleteAll = 705,
  MenuSaveRaw = 706,
  MenuRename = 707,
  MenuCopyUrl = 710,
  MenuMailUrl = 711,
  MenuSaveUrl = 712,
  MenuSaveToCabinet = 713,
};
}  // namespace msg

// The file error causes that SaveUrlFile shows (1 to 14).
inline constexpr int kMaxFileCause = 14;

}  // namespace qv::attach
