// The RTF reader: fixtures of the producers we meet, decoding rules, reading
// at a cursor, and damaged input.

#include "rtf/rtf.h"
#include "rtf/tests/rtf_test_support.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace {

using rtftest::describe;
using rtftest::paragraphs;

// Description of the characters of `text` (first occurrence); "mixed" when
// they differ, "missing" when the text is absent.
QString formatOf(const QTextDocument& doc, const QString& text) {
  // Works through single blocks, so text that runs across a paragraph break counts as missing.
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const qsizetype at = b.text().indexOf(text);
    if (at < 0) continue;
    QString desc;
    for (qsizetype i = 0; i < text.size(); ++i) {
      QTextCursor c(b);
      c.setPosition(b.position() + int(at + i));
      // A cursor reports the format of the character before its position, so it has to step over
      // character i to describe it.
      c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
      const QString d = rtftest::runDescription(c.charFormat());
      if (i > 0 && d != desc) return QStringLiteral("mixed");
      desc = d;
    }
    return desc;
  }
  return QStringLiteral("missing");
}

// What one fixture file must read as. The runs pair a piece of text with its expected description:
// face, size, then the attributes that are set. A dash takes the place of a face or size the text
// does not name, as in "- - b".
struct FixtureCase {
  const char* file;
  QStringList paragraphs;
  // The list part is the Qt style and the indent: -1/1 is a disc list at indent 1, -4/1 a decimal
  // one.
  QStringList blocks;  // alignment and list per paragraph ("l -", "c -", "l -1/1", ...)
  std::vector<std::pair<QString, QString>> runs;
};

// The face name starts with full-width letters. Descriptions are compared character by character,
// so plain ASCII letters here would not match.
const QString kJapaneseFont = QStringLiteral("ＭＳ 明朝");
const QString kChineseFont = QStringLiteral("宋体");

