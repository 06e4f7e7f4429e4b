// The RTF writer: the document in the form a Windows rich edit control
// writes (the field's plain text is in plain_text.cpp).

#include "platform/codepage.h"
#include "rtf/rtf.h"
#include "rtf/rtf_codec.h"
#include "rtf/rtf_lists.h"
#include "rtf/rtf_output.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::rtf {

namespace {

using detail::Output;

// Indexed by a value from 0 to 15. Callers split a byte into b >> 4 and b & 15, so 0xB7 comes out
// as "b7".
constexpr char kHex[] = "0123456789abcdef";

// The character state as RTF control words can express it. A default Run is also what the writer
// assumes after \plain. For font and halfPoints, -1 means the format names none; no control word
// says that, which is why applyRun() has to go through \plain to get back to it. In fg and bg, 0
// is the automatic entry of the colour table.
struct Run {
  int font = -1;
  int halfPoints = -1;
  int fg = 0;
  int bg = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool operator==(const Run&) const = default;
};

// The properties a \pard block sets. A reader carries them over from one paragraph to the next, so
// paragraph() writes them again only when this key differs from that of the paragraph before.
struct ParaKey {
  bool intbl = false;  // in a table
  // Index into the control word table in paragraph(): 0 left, 1 centred, 2 right, 3 justified.
  int align = 0;
  // In twips. A negative fi hangs the first line out to the left of li, which is where a list
  // number stands.
  int li = 0, ri = 0, fi = 0;
  int listStyle = 0;
  int ls = 0;  // the list's \ls, 0 none
  bool operator==(const ParaKey&) const = default;
};

// An inch has 1440 twips and is taken as 96 pixels, so a pixel is 15 twips: 20 pixels give 300.
int twips(qreal pixels) { return int(std::lround(pixels * 15)); }

// The width of a table whose columns have no fixed width: 6 inches.
constexpr int kTableTwips = 8640;

// The first entry of the family list wins, then the older single-family property. An empty result
// means the format names no face, which fontIndex() turns into -1 and collect() into the need for
// a default font.
QString familyOf(const QTextCharFormat& f) {
  const QStringList families = f.fontFamilies().toStringList();
  if (!families.isEmpty() && !families.first().isEmpty()) return families.first();
  return f.property(QTextFormat::FontFamily).toString();
}

// The Windows language identifier for \deflang. The four double-byte East Asian code pages have
// their own; any other, 1251 included, gets 1033, US English.
int languageFor(int codePage) {
  switch (codePage) {
    case 932: return 1041;
    case 936: return 2052;
    case 949: return 1042;
    case 950: return 1028;
    default: return 1033;
  }
}

// Writes one document, once, through run(). RTF wants its font, colour and list tables ahead of
// the text, so collect() first walks the document and fills them, header() writes them, and then
// paragraph() writes each block using the indexes fixed before. A format that collect() did not
// visit would get an index missing from the tables already written. The members needSpace_, cur_
// and uc_ mirror the state a reader has at the end of out_, so whatever writes to out_ directly
// must keep them in step.
class Writer {
 public:
  Writer(const QTextDocument& doc, const WriteOptions& options) : doc_(doc), options_(options) {}
  QByteArray run();

 private:
  int fontIndex(const QTextCharFormat& f);
  int colorIndex(const QBrush& brush);
  int charsetOf(const QTextCharFormat& f) const;
  Run runOf(const QTextCharFormat& f);
  // The run of a character format of the document, cached per format index.
  struct CachedRun {
    Run run;
    int codePage = 0;  // its text's code page
    // Filled in by paragraph() when text of this format is first written. The codec is owned by
    // codecs_.
    detail::Codec* codec = nullptr;
    QString href;
    bool isImage = false;
    bool formatRead = false;  // href and isImage set
    bool valid = false;
  };
  CachedRun& runAt(int formatIndex);
  detail::Codec& codec(int cp);
  // A control word runs on until a character that cannot belong to it, so "\b" before "x" needs a
  // space and "\b" before "\i" does not. The space is left pending in needSpace_, and text()
  // writes it if plain characters follow.
  void word(const char* w) {
    out_ += w;
    needSpace_ = true;
  }
  void word(const char* w, int n) {
    out_ += w;
    number(n);
    needSpace_ = true;
  }
  // Sixteen characters hold any int; the longest, -2147483648, takes eleven.
  void number(int n) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out_.append(digits, end - digits);
  }
  // Leaves needSpace_ alone: the leading backslash already ends a control word before it.
  void byteHex(unsigned char b) {
    char* p = out_.room(4);
    *p++ = '\\';
    *p++ = '\'';
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
    out_.commit(p);
  }
  void collect();
  void header();
  // How a paragraph ends: \par, or \cell (and \row) when it is the last of
  // a table cell.
  enum class End { Par, Cell, CellAndRow };
  void paragraph(const QTextBlock& block, ParaKey& previous, bool first, End end = End::Par);
  // The row definition (\trowd, \cellx) of a table's row.
  void rowDefinition(const QTextTable* table, int row);
  void applyRun(const Run& r);
  void text(QStringView s, detail::Codec& codec);
  // A code unit's "\uN" and fallback bytes in a code page, cached.
  struct Escape {
    unsigned char uc = 0;    // its fallback bytes: \ucN
    unsigned char size = 0;  // of bytes; 0 not made yet
    char bytes[2 + 6 + 4 * 4] = {};
  };
  using EscapePages = std::array<std::unique_ptr<std::array<Escape, 256>>, 256>;  // by high byte
  const Escape& escape(char16_t u, detail::Codec& codec, EscapePages& pages);
  void unicode(char16_t u, detail::Codec& codec, EscapePages* pages = nullptr);
  // Keyed by codec because the fallback bytes depend on the code page. The key stays good since
  // codecs_ keeps each codec at a fixed address.
  std::unordered_map<const detail::Codec*, EscapePages> escapes_;
  void image(const QTextImageFormat& f);
  void openField(const QString& href);
  void closeField();

