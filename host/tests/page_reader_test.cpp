/*
 * Feeds HTML text to readPage and compares the page it returns: which elements there are, in which
 * order, with what text and on which lines. No window, script engine or control is involved, since
 * the reader only turns a string into data. One full page covers the fields of each kind of
 * element, tables of short inputs cover faulty markup and entities, and generated input covers odd
 * combinations, very long runs and the early stop.
 */
#include "host/page_reader.h"

#include <gtest/gtest.h>

#include <ostream>

// Makes GoogleTest print QString values as text; it stands in the global namespace so that the
// lookup for QString finds it.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using qvhost::Page;
using qvhost::PageElement;
using qvhost::readPage;
using Kind = PageElement::Kind;

TEST(PageReader, ObjectsWithParamsScriptsButtonsAndParagraphs) {
  const Page page =
      readPage(QStringLiteral("<!DOCTYPE html>\n"
                              "<html><head><title>Demo &amp; test</title>\n"
                              "<style>p { color: red }</style></head>\n"
                              "<body onload=\"start()\">\n"
                              "<h1>Heading</h1>\n"
                              "<object id=\"attach\" classid=\"clsid:{AAA}\" width=\"400\" height=80>\n"
                              "  <param name=\"lang\" value=\"1\">\n"
                              "  <param name=action value='http://x/?a=1&amp;b=2'>\n"
                              "  fallback text\n"
                              "</object>\n"
                              "<p id=log></p>\n"
                              "<button id=\"save\" onclick=\"doSave()\">Save <b>now</b></button>\n"
                              "<input type=button value=\"List\" onclick=\"list()\">\n"
                              "<script for=\"attach\" event=\"errorEvent(type, code)\">log(type);</script>\n"
                              "<script>\nvar x = 1;\n</script>\n"
                              "</body></html>\n"));
  EXPECT_EQ(page.title, QStringLiteral("Demo & test"));
  EXPECT_EQ(page.onload, QStringLiteral("start()"));
  EXPECT_EQ(page.onloadLine, 4);
  // The seven are the heading, the object, the empty paragraph, the button, the input and the two
  // scripts. The style rules and the fallback text within the object must not become paragraphs. A
  // wrong count ends the test here, before the indexing below.
  ASSERT_EQ(page.elements.size(), 7);

  EXPECT_EQ(page.elements[0].kind, Kind::Text);
  EXPECT_EQ(page.elements[0].text, QStringLiteral("Heading"));
  EXPECT_EQ(page.elements[0].heading, 1);

  const PageElement& o = page.elements[1];
  EXPECT_EQ(o.kind, Kind::Object);
  EXPECT_EQ(o.line, 6);
  EXPECT_EQ(o.id, QStringLiteral("attach"));
  EXPECT_EQ(o.classId, QStringLiteral("clsid:{AAA}"));
  EXPECT_EQ(o.width, QStringLiteral("400"));
  EXPECT_EQ(o.height, QStringLiteral("80"));
  ASSERT_EQ(o.params.size(), 2);
  EXPECT_EQ(o.params[0].name, QStringLiteral("lang"));
  // Entities are resolved in attribute values too, so the URL has a plain ampersand.
  EXPECT_EQ(o.params[1].value, QStringLiteral("http://x/?a=1&b=2"));

  EXPECT_EQ(page.elements[2].kind, Kind::Text);  // the empty paragraph with an id
  EXPECT_EQ(page.elements[2].id, QStringLiteral("log"));
  EXPECT_TRUE(page.elements[2].text.isEmpty());

  const PageElement& b = page.elements[3];
  EXPECT_EQ(b.kind, Kind::Button);
  EXPECT_EQ(b.id, QStringLiteral("save"));
  // Tags inside a button are dropped but their text stays in the label.
  EXPECT_EQ(b.text, QStringLiteral("Save now"));
  EXPECT_EQ(b.code, QStringLiteral("doSave()"));
  EXPECT_EQ(b.codeLine, 12);
  EXPECT_EQ(page.elements[4].text, QStringLiteral("List"));

  const PageElement& h = page.elements[5];
  EXPECT_EQ(h.kind, Kind::Script);
  EXPECT_EQ(h.forId, QStringLiteral("attach"));
  EXPECT_EQ(h.eventName, QStringLiteral("errorEvent"));
  EXPECT_EQ(h.eventArgs, (QStringList{QStringLiteral("type"), QStringLiteral("code")}));
  EXPECT_EQ(h.textLine, 14);

  const PageElement& s = page.elements[6];
  EXPECT_EQ(s.kind, Kind::Script);
  EXPECT_TRUE(s.forId.isEmpty());
  EXPECT_EQ(s.textLine, 15);  // the script text starts on the line of <script>
  EXPECT_TRUE(s.text.contains(QStringLiteral("var x = 1;")));
}