std::vector<FixtureCase> fixtureCases() {
  const QStringList japanese = {QStringLiteral("日本語のテキスト"), QStringLiteral("表示と能力"),
                                QStringLiteral("Mixed カナ and あ")};
  // Two producers' files are held to these same runs, so the text and formats must not depend on
  // how either of them writes RTF.
  const std::vector<std::pair<QString, QString>> japaneseRuns = {
      {QStringLiteral("日本語のテキスト"), kJapaneseFont + QStringLiteral(" 12")},
      {QStringLiteral("表示と能力"), kJapaneseFont + QStringLiteral(" 12 b")},
      {QStringLiteral("カナ"), kJapaneseFont + QStringLiteral(" 10 fg#008000")},
      {QStringLiteral(" and あ"), QStringLiteral("Arial 10 fg#008000")},
  };
  const QStringList chinese = {QStringLiteral("中文文本"), QStringLiteral("项目一"),
                               QStringLiteral("项目二"),   QStringLiteral("First"),
                               QStringLiteral("Second"),   QStringLiteral("Red bold italic"),
                               QStringLiteral("jump"),     QStringLiteral("\uFFFC after picture")};
  // In order: a justified paragraph, two disc items, two decimal items, a right-aligned paragraph,
  // then the link and the picture, both left-aligned.
  const QStringList chineseBlocks = {"j -", "l -1/1", "l -1/1", "l -4/1", "l -4/1", "r -", "l -", "l -"};
  // The snippets in the runs must be distinct enough to find, since formatOf() stops at the first
  // match: " now." has its leading space and full stop so that it describes the text after the
  // link.
  return {
      {"richedit_western.rtf",
       {QStringLiteral("Plain bold italic under gone red marked"), QStringLiteral("Centred café €"),
        QStringLiteral("Right\ttab\u2028next"), QStringLiteral("One"), QStringLiteral("Two"),
        QStringLiteral("See the site now.")},
       {"l -", "c -", "r -", "l -1/1", "l -1/1", "l -"},
       {{"Plain ", "Arial 10"},
        {"bold", "Arial 10 b"},
        {"italic", "Arial 10 i"},
        {"under", "Arial 10 u"},
        {"gone", "Arial 10 s"},
        {"red", "Arial 10 fg#ff0000"},
        {"marked", "Arial 10 bg#ffff00"},
        {QStringLiteral("Centred café €"), "Times New Roman 16"},
        {"the site", "Arial 10 u fg#0000ff href:http://example.com/a?b=1"},
        {" now.", "Arial 10"}}},
      {"richedit_japanese.rtf", japanese, {"l -", "c -", "l -"}, japaneseRuns},
      {"officesuite_japanese.rtf", japanese, {"l -", "c -", "l -"}, japaneseRuns},
      {"wordproc_japanese.rtf",  // composite fonts: \loch \hich \dbch with \af, \rtlch properties
       {QStringLiteral("日本語 Café 表示"), QStringLiteral("Red 赤")},
       {"j -", "c -"},
       {{QStringLiteral("日本語"), kJapaneseFont + QStringLiteral(" 10.5")},
        {QStringLiteral(" Café "), QStringLiteral("Century 10.5")},
        {QStringLiteral("表示"), kJapaneseFont + QStringLiteral(" 10.5 b")},
        {QStringLiteral("Red "), QStringLiteral("Century 10.5 fg#ff0000")},
        {QStringLiteral("赤"), kJapaneseFont + QStringLiteral(" 10.5 fg#ff0000")}}},
      {"wordproc_sjis_raw.rtf",
       {QStringLiteral("表示能力")},
       {"l -"},
       {{QStringLiteral("表示能力"), QStringLiteral("ＭＳ ゴシック 10.5")}}},
      {"wordproc_chinese.rtf",
       chinese,
       chineseBlocks,
       {{QStringLiteral("中文文本"), kChineseFont + QStringLiteral(" 10.5")},
        {QStringLiteral("项目二"), kChineseFont + QStringLiteral(" 10.5")},
        {"Red bold italic", "Times New Roman - b i fg#c00000"},
        {"jump", "Times New Roman - u fg#c00000 href:#Target"}}},
      {"officesuite_chinese.rtf",
       chinese,
       chineseBlocks,
       {{QStringLiteral("中文文本"), kChineseFont + QStringLiteral(" 10.5")},
        {QStringLiteral("项目二"), kChineseFont + QStringLiteral(" 10.5")},
        {"Red bold italic", "Times New Roman 12 b i fg#c00000"},
        {"jump", "Times New Roman 12 u fg#c00000 href:#Target"}}},
      {"officesuite_mixed.rtf",
       {QStringLiteral("Plain bold italic under gone red"), QStringLiteral("日本語のテキスト"),
        QStringLiteral("中文文本"), QStringLiteral("First item"), QStringLiteral("Second item"),
        QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Link: example end")},
       {"l -", "c -", "r -", "l -1/1", "l -1/1", "l -4/1", "l -4/1", "l -"},
       {{"bold", "Liberation Sans 12 b"},
        {"gone", "Liberation Sans 12 s"},
        {"red", "Liberation Sans 12 fg#ff0000"},
        {"example", "- - u fg#000080 href:http://example.com/x"}}},
  };
}

TEST(RtfRead, FixturesGiveTheirTextAndFormats) {
  for (const FixtureCase& fc : fixtureCases()) {
    SCOPED_TRACE(fc.file);
    const QByteArray rtf = rtftest::fixture(fc.file);
    // Empty input reads successfully as an empty document, so without this check a fixture that
    // could not be loaded would show up as a confusing difference in the text.
    ASSERT_FALSE(rtf.isEmpty());
    QTextDocument doc;
    ASSERT_TRUE(qv::rtf::readDocument(rtf, doc));
    EXPECT_EQ(paragraphs(doc), fc.paragraphs);
    QStringList blocks;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
      blocks << rtftest::blockDescription(b).section(u' ', 0, 1);
    EXPECT_EQ(blocks, fc.blocks);
    for (const auto& [text, format] : fc.runs) EXPECT_EQ(formatOf(doc, text), format) << qPrintable(text);
  }
}

TEST(RtfRead, ModifiedFlagStaysAsItWas) {
  // Both starting states are needed: a reader that always cleared the flag, or always set it,
  // would pass with one of them.
  for (const bool modified : {false, true}) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("old"));
    doc.setModified(modified);
    ASSERT_TRUE(qv::rtf::readDocument(rtftest::fixture("richedit_western.rtf"), doc));
    EXPECT_EQ(doc.isModified(), modified);
    QTextCursor c(&doc);
    // The same document goes on to the cursor variant, so both ways in are held to the rule.
    ASSERT_TRUE(qv::rtf::read(rtftest::fixture("richedit_japanese.rtf"), c));
    EXPECT_EQ(doc.isModified(), modified);
  }
}