  // Both are held by reference and must outlive the writer.
  const QTextDocument& doc_;
  const WriteOptions& options_;
  Output out_;
  bool needSpace_ = false;

  struct FontEntry {
    QString name;
    int charset = 0;
  };
  std::vector<FontEntry> fonts_;
  QHash<QString, int> fontIndex_;  // name + charset
  // Stays -1 unless collect() meets a bullet list.
  int symbolFont_ = -1;
  // Every list of the document is one word-processor list (\lsN) with its
  // level (\ilvl) from the list's indent.
  struct ListEntry {
    int ls = 0;
    int items = 0;  // numbered so far
  };
  std::unordered_map<const QTextList*, ListEntry> lists_;
  // The lists that get a definition, in \ls order: the entry at index i has \ls i + 1. A bullet
  // list that continues another is in lists_ with the other's number, but not here.
  std::vector<const QTextList*> listOrder_;
  void listTables();
  void pnText(const QTextList* list, bool bullet, int number);
  // Without the automatic entry, so colors_[0] is \cf1.
  std::vector<QRgb> colors_;
  QHash<QRgb, int> colorIndex_;
  std::unordered_map<int, std::unique_ptr<detail::Codec>> codecs_;
  QList<QTextFormat> formats_;   // the document's, by index
  std::vector<CachedRun> runs_;  // by character format index

  Run cur_;
  int uc_ = 1;
  bool inField_ = false;
  bool inTable_ = false;  // the paragraph being written is in a table
  QString fieldHref_;
  Run savedRun_;
  int savedUc_ = 1;
};

// Made on first use and kept until the writer goes, so callers may hold on to the reference.
detail::Codec& Writer::codec(int cp) {
  auto& slot = codecs_[cp];
  if (!slot) slot = std::make_unique<detail::Codec>(cp);
  return *slot;
}

// A character set stored on the format, as the reader leaves it, comes before the one derived from
// the face and the document's code page. It is clamped to 0 to 255.
int Writer::charsetOf(const QTextCharFormat& f) const {
  const QVariant v = f.property(kCharsetProperty);
  if (v.isValid()) return std::clamp(v.toInt(), 0, 255);
  return defaultCharset(familyOf(f), options_.codePage);
}

// One entry per pair of face and character set, since the same face under two character sets needs
// two \f numbers. Adds the entry if it is new.
int Writer::fontIndex(const QTextCharFormat& f) {
  const QString family = familyOf(f);
  if (family.isEmpty()) return -1;
  const int charset = charsetOf(f);
  // The null character keeps the parts apart: without it, face "A" with 128 and face "A1" with 28
  // would both give "A128".
  const QString key = family + QChar(0) + QString::number(charset);
  auto it = fontIndex_.constFind(key);
  if (it != fontIndex_.constEnd()) return *it;
  const int index = int(fonts_.size());
  fonts_.push_back({family, charset});
  fontIndex_.insert(key, index);
  return index;
}

int Writer::colorIndex(const QBrush& brush) {
  if (brush.style() == Qt::NoBrush) return 0;
  // Drops alpha, which \colortbl cannot hold, so shades that differ in alpha alone share an entry.
  const QRgb rgb = brush.color().rgb() & 0xFFFFFF;
  auto it = colorIndex_.constFind(rgb);
  if (it != colorIndex_.constEnd()) return *it;
  colors_.push_back(rgb);
  const int index = int(colors_.size());  // entry 0 is "automatic"
  colorIndex_.insert(rgb, index);
  return index;
}

