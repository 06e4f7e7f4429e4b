/*
 * Moves the text of a QTextEdit to and from files, as RTF or plain text. Saving builds the
 * complete byte image in memory and hands it to replaceWith. Loading passes through readBounded,
 * which enforces the size limit, and then takes one of four branches chosen by LoadKind. Plain
 * text is decoded by textOf on the way. The replacing branches restore the modified flag and put
 * the cursor at the start; the inserting ones work at the current selection.
 */
#include "bodytext/body_streams.h"

#include "bodytext/body_files.h"
#include "rtf/rtf.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <optional>

namespace qv::body {
namespace {

std::optional<QByteArray> readBounded(const QString& file, int64_t maxBytes) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  // Checked before reading, so an oversized file is not pulled into memory. A file of exactly
  // maxBytes is accepted.
  if (in.size() > maxBytes) return std::nullopt;
  QByteArray bytes = in.readAll();
  if (in.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

// UTF-16LE bytes as text; CR LF and lone CR end a paragraph as LF does.
QString textOf(const QByteArray& bytes, bool eightBit) {
  QString text;
  if (eightBit) {
    text = QString::fromLocal8Bit(bytes);
  } else {
    // Two bytes make one unit, low byte first: 0x42 0x30 gives 0x3042. The division drops an odd
    // last byte.
    text.resize(bytes.size() / 2);
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
  }
  // CR LF must go first; replacing lone CRs before it would turn each CR LF into two breaks.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

}  // namespace

int codePageForLang(int16_t lang) {
  switch (lang) {
    case 1: return 1252;
    case 2: return 936;
    default: return 932;
  }
}

bool RtfSave(const QTextEdit& edit, const QString& file, SaveKind kind, const StreamOptions& options) {
  const QTextDocument& doc = *edit.document();
  const QByteArray bytes =
      kind == SaveKind::Rtf
          ? qv::rtf::write(doc, {.codePage = options.codePage,
                                 .defaultFont = options.defaultFont.isEmpty() ? QStringLiteral("Arial")
                                                                              : options.defaultFont})
          : qv::rtf::writePlainText(doc);
  return replaceWith(file, bytes);
}

bool RtfLoad(QTextEdit& edit, const QString& file, LoadKind kind, bool shortFile,
             const StreamOptions& options) {
  const auto bytes = readBounded(file, options.maxBytes);
  if (!bytes) return false;
  QTextDocument& doc = *edit.document();
  // Replacing the content changes the document's modified flag, so the earlier value is kept to be
  // restored.
  const bool modified = doc.isModified();
  switch (kind) {
    case LoadKind::ReplaceRtf: {
      if (!qv::rtf::readDocument(*bytes, doc)) return false;
      doc.setModified(modified);
      edit.moveCursor(QTextCursor::Start);
      return true;
    }
    case LoadKind::ReplaceText: {
      doc.setPlainText(textOf(*bytes, shortFile));
      doc.setModified(modified);
      edit.moveCursor(QTextCursor::Start);
      return true;
    }
    case LoadKind::InsertRtf: {
      QTextCursor cursor = edit.textCursor();
      const qv::rtf::ReadResult r = qv::rtf::read(*bytes, cursor);
      if (!r) return false;
      // The paragraph mark that ends the stream ends the inserted range.
      if (r.end > r.start && doc.characterAt(r.end - 1) == QChar::ParagraphSeparator) {
        QTextCursor tail(&doc);
        // Joining the previous edit block lets undo take back this removal together with the
        // insertion before it.
        tail.joinPreviousEditBlock();
        tail.setPosition(r.end - 1);
        tail.setPosition(r.end, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
        tail.endEditBlock();
        cursor.setPosition(r.end - 1);
      }
      edit.setTextCursor(cursor);
      return true;
    }
    case LoadKind::InsertText: {
      QTextCursor cursor = edit.textCursor();
      cursor.insertText(textOf(*bytes, shortFile));
      edit.setTextCursor(cursor);
      return true;
    }
  }
  return false;
}

}  // namespace qv::body
