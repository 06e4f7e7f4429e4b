/*
 * Turns the HTML text of a page into a Page: a flat list of text, button, object and script
 * elements in reading order, plus title, onload code and notes. readPage runs one Reader over the
 * text, which alternates between markup and the plain text up to the next '<'. Start and end tags
 * open and close three collecting states (paragraph, button, object), and text goes to whichever
 * is open. Before a button, object or new block begins, the paragraph collected so far is flushed,
 * which keeps the elements in page order. No tree is built, so nesting survives only as the depth
 * count of objects.
 */
#include "host/page_reader.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace qvhost {
namespace {

// A <br> inside the paragraph text being collected.
constexpr QChar kLineBreak(0x2028);
// How often the reader asks whether it should stop.
constexpr qsizetype kStepsPerStopCheck = 1024;

struct Tag {
  QString name;  // lower case
  QHash<QString, QString> attrs;
  // Holds the same keys as attrs, with the line where each value starts, so that an onload or
  // onclick handler on a later line of a long tag gets its own line number.
  QHash<QString, int> attrLines;
  int line = 1;
  bool closing = false;
};

// Tags that end the paragraph being collected, both where they open and where they close. Other
// inline tags such as <b> or <span> are passed over and their text flows on in the same paragraph.
const QStringList& blockTags() {
  static const QStringList tags = {
      QStringLiteral("p"),      QStringLiteral("div"),        QStringLiteral("h1"),
      QStringLiteral("h2"),     QStringLiteral("h3"),         QStringLiteral("h4"),
      QStringLiteral("h5"),     QStringLiteral("h6"),         QStringLiteral("pre"),
      QStringLiteral("li"),     QStringLiteral("ul"),         QStringLiteral("ol"),
      QStringLiteral("table"),  QStringLiteral("tr"),         QStringLiteral("td"),
      QStringLiteral("th"),     QStringLiteral("hr"),         QStringLiteral("body"),
      QStringLiteral("html"),   QStringLiteral("head"),       QStringLiteral("form"),
      QStringLiteral("center"), QStringLiteral("section"),    QStringLiteral("header"),
      QStringLiteral("footer"), QStringLiteral("article"),    QStringLiteral("nav"),
      QStringLiteral("main"),   QStringLiteral("dl"),         QStringLiteral("dt"),
      QStringLiteral("dd"),     QStringLiteral("blockquote"), QStringLiteral("fieldset"),
      QStringLiteral("legend"), QStringLiteral("address")};
  return tags;
}

bool isJavaScript(const Tag& tag) {
  const QString type = tag.attrs.value(QStringLiteral("type")).trimmed().toLower();
  const QString language = tag.attrs.value(QStringLiteral("language")).trimmed().toLower();
  // The empty entry accepts a script without a type, or with an empty one. The comparison is with
  // the whole value, so "module" or a type followed by a charset is refused.
  static const QStringList jsTypes = {QString(),
                                      QStringLiteral("text/javascript"),
                                      QStringLiteral("application/javascript"),
                                      QStringLiteral("text/jscript"),
                                      QStringLiteral("text/ecmascript"),
                                      QStringLiteral("application/ecmascript")};
  if (!jsTypes.contains(type)) return false;
  // A prefix test, because old pages name a version here, as in "JavaScript1.2".
  return language.isEmpty() || language.startsWith(QLatin1String("javascript")) ||
         language == QLatin1String("jscript") || language == QLatin1String("ecmascript");
}

// Old pages wrap their script in "<!--" and "-->" lines, which browsers
// read as line comments; so does the reader, keeping the line count.
QString stripCommentWrappers(const QString& code) {
  QStringList lines = code.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1String("<!--")) || t.startsWith(QLatin1String("-->"))) line.clear();
  }
  return lines.join(QLatin1Char('\n'));
}

// Longest entity reference the reader decodes ("&hellip;", "&#x10FFFF;").
constexpr qsizetype kMaxEntityLength = 10;