TEST(RtfRead, FontCharsetIsKeptAndPicturesShow) {
  QTextDocument doc;
  ASSERT_TRUE(qv::rtf::readDocument(rtftest::fixture("richedit_japanese.rtf"), doc));
  QTextCursor c(doc.begin());
  c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  // The number is the \fcharset of the text's font, 128 for Japanese. The writer takes it from
  // this property in preference to working one out from the face, so losing it could change the
  // font entry on the way back.
  EXPECT_EQ(c.charFormat().property(qv::rtf::kCharsetProperty).toInt(), 128);

  // The document is reused, so this also relies on readDocument() replacing what was there.
  ASSERT_TRUE(qv::rtf::readDocument(rtftest::fixture("wordproc_chinese.rtf"), doc));
  const QTextBlock last = doc.lastBlock();
  QTextCursor p(last);
  p.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  ASSERT_TRUE(p.charFormat().isImageFormat());
  const QTextImageFormat img = p.charFormat().toImageFormat();
  EXPECT_EQ(img.width(), 20);  // \picwgoal300 twips
  EXPECT_EQ(img.height(), 10);
  const QImage shown = doc.resource(QTextDocument::ImageResource, QUrl(img.name())).value<QImage>();
  EXPECT_EQ(shown.size(), QSize(2, 1));  // the PNG itself, not the placeholder
  // The writer copies this group out unchanged, so a picture that is read and written again keeps
  // its original bytes.
  EXPECT_TRUE(img.property(qv::rtf::kRawGroupProperty).toByteArray().startsWith("{\\pict"));
}

// Pictures that decode to far more than their bytes: past a budget per read
// they show the placeholder.
TEST(RtfRead, DecodedPicturesStayWithinABudget) {
  // 4000 by 4000 pixels at four bytes each are 64 million bytes. A single colour compresses to
  // very little, which is what makes the input small.
  QImage big(4000, 4000, QImage::Format_RGB32);  // 64 MB decoded from some 50 KB
  big.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(big.save(&buffer, "PNG"));
  const QByteArray pict = "{\\pict\\pngblip\\picw4000\\pich4000 " + png.toHex() + "}";
  QTextDocument doc;
  ASSERT_TRUE(qv::rtf::readDocument("{\\rtf1 " + pict + pict + pict + pict + pict + "}", doc));
  std::vector<QSize> shown;
  // Each picture needs an image name of its own: neighbours with equal formats would merge into
  // one fragment and give fewer than five sizes.
  for (QTextBlock::iterator it = doc.begin().begin(); !it.atEnd(); ++it) {
    const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
    shown.push_back(doc.resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>().size());
  }
  const QSize full(4000, 4000);
  // Four pictures, 256 million bytes decoded, are shown in full; the fifth would make 320 million
  // and gets the 32 by 32 placeholder. A change to the budget has to keep it between these two, or
  // change this line.
  EXPECT_EQ(shown, (std::vector<QSize>{full, full, full, full, QSize(32, 32)}));
}

struct TextCase {
  // Read up to the first null character, so a case here cannot contain one; byte arrays are used
  // for the damaged input further down.
  const char* rtf;
  const char16_t* text;  // paragraphs joined by '\n'
};