// Also enters the format's font and colours in the tables, so the order of the first calls decides
// their numbers.
Run Writer::runOf(const QTextCharFormat& f) {
  Run r;
  r.font = fontIndex(f);
  if (f.hasProperty(QTextFormat::FontPointSize)) {
    const qreal pt = f.fontPointSize();
    // \fs counts half points: 10.5 points become 21. The limits stand for 1 and 1638 points; a
    // size of zero or less leaves -1, no size.
    if (pt > 0) r.halfPoints = std::clamp(int(std::lround(pt * 2)), 2, 3276);
  }
  // RTF has bold on or off, so weights from DemiBold up become bold and lighter ones do not.
  r.bold = f.fontWeight() >= QFont::DemiBold;
  r.italic = f.fontItalic();
  r.underline = f.fontUnderline();
  r.strike = f.fontStrikeOut();
  if (f.hasProperty(QTextFormat::ForegroundBrush)) r.fg = colorIndex(f.foreground());
  if (f.hasProperty(QTextFormat::BackgroundBrush)) r.bg = colorIndex(f.background());
  return r;
}

// The reference points into runs_, so a later call with a higher index that makes the vector grow
// would invalidate it. After collect() the formats of the text are all present and lookups no
// longer resize.
Writer::CachedRun& Writer::runAt(int formatIndex) {
  if (formatIndex < 0) formatIndex = 0;
  if (std::size_t(formatIndex) >= runs_.size()) runs_.resize(std::size_t(formatIndex) + 1);
  CachedRun& c = runs_[std::size_t(formatIndex)];
  if (c.valid) return c;
  c.run = runOf(formats_.value(formatIndex).toCharFormat());
  c.codePage = options_.codePage;
  if (c.run.font >= 0) {
    const int charset = fonts_[std::size_t(c.run.font)].charset;
    // The font's character set decides the code page of the fallback bytes. Symbol fonts,
    // character set 2, use 1252, and a set without a code page keeps the document's.
    if (const int fontCp = codePageForCharset(charset))
      c.codePage = fontCp;
    else if (charset == 2)
      c.codePage = 1252;
  }
  c.valid = true;
  return c;
}

void Writer::collect() {
  formats_ = doc_.allFormats();
  // One pass over the blocks: the lists, and the character formats of the
  // text in the order they first appear.
  std::vector<int> used;
  std::vector<bool> seen(std::size_t(formats_.size()), false);
  auto use = [&](int index) {
    if (index < 0) index = 0;
    if (std::size_t(index) >= seen.size()) seen.resize(std::size_t(index) + 1, false);
    if (seen[std::size_t(index)]) return;
    seen[std::size_t(index)] = true;
    used.push_back(index);
  };
  bool bullets = false;
  for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
    if (const QTextList* list = b.textList()) {
      // Qt numbers its built-in styles downwards from ListDisc, -1, through ListCircle to
      // ListSquare, -3; the numbered ones start at -4. The range is therefore the three bullet
      // shapes.
      const bool bullet = list->format().style() >= QTextListFormat::ListSquare && list->format().style() < 0;
      bullets = bullets || bullet;
      // A bullet list that goes on in the next QTextList of the same format
      // (a long one as the reader builds it) is one list.
      const QTextList* before = b.previous().isValid() ? b.previous().textList() : nullptr;
      if (bullet && before && before != list && !lists_.contains(list) &&
          before->format() == list->format()) {
        // The list before is already in the map because its block was visited one step earlier.
        // Copying its entry gives both the same \ls.
        lists_.emplace(list, lists_.at(before));
      } else if (lists_.try_emplace(list, ListEntry{int(listOrder_.size()) + 1, 0}).second) {
        listOrder_.push_back(list);
      }
    }
    for (auto it = b.begin(); !it.atEnd(); ++it) use(it.fragment().charFormatIndex());
    // An empty paragraph has no fragments, but paragraph() still writes the format of its mark, so
    // that format needs its table entries too.
    if (b.length() == 1 && !b.charFormat().isImageFormat()) use(b.charFormatIndex());
  }
  // Font 0, \deff0, is the face of text that names none, when there is such
  // text; else the first face of the text.
  bool unnamed = doc_.isEmpty();
  // This has to be settled before the first runAt(), which would hand out font 0 to a named face.
  for (const int index : used) unnamed = unnamed || familyOf(formats_.value(index).toCharFormat()).isEmpty();
  if (unnamed) {
    const int defaultCharset = charsetForCodePage(options_.codePage);
    fonts_.push_back({options_.defaultFont, defaultCharset});
    // Text that names this same face and character set then finds font 0 and adds no second entry.
    fontIndex_.insert(options_.defaultFont + QChar(0) + QString::number(defaultCharset), 0);
  }
  for (const int index : used) runAt(index);
  if (fonts_.empty()) fonts_.push_back({options_.defaultFont, charsetForCodePage(options_.codePage)});

  if (bullets) {
    symbolFont_ = int(fonts_.size());
    // Added last, when the table already has an entry, so Symbol does not become \f0, the default
    // face.
    fonts_.push_back({QStringLiteral("Symbol"), 2});
  }
}