// Decodes in a single pass and never rescans a replacement, so "&amp;lt;" becomes "&lt;" and not
// "<". A reference that is unknown, malformed or has no ';' in reach stays in the text as written.
QString decodeEntities(const QString& in) {
  if (!in.contains(QLatin1Char('&'))) return in;
  static const QHash<QString, QString> named = {
      {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
      {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
      {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("nbsp"), QString(QChar(0xA0))},
      {QStringLiteral("copy"), QString(QChar(0xA9))}, {QStringLiteral("hellip"), QString(QChar(0x2026))}};
  QString out;
  out.reserve(in.size());
  const QStringView view(in);
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != QLatin1Char('&')) {
      out += in[i];
      continue;
    }
    // The ';' is looked for within the longest reference only, so that the
    // decoding stays linear in the text.
    const QStringView window = view.mid(i + 1, kMaxEntityLength);
    const qsizetype rel = window.indexOf(QLatin1Char(';'));
    if (rel < 0) {
      out += in[i];
      continue;
    }
    const QStringView ref = window.left(rel);
    QString replacement;
    if (ref.startsWith(QLatin1Char('#'))) {
      bool ok = false;
      const uint code = ref.size() > 1 && (ref[1] == QLatin1Char('x') || ref[1] == QLatin1Char('X'))
                            ? ref.mid(2).toUInt(&ok, 16)
                            : ref.mid(1).toUInt(&ok, 10);
      // Zero, surrogate halves and values above 0x10FFFF are no characters; they leave the
      // replacement empty, and the reference is then kept literally.
      if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
        const char32_t c = code;
        replacement = QString::fromUcs4(&c, 1);
      }
    } else {
      replacement = named.value(ref.toString().toLower());
    }
    if (replacement.isEmpty()) {
      out += in[i];
      continue;
    }
    out += replacement;
    // Leaves i on the ';', which the loop's ++i then steps over. For "&lt;" at 0, rel is 2 and i
    // becomes 3.
    i += rel + 1;
  }
  return out;
}

class Reader {
 public:
  Reader(const QString& html, const std::function<bool()>& stop) : s_(html), stop_(stop) {
    // Filled in ascending order, which the binary search in lineAt() relies on.
    for (qsizetype i = 0; i < s_.size(); ++i)
      if (s_[i] == QLatin1Char('\n')) newlines_.push_back(i);
  }

  // Can be called once per Reader, since it moves page_ out at the end.
  Page read() {
    // Each step moves pos_ forward and costs time in proportion to the
    // input it consumes, so that reading is linear in the page.
    qsizetype steps = 0;
    while (pos_ < s_.size()) {
      // An empty stop function is allowed and never asked. Otherwise the first question comes at
      // step 1024, so a page with fewer steps is read to its end regardless.
      if (stop_ && (++steps % kStepsPerStopCheck) == 0 && stop_()) {
        page_.stopped = true;
        break;
      }
      if (s_[pos_] == QLatin1Char('<') && markup()) continue;
      // Searching from pos_ + 1 takes in a '<' that markup() refused, as in "a < b", and
      // guarantees that pos_ advances.
      const qsizetype next = s_.indexOf(QLatin1Char('<'), pos_ + 1);
      const qsizetype end = next < 0 ? s_.size() : next;
      text(pos_, decodeEntities(s_.mid(pos_, end - pos_)));
      pos_ = end;
    }
    // Input that ends, or is stopped, inside an object, button or paragraph still yields what was
    // collected up to there.
    endObject();
    endButton();
    flush();
    return std::move(page_);
  }

 private:
  int lineAt(qsizetype pos) const {
    return int(std::lower_bound(newlines_.begin(), newlines_.end(), pos) - newlines_.begin()) + 1;
  }

  bool startsWith(const char* what) const {
    return QStringView(s_).mid(pos_).startsWith(QLatin1String(what), Qt::CaseInsensitive);
  }