TEST(RtfRead, DecodingRules) {
  const TextCase cases[] = {
      {R"({\rtf1\ansi\ansicpg932 \'82\'a0\'82\'a2})", u"あい"},
      {R"({\rtf1\ansi\ansicpg1251 \'c0})", u"А"},
      {R"({\rtf1\ansi{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset204 B;}{\f2\fcharset134 C;}}\f1\'c0\f0\'c0\f2\'d6\'d0})",
       u"АÀ中"},
      {R"({\rtf1\ansi{\fonttbl{\f0\cpg949 K;}}\f0\'c7\'d1})", u"한"},
      // \fcharset0 is Western and \fcharset2 symbol bytes, also in a double-byte document
      {R"({\rtf1\ansi\ansicpg932{\fonttbl{\f0\fcharset128 M;}{\f1\fcharset0 A;}{\f2\fcharset2 S;}}\f1 caf\'e9\f0\'93\'fa\f2\'b7})",
       u"café日·"},
      {R"({\rtf1\ansi\ansicpg932\deff0{\fonttbl{\f0\fcharset0 A;}}\'e9})", u"é"},
      // a character set beyond the Windows ones follows the document's code page
      {R"({\rtf1\mac\deff0{\fonttbl{\f0\fnil\fcharset256 Helvetica;}}\f0 caf\'8e na\'95ve})", u"café naïve"},
      {R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0\fcharset300 X;}}\f0\'c0})", u"А"},
      {R"({\rtf1\ansi\ansicpg950 \'a4\'a4})", u"中"},
      {R"({\rtf1\ansi\ansicpg65001 \'e6\'97\'a5x})", u"日x"},
      {R"({\rtf1\uc1 \u8364?\u-10179?\u-8704?})", u"€😀"},
      {R"({\rtf1\uc2\u20013\'d6\'d0x\uc0\u25991 y})", u"中x文y"},
      {R"({\rtf1\uc3{\u20013}abc})", u"中abc"},  // a group ends the fallback
      {R"({\rtf1 a\~b\emdash c\bullet\lquote\rquote\ldblquote\rdblquote\endash})", u"a\u00A0b—c•‘’“”–"},
      {R"({\rtf1 a{\*\unknown b}c{\unknownword d}e})", u"acde"},
      {R"({\rtf1 a{\v hidden}b\v c\v0 d})", u"abd"},
      // no text, also when decoded from bytes: object and frame marks, separators, controls
      {R"({\rtf1\ansi\ansicpg65001 a\'ef\'bf\'bcb\'e2\'80\'a9c\'ef\'b7\'90d\u-560?e\u-559?f\u13?g})",
       u"abcdefg"},
      {R"({\rtf1 a\par\par})", u"a\n"},
      {R"({\rtf1 a\par b})", u"a\nb"},
      {R"({\rtf1 a\line b\tab c\sect})", u"a\u2028b\tc"},
      {"\xEF\xBB\xBF \r\n{\\rtf1 bom}", u"bom"},
      {R"({\rtf1 {\info{\title T}}{\stylesheet{\s1 Heading;}}{\header H\par}{\footnote F}x})", u"x"},
      {R"({\rtf1 {\object\objemb{\*\objclass Paint}\objw600\objh300{\*\objdata 0102}{\result{\pict\wmetafile8 00}}}z})",
       u"\uFFFCz"},
      {R"({\rtf1 {\field{\*\fldinst{PAGE}}{\fldrslt 7}} p})", u"7 p"},
  };
  for (const TextCase& tc : cases) {
    SCOPED_TRACE(tc.rtf);
    QTextDocument doc;
    // The whole case is decoded in one call on a new document, so no font table or code page
    // carries over from the case before.
    ASSERT_TRUE(qv::rtf::readDocument(QByteArray(tc.rtf), doc));
    EXPECT_EQ(paragraphs(doc).join(u'\n'), QString::fromUtf16(tc.text));
  }
}

