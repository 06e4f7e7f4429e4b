#pragma once
// The list window as a drop target: files and folders dropped from a file
// manager are added (CAttachListCtrl::OnDropEx, ScanFolder, CheckDroppedPath
// in list_drop.cpp), and the two registered formats that mark the list's own
// drags and the cabinet browser's.

#include <QString>

#include <cstdint>

namespace qv::attach {

// The registered name of a list's own drags, after the list's creation time
// in whole seconds: "Object GlobalTempList ActiveX%ld".
QString ownInstanceFormatName(int64_t createdSeconds);
// The registered name that drags from the cabinet browser carry.
inline constexpr char kCabinetFormatName[] = "VaultryBrowser";
// The MIME type of a registered format: "application/x-qv-" + its name with
// each blank as "-" ("application/x-qv-VaultryBrowser").
QString registeredMimeType(const QString& registeredName);

// Limits of a drop: the path buffer and the folder search pattern, in
// UTF-16 code units.
inline constexpr int kDropPathChars = 260;

}  // namespace qv::attach
