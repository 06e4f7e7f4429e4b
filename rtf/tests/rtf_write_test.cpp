// The RTF writer: round trips of generated documents, the form of what it
// writes, and the plain-text output.

#include "rtf/rtf.h"
#include "rtf/tests/rtf_test_support.h"

#include <QFile>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <gtest/gtest.h>

#include <random>

namespace {

using rtftest::describe;

// A document built from the supported formats, at random.
class Generator {
 public:
  // The seed fixes the whole sequence of draws, so a seed named in a failure message can be run
  // alone to get the same document again.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Returns 0 to n - 1, so n must be above zero: the remainder by zero is undefined. Each call
  // moves the generator on, so an added or removed draw changes the documents of the existing
  // seeds.
  int pick(int n) { return int(rng_() % unsigned(n)); }
  // chance(30) is true for the 30 values 0 to 29 out of 100.
  bool chance(int percent) { return pick(100) < percent; }

  // Joins one to three pieces, repeats allowed. The pool mixes what a writer has to treat
  // specially: backslash and braces, which are RTF syntax, tabs, no-break spaces and hyphens, line
  // separators, leading and trailing spaces, several scripts, and emoji that take two UTF-16 units
  // each.
  QString text() {
    static const char16_t* const pool[] = {
        u"plain ",
        u"x",
        u"a\\b{c}d",
        u"tab\there",
        u"caf\u00E9 \u20AC",
        u"\u00A0nbsp",
        u"日本語のテキスト",
        u"ｶﾅ表示",
        u"中文文本",
        u"한국어",
        u"😀🎉",
        u"line\u2028break",
        u"Ελληνικά",
        u"Кириллица",
        u"  spaces  ",
        u"1234",
        u"non\u2011breaking",
    };
    QString s;
    const int parts = 1 + pick(3);
    for (int i = 0; i < parts; ++i) s += QString::fromUtf16(pool[pick(int(std::size(pool)))]);
    return s;
  }

  // Leaves out most properties most of the time, so that formats with unset values are covered as
  // well as full ones.
  QTextCharFormat charFormat() {
    static const char* const families[] = {nullptr, "Arial", "Times New Roman", "Courier New"};
    static const char16_t* const cjkFamilies[] = {u"ＭＳ 明朝", u"宋体"};
    static const qreal sizes[] = {0, 8, 10, 10.5, 12, 20, 36};
    // These values carry no alpha. QColor::fromRgb(QRgb) ignores the alpha byte and gives opaque
    // colours, so 0x000000 is solid black and not a transparent colour.
    static const QRgb colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x000000, 0xFFFFFF};
    static const int charsets[] = {-1, 0, 128, 134, 204};
    QTextCharFormat f;
    // 0 leaves the family unset, 1 to 3 index the Latin families directly, and 4 and 5 become 0
    // and 1 in cjkFamilies. The null entry at families[0] only keeps the indexes aligned and is
    // not read.
    const int fam = pick(6);
    if (fam >= 1 && fam <= 3) f.setFontFamilies({QString::fromLatin1(families[fam])});
    if (fam >= 4) f.setFontFamilies({QString::fromUtf16(cjkFamilies[fam - 4])});
    // A charset goes only with a named family. It is drawn independently of that family, so pairs
    // such as Arial with 128 occur, and -1 leaves the property unset.
    if (fam != 0) {
      const int cs = charsets[pick(int(std::size(charsets)))];
      if (cs >= 0) f.setProperty(qv::rtf::kCharsetProperty, cs);
    }
    // A drawn 0 stands for no size at all, which gives runs without a font size.
    if (const qreal size = sizes[pick(int(std::size(sizes)))]; size > 0) f.setFontPointSize(size);
    if (chance(30)) f.setFontWeight(QFont::Bold);
    if (chance(30)) f.setFontItalic(true);
    if (chance(20)) f.setFontUnderline(true);
    if (chance(15)) f.setFontStrikeOut(true);
    if (chance(30)) f.setForeground(QColor::fromRgb(colours[pick(int(std::size(colours)))]));
    if (chance(15)) f.setBackground(QColor::fromRgb(colours[pick(int(std::size(colours)))]));
    if (chance(10)) {
      // The targets hold braces, backslashes and non-ASCII letters, so link addresses need
      // escaping just as text does.
      static const char16_t* const links[] = {u"http://example.com/", u"https://ex.example/a?b=c&d={e}",
                                              u"mailto:someone@example.com", u"file:///C:\\dir\\f.txt",
                                              u"http://例え.example/パス"};
      f.setAnchor(true);
      f.setAnchorHref(QString::fromUtf16(links[pick(int(std::size(links)))]));
    }
    return f;
  }