void Writer::header() {
  // A code page iconv has no name for is declared as 1252, and the language and font names follow
  // that choice.
  const int cp = qv::codepage::iconvName(options_.codePage) ? options_.codePage : 1252;
  out_ += "{\\rtf1\\ansi\\ansicpg" + QByteArray::number(cp) + "\\deff0\\deflang" +
          QByteArray::number(languageFor(cp)) + "{\\fonttbl";
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    const FontEntry& f = fonts_[i];
    out_ +=
        "{\\f" + QByteArray::number(qsizetype(i)) + "\\fnil\\fcharset" + QByteArray::number(f.charset) + ' ';
    needSpace_ = false;
    int fontCp = codePageForCharset(f.charset);
    if (fontCp == 0) fontCp = f.charset == 2 ? 1252 : cp;
    // The name in the font's code page (\'hh), as rich edit writes it; \uN where it has no form there.
    QByteArray bytes;
    bool representable = true;
    for (const QChar qc : f.name) {
      char b[4];
      // A control character counts as having no form. One such character gives up the bytes
      // gathered so far, and the whole name goes through text() instead.
      const int n = qc.unicode() < 0x20 ? 0 : codec(fontCp).encode(qc.unicode(), b);
      if (n == 0) {
        representable = false;
        break;
      }
      // The semicolon ends a font entry, and backslash and braces are RTF syntax, so these four
      // are written as bytes: "A;B" becomes "A\'3bB".
      if (n == 1 && qc.unicode() < 0x80 && !QByteArrayView("\\{};").contains(b[0])) {
        bytes += b[0];
        continue;
      }
      for (int k = 0; k < n; ++k) {
        const auto u = static_cast<unsigned char>(b[k]);
        bytes += "\\'";
        bytes += kHex[u >> 4];
        bytes += kHex[u & 15];
      }
    }
    if (representable) {
      out_ += bytes;
    } else {
      const int uc = uc_;  // \uc inside the entry ends with its group
      text(f.name, codec(fontCp));
      uc_ = uc;
    }
    out_ += ";}";
  }
  out_ += "}\r\n";
  if (!colors_.empty()) {
    // The bare semicolon is entry 0, the automatic colour, which makes the first real colour
    // number 1 as colorIndex() counts it.
    out_ += "{\\colortbl ;";
    for (QRgb c : colors_)
      out_ += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" +
              QByteArray::number(qBlue(c)) + ";";
    out_ += "}\r\n";
  }
  listTables();
  out_ += "\\viewkind4\\uc1";
  needSpace_ = true;
}

// Qt indents count from 1 and \ilvl from 0, with nine levels at most: indent 1 gives 0, indent 12
// gives 8.
int levelOf(const QTextList* list) { return std::clamp(list->format().indent() - 1, 0, 8); }

// The list's number text without its number, printable ASCII only.
QByteArray numberAffix(const QString& s) {
  // The result goes into \leveltext unescaped, where a semicolon would end the text and braces
  // would break the group. Keeping single-byte characters also makes its size the character count
  // that listTables() writes.
  QByteArray out;
  for (const QChar c : s)
    if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\' && c != u'{' && c != u'}' && c != u';')
      out += char(c.unicode());
  return out;
}

QByteArray prefixOf(const QTextListFormat& f) { return numberAffix(f.numberPrefix()); }
// A suffix that was not set gives the usual full stop; one set to an empty string stays empty.
QByteArray suffixOf(const QTextListFormat& f) {
  return f.hasProperty(QTextFormat::ListNumberSuffix) ? numberAffix(f.numberSuffix()) : QByteArray(".");
}

