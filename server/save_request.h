#pragma once
// The save request of the attachment control: form fields, the info file
// and the attachment files of one multipart POST. Everything is checked
// before anything is written; a request that fails a check changes nothing.

#include "server/store.h"
#include "server/upload_form.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvserver {

inline constexpr std::size_t kMaxInfoFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxInfoLines = 10000;
inline constexpr int kMaxUploadFiles = 10000;
inline constexpr std::size_t kMaxNameBytes = 1024;

// One line of the info file.
struct InfoLine {
  std::string fileId;  // empty for a new file
  std::string name;
  std::string marker;  // "" order only, "0" new, "1" changed, "2" deleted
  std::optional<int> updateSecurity;
};

// Parses an info file; nothing (and *error) when it is malformed.
std::optional<std::vector<InfoLine>> parseInfoFile(std::string_view bytes, std::string* error);

struct SaveOutcome {
  int status = 200;     // 200, 400, or 500 when the store failed
  std::string message;  // short text for the answer and the log
};

// Checks the request against the document's current list and applies it.
// The caller holds store.documentMutex(doc).
SaveOutcome applySave(Store& store, const std::string& doc, const std::vector<FormPart>& parts);

inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024 * 1024;

// Checks and stores a body save: the fields "body.rtf", "body.txt" and
// "name", the files "rtfbody" (body.rtf, RTF) and "plainbody" (body.txt,
// UTF-8). The files of the parts are moved into the store. The caller
// holds store.documentMutex(doc).
SaveOutcome applyBodySave(Store& store, const std::string& doc, const std::vector<FormPart>& parts);

// A multipart file name reduced to its last path component ("/" or "\").
std::string lastComponent(const std::string& filename);
// The attachment control's name for the work copy of a stored file.
std::string safeName(std::string name);
bool validUtf8(std::string_view s);
// The same check over a file, read in blocks.
bool validUtf8File(const std::filesystem::path& path);

}  // namespace qvserver
