#pragma once
// Reads a page: an HTML file whose <object> elements are controls, whose
// <script> elements are the page script, whose <button> and <input
// type=button> elements are push buttons and whose remaining text forms
// paragraphs. The reader is tolerant: unknown tags are skipped, unclosed
// elements end at the end of the file, and nothing in the input is an error.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace qvhost {

struct PageParam {
  QString name;
  QString value;
};

struct PageElement {
  enum class Kind { Object, Script, Button, Text };
  Kind kind = Kind::Text;
  int line = 1;  // line of the element's start tag, from 1
  QString id;

  // Object
  QString classId;  // "clsid:{...}" or a ProgID, as written
  QString width;    // as written: "320", "100%" or empty
  QString height;
  QList<PageParam> params;

  // Script: text with its first line; for/event name a handler.
  // Button: text is the label, code/codeLine the onclick script.
  // Text: text is the paragraph, heading 1 to 6 for <h1> to <h6>.
  QString text;
  int textLine = 1;
  QString forId;
  QString eventName;
  QStringList eventArgs;
  QString code;
  int codeLine = 1;
  int heading = 0;
  bool preformatted = false;  // <pre>
};

struct Page {
  QString title;
  QString onload;  // <body onload>
  int onloadLine = 1;
  QList<PageElement> elements;  // in document order
  QStringList notes;            // what was skipped and why
  bool stopped = false;         // stop() ended the reading early
};

// Reads in time linear in the page. stop, when given, is asked now and then;
// once it answers true the page read so far is returned with stopped set.
Page readPage(const QString& html, const std::function<bool()>& stop = {});

// Splits "NAME(A, B)" into the name and the argument names.
void parseEventSignature(const QString& signature, QString* name, QStringList* args);

}  // namespace qvhost