TEST(PageReader, ReadsTolerantly) {
  // An input with the paragraphs it must give and the numbers of objects and scripts; buttons are
  // not counted.
  struct Case {
    const char* name;
    const char* html;
    QStringList texts;  // expected Text elements, in order
    int objects;
    int scripts;
  };
  // The garbage case shows the rule for broken tags: a sign that starts no tag stays as text,
  // while the two tags left open at the end of the input vanish.
  const Case cases[] = {
      {"unknown tags are skipped, their text kept",
       "<blink>Hello <foo bar=1>world</foo></blink>",
       {QStringLiteral("Hello world")},
       0,
       0},
      {"whitespace collapses, br breaks", "<p>a\n   b<br>c</p>", {QStringLiteral("a b\nc")}, 0, 0},
      {"pre keeps its lines", "<pre>x\n  y</pre>", {QStringLiteral("x\n  y")}, 0, 0},
      {"comments vanish", "<p>a<!-- <object classid=x> -->b</p>", {QStringLiteral("ab")}, 0, 0},
      {"a lone < is text", "<p>1 < 2 &lt; 3 &#x41;&#66;</p>", {QStringLiteral("1 < 2 < 3 AB")}, 0, 0},
      {"an unclosed object ends at the end", "<object id=a classid=x><param name=p value=v>", {}, 1, 0},
      {"an unclosed script ends at the end", "<p>t</p><script>var a = 1;", {QStringLiteral("t")}, 0, 1},
      {"VBScript is skipped", "<script language=\"VBScript\">MsgBox 1</script>", {}, 0, 0},
      {"a handler without event is skipped", "<script for=a>x()</script>", {}, 0, 0},
      {"attributes without quotes or values",
       "<object id=a classid=clsid:{B} hidden><param name=x value=1></object>",
       {},
       1,
       0},
      {"empty input", "", {}, 0, 0},
      {"garbage", "<<<>>><//a <a <b", {QStringLiteral("<<<>>><//a")}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Page page = readPage(QString::fromUtf8(c.html));
    QStringList texts;
    int objects = 0, scripts = 0;
    for (const PageElement& e : page.elements) {
      if (e.kind == Kind::Text) texts << e.text;
      if (e.kind == Kind::Object) ++objects;
      if (e.kind == Kind::Script) ++scripts;
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(objects, c.objects);
    EXPECT_EQ(scripts, c.scripts);
  }
}

TEST(PageReader, ScriptCommentWrappersBecomeEmptyLines) {
  const Page page = readPage(QStringLiteral("<script>\n<!-- hide\nrun();\n//-->\n  -->\n</script>"));
  ASSERT_EQ(page.elements.size(), 1);
  // The opening line and the bare closing line become blank, but their line breaks stay, so run()
  // keeps its line number for error messages. The line that starts with two slashes is already a
  // script comment and is left alone.
  EXPECT_EQ(page.elements[0].text, QStringLiteral("\n\nrun();\n//-->\n\n"));
}

// Random pieces of markup: the reader takes anything without fault.
TEST(PageReader, SurvivesRandomMarkup) {
  const char* pieces[] = {"<",
                          ">",
                          "</",
                          "<object",
                          "<param",
                          "<script",
                          "</script>",
                          "<!--",
                          "-->",
                          "\"",
                          "'",
                          "=",
                          "id=",
                          "for=",
                          "event=",
                          "(a,b)",
                          "&amp;",
                          "&#x",
                          ";",
                          "<br>",
                          "<p>",
                          "</p>",
                          "<button>",
                          "</object>",
                          "\n",
                          " ",
                          "text",
                          "\xC3\xA9",
                          "<input type=button>",
                          "<pre>",
                          "<title>",
                          "<!DOCTYPE",
                          "<?x",
                          "onclick="};
  // A fixed seed gives the same 2000 pages on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps around at 32 bits by definition, and the sequence relies on that.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    QString html;
    // Between 0 and 39 pieces, so the empty page is among the inputs.
    const int n = int(next() % 40);
    for (int i = 0; i < n; ++i) html += QString::fromUtf8(pieces[next() % std::size(pieces)]);
    const Page page = readPage(html);
    // Little can be said of random input beyond this; the main point is that readPage returns at
    // all.
    for (const PageElement& e : page.elements) EXPECT_GE(e.line, 1);
  }
}

TEST(PageReader, EventSignatures) {
  QString name;
  QStringList args;
  qvhost::parseEventSignature(QStringLiteral(" sendMailURL ( fileName,fileSize , fileURL, fileID ) "), &name,
                              &args);
  EXPECT_EQ(name, QStringLiteral("sendMailURL"));
  EXPECT_EQ(args.size(), 4);
  EXPECT_EQ(args[1], QStringLiteral("fileSize"));
  // The name and list still hold the first signature. Without parentheses the whole text is the
  // name, and the four old arguments have to be cleared.
  qvhost::parseEventSignature(QStringLiteral("addFromDocument"), &name, &args);
  EXPECT_EQ(name, QStringLiteral("addFromDocument"));
  EXPECT_TRUE(args.isEmpty());
}

// Entity references are looked for within their longest length only; the
// text around stays as written. Long runs of '&' and of whitespace-only text
// are the inputs that made the reader quadratic.
TEST(PageReader, EntitiesAndLongRuns) {
  struct Case {
    const char* name;
    QString html;
    QString text;
  };
  // The second case collects what must stay untouched: a missing semicolon, a surrogate and zero,
  // which are not characters, a name that is too long, and a lone ampersand. In the first, a
  // resolved reference is not read a second time, so an escaped ampersand followed by amp; stays
  // as it is.
  const Case cases[] = {
      {"references", QStringLiteral("<p>&lt;a&gt; &amp;amp; &#65;&#x42; &hellip;</p>"),
       QStringLiteral("<a> &amp; AB \u2026")},
      {"not references", QStringLiteral("<p>&amp &#xD800; &#0; &abcdefghijk; & ;</p>"),
       QStringLiteral("&amp &#xD800; &#0; &abcdefghijk; & ;")},
      {"a reference at the end", QStringLiteral("<p>&&&&&&&&&&&&&lt;</p>"), QStringLiteral("&&&&&&&&&&&&<")},
      {"a long run of &",
       QStringLiteral("<p>") + QString(200000, QLatin1Char('&')) + QStringLiteral("&gt;</p>"),
       QString(200000, QLatin1Char('&')) + QLatin1Char('>')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Page page = readPage(c.html);
    ASSERT_EQ(page.elements.size(), 1);
    EXPECT_EQ(page.elements[0].text, c.text);
  }
  QString pre = QStringLiteral("<pre>") + QString(100000, QLatin1Char('\n')) + QStringLiteral("x") +
                QString(100000, QLatin1Char('\n')) + QStringLiteral("</pre>");
  const Page page = readPage(pre);
  ASSERT_EQ(page.elements.size(), 1);
  EXPECT_EQ(page.elements[0].text, QStringLiteral("x"));
  EXPECT_EQ(page.elements[0].line, 100001);
}

TEST(PageReader, AStopEndsTheReadingEarly) {
  QString html;
  for (int i = 0; i < 20000; ++i) html += QStringLiteral("<p>x</p>");
  // Without a stop function the same page is read to its end, so the early end below can only come
  // from the answer true.
  EXPECT_FALSE(readPage(html).stopped);
  int asked = 0;
  // Answers false the first time and true the second, so some of the page is read before the end.
  const Page page = readPage(html, [&asked] { return ++asked >= 2; });
  EXPECT_TRUE(page.stopped);
  // Exactly 2 means that the reader stops asking once it has been told to stop.
  EXPECT_EQ(asked, 2);
  EXPECT_GT(page.elements.size(), 0);
  // The result is a part of the page: what was read is kept, and the rest is missing.
  EXPECT_LT(page.elements.size(), 20000);
}
