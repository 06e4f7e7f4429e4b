#pragma once
// Base ids of the catalog messages that QvCommon shows or maps result pairs
// to, shared by both controls. Ids only one control uses live with that
// control.

#include <cstdint>

namespace qv::msg {

// Every box's caption: "Qv ActiveX".
inline constexpr int32_t kCaption = 515;

// The transfer engine.
inline constexpr int32_t kStopCaption = 309;            // progress dialog's stop button
inline constexpr int32_t kRetryQuestion = 402;          // appended to 404 / 406 in the retry box
inline constexpr int32_t kUploadSendFailed = 404;       // retry box of an upload, "%d" the code
inline constexpr int32_t kSessionFailed = 405;          // no libcurl handle
inline constexpr int32_t kConnectionFailed = 407;       // no connection object
inline constexpr int32_t kDownloadReceiveFailed = 406;  // retry box of a download, "%d" the code
inline constexpr int32_t kDownloadFailed = 408;         // "%s" the target file
inline constexpr int32_t kOpenFailed = 412;             // upload source, "%s" the path
inline constexpr int32_t kFileHeldOpen = 432;           // another program holds the file
inline constexpr int32_t kFileNotLocated = 436;         // download target cannot be created
inline constexpr int32_t kDownloadStopped = 510;        // stop notice of a download
inline constexpr int32_t kUploadStopped = 511;          // stop notice of an upload
inline constexpr int32_t kDownloading = 517;            // progress text of a download
inline constexpr int32_t kUploading = 518;              // progress text of an upload

// The error report (ErrorEventMsg).
inline constexpr int32_t kTotalSizeLimit = 800;       // "%d" the limit in MB
inline constexpr int32_t kFileCountLimit = 801;       // "%d" the highest count
inline constexpr int32_t kDownloadLimit = 802;        // a download beyond its ceiling
inline constexpr int32_t kNoAnswer = 803;             // progress dialog: no byte for a while
inline constexpr int32_t kCommunicationError = 810;   // type 2, "%ld" the code
inline constexpr int32_t kSystemError = 820;          // type 3, "%ld" the code
inline constexpr int32_t kEmptyAttachment = 830;      // (4, 20001)
inline constexpr int32_t kMissingDocumentFile = 831;  // (4, 20002)
inline constexpr int32_t kUserKeyMissing = 832;       // (6, 20001)
inline constexpr int32_t kReferenceOnly = 833;        // (6, 20002), "%s" a file
inline constexpr int32_t kClientVersion = 834;        // (6, 20003)
inline constexpr int32_t kFolderSizeLimit = 835;      // (6, 514)
inline constexpr int32_t kHttpError = 840;            // type 6, "%ld" the status

// Fonts (makeFontData): face names and point sizes as data.
inline constexpr int32_t kButtonFontFace = 201;  // buttons and dialogs
inline constexpr int32_t kButtonFontSize = 202;
inline constexpr int32_t kListFontFace = 203;  // the list view
inline constexpr int32_t kListFontSize = 204;
inline constexpr int32_t kFallbackFaces[] = {205, 206, 207};  // tried in order, Japanese table
inline constexpr int32_t kBodyFontFace = 208;                 // the body field
inline constexpr int32_t kBodyFontSize = 209;

// The body editor's popup menu in Chinese (setPopupMenuCaption).
inline constexpr int32_t kPopupCut = 330;
inline constexpr int32_t kPopupCopy = 331;
inline constexpr int32_t kPopupPaste = 332;
inline constexpr int32_t kPopupFont = 333;
inline constexpr int32_t kPopupBullets = 334;
inline constexpr int32_t kPopupOpenObject = 335;

// The small dialogs.
inline constexpr int32_t kBadNameCharacters = 526;  // rename refused
inline constexpr int32_t kPacketSizeTitle = 600;
inline constexpr int32_t kPacketSizeLabel = 601;
inline constexpr int32_t kRenameTitle = 602;
inline constexpr int32_t kPacketSizeRange = 603;  // "%d" and "%d" the bounds
inline constexpr int32_t kCancel = 5006;          // the Cancel button

}  // namespace qv::msg