// \listtable and \listoverridetable: one list with nine levels per list of
// the document, every level in the list's style; the list's own level
// carries its number text.
void Writer::listTables() {
  if (listOrder_.empty()) return;
  out_ += "{\\*\\listtable";
  for (const QTextList* list : listOrder_) {
    const QTextListFormat lf = list->format();
    const int style = lf.style();
    const bool bullet = style >= QTextListFormat::ListSquare && style < 0;
    int nfc = 0;
    switch (style) {
      case QTextListFormat::ListUpperRoman: nfc = 1; break;
      case QTextListFormat::ListLowerRoman: nfc = 2; break;
      case QTextListFormat::ListUpperAlpha: nfc = 3; break;
      case QTextListFormat::ListLowerAlpha: nfc = 4; break;
      // 23 is the \levelnfc of a bullet; decimal and other styles get 0.
      default: nfc = bullet ? 23 : 0; break;
    }
    const int own = levelOf(list);
    out_ += "\r\n{\\list\\listtemplateid";
    number(lists_[list].ls);
    for (int level = 0; level < 9; ++level) {
      out_ += "{\\listlevel\\levelnfc";
      number(nfc);
      out_ += "\\leveljc0\\levelfollow0\\levelstartat1{\\leveltext";
      if (bullet) {
        out_ += "\\'01\\u8226 ?;}{\\levelnumbers;}";
      } else {
        const QByteArray prefix = level == own ? prefixOf(lf) : QByteArray();
        const QByteArray suffix = level == own ? suffixOf(lf) : QByteArray(".");
        // The text starts with its length, and the byte holding the level number stands where the
        // number goes. With prefix "(" and suffix ")" at level 0 this gives \'03(\'00), and
        // \levelnumbers gets \'02, the place of the number counted from 1.
        byteHex(static_cast<unsigned char>(prefix.size() + 1 + suffix.size()));
        out_ += prefix;
        byteHex(static_cast<unsigned char>(level));
        out_ += suffix;
        out_ += ";}{\\levelnumbers";
        byteHex(static_cast<unsigned char>(prefix.size() + 1));
        out_ += ";}";
      }
      out_ += "\\fi-360\\li";
      // A quarter inch per level: 360 twips at level 0, 3240 at level 8, with the number hung back
      // by 360.
      number(360 * (level + 1));
      out_ += '}';
    }
    out_ += "\\listid";
    number(lists_[list].ls);
    out_ += '}';
  }
  out_ += "}\r\n{\\*\\listoverridetable";
  // Each override has the number of its list, so \lsN in a paragraph leads straight to \listidN.
  for (const QTextList* list : listOrder_) {
    out_ += "{\\listoverride\\listid";
    number(lists_[list].ls);
    out_ += "\\listoverridecount0\\ls";
    number(lists_[list].ls);
    out_ += '}';
  }
  out_ += "}\r\n";
}

// The item's text for readers without lists: "{\pntext\fN <number>\tab}".
void Writer::pnText(const QTextList* list, bool bullet, int number) {
  out_ += "{\\pntext\\f";
  // The parameter hides the method of the same name, hence this->. Numbers are set in font 0,
  // bullets in Symbol, where byte B7 is the bullet.
  this->number(bullet ? symbolFont_ : 0);
  if (bullet) {
    out_ += "\\'B7";
  } else {
    const QTextListFormat lf = list->format();
    out_ += ' ';
    // The third item of a plain decimal list gives "{\pntext\f0 3.\tab}".
    out_ += prefixOf(lf) + detail::numberText(lf.style(), number).toLatin1() + suffixOf(lf);
  }
  out_ += "\\tab}";
}

// Writes the differences from cur_, so equal neighbouring runs cost nothing.
void Writer::applyRun(const Run& r) {
  if (r == cur_) return;
  // Nothing but \plain takes a font or size away again. It resets the other properties as well, so
  // cur_ goes back to the default and the comparisons below write again what the new run needs:
  // bold with a font to bold without one gives "\plain\b".
  if ((cur_.font >= 0 && r.font < 0) || (cur_.halfPoints > 0 && r.halfPoints < 0)) {
    word("\\plain");
    cur_ = Run();
  }
  if (r.font != cur_.font) word("\\f", r.font);
  if (r.halfPoints != cur_.halfPoints) word("\\fs", r.halfPoints);
  if (r.bold != cur_.bold) word(r.bold ? "\\b" : "\\b0");
  if (r.italic != cur_.italic) word(r.italic ? "\\i" : "\\i0");
  if (r.underline != cur_.underline) word(r.underline ? "\\ul" : "\\ulnone");
  if (r.strike != cur_.strike) word(r.strike ? "\\strike" : "\\strike0");
  if (r.fg != cur_.fg) word("\\cf", r.fg);
  if (r.bg != cur_.bg) word("\\highlight", r.bg);
  cur_ = r;
}

const Writer::Escape& Writer::escape(char16_t u, detail::Codec& codec, EscapePages& pages) {
  auto& page = pages[u >> 8];
  if (!page) page = std::make_unique<std::array<Escape, 256>>();
  Escape& e = (*page)[u & 0xFF];
  if (e.size != 0) return e;
  char fallback[4];
  int n = QChar::isSurrogate(u) ? 0 : codec.encode(u, fallback);
  if (n == 0) {
    fallback[0] = '?';
    n = 1;
  }
  e.uc = static_cast<unsigned char>(n);
  char* p = e.bytes;
  *p++ = '\\';
  *p++ = 'u';
  p = std::to_chars(p, p + 6, u > 32767 ? int(u) - 65536 : int(u)).ptr;
  for (int i = 0; i < n; ++i) {
    if (fallback[i] == '?') {
      *p++ = '?';
    } else {
      const auto b = static_cast<unsigned char>(fallback[i]);
      *p++ = '\\';
      *p++ = '\'';
      *p++ = kHex[b >> 4];
      *p++ = kHex[b & 15];
    }
  }
  e.size = static_cast<unsigned char>(p - e.bytes);
  return e;
}

