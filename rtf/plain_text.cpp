// The field's plain text, as the body's text file carries it.

#include "rtf/rtf.h"

#include <QTextDocument>
#include <QtEndian>

namespace qv::rtf {

namespace {

// What QTextDocument::toRawText() holds between and inside blocks.
constexpr char16_t kParagraphSeparator = 0x2029;
constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kFrameStart = 0xFDD0;  // a table's frame marks
constexpr char16_t kFrameEnd = 0xFDD1;
constexpr char16_t kObjectMark = 0xFFFC;  // an image or other object

}  // namespace

QByteArray writePlainText(const QTextDocument& document) {
  const QString text = plainText(document);
  QByteArray out(text.size() * 2, Qt::Uninitialized);
  qToLittleEndian<char16_t>(text.utf16(), text.size(), out.data());
  return out;
}

QString plainText(const QTextDocument& document) {
  // The raw text has one separator between blocks (a paragraph, or a
  // table's frame mark); it becomes CR LF, as does a line break, and object
  // marks go.
  const QString raw = document.toRawText();
  const auto isBreak = [](char16_t u) {
    return u == kParagraphSeparator || u == kLineSeparator || u == kFrameStart || u == kFrameEnd;
  };
  qsizetype size = raw.size();
  for (const QChar c : raw) {
    const char16_t u = c.unicode();
    if (isBreak(u))
      ++size;
    else if (u == kObjectMark)
      --size;
  }
  QString text(size, Qt::Uninitialized);
  QChar* out = text.data();
  for (const QChar c : raw) {
    const char16_t u = c.unicode();
    if (isBreak(u)) {
      *out++ = u'\r';
      *out++ = u'\n';
    } else if (u != kObjectMark) {
      *out++ = c;
    }
  }
  return text;
}

}  // namespace qv::rtf
