/*
 * Moves the body between the field and its files, as RTF or plain text. A replacing load reads on
 * a worker thread into a detached document, which the field adopts only on success, so a failed
 * one leaves the old text in place. An inserting load edits the live document on the calling
 * thread and must fit into what the text limit leaves. Saving both formats encodes and writes the
 * plain text on a second thread while the caller writes the RTF.
 */
#include "bodytext/body_streams.h"

#include "bodytext/body_files.h"
#include "bodytext/body_rich_edit.h"
#include "platform/stop.h"
#include "rtf/rtf.h"

#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

namespace qv::body {
namespace {

// Text units converted between two looks at the stop.
constexpr qsizetype kStopPollUnits = qsizetype{1} << 20;

// The size is checked before reading, so an oversized file is never pulled into memory. An empty
// file is a success with no bytes; the error check catches a read that broke off.
std::optional<QByteArray> readBounded(const QString& file, int64_t maxBytes) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  if (in.size() > maxBytes) return std::nullopt;
  QByteArray bytes = in.readAll();
  if (in.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

// UTF-16LE bytes as text; CR LF and lone CR end a paragraph as LF does.
// Nothing when the text has more than maxCharacters (negative: no limit) or
// the stop was raised.
std::optional<QString> textOf(const QByteArray& bytes, bool eightBit, int64_t maxCharacters) {
  QString text;
  if (eightBit) {
    text = QString::fromLocal8Bit(bytes);
  } else {
    // Folding CR LF at most halves the text, so with a limit of 10 a text of 21 units is refused
    // before it is converted, while 20 units may still fit.
    if (maxCharacters >= 0 && bytes.size() / 2 > maxCharacters * 2) return std::nullopt;  // even all CR LF
    // An odd last byte is dropped: 5 bytes give 2 units.
    text.resize(bytes.size() / 2);
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (i % kStopPollUnits == 0 && qv::stopRequested()) return std::nullopt;
      out[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
    }
  }
  // Pairs go first; otherwise the next replacement would turn one CR LF into two paragraph breaks.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(u'\r', u'\n');
  if (maxCharacters >= 0 && text.size() > maxCharacters) return std::nullopt;
  return text;
}

}  // namespace

// Blocks the caller until work has ended, so work may capture the caller's locals by reference.
// Events other than user input still run here meanwhile. A QObject can be pushed only from the
// thread it lives in, so the worker hands carried back itself; carried must have no parent.
void runAside(const std::function<void()>& work, QObject* carried) {
  QThread* const caller = QThread::currentThread();
  std::unique_ptr<QThread> worker(QThread::create([&] {
    work();
    if (carried) carried->moveToThread(caller);
  }));
  QEventLoop loop;
  // If work ends before exec starts, the queued quit still waits in the event queue; a direct one
  // would be lost and the loop would not end.
  QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  if (carried) carried->moveToThread(worker.get());
  worker->start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // finished is emitted shortly before the thread really ends, and a QThread must not be destroyed
  // while running.
  worker->wait();
}

int codePageForLang(int16_t lang) {
  switch (lang) {
    case 1: return 1252;
    case 2: return 936;
    default: return 932;
  }
}

namespace {

QByteArray rtfOf(const QTextDocument& doc, const StreamOptions& options) {
  return qv::rtf::write(
      doc, {.codePage = options.codePage,
            .defaultFont = options.defaultFont.isEmpty() ? QStringLiteral("Arial") : options.defaultFont});
}

}  // namespace

bool RtfSave(const QTextEdit& edit, const QString& file, SaveKind kind, const StreamOptions& options) {
  const QTextDocument& doc = *edit.document();
  switch (kind) {
    case SaveKind::Rtf: return replaceWith(file, rtfOf(doc, options));
    case SaveKind::Text: return replaceWith(file, qv::rtf::writePlainText(doc));
    case SaveKind::Utf8Text: return replaceWith(file, qv::rtf::plainText(doc).toUtf8());
  }
  return false;
}

// Both files are attempted even if one fails, so a failure can leave one new and one old. When
// both fail, Rtf is reported.
BodySaveFailure SaveBody(const QTextEdit& edit, const QString& rtfFile, const QString& textFile,
                         SaveKind textKind, const StreamOptions& options) {
  const QTextDocument& doc = *edit.document();
  // The plain text is taken first (a quick pass); its encoding and file are
  // done on a worker while this thread writes the RTF.
  QByteArray textBytes;
  QString text;
  if (textKind == SaveKind::Utf8Text)
    text = qv::rtf::plainText(doc);
  else
    textBytes = qv::rtf::writePlainText(doc);
  bool textWritten = false;
  // Works only on the captured text and bytes, not on the document, which the RTF writer reads at
  // the same time. The join must come before textWritten is read.
  std::thread textWriter([&] {
    if (textKind == SaveKind::Utf8Text) textBytes = text.toUtf8();
    textWritten = replaceWith(textFile, textBytes);
  });
  const bool rtfWritten = replaceWith(rtfFile, rtfOf(doc, options));
  textWriter.join();
  if (!rtfWritten) return BodySaveFailure::Rtf;
  return textWritten ? BodySaveFailure::None : BodySaveFailure::Text;
}

namespace {

// A file that is not RTF is reported like one that could not be read.
LoadStatus statusOf(qv::rtf::ReadFailure failure) {
  switch (failure) {
    case qv::rtf::ReadFailure::None: return LoadStatus::Loaded;
    case qv::rtf::ReadFailure::TooLong: return LoadStatus::TooLong;
    case qv::rtf::ReadFailure::Stopped: return LoadStatus::Stopped;
    case qv::rtf::ReadFailure::NotRtf: break;
  }
  return LoadStatus::Unreadable;
}

}  // namespace

LoadStatus RtfLoad(CBodyRichEdit& edit, const QString& file, LoadKind kind, bool shortFile,
                   const StreamOptions& options) {
  if (qv::stopRequested()) return LoadStatus::Stopped;
  QTextDocument& doc = *edit.document();
  const bool modified = doc.isModified();
  const int64_t max = options.maxCharacters;
  if (kind == LoadKind::ReplaceRtf || kind == LoadKind::ReplaceText) {
    // Read aside into a fresh document without a layout; the field then
    // shows it and lays it out while the page goes on.
    std::unique_ptr<QTextDocument> fresh = edit.newDocument();
    LoadStatus status = LoadStatus::Loaded;
    runAside(
        [&] {
          const auto bytes = readBounded(file, options.maxBytes);
          if (!bytes) {
            status = LoadStatus::Unreadable;
          } else if (kind == LoadKind::ReplaceRtf) {
            status = statusOf(qv::rtf::readDocument(*bytes, *fresh, {.maxCharacters = max}).failure);
          } else if (const std::optional<QString> text = textOf(*bytes, shortFile, max)) {
            fresh->setPlainText(*text);
          } else {
            // textOf returns nothing both for a raised stop and for too much text; the stop tells
            // them apart.
            status = qv::stopRequested() ? LoadStatus::Stopped : LoadStatus::TooLong;
          }
        },
        fresh.get());
    if (status != LoadStatus::Loaded) return status;
    fresh->setModified(modified);
    edit.adoptDocument(std::move(fresh));
    edit.moveCursor(QTextCursor::Start);
    return LoadStatus::Loaded;
  }
  const auto bytes = readBounded(file, options.maxBytes);
  if (!bytes) return LoadStatus::Unreadable;
  // Room for an insertion: the limit less the text that stays.
  const QTextCursor selection = edit.textCursor();
  // With a limit of 100, 90 characters and 15 of them selected, the room is 25. A text already
  // over its limit gives 0, since a negative room would mean no limit.
  const int64_t room =
      max < 0 ? -1
              : std::max<int64_t>(
                    0, max - (edit.textLength() - (selection.selectionEnd() - selection.selectionStart())));
  switch (kind) {
    case LoadKind::InsertRtf: {
      QTextCursor cursor = edit.textCursor();
      const CBodyRichEdit::LimitPause pause(edit);
      // One character beyond the room is allowed for a closing paragraph mark, which is removed
      // below; the exact check follows after that.
      const qv::rtf::ReadResult r =
          qv::rtf::read(*bytes, cursor, {.maxCharacters = room < 0 ? -1 : room + 1});
      if (!r) return statusOf(r.failure);
      // The paragraph mark that ends the stream ends the inserted range.
      if (r.end > r.start && doc.characterAt(r.end - 1) == QChar::ParagraphSeparator) {
        QTextCursor tail(&doc);
        // Joined to the insertion, so that a single undo, such as the one below, takes back both.
        tail.joinPreviousEditBlock();
        tail.setPosition(r.end - 1);
        tail.setPosition(r.end, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
        tail.endEditBlock();
        cursor.setPosition(r.end - 1);
      }
      if (max >= 0 && edit.textLength() > max) {
        doc.undo(&cursor);
        // The refused insertion must not change the modified flag either.
        doc.setModified(modified);
        return LoadStatus::TooLong;
      }
      edit.setTextCursor(cursor);
      return LoadStatus::Loaded;
    }
    case LoadKind::InsertText: {
      const std::optional<QString> text = textOf(*bytes, shortFile, room);
      if (!text) return qv::stopRequested() ? LoadStatus::Stopped : LoadStatus::TooLong;
      QTextCursor cursor = edit.textCursor();
      // textOf has already held the text to the room, so the field need not trim it.
      const CBodyRichEdit::LimitPause pause(edit);
      cursor.insertText(*text);
      edit.setTextCursor(cursor);
      return LoadStatus::Loaded;
    }
    default: break;
  }
  return LoadStatus::Unreadable;
}

}  // namespace qv::body