void Writer::unicode(char16_t u, detail::Codec& codec, EscapePages* pages) {
  // text() passes the pages it has already looked up; other callers leave them out and pay for the
  // map lookup here.
  const Escape& e = escape(u, codec, pages ? *pages : escapes_[&codec]);
  if (e.uc != uc_) {
    word("\\uc", e.uc);
    uc_ = e.uc;
  }
  char* p = out_.room(sizeof e.bytes);
  // Copies the full fixed size and commits just the used part; room() must therefore be asked for
  // the whole array.
  std::memcpy(p, e.bytes, sizeof e.bytes);
  out_.commit(p + e.size);
  needSpace_ = false;
}

void Writer::text(QStringView s, detail::Codec& codec) {
  EscapePages* pages = nullptr;
  const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
  const char16_t* const end = p + s.size();
  while (p < end) {
    const char16_t u = *p++;
    if (u >= 0x20 && u < 0x80 && u != u'\\' && u != u'{' && u != u'}') {  // a span of plain ASCII
      if (needSpace_) {
        out_ += ' ';
        needSpace_ = false;
      }
      const char16_t* spanEnd = p;
      while (spanEnd < end && *spanEnd >= 0x20 && *spanEnd < 0x80 && *spanEnd != u'\\' && *spanEnd != u'{' &&
             *spanEnd != u'}')
        ++spanEnd;
      // One more than the rest of the span, for u itself, which p has already passed.
      char* dst = out_.room((spanEnd - p) + 1);
      *dst++ = char(u);
      while (p < spanEnd) *dst++ = char(*p++);
      out_.commit(dst);
      continue;
    }
    switch (u) {
      case u'\\':
        // An escape starts with a backslash, which ends a pending control word, so the owed space
        // is dropped and not written.
        out_ += "\\\\";
        needSpace_ = false;
        continue;
      case u'{':
        out_ += "\\{";
        needSpace_ = false;
        continue;
      case u'}':
        out_ += "\\}";
        needSpace_ = false;
        continue;
      case u'\t': word("\\tab"); continue;
      // Qt's line break inside a paragraph.
      case 0x2028: word("\\line"); continue;
      case 0x00A0:
        out_ += "\\~";
        needSpace_ = false;
        continue;
      case 0x2011:
        out_ += "\\_";
        needSpace_ = false;
        continue;
      case 0xFFFC: continue;
      default: break;
    }
    // Control characters and paragraph separators are no text; paragraph() writes the paragraph
    // ends.
    if (u < 0x20 || u == 0x2029) continue;
    // Looked up once per call, and not at all for plain ASCII text.
    if (!pages) pages = &escapes_[&codec];
    unicode(u, codec, pages);
  }
}

void Writer::image(const QTextImageFormat& f) {
  const QByteArray raw = f.property(kRawGroupProperty).toByteArray();
  if (!raw.isEmpty()) {
    // A picture that came with its own RTF group goes back as it was, without being encoded again.
    out_ += raw;
    needSpace_ = false;
    return;
  }
  const QVariant res = doc_.resource(QTextDocument::ImageResource, QUrl(f.name()));
  QImage img;
  if (res.canConvert<QImage>()) img = res.value<QImage>();
  if (img.isNull() && res.canConvert<QPixmap>()) img = res.value<QPixmap>().toImage();
  if (img.isNull() && res.typeId() == QMetaType::QByteArray) img.loadFromData(res.toByteArray());
  // Without a usable image nothing has been written yet, so no half-open group is left behind.
  if (img.isNull()) return;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!img.save(&buffer, "PNG")) return;
  // The size set on the format wins over the image's own. \picw and \pich give the image in
  // pixels, the goal words the shown size in twips: an image 40 wide shown at 20 gets \picw40 and
  // \picwgoal300.
  const int w = f.width() > 0 ? int(f.width()) : img.width();
  const int h = f.height() > 0 ? int(f.height()) : img.height();
  out_ += "{\\pict\\pngblip\\picw" + QByteArray::number(img.width()) + "\\pich" +
          QByteArray::number(img.height()) + "\\picwgoal" + QByteArray::number(w * 15) + "\\pichgoal" +
          QByteArray::number(h * 15) + "\r\n";
  for (qsizetype i = 0; i < png.size(); ++i) {
    const auto b = static_cast<unsigned char>(png[i]);
    out_ += kHex[b >> 4];
    out_ += kHex[b & 15];
    if (i % 64 == 63) out_ += "\r\n";
  }
  out_ += "}";
  needSpace_ = false;
}