  // Handles the markup at pos_; false when the '<' is plain text.
  bool markup() {
    // Must come before the "<!" test, which would end a comment at the first '>' inside it. A
    // comment that is never closed swallows the rest of the page.
    if (startsWith("<!--")) {
      const qsizetype end = s_.indexOf(QLatin1String("-->"), pos_ + 4);
      pos_ = end < 0 ? s_.size() : end + 3;
      return true;
    }
    if (startsWith("<!") || startsWith("<?")) {
      const qsizetype end = s_.indexOf(QLatin1Char('>'), pos_);
      pos_ = end < 0 ? s_.size() : end + 1;
      return true;
    }
    const bool closing = pos_ + 1 < s_.size() && s_[pos_ + 1] == QLatin1Char('/');
    const qsizetype nameStart = pos_ + (closing ? 2 : 1);
    // Only a letter after '<' or '</' makes a tag; "<3" or "< b" is returned to read() as text.
    if (nameStart >= s_.size() || !s_[nameStart].isLetter()) return false;
    Tag tag;
    tag.closing = closing;
    tag.line = lineAt(pos_);
    qsizetype i = nameStart;
    while (i < s_.size() &&
           (s_[i].isLetterOrNumber() || s_[i] == QLatin1Char('-') || s_[i] == QLatin1Char(':')))
      ++i;
    tag.name = s_.mid(nameStart, i - nameStart).toLower();
    i = attributes(i, &tag);
    // Has to be set before the tag is handled: rawText() starts reading at pos_ and moves it on
    // past the content.
    pos_ = i;
    if (closing)
      endTag(tag);
    else
      startTag(tag);
    return true;
  }

  // Reads attributes up to and including '>'; returns the position after it.
  qsizetype attributes(qsizetype i, Tag* tag) {
    const qsizetype n = s_.size();
    while (i < n) {
      while (i < n && (s_[i].isSpace() || s_[i] == QLatin1Char('/'))) ++i;
      if (i >= n) break;
      if (s_[i] == QLatin1Char('>')) return i + 1;
      const qsizetype nameStart = i;
      while (i < n && !s_[i].isSpace() && s_[i] != QLatin1Char('=') && s_[i] != QLatin1Char('>') &&
             s_[i] != QLatin1Char('/'))
        ++i;
      const QString name = s_.mid(nameStart, i - nameStart).toLower();
      while (i < n && s_[i].isSpace()) ++i;
      QString value;
      int valueLine = lineAt(i);
      if (i < n && s_[i] == QLatin1Char('=')) {
        ++i;
        while (i < n && s_[i].isSpace()) ++i;
        valueLine = lineAt(i);
        if (i < n && (s_[i] == QLatin1Char('"') || s_[i] == QLatin1Char('\''))) {
          const QChar quote = s_[i];
          // A quoted value may contain '>' and newlines. Without its closing quote it runs to the
          // end of the page.
          const qsizetype end = s_.indexOf(quote, i + 1);
          const qsizetype stop = end < 0 ? n : end;
          value = s_.mid(i + 1, stop - i - 1);
          i = end < 0 ? n : end + 1;
        } else {
          const qsizetype start = i;
          while (i < n && !s_[i].isSpace() && s_[i] != QLatin1Char('>')) ++i;
          value = s_.mid(start, i - start);
        }
      }
      // The first of several attributes with the same name wins. A stray "=x" has an empty name;
      // it is consumed, so that the loop advances, but not stored.
      if (!name.isEmpty() && !tag->attrs.contains(name)) {
        tag->attrs.insert(name, decodeEntities(value));
        tag->attrLines.insert(name, valueLine);
      }
    }
    return n;
  }

