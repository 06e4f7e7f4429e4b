#pragma once
// RTF stream-in and stream-out of the rich text field: a reader that turns
// the RTF of rich edit controls, word processors and office suites into
// a QTextDocument, and a writer that produces RTF of the form a rich edit
// control writes. docs/rtf.md lists the subset and the decisions.

#include <QByteArray>
#include <QString>
#include <QTextFormat>

#include <cstdint>

class QTextCursor;
class QTextDocument;

namespace qv::rtf {

// Character format property: the Windows character set of the run's font
// (\fcharset), an int. Set by the reader when the font table names one; the
// writer uses it for the font table and the code-page fallback (without it:
// defaultCharset).
inline constexpr int kCharsetProperty = QTextFormat::UserProperty + 0x5201;
// Image format property: the RTF group of a picture or embedded object as
// read (QByteArray). The writer writes it back unchanged.
inline constexpr int kRawGroupProperty = QTextFormat::UserProperty + 0x5202;

// Why a read failed.
enum class ReadFailure {
  None,
  NotRtf,   // the input does not start with "{\rtf"
  TooLong,  // the text passed ReadLimits::maxCharacters
  Stopped,  // the process-wide stop was raised (platform/stop.h)
};

struct ReadLimits {
  // The read fails with TooLong once it has added more characters than
  // this (paragraph breaks count one); negative: no limit.
  int64_t maxCharacters = -1;
};

struct ReadResult {
  bool ok = false;
  ReadFailure failure = ReadFailure::None;
  // The range the read filled, in document positions.
  int start = 0;
  int end = 0;
  QString error;  // why it failed (not RTF)
  explicit operator bool() const { return ok; }
};

// Replace the whole document with the RTF. The paragraph mark that ends the
// last paragraph ("\par" before the closing brace) ends the document and adds
// no empty paragraph. Input that is empty reads as an empty document; input
// that does not start with "{\rtf" fails and leaves the document unchanged.
// Damaged RTF after a valid start is read as far as it makes sense. Neither
// read changes the document's modified flag; the caller sets it.
// A read polls the process-wide stop; a stopped or too long read leaves what
// it read so far (readDocument: into a fresh document; read: undo it).
ReadResult readDocument(const QByteArray& rtf, QTextDocument& document, const ReadLimits& limits = {});

// Insert the RTF at the cursor, replacing its selection, as one undo step.
// Every "\par" becomes a paragraph break, the last one too: a stream that
// ends with "\par" leaves a paragraph break as the last character of the
// returned range (one position here; CR LF on Windows). On return the cursor
// stands at the end of the inserted range.
ReadResult read(const QByteArray& rtf, QTextCursor& cursor, const ReadLimits& limits = {});

struct WriteOptions {
  // The document's ANSI code page (\ansicpg) and the fallback code page for
  // runs whose font names no character set.
  int codePage = 1252;
  // Font 0 of the font table when no run names a font.
  QString defaultFont = QStringLiteral("Arial");
};

// The whole document as RTF: \rtf1\ansi\ansicpgN\deff0 with font and colour
// tables, \uc1, every non-ASCII character as \uN with its code-page fallback,
// paragraphs with alignment, indents and bullets, character formats,
// hyperlinks as HYPERLINK fields, pictures and objects as read.
QByteArray write(const QTextDocument& document, const WriteOptions& options = {});

// The field's text as UTF-16 little-endian without byte order mark:
// paragraphs and line breaks end in CR LF (none after the last paragraph),
// tabs kept, pictures and objects left out.
QByteArray writePlainText(const QTextDocument& document);
// The same text as a string.
QString plainText(const QTextDocument& document);

// Windows character set (\fcharset) to its code page: 1252 for the ANSI and
// symbol sets, 0 for the default set and unknown ones, which follow the
// document's code page.
int codePageForCharset(int charset);
// The character set a code page's fonts carry (0 when it has none).
int charsetForCodePage(int codePage);
// The character set the writer gives a font without kCharsetProperty: the
// document code page's for a name that is not ASCII (a CJK face), else 0.
int defaultCharset(const QString& family, int codePage);

}  // namespace qv::rtf