void Writer::openField(const QString& href) {
  // A reader restores its state at the closing brace, so what is in force here is kept for
  // closeField().
  savedRun_ = cur_;
  savedUc_ = uc_;
  inField_ = true;
  fieldHref_ = href;
  out_ += "{\\field{\\*\\fldinst{";
  if (uc_ != 1) out_ += "\\uc1 ";
  uc_ = 1;
  out_ += "HYPERLINK \"";
  needSpace_ = false;
  for (const QChar qc : href) {
    const char16_t u = qc.unicode();
    // A quote would end the target, so it is percent-encoded. A backslash is escaped twice, for
    // the field instruction and again for RTF, and comes out as four.
    if (u == u'"')
      out_ += "%22";
    else if (u == u'\\')
      out_ += "\\\\\\\\";
    else if (u == u'{')
      out_ += "\\{";
    else if (u == u'}')
      out_ += "\\}";
    else if (u < 0x20)
      continue;
    else if (u < 0x80)
      out_ += char(u);
    else
      unicode(u, codec(1252));
    needSpace_ = false;
  }
  out_ += "\" }}{\\fldrslt{";
  uc_ = savedUc_;
  needSpace_ = false;
}

void Writer::closeField() {
  if (!inField_) return;
  // Closes the inner group, \fldrslt and \field.
  out_ += "}}}";
  inField_ = false;
  cur_ = savedRun_;
  uc_ = savedUc_;
  needSpace_ = false;
}

void Writer::rowDefinition(const QTextTable* table, int row) {
  const QTextTableFormat format = table->format();
  const QList<QTextLength> widths = format.columnWidthConstraints();
  const int columns = table->columns();
  auto width = [&](int column) {
    const QTextLength w = column < widths.size() ? widths[column] : QTextLength();
    if (w.type() == QTextLength::FixedLength) return std::max(1, twips(w.rawValue()));
    if (w.type() == QTextLength::PercentageLength) return std::max(1, int(kTableTwips * w.rawValue() / 100));
    // A column without a width gets an equal share: 2880 twips each in a table of three.
    return kTableTwips / std::max(1, columns);
  };
  out_ += "\\trowd\\trgaph108\\trleft0";
  int edge = 0;
  for (int column = 0; column < columns; ++column) {
    const QTextTableCell cell = table->cellAt(row, column);
    // \cellx is the right edge of the cell measured from the table's left, so the widths add up
    // and a spanning cell takes those of each column it covers.
    for (int c = column; c < column + cell.columnSpan(); ++c) edge += width(c);
    const int first = cell.column();
    column = first + cell.columnSpan() - 1;
    if (cell.row() != row) continue;  // covered by a cell above
    word("\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx", edge);
  }
  out_ += "\r\n";
  needSpace_ = false;
}