// \deff is the face of text that names no font: it becomes the document's
// default font and is written back as font 0.
TEST(RtfRead, TheDefaultFontSurvivesAReadAndAWrite) {
  // The default is font 3 of a table that has just 0 and 3, so \deff must be matched by font
  // number and not by position. "named" uses font 0, and the rest of the text falls back to the
  // default.
  const QByteArray rtf =
      R"({\rtf1\ansi\deff3{\fonttbl{\f0\froman Times;}{\f3\froman\fcharset0 Liberation Serif;}})"
      R"({\f0 named} body text\par})";
  QTextDocument doc;
  // Differs from the file's face in name, and its size of 10 is checked below: reading changes the
  // family and leaves the size alone.
  doc.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  ASSERT_TRUE(qv::rtf::readDocument(rtf, doc));
  EXPECT_EQ(doc.defaultFont().family(), "Liberation Serif");
  EXPECT_EQ(doc.defaultFont().pointSize(), 10);
  const QByteArray written =
      qv::rtf::write(doc, {.codePage = 1252, .defaultFont = doc.defaultFont().family()});
  EXPECT_TRUE(written.contains("\\deff0")) << written.toStdString();
  // The body text names no face, so the writer puts the default font from the options at index 0,
  // with character set 0 to go with code page 1252.
  EXPECT_TRUE(written.contains("{\\f0\\fnil\\fcharset0 Liberation Serif;}")) << written.toStdString();
  QTextDocument back;
  ASSERT_TRUE(qv::rtf::readDocument(written, back));
  EXPECT_EQ(back.defaultFont().family(), "Liberation Serif");
  EXPECT_EQ(back.toPlainText(), "named body text");
}