  // Fills doc with one to six paragraphs. For each one the block format is set first, then the
  // list membership, then the text, because setting a block format afterwards would take the
  // paragraph out of its list.
  void document(QTextDocument& doc) {
    doc.clear();
    QTextCursor c(&doc);
    const int blocks = 1 + pick(6);
    for (int b = 0; b < blocks; ++b) {
      // The new block inherits the format and list of the one before; setBlockFormat(bf) below
      // replaces both, so each paragraph starts outside any list.
      if (b > 0) c.insertBlock();
      QTextBlockFormat bf;
      static const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight,
                                             Qt::AlignJustify};
      if (chance(60)) bf.setAlignment(aligns[pick(4)]);
      if (chance(30)) bf.setLeftMargin(pick(60));
      if (chance(20)) bf.setRightMargin(pick(60));
      const int list = pick(5);  // 0, 1: bullet, 2: decimal, else none
      // The first-line indent runs from -20 to 20 and is given only to paragraphs outside lists,
      // since list items are written with a \fi of their own.
      if (list > 2 && chance(30)) bf.setTextIndent(pick(41) - 20);
      c.setBlockFormat(bf);
      if (list <= 2) {
        QTextListFormat lf;
        lf.setStyle(list == 2 ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
        // An item that follows an item of the same style joins its list, so two separate lists of
        // one style are never neighbours. A change of style, or a plain paragraph between, starts
        // a new list.
        QTextList* previous = c.block().previous().isValid() ? c.block().previous().textList() : nullptr;
        if (previous && previous->format().style() == lf.style())
          previous->add(c.block());
        else
          c.createList(lf);
      }
      // Zero runs are possible and leave an empty paragraph.
      const int runs = pick(5);
      for (int r = 0; r < runs; ++r) c.insertText(text(), charFormat());
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(RtfWrite, GeneratedDocumentsRoundTrip) {
  const int codePages[] = {1252, 932, 936, 1251};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    Generator gen(seed);
    QTextDocument doc;
    gen.document(doc);
    qv::rtf::WriteOptions options;
    // The code page follows the seed: 1 takes 932, 2 takes 936, 3 takes 1251, and 4 wraps round to
    // 1252.
    options.codePage = codePages[seed % std::size(codePages)];
    const QByteArray rtf = qv::rtf::write(doc, options);
    QTextDocument back;
    ASSERT_TRUE(qv::rtf::readDocument(rtf, back)) << seed;
    // Both sides are described with the code page used for writing. The first differing seed ends
    // the test and prints its RTF.
    ASSERT_EQ(describe(back, options.codePage), describe(doc, options.codePage)) << "seed " << seed << "\n"
                                                                                 << rtf.toStdString();
  }
}

TEST(RtfWrite, PicturesAndObjectsRoundTripAsRead) {
  QTextDocument doc;
  ASSERT_TRUE(qv::rtf::readDocument(rtftest::fixture("wordproc_chinese.rtf"), doc));
  QTextCursor c(&doc);
  c.movePosition(QTextCursor::End);
  QImage red(3, 2, QImage::Format_RGB32);
  red.fill(Qt::red);
  // The document finds a picture by its name, so the resource URL and the name in the format must
  // be the same.
  doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("mem:red")), red);
  QTextImageFormat inserted;
  inserted.setName(QStringLiteral("mem:red"));
  c.insertImage(inserted);  // an image the user added, without RTF of its own
  QTextDocument back;
  ASSERT_TRUE(qv::rtf::readDocument(qv::rtf::write(doc), back));
  QStringList before = describe(doc);
  QStringList after = describe(back);
  ASSERT_EQ(after.size(), before.size());
  // The last entry is left out here because the inserted picture went into the last paragraph. Its
  // text is checked next and its picture through the resource below.
  EXPECT_EQ(after.mid(0, before.size() - 1), before.mid(0, before.size() - 1));
  EXPECT_TRUE(after.last().contains(QStringLiteral("after picture")));
  QTextCursor end(&back);
  end.movePosition(QTextCursor::End);
  // A cursor's charFormat() is that of the character before it, which at the end of the document
  // is the picture. Its name is taken from there, so the test does not depend on the name the
  // reader gives it.
  const QTextImageFormat f = end.charFormat().toImageFormat();
  const QImage shown = back.resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
  EXPECT_EQ(shown.size(), QSize(3, 2));
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(Qt::red));
}

