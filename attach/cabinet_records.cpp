/*
 * Converts cabinet file names and exchange texts to and from the forms that travel, keeping no
 * state. Outgoing texts go through records into fixed-size blocks, and recordText turns a block
 * back into text for parseDropData or fileReadyName. Those two only split the text; callers must
 * still put the names through exchangeableName or acceptableAnswerName.
 */
#include "attach/cabinet_records.h"

#include "attach/attach_item.h"

#include <cstdint>

namespace qv::attach {

namespace {

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

const QLatin1String kCabinetExtension(".qvc");

// "report_doc" -> "report.doc"
QString documentName(const QString& base) {
  // Only the last "_" counts: "my_report_doc" becomes "my_report.doc".
  const qsizetype cut = base.lastIndexOf(u'_');
  return cut < 0 ? u'.' + base : base.left(cut) + u'.' + base.mid(cut + 1);
}

}  // namespace

bool IsCabinetFile(const QString& path) {
  const QString name = fileNameOf(path);
  // Searched in the name alone, so a dot in a folder such as "/w.qvc/readme" does not count.
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot >= 0 && name.mid(dot).compare(kCabinetExtension, Qt::CaseInsensitive) == 0;
}

QString CabinetDisplayName(const QString& path) {
  if (!IsCabinetFile(path)) return path;
  const QString name = fileNameOf(path);
  return documentName(name.left(name.size() - kCabinetExtension.size()));
}

QString CabinetRealPath(const QString& path) {
  if (!IsCabinetFile(path)) return path;
  // Without a "/" the folder part is empty and only the display name remains.
  return path.left(path.lastIndexOf(u'/') + 1) + CabinetDisplayName(path);
}

namespace cabinet {

bool exchangeableName(const QString& name) {
  return !name.isEmpty() && !name.contains(u':') && !name.contains(u'"');
}

// ---------------------------------------------------------------- records

QByteArray record(const QString& text) {
  // With 388 units per record, 387 fit and 388 are refused.
  if (text.size() >= kRecordChars) return {};  // a zero always ends the text
  QByteArray out(kRecordBytes, '\0');
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

QString recordText(const QByteArray& rec) {
  QString text;
  for (qsizetype i = 0; i + 1 < rec.size(); i += 2) {
    // The casts to uint8_t stop bytes from 0x80 up being sign-extended into the other half.
    const char16_t u =
        static_cast<char16_t>(static_cast<uint8_t>(rec[i]) | static_cast<uint8_t>(rec[i + 1]) << 8);
    if (u == 0) break;
    text.append(QChar(u));
  }
  return text;
}

QByteArray records(const QStringList& texts) {
  QByteArray out;
  for (const QString& t : texts) {
    const QByteArray r = record(t);
    if (r.isEmpty()) return {};
    out += r;
  }
  return out;
}

bool isHandleNumber(const QString& text) {
  // Twenty digits are enough for the largest 64-bit number.
  if (text.isEmpty() || text.size() > 20) return false;
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

std::optional<DropData> parseDropData(const QByteArray& data) {
  const QString text = recordText(data);
  const qsizetype colon = text.indexOf(u':');
  if (colon < 0) return std::nullopt;
  DropData d;
  d.browserHandle = text.left(colon);
  if (!isHandleNumber(d.browserHandle)) return std::nullopt;
  // "42:a.qvc:b.qvc" gives two names, while "42:" gives one empty name, which dropTexts skips.
  d.names = text.mid(colon + 1).split(u':');
  return d;
}

bool acceptableAnswerName(const QString& name) {
  if (!exchangeableName(name) || name.size() > kMaxAnswerName) return false;
  if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (QChar c : name)
    if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  // Never one of the control's own files, as a file or as the entry it makes.
  return !isOwnFileName(name) && !isOwnFileName(CabinetDisplayName(name));
}

std::optional<QString> fileReadyName(const QString& text) {
  const qsizetype colon = text.indexOf(u':');
  if (colon <= 0) return std::nullopt;
  bool number = false;
  const int code = text.left(colon).toInt(&number);
  if (!number || code != kAnswerFileReady) return std::nullopt;
  // Later colons stay in the name, and acceptableAnswerName then refuses it.
  return text.mid(colon + 1);
}

}  // namespace cabinet

}  // namespace qv::attach
