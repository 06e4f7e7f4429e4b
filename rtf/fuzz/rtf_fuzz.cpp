// libFuzzer target of the RTF reader and writer: any bytes are read as a
// whole document and at a cursor, written, and read again.

#include "rtf/rtf.h"

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  if (!input.startsWith("{\\rtf")) input.prepend("{\\rtf1");
  QTextDocument doc;
  if (!qv::rtf::readDocument(input, doc)) std::abort();
  QTextDocument other;
  other.setPlainText(QStringLiteral("ab"));
  QTextCursor cursor(&other);
  cursor.setPosition(1);
  if (!qv::rtf::read(input, cursor)) std::abort();
  const QByteArray written = qv::rtf::write(doc);
  QTextDocument back;
  if (!qv::rtf::readDocument(written, back)) std::abort();
  // What we write reads back to the same text.
  if (back.toPlainText() != doc.toPlainText()) std::abort();
  (void)qv::rtf::writePlainText(back);
  return 0;
}