// Pins the exact bytes of the header, runs, bullets and links, so any change in the order or
// spelling of control words shows up here.
TEST(RtfWrite, RichEditForm) {
  QTextDocument doc;
  QTextCursor c(&doc);
  QTextCharFormat jp;
  jp.setFontFamilies({QStringLiteral("ＭＳ 明朝")});
  jp.setProperty(qv::rtf::kCharsetProperty, 128);
  jp.setFontPointSize(10);
  c.insertText(QStringLiteral("日本 é"), jp);
  QTextCharFormat plain;
  plain.setFontFamilies({QStringLiteral("Arial")});
  plain.setProperty(qv::rtf::kCharsetProperty, 0);
  plain.setFontPointSize(10);
  plain.setFontWeight(QFont::Bold);
  plain.setForeground(QColor(255, 0, 0));
  c.insertText(QStringLiteral(" €"), plain);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  c.insertBlock(centred);
  c.createList(QTextListFormat::ListDisc);
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref(QStringLiteral("http://example.com/"));
  c.insertText(QStringLiteral("site"), link);
  qv::rtf::WriteOptions options;
  options.codePage = 932;
  const QByteArray rtf = qv::rtf::write(doc, options);
  // Arial appears twice in the font table because a font entry is a family together with a
  // charset: 128 for the default font under code page 932, 0 for the bold run. The empty first
  // colour entry makes red number 1, hence \cf1 further down.
  const QByteArray expectedStart =
      "{\\rtf1\\ansi\\ansicpg932\\deff0\\deflang1041{\\fonttbl{\\f0\\fnil\\fcharset128 Arial;}"
      "{\\f1\\fnil\\fcharset128 \\'82\\'6c\\'82\\'72 \\'96\\'be\\'92\\'a9;}"
      "{\\f2\\fnil\\fcharset0 Arial;}{\\f3\\fnil\\fcharset2 Symbol;}}\r\n"
      "{\\colortbl ;\\red255\\green0\\blue0;}\r\n{\\*\\listtable\r\n{\\list\\listtemplateid1{\\listlevel"
      "\\levelnfc23\\leveljc0\\levelfollow0\\levelstartat1{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}"
      "\\fi-360\\li360}";
  EXPECT_TRUE(rtf.startsWith(expectedStart)) << rtf.toStdString();
  EXPECT_TRUE(rtf.contains(
      "\\listid1}}\r\n{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}"
      "\r\n\\viewkind4\\uc1\\pard\\f1\\fs20\\uc2\\u26085\\'93\\'fa\\u26412\\'96\\'7b \\uc1\\u233?"))
      << rtf.toStdString();
  // é has no Shift-JIS form: "?" stands in; € in Arial (\fcharset0) falls back in 1252.
  EXPECT_TRUE(rtf.contains("\\f2\\b\\cf1  \\u8364\\'80\\par\r\n")) << rtf.toStdString();
  // The bullet is written three ways: as literal text in \pntext, as a \pn group, and as \ls1
  // pointing to the list table. Readers use the form they know.
  EXPECT_TRUE(
      rtf.contains("\\pard{\\pntext\\f3\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf3\\pnindent0{\\pntxtb\\'B7}}"
                   "\\ls1\\ilvl0\\fi-360\\li600\\qc"))
      << rtf.toStdString();
  EXPECT_TRUE(rtf.contains("{\\field{\\*\\fldinst{HYPERLINK \"http://example.com/\" }}{\\fldrslt{"))
      << rtf.toStdString();
  EXPECT_TRUE(rtf.endsWith("\\par\r\n}\r\n"));
}