void Writer::paragraph(const QTextBlock& block, ParaKey& previous, bool first, End end) {
  const QTextBlockFormat bf = block.blockFormat();
  const QTextList* list = block.textList();
  ParaKey key;
  key.intbl = end != End::Par || inTable_;
  const Qt::Alignment h = bf.alignment() & Qt::AlignHorizontal_Mask;
  if (h & Qt::AlignHCenter)
    key.align = 1;
  else if (h & Qt::AlignJustify)
    key.align = 3;
  else if (h & (Qt::AlignRight | Qt::AlignTrailing) && !(h & Qt::AlignLeft))
    key.align = 2;
  key.ri = twips(bf.rightMargin());
  int number = 0;
  if (list) {
    // Counts in document order, so numbering goes on after paragraphs outside the list.
    ListEntry& entry = lists_[list];
    key.ls = entry.ls;
    number = ++entry.items;
    key.listStyle = list->format().style();
    // List levels step by the document's indent width: at 40 pixels, indent 1 without a margin
    // gives 600 twips.
    key.li = twips(bf.leftMargin() + std::max(1, list->format().indent()) * doc_.indentWidth());
    key.fi = -360;
  } else {
    key.li = twips(bf.leftMargin());
    key.fi = twips(bf.textIndent());
  }
  const bool bullet = key.listStyle >= QTextListFormat::ListSquare && key.listStyle < 0;
  if (first || !(key == previous)) {
    // Resets the paragraph properties, \intbl included, so each one that is not at its default has
    // to follow.
    word("\\pard");
    if (key.intbl) word("\\intbl");
    if (list) {
      pnText(list, bullet, number);
      if (bullet) {
        out_ += "{\\*\\pn\\pnlvlblt\\pnf" + QByteArray::number(symbolFont_) + "\\pnindent0{\\pntxtb\\'B7}}";
      } else {
        const char* kind = "\\pndec";
        switch (key.listStyle) {
          case QTextListFormat::ListLowerAlpha: kind = "\\pnlcltr"; break;
          case QTextListFormat::ListUpperAlpha: kind = "\\pnucltr"; break;
          case QTextListFormat::ListLowerRoman: kind = "\\pnlcrm"; break;
          case QTextListFormat::ListUpperRoman: kind = "\\pnucrm"; break;
          default: break;
        }
        out_ += "{\\*\\pn\\pnlvlbody\\pnf0\\pnindent0\\pnstart";
        // Starts at this item's number, so a list taken up again after another paragraph goes on
        // counting in readers that use \pn.
        this->number(number);
        out_ += kind;
        out_ += "{\\pntxta.}}";
      }
      word("\\ls", key.ls);
      word("\\ilvl", levelOf(list));
    }
    if (key.fi != 0) word("\\fi", key.fi);
    if (key.li != 0) word("\\li", key.li);
    if (key.ri != 0) word("\\ri", key.ri);
    static const char* const align[] = {nullptr, "\\qc", "\\qr", "\\qj"};
    if (key.align != 0) word(align[key.align]);
    previous = key;
  } else if (list) {
    // The definition still holds, but each item needs its own number text.
    pnText(list, bullet, number);
  }
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment frag = it.fragment();
    CachedRun& cached = runAt(frag.charFormatIndex());
    if (!cached.formatRead) {
      const QTextCharFormat f = formats_.value(frag.charFormatIndex()).toCharFormat();
      cached.href = f.isAnchor() ? f.anchorHref() : QString();
      cached.isImage = f.isImageFormat();
      cached.formatRead = true;
    }
    // Neighbouring fragments with the same target share one field even when their formats differ.
    // It has to close before a field for another target opens.
    if (inField_ && cached.href != fieldHref_) closeField();
    if (!inField_ && !cached.href.isEmpty()) openField(cached.href);
    if (cached.isImage) {
      const QTextImageFormat imageFormat = frag.charFormat().toImageFormat();
      // Equal pictures side by side form one fragment with one character each.
      for (qsizetype i = 0; i < frag.length(); ++i) image(imageFormat);
      continue;
    }
    // Comes after the field is opened or closed, so that the control words land in the group whose
    // state cur_ describes.
    applyRun(cached.run);
    if (!cached.codec) cached.codec = &codec(cached.codePage);
    text(frag.text(), *cached.codec);
  }
  // A link that goes on in the next paragraph is opened anew there.
  closeField();
  if (block.length() == 1 && !block.charFormat().isImageFormat())
    applyRun(runAt(block.charFormatIndex()).run);
  // \cell ends the paragraph itself and takes the place of \par.
  out_ += end == End::Par ? "\\par\r\n" : end == End::Cell ? "\\cell " : "\\cell\\row\r\n";
  needSpace_ = false;
}

QByteArray Writer::run() {
  collect();
  // A first guess of two bytes a character; it sets capacity and does not limit the output.
  out_.reserve(qsizetype(doc_.characterCount()) * 2 + 1024);
  header();
  ParaKey previous;
  bool first = true;
  // Lets a document without child frames skip the frame lookup for each block.
  const bool tables = !doc_.rootFrame()->childFrames().isEmpty();
  for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
    // Rows of the outermost table are RTF rows; a table inside a cell is
    // written as its paragraphs.
    const QTextTable* table = nullptr;
    if (tables)
      for (QTextFrame* f = QTextCursor(b).currentFrame(); f; f = f->parentFrame())
        if (const auto* t = qobject_cast<const QTextTable*>(f)) table = t;
    if (!table) {
      inTable_ = false;
      // The empty paragraph the document keeps before a table at its start.
      if (tables && b == doc_.begin() && b.length() == 1 && b.next().isValid() &&
          QTextCursor(b.next()).currentFrame() != doc_.rootFrame())
        continue;
      paragraph(b, previous, first);
      first = false;
      continue;
    }
    const QTextTableCell cell = table->cellAt(b.position());
    const bool firstInCell = b.position() == cell.firstPosition();
    const bool lastInCell = doc_.findBlock(cell.lastPosition()) == b;
    // A row's definition has to stand before its first cell.
    if (firstInCell && cell.column() == 0) rowDefinition(table, cell.row());
    inTable_ = true;
    End end = End::Par;
    // In a table of three columns, a cell at column 1 spanning two reaches 3 and so closes the row
    // as well.
    if (lastInCell) end = cell.column() + cell.columnSpan() >= table->columns() ? End::CellAndRow : End::Cell;
    paragraph(b, previous, first, end);
    first = false;
  }
  out_ += "}\r\n";
  return out_.take();
}

}  // namespace

// Each call has its own Writer, so no tables or state pass from one document to the next.
QByteArray write(const QTextDocument& document, const WriteOptions& options) {
  Writer writer(document, options);
  return writer.run();
}

}  // namespace qv::rtf
