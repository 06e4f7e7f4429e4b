#pragma once
// What travels between the list window and the cabinet browser: cabinet file
// names, the fixed copy-data records, the drop data, and the names an answer
// may give. Widget- and socket-free.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv::attach {

// The extension ".qvc", compared without regard to case.
bool IsCabinetFile(const QString& path);
// For a cabinet file the name part cut at its last "_": "report_doc.qvc" ->
// "report.doc", "plain.qvc" -> ".plain"; any other path unchanged.
QString CabinetDisplayName(const QString& path);
// The same folder with the document's own name: "/w/report_doc.qvc" ->
// "/w/report.doc"; any other path unchanged.
QString CabinetRealPath(const QString& path);

namespace cabinet {

// One copy-data record: UTF-16LE text padded with zeros.
inline constexpr int kRecordBytes = 776;
inline constexpr int kRecordChars = kRecordBytes / 2;
// A file name in a browser answer.
inline constexpr int kMaxAnswerName = 259;
inline constexpr int kAnswerFileReady = 0;

// A name that may travel in the exchange or the browser's command line: not
// empty, no ":" (the list separator) and no double quote.
bool exchangeableName(const QString& name);

// --- the exchange records
QByteArray record(const QString& text);  // empty when the text does not fit
QString recordText(const QByteArray& record);
QByteArray records(const QStringList& texts);  // empty when one does not fit

// The drop data: the browser's handle number and the cabinet file names.
struct DropData {
  QString browserHandle;
  QStringList names;
};
std::optional<DropData> parseDropData(const QByteArray& data);
// A handle number: 1 to 20 decimal digits.
bool isHandleNumber(const QString& text);

// A file name from a browser answer, when it names a plain file directly in
// the work folder (no separator, not "." or "..", no ":" or double quote, no
// control characters, at most kMaxAnswerName characters) and neither it nor
// its display name is one of the control's own files.
bool acceptableAnswerName(const QString& name);
// The name of a "0:name" record (file ready), as sent; nothing for any other
// record.
std::optional<QString> fileReadyName(const QString& text);

}  // namespace cabinet

}  // namespace qv::attach