// The document of fixtures/rtf/written_sample.rtf, the file checked with an
// office suite (docs/rtf.md).
void sampleDocument(QTextDocument& doc) {
  QTextCursor c(&doc);
  QTextCharFormat arial;
  arial.setFontFamilies({QStringLiteral("Arial")});
  arial.setFontPointSize(10);
  // Each styled run starts from a fresh copy of arial, so bold, colour or italics do not leak into
  // the next run.
  QTextCharFormat f = arial;
  f.setFontWeight(QFont::Bold);
  c.insertText(QStringLiteral("Bold"), f);
  c.insertText(QStringLiteral(" and "), arial);
  f = arial;
  f.setForeground(QColor(255, 0, 0));
  c.insertText(QStringLiteral("red"), f);
  c.insertText(QStringLiteral(", "), arial);
  f = arial;
  f.setFontItalic(true);
  f.setFontUnderline(true);
  c.insertText(QStringLiteral("italic underlined"), f);
  c.insertText(QStringLiteral(", "), arial);
  f = arial;
  f.setFontStrikeOut(true);
  f.setBackground(QColor(255, 255, 0));
  c.insertText(QStringLiteral("struck on yellow"), f);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  c.insertBlock(centred);
  QTextCharFormat mincho;
  mincho.setFontFamilies({QStringLiteral("ＭＳ 明朝")});
  mincho.setProperty(qv::rtf::kCharsetProperty, 128);
  mincho.setFontPointSize(14);
  c.insertText(QStringLiteral("日本語のテキスト"), mincho);
  QTextBlockFormat right;
  right.setAlignment(Qt::AlignRight);
  c.insertBlock(right);
  QTextCharFormat song;
  song.setFontFamilies({QStringLiteral("宋体")});
  song.setProperty(qv::rtf::kCharsetProperty, 134);
  song.setFontPointSize(12);
  c.insertText(QStringLiteral("中文文本"), song);
  // A default block format drops the right alignment, which the bullets would otherwise inherit.
  c.insertBlock(QTextBlockFormat());
  c.createList(QTextListFormat::ListDisc);
  c.insertText(QStringLiteral("First bullet"), arial);
  // Without a format argument the new block keeps its list, which makes this the second bullet;
  // the explicit default format two lines down leaves the list.
  c.insertBlock();
  c.insertText(QStringLiteral("Second bullet"), arial);
  c.insertBlock(QTextBlockFormat());
  f = arial;
  c.insertText(QStringLiteral("Link: "), f);
  f.setAnchor(true);
  f.setAnchorHref(QStringLiteral("http://example.com/"));
  f.setFontUnderline(true);
  f.setForeground(QColor(0, 0, 255));
  c.insertText(QStringLiteral("example"), f);
  c.insertText(QStringLiteral(" \\ {braces} € ü"), arial);
}