  // The raw content of a <script>, <style>, <title> or <textarea> up to its
  // end tag; pos_ moves past the end tag.
  QString rawText(const QString& name, int* firstLine) {
    *firstLine = lineAt(pos_);
    // The content is searched for its end tag only, so a '<' in script code is not taken for
    // markup. Entities are left undecoded; a caller that wants them decoded does it itself, as for
    // the title.
    const qsizetype end = s_.indexOf(QLatin1String("</") + name, pos_, Qt::CaseInsensitive);
    const qsizetype stop = end < 0 ? s_.size() : end;
    QString content = s_.mid(pos_, stop - pos_);
    if (end < 0) {
      pos_ = s_.size();
    } else {
      const qsizetype close = s_.indexOf(QLatin1Char('>'), end);
      pos_ = close < 0 ? s_.size() : close + 1;
    }
    return content;
  }

  void startTag(const Tag& tag) {
    const QString& name = tag.name;
    if (name == QLatin1String("script")) {
      int line = 1;
      // Read before any of the returns below, so that the body of a skipped script is consumed too
      // and does not show up as page text.
      const QString code = rawText(name, &line);
      if (objectDepth_ > 0) return;
      if (!isJavaScript(tag)) {
        page_.notes << QStringLiteral("line %1: skipped a script that is not JavaScript").arg(tag.line);
        return;
      }
      PageElement e;
      e.kind = PageElement::Kind::Script;
      e.line = tag.line;
      e.text = stripCommentWrappers(code);
      // The line on which the content starts, right after the '>' of the tag, which can differ
      // from the line of the tag itself. The stripped wrappers keep their lines, so counting from
      // here stays correct.
      e.textLine = line;
      e.forId = tag.attrs.value(QStringLiteral("for")).trimmed();
      const QString event = tag.attrs.value(QStringLiteral("event")).trimmed();
      if (!event.isEmpty()) parseEventSignature(event, &e.eventName, &e.eventArgs);
      // Both empty is a plain script and both set is a handler for a control's event; exactly one
      // set is noted and dropped.
      if (e.forId.isEmpty() != e.eventName.isEmpty()) {
        page_.notes << QStringLiteral("line %1: a handler needs both \"for\" and \"event\"").arg(tag.line);
        return;
      }
      // The paragraph is not flushed here: in "<p>a<script>...</script>b</p>" the script is listed
      // first and the text "ab" after it, as one paragraph.
      page_.elements << e;
      return;
    }
    if (name == QLatin1String("style") || name == QLatin1String("textarea")) {
      int line = 1;
      rawText(name, &line);
      return;
    }
    if (name == QLatin1String("title")) {
      int line = 1;
      page_.title = decodeEntities(rawText(name, &line)).simplified();
      return;
    }
    if (name == QLatin1String("object")) {
      // A nested object is only counted, so that its end tag does not close the outer one. With
      // depth 1 on entry it becomes 2, and the outer object_ stays as it is.
      if (objectDepth_++ > 0) return;
      endButton();
      flush();
      object_ = PageElement{};
      object_.kind = PageElement::Kind::Object;
      object_.line = tag.line;
      object_.id = tag.attrs.value(QStringLiteral("id"));
      if (object_.id.isEmpty()) object_.id = tag.attrs.value(QStringLiteral("name"));
      object_.classId = tag.attrs.value(QStringLiteral("classid")).trimmed();
      object_.width = tag.attrs.value(QStringLiteral("width")).trimmed();
      object_.height = tag.attrs.value(QStringLiteral("height")).trimmed();
      return;
    }
    if (objectDepth_ > 0) {
      // Depth 1 means the param belongs to the outer object; those of a nested one are ignored,
      // like all other markup in here.
      if (name == QLatin1String("param") && objectDepth_ == 1)
        object_.params << PageParam{tag.attrs.value(QStringLiteral("name")),
                                    tag.attrs.value(QStringLiteral("value"))};
      return;
    }
    // Does not return, because <body> is also a block tag and still has to start a new paragraph
    // below.
    if (name == QLatin1String("body") && tag.attrs.contains(QStringLiteral("onload"))) {
      page_.onload = tag.attrs.value(QStringLiteral("onload"));
      page_.onloadLine = tag.attrLines.value(QStringLiteral("onload"));
    }
    if (name == QLatin1String("button")) {
      // A button that was never closed ends where the next one starts.
      endButton();
      flush();
      inButton_ = true;
      button_ = buttonFrom(tag);
      return;
    }
    if (name == QLatin1String("input")) {
      const QString type = tag.attrs.value(QStringLiteral("type")).trimmed().toLower();
      if (type == QLatin1String("button") || type == QLatin1String("submit") ||
          type == QLatin1String("reset")) {
        endButton();
        flush();
        PageElement b = buttonFrom(tag);
        b.text = tag.attrs.value(QStringLiteral("value"));
        page_.elements << b;
      }
      return;
    }
    // Inside a button the remaining tags have no effect; only their text reaches the label.
    if (inButton_) return;
    if (name == QLatin1String("br")) {
      para_ += kLineBreak;
      return;
    }
    if (blockTags().contains(name)) {
      // Comes before the assignments below, since flush() still needs the id, heading level and
      // pre_ of the previous paragraph. An empty paragraph is dropped here even with an id: in
      // "<div id=a><p>" the div leaves no element.
      flush();
      paraId_ = tag.attrs.value(QStringLiteral("id"));
      paraLine_ = tag.line;
      // Gives 1 to 6 for h1 to h6. "hr" has two characters as well, but 'r' is no digit, so it
      // gives 0.
      heading_ =
          name.size() == 2 && name[0] == QLatin1Char('h') && name[1].isDigit() ? name[1].digitValue() : 0;
      pre_ = name == QLatin1String("pre");
    }
  }