TEST(RtfRead, HyperlinkFieldTargets) {
  // The targets cover a quoted address with a space, one without quotes, backslashes escaped
  // twice, and switches: \o, the tip, is ignored, and \l, a place in the document, is added after
  // "#". A field other than HYPERLINK gives no link. In the raw strings each path separator is
  // four backslashes, which the reader must bring down to one.
  const std::pair<const char*, const char*> cases[] = {
      {R"({\field{\*\fldinst{HYPERLINK "http://a.example/x y"}}{\fldrslt t}})", "http://a.example/x y"},
      {R"({\field{\*\fldinst HYPERLINK http://b.example/ }{\fldrslt t}})", "http://b.example/"},
      {R"({\field{\*\fldinst{HYPERLINK "file:///C:\\\\dir\\\\f.txt" \\o "tip"}}{\fldrslt t}})",
       "file:///C:\\dir\\f.txt"},
      {R"({\field{\*\fldinst{HYPERLINK "http://c.example/" \\l "sec"}}{\fldrslt t}})",
       "http://c.example/#sec"},
      {R"({\field{\*\fldinst{ PAGE }}{\fldrslt t}})", ""},
  };
  for (const auto& [field, href] : cases) {
    SCOPED_TRACE(field);
    QTextDocument doc;
    ASSERT_TRUE(qv::rtf::readDocument(QByteArray("{\\rtf1 ") + field + "}", doc));
    const QString expected = QString::fromUtf8(href);
    // Without a target the text must have a plain description, so a link with an empty address
    // would fail as well.
    EXPECT_EQ(formatOf(doc, QStringLiteral("t")),
              expected.isEmpty() ? QStringLiteral("- -") : QStringLiteral("- - href:") + expected);
  }
}

TEST(RtfRead, WordProcessorListsNumberOnAcrossLevelsAndParagraphs) {
  QTextDocument doc;
  // \ls1 and \ls2 are both overrides of list 7, whose level 0 is decimal and level 1 a bullet. The
  // paragraphs run a, b one level down, c, x outside the list, d, and e under \ls2.
  ASSERT_TRUE(qv::rtf::readDocument(
      R"({\rtf1{\*\listtable{\list{\listlevel\levelnfc0}{\listlevel\levelnfc23}\listid7}})"
      R"({\*\listoverridetable{\listoverride\listid7\ls1}{\listoverride\listid7\ls2}})"
      R"(\pard\ls1 a\par\pard\ls1\ilvl1 b\par\pard\ls1 c\par\pard x\par\pard\ls1 d\par\pard\ls2 e\par})",
      doc));
  const auto list = [&](int n) { return doc.findBlockByNumber(n).textList(); };
  ASSERT_NE(list(0), nullptr);
  EXPECT_EQ(list(0)->format().style(), QTextListFormat::ListDecimal);
  EXPECT_EQ(list(1)->format().style(), QTextListFormat::ListDisc);
  // \ilvl counts from 0 and Qt's indent from 1, so \ilvl1 becomes indent 2.
  EXPECT_EQ(list(1)->format().indent(), 2);
  // Compares the list objects themselves: a and c must belong to one QTextList although b stands
  // between them.
  EXPECT_EQ(list(2), list(0));
  EXPECT_EQ(list(3), nullptr);
  EXPECT_EQ(list(4), list(0));
  // Items a, c and d are 1, 2 and 3; b counts in its own list and x in none.
  EXPECT_EQ(list(4)->itemText(doc.findBlockByNumber(4)), QStringLiteral("3."));
  EXPECT_NE(list(5), list(0));  // another \ls starts its own numbering
}

// Small files in the forms real-world producers write that read wrongly once.
struct RealWorldCase {
  const char* file;
  QStringList paragraphs;
  std::pair<QString, QString> run;  // text and its format ("" when not checked)
  QStringList itemTexts;            // list numbers per paragraph ("" none), when checked
};

TEST(RtfRead, RealWorldForms) {
  // Each row checks the text; the run and the list numbers are checked only where they are filled
  // in. Lists that the row leaves empty are skipped below, so an empty field does not assert that
  // nothing is there.
  const RealWorldCase cases[] = {
      // a \* in the middle of a text group marks nothing
      {"oldsuite_star_in_text.rtf",
       {QStringLiteral("First text more text and the rest")},
       {QStringLiteral("more text"), QStringLiteral("Arial -")},
       {}},
      {"mac_roman.rtf", {QStringLiteral("Café ä")}, {}, {}},
      {"mac_japanese.rtf", {QStringLiteral("é日本")}, {}, {}},
      // the \nonesttables fallback stands in for the nested cells
      // a row without its definition; the nested table as text in its cell
      {"nested_table.rtf",
       {QString(), QStringLiteral("outer"), QStringLiteral("inner\tafter"), QStringLiteral("end")},
       {},
       {}},
      {"nested_field_link.rtf",
       {QStringLiteral("See page 3 now")},
       {QStringLiteral("See page 3 now"), QStringLiteral("- - href:#target")},
       {}},
      {"multilevel_list.rtf",
       {QStringLiteral("one"), QStringLiteral("one one"), QStringLiteral("one two"), QStringLiteral("two"),
        QStringLiteral("two one")},
       {},
       {QStringLiteral("1."), QStringLiteral("1.1."), QStringLiteral("1.2."), QStringLiteral("2."),
        QStringLiteral("2.1.")}},
      {"upr_unicode.rtf", {QStringLiteral("café end")}, {}, {}},
  };
  for (const RealWorldCase& rc : cases) {
    SCOPED_TRACE(rc.file);
    const QByteArray rtf = rtftest::fixture(rc.file);
    // As with the other fixtures, a file that fails to load must not pass for an empty document.
    ASSERT_FALSE(rtf.isEmpty());
    QTextDocument doc;
    ASSERT_TRUE(qv::rtf::readDocument(rtf, doc));
    EXPECT_EQ(paragraphs(doc), rc.paragraphs);
    if (!rc.run.first.isEmpty()) {
      EXPECT_EQ(formatOf(doc, rc.run.first), rc.run.second);
    }
    if (!rc.itemTexts.isEmpty()) {
      EXPECT_EQ(rtftest::itemTexts(doc), rc.itemTexts);
    }
  }
}

TEST(RtfRead, NotRtfFailsAndLeavesTheDocument) {
  QTextDocument doc;
  doc.setPlainText(QStringLiteral("keep"));
  // Input without the RTF signature must be turned down before the document is touched, with a
  // message the caller can show.
  const qv::rtf::ReadResult r = qv::rtf::readDocument("plain text", doc);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("keep"));
  QTextCursor c(&doc);
  // The backslash is missing, so the opening brace and the word rtf1 alone do not make it RTF.
  EXPECT_FALSE(qv::rtf::read("{rtf1}", c));
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("keep"));
  EXPECT_TRUE(qv::rtf::readDocument("", doc));  // an empty answer is an empty body
  EXPECT_TRUE(doc.isEmpty());
}