TEST(RtfWrite, SampleIsTheCheckedFile) {
  QTextDocument doc;
  sampleDocument(doc);
  qv::rtf::WriteOptions options;
  options.codePage = 932;
  const QByteArray rtf = qv::rtf::write(doc, options);
  // Set the variable to a path to save the output there. This comes before the comparison, so the
  // file is written even when the bytes differ from the fixture.
  if (qEnvironmentVariableIsSet("QV_RTF_WRITE_SAMPLE")) {
    QFile out(qEnvironmentVariable("QV_RTF_WRITE_SAMPLE"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(rtf);
  }
  // Compared byte for byte: an intended change in the writer's output needs a new fixture, checked
  // again as the old one was.
  EXPECT_EQ(rtf, rtftest::fixture("written_sample.rtf"));
}

// Numbered lists keep their numbers and levels: a list interrupted by a
// sub-list goes on ("2. b"), and number texts such as "1.1." stay.
TEST(RtfWrite, ListNumbersAndLevelsRoundTrip) {
  QTextDocument doc;
  QTextCursor c(&doc);
  QTextList* outer = c.createList(QTextListFormat::ListDecimal);
  c.insertText(QStringLiteral("a"));
  c.insertBlock();
  QTextListFormat sub;
  sub.setStyle(QTextListFormat::ListLowerAlpha);
  sub.setIndent(2);
  c.createList(sub);
  c.insertText(QStringLiteral("sub"));
  c.insertBlock();
  // The block has just inherited the sub-list. Adding it to outer moves it back, where it is the
  // second item and so numbered "2.".
  outer->add(c.block());
  c.insertText(QStringLiteral("b"));
  c.insertBlock();
  QTextListFormat dotted;
  dotted.setStyle(QTextListFormat::ListDecimal);
  dotted.setIndent(2);
  // Qt puts the prefix before the number and its default suffix "." after it: "2." + "1" + "."
  // gives "2.1.".
  dotted.setNumberPrefix(QStringLiteral("2."));
  c.createList(dotted);
  c.insertText(QStringLiteral("b one"));
  c.insertBlock();
  c.insertText(QStringLiteral("b two"));
  c.insertBlock(QTextBlockFormat());
  c.insertText(QStringLiteral("plain"));
  c.insertBlock();
  QTextListFormat roman;
  roman.setStyle(QTextListFormat::ListUpperRoman);
  c.createList(roman);
  c.insertText(QStringLiteral("r"));
  const QStringList numbers = {QStringLiteral("1."),   QStringLiteral("a."),   QStringLiteral("2."),
                               QStringLiteral("2.1."), QStringLiteral("2.2."), QString(),
                               QStringLiteral("I.")};
  // Checks the numbers Qt gives the source first, so a failure here points at how the document was
  // built and not at the writer. The empty string is the plain paragraph.
  ASSERT_EQ(rtftest::itemTexts(doc), numbers);
  const QByteArray rtf = qv::rtf::write(doc);
  QTextDocument back;
  ASSERT_TRUE(qv::rtf::readDocument(rtf, back));
  EXPECT_EQ(rtftest::itemTexts(back), numbers) << rtf.toStdString();
  EXPECT_EQ(describe(back), describe(doc));
  // readers without lists see the numbers in \pntext and a \pn that starts where the list goes on
  EXPECT_TRUE(
      rtf.contains("{\\pntext\\f0 2.\\tab}{\\*\\pn\\pnlvlbody\\pnf0\\pnindent0\\pnstart2\\pndec{\\pntxta.}}"
                   "\\ls1\\ilvl0"))
      << rtf.toStdString();
  // \'04 is the length of the level text: "2", ".", the placeholder \'01 and ".". \'03 says that
  // the placeholder is the third character. \'01 names the second level, as levels count from 0.
  EXPECT_TRUE(rtf.contains("{\\leveltext\\'042.\\'01.;}{\\levelnumbers\\'03;}")) << rtf.toStdString();
}

TEST(RtfWrite, PlainTextIsUtf16WithCrLf) {
  QTextDocument doc;
  QTextCursor c(&doc);
  c.insertText(QStringLiteral("a\tb\u2028c"));
  c.insertBlock();
  c.insertText(QStringLiteral("日本😀"));
  // The picture must leave no trace in the plain text, not even its object replacement character.
  c.insertImage(QStringLiteral("none"));
  c.insertBlock();
  // CR LF stands between paragraphs and for U+2028, with nothing after the last paragraph. The
  // final line end here comes from the empty third paragraph.
  const QString expected = QStringLiteral("a\tb\r\nc\r\n日本😀\r\n");
  QByteArray le;
  // Puts the low byte first by hand, so the expected bytes are the same on any host: 日, U+65E5,
  // gives E5 65. There is no byte order mark, and the emoji takes two units.
  for (const QChar ch : expected) {
    le.append(char(ch.unicode() & 0xFF));
    le.append(char(ch.unicode() >> 8));
  }
  EXPECT_EQ(qv::rtf::writePlainText(doc), le);
  EXPECT_EQ(qv::rtf::writePlainText(QTextDocument()), QByteArray());
}

TEST(RtfWrite, EmptyParagraphKeepsItsFormat) {
  QTextDocument doc;
  QTextCursor c(&doc);
  c.insertText(QStringLiteral("a"));
  QTextCharFormat big;
  big.setFontFamilies({QStringLiteral("Arial")});
  big.setFontPointSize(20);
  big.setFontWeight(QFont::Bold);
  // An empty paragraph has no characters to carry a format, so the font has to survive in the
  // block's own character format.
  c.insertBlock(QTextBlockFormat(), big);
  c.insertBlock(QTextBlockFormat(), QTextCharFormat());
  c.insertText(QStringLiteral("b"));
  QTextDocument back;
  ASSERT_TRUE(qv::rtf::readDocument(qv::rtf::write(doc), back));
  ASSERT_EQ(back.blockCount(), 3);
  EXPECT_EQ(rtftest::runDescription(back.findBlockByNumber(1).charFormat()), QStringLiteral("Arial 20 b"));
}

TEST(RtfWrite, EmptyDocumentRoundTrips) {
  QTextDocument doc;
  const QByteArray rtf = qv::rtf::write(doc);
  QTextDocument back;
  // Old content shows that reading replaces what the document held. An empty QTextDocument still
  // has one block, hence the count below.
  back.setPlainText(QStringLiteral("old"));
  ASSERT_TRUE(qv::rtf::readDocument(rtf, back));
  EXPECT_EQ(back.blockCount(), 1);
  EXPECT_TRUE(back.isEmpty());
}

}  // namespace

// A long bullet list is read in pieces (each QTextList item costs Qt a pass
// over its list) and written back as the one list it was.
TEST(RtfWrite, ALongBulletListStaysOneList) {
  QByteArray rtf =
      R"({\rtf1\ansi{\*\listtable{\list\listid3{\listlevel\levelnfc23{\leveltext\'01\u8226 ?;}}}})"
      R"({\*\listoverridetable{\listoverride\listid3\ls1}})";
  constexpr int kItems = 1000;
  for (int i = 0; i < kItems; ++i) rtf += "\\pard\\ls1\\ilvl0 item " + QByteArray::number(i) + "\\par\n";
  // \pard resets the paragraph properties, which ends the list before "after".
  rtf += "\\pard after\\par}";
  QTextDocument doc;
  ASSERT_TRUE(qv::rtf::readDocument(rtf, doc));
  ASSERT_EQ(doc.blockCount(), kItems + 1);
  for (QTextBlock b = doc.begin(); b.blockNumber() < kItems; b = b.next()) {
    ASSERT_TRUE(b.textList()) << b.blockNumber();
    EXPECT_EQ(b.textList()->format().style(), QTextListFormat::ListDisc);
  }
  EXPECT_FALSE(doc.lastBlock().textList());
  const QByteArray written = qv::rtf::write(doc);
  // The trailing backslash matters: it matches a list definition such as {\list\listtemplateid1
  // but not {\listtable or {\listoverride.
  EXPECT_EQ(written.count("{\\list\\"), 1);
  EXPECT_FALSE(written.contains("\\ls2"));
}

// Tables: the rows LibreOffice wrote become one QTextTable with its column
// widths, and are written back as RTF rows.
TEST(RtfWrite, TablesRoundTrip) {
  const QByteArray rtf = rtftest::fixture("officesuite_table.rtf");
  ASSERT_FALSE(rtf.isEmpty());
  QTextDocument doc;
  ASSERT_TRUE(qv::rtf::readDocument(rtf, doc));
  const QStringList cells = {"Name", "Size", "Note", "alpha", "12", "first row", "beta", "34", "second row"};
  // Runs on the first reading and again on the round trip, so both must meet the same
  // expectations. An ASSERT in here returns from the lambda only, and the test goes on.
  auto check = [&](const QTextDocument& d) {
    EXPECT_EQ(d.begin().text(), "Before the table");
    EXPECT_EQ(d.lastBlock().text(), "After the table");
    // The block after the first paragraph is the first cell, so a cursor placed there is inside
    // the table.
    QTextCursor inside(d.begin().next());
    const QTextTable* table = inside.currentTable();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows(), 3);
    ASSERT_EQ(table->columns(), 3);
    for (int i = 0; i < 9; ++i) {
      const QTextTableCell cell = table->cellAt(i / 3, i % 3);
      QTextCursor c = cell.firstCursorPosition();
      c.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
      EXPECT_EQ(c.selectedText(), cells[i]) << i;
    }
    const auto widths = table->format().columnWidthConstraints();
    ASSERT_EQ(widths.size(), 3);
    // Widths are in pixels and RTF measures in twips, 15 to the pixel at 96 dpi; the tolerance of
    // 1 allows for rounding. \cellx gives right edges, so the third width is the difference of two
    // edges, 2448 - 1202 = 1246.
    EXPECT_NEAR(widths[0].rawValue() * 15, 691, 1);
    EXPECT_NEAR(widths[2].rawValue() * 15, 2448 - 1202, 1);
  };
  check(doc);
  const QByteArray written = qv::rtf::write(doc);
  EXPECT_EQ(written.count("\\trowd"), 3);
  EXPECT_EQ(written.count("\\row"), 3);
  // The trailing space keeps \cellx out of the count. Six of the nine cell ends are followed by a
  // space.
  EXPECT_EQ(written.count("\\cell "), 6);
  EXPECT_TRUE(written.contains("\\cellx691")) << written.toStdString();
  QTextDocument back;
  ASSERT_TRUE(qv::rtf::readDocument(written, back));
  check(back);
  // A table at the very start keeps no paragraph before it.
  QTextDocument first;
  QTextCursor c(&first);
  QTextTable* t = c.insertTable(1, 2);
  t->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("a"));
  t->cellAt(0, 1).firstCursorPosition().insertText(QStringLiteral("b"));
  const QByteArray start = qv::rtf::write(first);
  // "\\par" matches \pard too, so even a paragraph reset ahead of the first row would fail this.
  EXPECT_LT(start.indexOf("\\trowd"), start.indexOf("\\par")) << start.toStdString();
  QTextDocument again;
  ASSERT_TRUE(qv::rtf::readDocument(start, again));
  // Qt itself keeps a block before and after a table. Equal counts show that the round trip
  // neither loses these nor adds more.
  EXPECT_EQ(again.blockCount(), first.blockCount());
}