  void endTag(const Tag& tag) {
    const QString& name = tag.name;
    if (name == QLatin1String("object")) {
      if (objectDepth_ > 0 && --objectDepth_ == 0) endObject();
      return;
    }
    if (objectDepth_ > 0) return;
    if (name == QLatin1String("button")) {
      endButton();
      return;
    }
    if (inButton_) return;
    if (blockTags().contains(name)) {
      // Keeps an empty element that has an id, so "<div id=out></div>" becomes a text element
      // without text.
      flush(true);
      heading_ = 0;
      pre_ = false;
    }
  }

  PageElement buttonFrom(const Tag& tag) const {
    PageElement b;
    b.kind = PageElement::Kind::Button;
    b.line = tag.line;
    b.id = tag.attrs.value(QStringLiteral("id"));
    b.code = tag.attrs.value(QStringLiteral("onclick"));
    b.codeLine = tag.attrLines.value(QStringLiteral("onclick"), tag.line);
    return b;
  }

  void text(qsizetype at, const QString& t) {
    // Text between <object> and its end tag is what browsers show when the control is missing; it
    // is dropped.
    if (objectDepth_ > 0) return;
    if (inButton_) {
      button_.text += t;
      return;
    }
    // The paragraph is reported at the line of its first visible character, not at that of its
    // tag, which may be followed by blank lines.
    if (!paraHasText_) {
      const qsizetype skip =
          std::find_if(t.cbegin(), t.cend(), [](QChar c) { return !c.isSpace(); }) - t.cbegin();
      if (skip < t.size()) {
        paraHasText_ = true;
        paraLine_ = lineAt(at + skip);
      }
    }
    para_ += t;
  }

  void endObject() {
    if (object_.kind != PageElement::Kind::Object) return;
    page_.elements << object_;
    object_ = PageElement{};
    // Needed when the page ends inside nested objects, where the depth is still above zero.
    objectDepth_ = 0;
  }

  void endButton() {
    if (!inButton_) return;
    inButton_ = false;
    button_.text = button_.text.simplified();
    page_.elements << button_;
  }