TEST(RtfRead, InsertAtCursorReplacesSelectionAsOneStep) {
  QTextDocument doc;
  doc.setPlainText(QStringLiteral("AzzB"));
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  // The format of the one paragraph, which after the insert must be found on the tail "B" and not
  // on the first paragraph.
  QTextCursor(&doc).setBlockFormat(centred);
  // The setup above marks the document as changed, so the flag is cleared for the check after the
  // read.
  doc.setModified(false);
  QTextCursor c(&doc);
  c.setPosition(1);
  // Selects "zz", positions 1 to 3, which the insert has to replace.
  c.setPosition(3, QTextCursor::KeepAnchor);
  const qv::rtf::ReadResult r = qv::rtf::read(R"({\rtf1\ansi\pard\qr{\b X}\par\pard Y\par})", c);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(paragraphs(doc), (QStringList{"AX", "Y", "B"}));
  EXPECT_EQ(r.start, 1);
  // X is at 1, its break at 2, Y at 3 and its break at 4, so the end is 5, just before "B".
  EXPECT_EQ(r.end, 5);  // X, break, Y, break
  EXPECT_EQ(c.position(), r.end);
  EXPECT_EQ(doc.characterAt(r.end - 1), QChar(QChar::ParagraphSeparator));
  // The first paragraph takes the inserted format, the tail keeps its own.
  EXPECT_EQ(doc.findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(doc.findBlockByNumber(2).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(formatOf(doc, QStringLiteral("X")), QStringLiteral("- - b"));
  EXPECT_FALSE(doc.isModified());  // the caller decides
  // A single undo must take back both the removal of "zz" and the insert; two separate edit steps
  // would leave the text without "zz".
  doc.undo();
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("AzzB"));
}

TEST(RtfRead, InsertWithoutParagraphMarkStaysInTheParagraph) {
  QTextDocument doc;
  doc.setPlainText(QStringLiteral("AB"));
  QTextCursor c(&doc);
  c.setPosition(1);
  // There is no \par in the input, so no break is added and the text joins the paragraph on both
  // sides.
  ASSERT_TRUE(qv::rtf::read(R"({\rtf1 {\i mid}})", c));
  EXPECT_EQ(paragraphs(doc), QStringList{"AmidB"});
  // Position 1 plus the three characters of "mid".
  EXPECT_EQ(c.position(), 4);
}

// Damaged input: every case must end, without a crash, in bounded memory.
TEST(RtfRead, BadInputNeverBreaksTheReader) {
  // A hundred thousand nested groups: a reader that recursed once per group without a limit could
  // run out of stack. The expected "ab" shows that text this deep is dropped while reading goes on
  // properly after the groups close.
  const QByteArray deep = QByteArray(100000, '{') + "deep" + QByteArray(100000, '}');
  // The expected text shows how each fault is settled. Unclosed groups keep what was read, and
  // text after the closing brace of the document is ignored. A \bin longer than the input swallows
  // the rest. In \'zz, which is no hex byte, the letters stay as text. A lead byte of code page
  // 932 without its second byte gives U+FFFD. Numbers too large for an int must neither overflow
  // nor leave text behind.
  std::vector<std::pair<QByteArray, QString>> cases = {
      {"{\\rtf1 {{{abc", "abc"},
      {"{\\rtf1 abc}}}}} def", "abc"},
      {"{\\rtf1 a" + deep + "b}", "ab"},
      {"{\\rtf1 a" + QByteArray(100000, '{') + "x", "a"},
      {"{\\rtf1 a\\bin999999999 xyz}", "a"},
      {"{\\rtf1 a{\\pict\\pngblip\\bin-5 abc}b{\\pict\\bin99999 }", "a\uFFFCb"},
      {"{\\rtf1 a\\'zz b\\'4", "azz b"},
      {"{\\rtf1\\ansi\\ansicpg932 \\'93}", "\uFFFD"},
      {"{\\rtf1\\ansi\\ansicpg932 x\\'93", "x\uFFFD"},
      {"{\\rtf1\\fs99999999999999999999 \\li-99999999999\\fi2147483648\\u99999999\\uc999999999 "
       "\\cf2147483647\\f-2147483648\\ansicpg999999\\picwgoal2147483647\\highlight-5 a}",
       "a"},
      {"{\\rtf1\\u-2147483648 \\u2147483647 \\u65536 ?b}", "b"},
      {"{\\rtf1 " + QByteArray(100, 'a').replace('a', "\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") + " z}",
       "z"},
      {"{\\rtf1{\\fonttbl{\\f0\\fcharset128 ;}{\\f1}\\f2 x}{\\colortbl\\red999;;}\\cf1\\f0 q}", "q"},
      {"{\\rtf1{\\*\\listoverridetable{\\listoverride\\ls1}}\\ls1\\ilvl99 li\\par}", "li"},
      {"{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"unterminated}}{\\fldrslt t", "t"},
      {"{\\rtf1 \\", ""},
      {"{\\rtf1 \\*", ""},
  };
  for (const auto& [input, text] : cases) {
    // Cut to 80 bytes because some inputs are 200,000 bytes long.
    SCOPED_TRACE(input.left(80).toStdString());
    QTextDocument doc;
    ASSERT_TRUE(qv::rtf::readDocument(input, doc));
    EXPECT_EQ(paragraphs(doc).join(u'\n'), text);
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    // Reads the same input again at the end of what it just produced, so the cursor variant meets
    // a document that already has text, lists or pictures in it.
    EXPECT_TRUE(qv::rtf::read(input, c));
  }
}

TEST(RtfRead, RandomBytesNeverBreakTheReader) {
  // The fixed seed gives the same inputs in each run, so a failing round can be repeated. Adding a
  // token or an extra rng() call changes the inputs that follow.
  std::mt19937 rng(7);
  const char* const tokens[] = {"{",
                                "}",
                                "\\",
                                "\\par ",
                                "\\'",
                                "\\'8",
                                "\\'a0",
                                "\\u",
                                "\\u-300",
                                "\\uc2 ",
                                "\\bin",
                                "\\bin3 ",
                                "\\*",
                                "\\pict",
                                "\\object",
                                "\\field",
                                "{\\*\\fldinst HYPERLINK \"",
                                "\\fldrslt",
                                "\\f",
                                "\\fonttbl",
                                "\\colortbl",
                                "\\ls",
                                "\\pn",
                                "\\pnlvlblt",
                                "\\listtable",
                                "\\list",
                                ";",
                                "\\ansicpg932",
                                "\\ansicpg65001",
                                "\\fcharset128",
                                "\\dbch",
                                "\\af",
                                "1",
                                "-"};
  for (int round = 0; round < 300; ++round) {
    QByteArray input("{\\rtf1");
    const int n = int(rng() % 400);
    for (int i = 0; i < n; ++i) {
      // About a third of the pieces are random bytes, nulls included. The rest are tokens, often
      // cut short, which get past the first characters and into the handling of fields, lists,
      // pictures and double-byte text.
      if (rng() % 3 == 0)
        input.append(char(rng() % 256));
      else
        input.append(tokens[rng() % std::size(tokens)]);
    }
    QTextDocument doc;
    EXPECT_TRUE(qv::rtf::readDocument(input, doc));
    // Uses the default options, so the written file need not have the code page of the input.
    const QByteArray again = qv::rtf::write(doc);  // whatever was read can be written and read again
    QTextDocument back;
    EXPECT_TRUE(qv::rtf::readDocument(again, back));
    // The text of the paragraphs must survive the round trip; formats are not compared. It holds
    // the writer to escaping whatever characters the reader let through.
    EXPECT_EQ(paragraphs(back), paragraphs(doc));
  }
}

}  // namespace
