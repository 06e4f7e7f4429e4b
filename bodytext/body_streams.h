#pragma once
// Stream-in and stream-out of the rich text field: the field's text to and
// from the body's work files, through the RTF codec.

#include <QString>

#include <cstdint>
#include <functional>

class QObject;

class QTextEdit;

namespace qv::body {

class CBodyRichEdit;

enum class SaveKind {
  Rtf,
  Text,      // UTF-16 little-endian, no byte order mark
  Utf8Text,  // the same text in UTF-8 (what Utf16ToUtf8File makes of Text)
};

enum class LoadKind {
  ReplaceRtf = 1,   // RTF replacing the whole text
  ReplaceText = 2,  // text replacing the whole text (UTF-16, or 8-bit when the file is short)
  InsertRtf = 3,    // RTF at the selection, without the paragraph break that ends it
  InsertText = 4,   // text at the selection (UTF-16, or 8-bit when the file is short)
};

struct StreamOptions {
  int codePage = 1252;       // \ansicpg of the written RTF
  QString defaultFont = {};  // font 0 of the written RTF
  // Files longer than this are refused before they are read.
  int64_t maxBytes = 0;
  // Loads that would leave the field with more characters than this are
  // refused; negative: no limit.
  int64_t maxCharacters = -1;
};

enum class LoadStatus {
  Loaded,
  Unreadable,  // cannot be read, too many bytes, or not RTF
  TooLong,     // beyond maxCharacters
  Stopped,     // the process-wide stop
};

// Run work on a worker thread while this one goes on with its events (not
// the user's input), so that the page's timers keep their turn during a long
// read. carried, when given, is an object of this thread that work uses: it
// belongs to the worker while work runs and comes back afterwards.
void runAside(const std::function<void()>& work, QObject* carried = nullptr);

// The ANSI code page of the field's RTF for a language.
int codePageForLang(int16_t lang);

// Write the field to file (created or truncated; replaced only once written
// completely). False when it could not be written.
bool RtfSave(const QTextEdit& edit, const QString& file, SaveKind kind, const StreamOptions& options);

enum class BodySaveFailure { None, Rtf, Text };
// The field's RTF to rtfFile and its plain text (textKind: Text or
// Utf8Text) to textFile, as
// RtfSave does. The document is read on this thread only; the text's
// encoding and file are done on a worker while the RTF is written.
BodySaveFailure SaveBody(const QTextEdit& edit, const QString& rtfFile, const QString& textFile,
                         SaveKind textKind, const StreamOptions& options);

// Read file into the field. Unless Loaded the field is unchanged. The
// replacing kinds read into a fresh document that the field then shows
// (laid out while the page goes on) and leave the modified flag as it
// was; the inserting kinds are edits of the field like any other.
LoadStatus RtfLoad(CBodyRichEdit& edit, const QString& file, LoadKind kind, bool shortFile,
                   const StreamOptions& options);

}  // namespace qv::body