  // Ends the paragraph being collected. An empty one is kept when it has an
  // id and its element ended (script may fill it).
  void flush(bool keepEmptyWithId = false) {
    QString t;
    // Preformatted text keeps its inner spacing and loses only newlines at the start and newlines
    // or spaces at the end: "\n  a\n" becomes "  a".
    if (pre_) {
      t = para_;
      t.replace(kLineBreak, QLatin1Char('\n'));
      qsizetype first = 0;
      while (first < t.size() && t[first] == QLatin1Char('\n')) ++first;
      qsizetype last = t.size();
      while (last > first && (t[last - 1] == QLatin1Char('\n') || t[last - 1] == QLatin1Char(' '))) --last;
      t = t.mid(first, last - first);
    } else {
      t = collapse(para_);
    }
    if (!t.isEmpty() || (keepEmptyWithId && !paraId_.isEmpty())) {
      PageElement e;
      e.kind = PageElement::Kind::Text;
      e.line = paraLine_;
      e.id = paraId_;
      e.text = t;
      e.heading = heading_;
      e.preformatted = pre_;
      page_.elements << e;
    }
    // heading_ and pre_ are left alone on purpose of the callers: text that follows a button or
    // object within the same <h2> is still a heading, though without the id, which went to the
    // first part.
    paraId_.clear();
    para_.clear();
    paraHasText_ = false;
  }

  // Whitespace runs of the source become one space; <br> breaks the line.
  static QString collapse(const QString& text) {
    QString out;
    bool space = false;
    for (const QChar c : text) {
      // Tested first because U+2028 also counts as white space and would otherwise be collapsed
      // into a space.
      if (c == kLineBreak) {
        out += QLatin1Char('\n');
        space = false;
        continue;
      }
      if (c.isSpace() && c != QChar(0xA0)) {
        space = true;
        continue;
      }
      // The pending space is written only once a visible character follows, and not at the start
      // of a line. " a \n b<br> c " becomes "a b", a newline and "c".
      if (space && !out.isEmpty() && !out.endsWith(QLatin1Char('\n'))) out += QLatin1Char(' ');
      space = false;
      // A no-break space becomes a plain one but is not merged: "a&nbsp;&nbsp;b" keeps two spaces.
      out += c == QChar(0xA0) ? QLatin1Char(' ') : c;
    }
    return out;
  }

  // The text and the stop function are held by reference and must outlive the Reader; readPage()
  // uses it up within one expression.
  const QString& s_;
  const std::function<bool()>& stop_;
  std::vector<qsizetype> newlines_;
  qsizetype pos_ = 0;
  Page page_;
  PageElement object_;
  int objectDepth_ = 0;
  PageElement button_;
  bool inButton_ = false;
  QString para_;
  bool paraHasText_ = false;  // para_ holds more than white space
  int paraLine_ = 1;
  QString paraId_;
  int heading_ = 0;
  bool pre_ = false;
};

}  // namespace

Page readPage(const QString& html, const std::function<bool()>& stop) { return Reader(html, stop).read(); }

// Splits "Done(a, b)" into the name "Done" and the arguments "a" and "b". Without a parenthesis
// the whole text is the name and args ends up empty.
void parseEventSignature(const QString& signature, QString* name, QStringList* args) {
  const qsizetype open = signature.indexOf(QLatin1Char('('));
  *name = (open < 0 ? signature : signature.left(open)).trimmed();
  args->clear();
  if (open < 0) return;
  const qsizetype close = signature.indexOf(QLatin1Char(')'), open);
  // A length of -1 takes everything to the end, so a missing ')' is tolerated. Blank arguments are
  // skipped: "Done(a, , b" gives "a" and "b".
  const QString inner = signature.mid(open + 1, close < 0 ? -1 : close - open - 1);
  for (const QString& a : inner.split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!a.trimmed().isEmpty()) *args << a.trimmed();
}

}  // namespace qvhost
