#pragma once
// The body control's numbers by name: dispatch ids, result codes, command
// and button ids, catalog message ids, menus and button images.

#include "common/QvCommon.h"

#include <cstdint>

namespace qv::body {

// Version of the stored state the control reads and writes.
inline constexpr const char* kControlVersion = "1.0";

inline constexpr const char* kClassId = "{6B1D3A52-8E0F-4C1B-9A57-3F2C7D0E4B19}";
inline constexpr const char* kPropPageClassId = "{A4C27E10-5D3B-4F86-B0E9-71D2C6A83F05}";
inline constexpr const char* kTypeLibId = "{2E9F6C3D-0B41-4A7E-8C15-D94B3A6E7F20}";
inline constexpr const char* kProgId = "QVBODYTEXT.BodyTextCtrl.1";
inline constexpr const char* kProgIdUnversioned = "QVBODYTEXT.BodyTextCtrl";
inline constexpr const char* kPropPageProgId = "QVBODYTEXT.BodyTextPropPage.1";

// The control's own strings (not in the shared catalog).
inline constexpr const char16_t* kControlName = u"Qv BodyText Control";             // string 1
inline constexpr const char16_t* kPropPageName = u"BodyText Property Page";         //
inline constexpr const char16_t* kInitErrorText = u"Init Error(RichEdit control)";  // string 300
inline constexpr const char16_t* kTempNameError = u"tempディレクトリ名取得エラー";
inline constexpr const char16_t* kTempMakeError = u"tempディレクトリ作成エラー";
inline constexpr const char16_t* kIniMakeError = u"iniディレクトリ作成エラー";

// Dispatch ids of the methods and the event; the properties' are in the
// property table (body_ctrl.h).
namespace dispid {
enum : int {
  load = 12,
  save = 13,
  checkStatus = 14,
  localLoad = 15,
  localSave = 16,
  apend = 17,
  checkModify = 18,
  errorEvent = 1,  // of the event interface
};
}  // namespace dispid

// Codes of the control's own result pairs (type QV_RESULT_LOCAL_FILE).
namespace code {
enum : int32_t {
  EditorRead = 20001,    // the field could not read body.rtf, body.txt or body.dat
  Utf8ToUtf16 = 20002,   // converting the downloaded text failed
  WorkFolder = 20003,    // creating the work folder failed
  RemoveFolder = 20004,  // removing the work folder after a download failed
  EditorWrite = 20006,   // writing body.rtf or body.txt failed
  Utf16ToUtf8 = 20007,   // converting body.txt failed
  NoLocalId = 20008,     // localLoad without a usable localID
  // localSave or localLoad named a folder although the control does not trust
  // the page with local files.
  LocalFolderNotTrusted = 20010,
};
}  // namespace code

// Command ids: the buttons, the context menu and the keyboard.
namespace cmd {
enum : int {
  Left = 205,
  Center = 206,
  Right = 207,
  Find = 208,
  Cut = 211,
  Paste = 212,
  Undo = 213,
  Font = 214,
  Bullet = 215,
  InsertObject = 216,
  Copy = 217,
  OpenObject = 32811,
};
}  // namespace cmd

// Control ids of the window.
inline constexpr int kDialogTemplate = 201;
inline constexpr int kFieldId = 201;
inline constexpr int kPropPageTemplate = 200;

// Catalog messages.
namespace msg {
enum : int32_t {
  ChineseMenuFirst = 330,  // 330 to 335: the Chinese context menu
  EditBody = 1101,         // caption of the object failure box
  ObjectFailed = 1102,
  FindCaption = 1001,
  FindDone = 1002,
  ReplaceCaption = 1003,
  ReplaceDone = 1004,
  // Texts below this id are shown with the information icon, the others
  // with the warning icon.
  WarningFrom = 1100,
};
}  // namespace msg

// Context menus by language.
namespace menu {
enum : int { Japanese = 152, English = 217, Chinese = 218 };
}

// The eleven buttons in their table order, with the image of each language.
struct ButtonImage {
  int command;
  int image[3];  // lang 0, 1, 2
};
inline constexpr ButtonImage kButtonImages[] = {
    {cmd::Find, {209, 220, 231}},   {cmd::Cut, {208, 219, 230}},          {cmd::Copy, {207, 218, 229}},
    {cmd::Paste, {205, 224, 235}},  {cmd::Undo, {214, 226, 237}},         {cmd::Font, {210, 221, 232}},
    {cmd::Left, {211, 222, 233}},   {cmd::Center, {215, 217, 228}},       {cmd::Right, {213, 225, 236}},
    {cmd::Bullet, {206, 216, 238}}, {cmd::InsertObject, {212, 223, 234}},
};
inline constexpr int kImageWidth = 72;
inline constexpr int kImageHeight = 16;

// Size unit of maxlength: characters of the field and bytes of the upload.
inline constexpr int64_t kMiB = 1048576;
// The paste button's timer.
inline constexpr int kPasteTimerId = 1000;
inline constexpr int kPasteTimerMs = 500;

// Work folders and files.
inline constexpr const char16_t* kWorkPrefix = u"body";
inline constexpr const char16_t* kRtfFile = u"body.rtf";
inline constexpr const char16_t* kTextFile = u"body.txt";
inline constexpr const char16_t* kDownloadFile = u"body.dat";
inline constexpr const char16_t* kLogFile = u"QvBodyText.log";
// localID: the folder name, then this marker when the text was modified.
inline constexpr char16_t kModifiedMarker = u'@';

}  // namespace qv::body
