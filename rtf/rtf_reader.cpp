// The RTF reader: one pass over the bytes with an explicit group stack (no
// recursion), text inserted through a QTextCursor.
//
// One file on purpose: the tokenizer, the control-word table, the text
// buffer and the run flushing are one state machine whose hot path the
// compiler inlines across these pieces; the reader's speed (docs/rtf.md,
// Speed) depends on it. The public pieces that stand alone live beside it:
// rtf_codec.* (code pages), rtf_lists.h (numbering), rtf_writer.cpp.

#include "platform/codepage.h"
#include "platform/stop.h"
#include "rtf/rtf.h"
#include "rtf/rtf_codec.h"
#include "rtf/rtf_lists.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qv::rtf {

// Turns RTF bytes into text, formats, lists and pictures at a QTextCursor. readDocument fills a
// whole document and read inserts at a cursor; both check the opening bytes, then let a Reader
// split the input into braces, control words and text. Text goes from bytes_ (undecoded) to
// pending_ (UTF-16) to the cursor, so a change of format, code page or group must flush these
// stages in that order. A group's State starts as a copy of its parent's, and the destination in
// it decides what bytes and words mean. Collected data is committed at a separator or when its
// group closes.
int codePageForCharset(int charset) {
  switch (charset) {
    case 0: return 1252;  // ANSI: Western, whatever the document's code page
    case 2:
      return 1252;  // symbol fonts: their bytes as they are
    // Mac character sets; those the codec cannot convert read as 1252
    case 77: return 10000;
    case 78: return 10001;
    case 79: return 10003;
    case 80: return 10008;
    case 81: return 10002;
    case 82: return 1361;
    case 83: return 10005;
    case 84: return 10004;
    case 85: return 10006;
    case 86: return 10081;
    case 87: return 10021;
    case 88: return 10029;
    case 89: return 10007;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;  // 1 default and the rest: the document's code page
  }
}

// Maps a code page back to a charset, but not as an exact inverse: 1252, 437, 850 and the Mac
// pages give 0, and 1361, which both 82 and 130 read as, gives 130.
int charsetForCodePage(int codePage) {
  switch (codePage) {
    case 932: return 128;
    case 949: return 129;
    case 1361: return 130;
    case 936: return 134;
    case 950: return 136;
    case 1253: return 161;
    case 1254: return 162;
    case 1258: return 163;
    case 1255: return 177;
    case 1256: return 178;
    case 1257: return 186;
    case 1251: return 204;
    case 874: return 222;
    case 1250: return 238;
    default: return 0;
  }
}

// One character outside ASCII is enough to pick the charset of the code page. With code page 932 a
// Japanese family name gives 128, while a name in plain ASCII gives 0.
int defaultCharset(const QString& family, int codePage) {
  for (const QChar c : family)
    if (c.unicode() >= 0x80) return charsetForCodePage(codePage);
  return 0;
}

namespace {

constexpr int kMaxDepth = 512;  // deeper groups are skipped
// How often a read looks at the stop and its text limit.
constexpr qsizetype kCheckBytes = qsizetype{64} * 1024;
constexpr int kCheckParagraphs = 256;
constexpr int kBulletListPiece = 256;         // items in one QTextList of a bullet list
constexpr std::size_t kMaxTableColumns = 63;  // as word processors allow
constexpr qreal kCellPaddingPixels = 4;
constexpr int kMaxUc = 16;        // \ucN beyond this is taken as this
constexpr int kMaxTwips = 31680;  // 22 inches: indents are clamped to it
// Limits each side of the size a picture is shown at; the decoded image itself keeps its own size.
constexpr int kMaxPictPixels = 4000;
constexpr qsizetype kMaxLevelText = 64;     // characters of a list level's number text
constexpr int kImageLimitMiB = 64;          // one decoded picture
constexpr qint64 kImageBudget = 256 << 20;  // all decoded pictures of one read

// Shared by all readers in the process, so two reads into the same document do not give different
// pictures the same resource name. Atomic because readers may run on several threads.
std::atomic<unsigned> g_imageSerial{0};

// What the bytes and words of a group mean. Several values count in one parent only: List inside
// ListTable, ListLevel inside List, Override inside OverrideTable. controlWord checks the parent
// before it switches.
enum class Dest : uint8_t {
  Text,
  Skip,
  FontTable,
  ColorTable,
  ListTable,
  List,
  ListLevel,
  LevelText,
  OverrideTable,
  Override,
  Pn,
  FieldInst,
  Pict,
  Object,
  ObjectResult,
  // \upr: the ANSI text is dropped, its \ud group read
  Upr,
};

// No padding: compared as bytes.
struct Chars {
  int font = -1;  // font table index; -1 none
  int halfPoints = -1;
  int fg = 0;  // colour table index; 0 automatic
  int bg = 0;
  int link = -1;  // field index of a field result
  // Associated properties (\af, \afs, \ab, \ai) of double-byte text
  // (\dbch): where set they take the place of the plain ones.
  int assocFont = -1;
  int assocHalfPoints = -1;
  // A third state is needed here, so this is no bool: -1 leaves the plain property in force, 0
  // turns it off and 1 turns it on.
  int8_t assocBold = -1;
  int8_t assocItalic = -1;
  bool dbch = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool hidden = false;
  // \rtlch: the associated properties that follow are those of
  // right-to-left text, which this field does not keep.
  bool rtl = false;
  // Fills the nine single-byte fields above to twelve, so that the struct ends on an int boundary
  // without padding. Padding bytes have no defined value and would make memcmp report equal
  // formats as different. A new small field has to take its bytes from this array.
  uint8_t unused[3] = {};
  bool operator==(const Chars& o) const { return std::memcmp(this, &o, sizeof(Chars)) == 0; }

  // The properties that apply to the text.
  Chars effective() const {
    // With \dbch on, font 1 and assocFont 13 this yields font 13, while an assocBold of -1 leaves
    // bold as it was. Without \dbch the copy equals the original.
    Chars e = *this;
    if (dbch) {
      if (assocFont >= 0) e.font = assocFont;
      if (assocHalfPoints > 0) e.halfPoints = assocHalfPoints;
      if (assocBold >= 0) e.bold = assocBold;
      if (assocItalic >= 0) e.italic = assocItalic;
    }
    return e;
  }
};

// Fails the build when a change to Chars brings in padding or a type such as a floating-point one,
// for which comparing bytes is not comparing values.
static_assert(std::has_unique_object_representations_v<Chars>);

struct Para {
  int align = 0;  // 0 left, 1 centre, 2 right, 3 justified
  int li = 0;     // twips
  int ri = 0;
  int fi = 0;
  int ls = 0;  // word-processor list (\lsN), 0 none
  int ilvl = 0;
  int pn = 0;          // rich edit numbering (\pn): a QTextListFormat::Style, 0 none
  bool intbl = false;  // a paragraph of a table (\intbl)
  int itap = 1;        // its table depth (\itapN)
};

// Copied from the parent when a group opens and dropped when it closes, which is how a format set
// inside braces ends with them. destOwner is the one member not inherited: otherwise each inner
// group would commit its parent's font, picture or field when it closed.
struct State {
  Dest dest = Dest::Text;
  bool destOwner = false;  // the destination began in this group
  Chars chars;
  Para para;
  int uc = 1;
  int field = -1;  // the field this group belongs to
};

// charset -1 and codePage 0 mean not given. codePageFor asks codePage first, then charset, then
// falls back to the document's code page.
struct Font {
  QString name;
  int charset = -1;
  int codePage = 0;  // \cpgN
};

// Fields are appended and not removed during a read, so the indexes kept in State::field and
// Chars::link stay valid. Pointers into the vector do not, because it can grow.
struct Field {
  std::u16string instruction;
  QString href;
  int linkKey = -1;  // the first field with the same href: runs of both share a format
};

struct Picture {
  int type = 0;  // 1 png, 2 jpeg, 0 other
  int picw = 0, pich = 0, wgoal = 0, hgoal = 0, scalex = 100, scaley = 100;
  QByteArray data;
  // The first hexadecimal digit of a byte while its second is awaited, -1 between bytes. It lives
  // here because a pair may be split by a line end and so arrive in two calls.
  int nibble = -1;
  qsizetype rawStart = 0;
};

// An object is shown by the picture in its \result group: finishPicture leaves image and size
// here, and finishObject inserts them once the whole object has been read.
struct Object {
  qsizetype rawStart = 0;
  int objw = 0, objh = 0;
  QImage image;
  int width = 0, height = 0;  // pixels, from the result picture
};

// Takes 64 bits so that a value beyond the int range is clamped rather than wrapped before the
// comparison.
int clampInt(int64_t v, int lo, int hi) { return int(std::clamp<int64_t>(v, lo, hi)); }

// Control characters, paragraph separators, object marks and the frame marks
// of QTextDocument are no text.
bool isText(char16_t u) {
  // Splitting at 0x2029 lets most text pass after two comparisons. The line separator 0x2028 lies
  // just below and is kept, since \line produces it and it does not end a paragraph.
  if (u < 0x2029) return u >= 0x20 || u == u'\t';
  return u != 0x2029 && u != 0xFFFC && u != 0xFDD0 && u != 0xFDD1;
}

bool sameText(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Drops what is no text from s, from `from` on.
void dropNonText(QString& s, qsizetype from) {
  // The search uses constData so that a shared string is not detached, and copied, when there is
  // nothing to drop. Only after a hit does data() ask for a writable buffer.
  const QChar* begin = s.constData() + from;
  const QChar* end = s.constData() + s.size();
  const QChar* bad = std::find_if(begin, end, [](QChar c) { return !isText(c.unicode()); });
  if (bad == end) return;
  QChar* data = s.data();
  qsizetype to = bad - s.constData();
  // Compacts in place: `to` is at most i, so a character is written over one that has already been
  // looked at.
  for (qsizetype i = to; i < s.size(); ++i)
    if (isText(data[i].unicode())) data[to++] = data[i];
  s.truncate(to);
}

// The same over size units at s: their new count.
std::size_t dropNonText(char16_t* s, std::size_t from, std::size_t size) {
  // Everything before the first bad unit is already in place, so remove_if starts there and clean
  // text costs one scan without a write.
  char16_t* bad = std::find_if(s + from, s + size, [](char16_t c) { return !isText(c); });
  return std::size_t(std::remove_if(bad, s + size, [](char16_t c) { return !isText(c); }) - s);
}

void dropNonText(std::u16string& s, std::size_t from) { s.resize(dropNonText(s.data(), from, s.size())); }

// Text not yet inserted: a buffer that keeps its capacity.
class TextBuffer {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  char16_t* data() { return data_.get(); }
  void push_back(char16_t u) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = u;
  }
  // Room for n more units at the end, counted in.
  char16_t* extend(std::size_t n) {
    // The new units count as part of the buffer at once. The caller has to write all of them or
    // truncate back to the old size, as decodeBytes does; the pointer holds until the next growth.
    if (capacity_ - size_ < n) grow(n);
    char16_t* end = data_.get() + size_;
    size_ += n;
    return end;
  }
  void truncate(std::size_t size) { size_ = size; }
  void clear() { size_ = 0; }

 private:
  void grow(std::size_t n) {
    // Doubling keeps the cost of many appends linear, and the last term covers one large request:
    // with capacity 256, size 200 and 400 more units the result is 600, not 512.
    const std::size_t capacity = std::max({std::size_t(256), 2 * capacity_, size_ + n});
    auto data = std::make_unique<char16_t[]>(capacity);
    std::copy(data_.get(), data_.get() + size_, data.get());
    data_ = std::move(data);
    capacity_ = capacity;
  }
  std::unique_ptr<char16_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Field instruction "HYPERLINK "url" \l "anchor" ..." to its link target.
QString hyperlinkTarget(const QString& instruction) {
  QString s = instruction.trimmed();
  // Other field types, such as a page number, give an empty target, and their result is then read
  // as plain text without a link. The 9 below is the length of the keyword.
  if (!s.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive)) return {};
  s = s.mid(9);
  QString url;
  QString anchor;
  qsizetype i = 0;
  // Reads the next word into `into`, emptied first so that no old value survives at the end of the
  // input. Inside quotes a backslash takes the next character literally, so a doubled one gives
  // one; in a bare word it stays, which is how the loop below recognises a switch such as \l.
  auto token = [&](QString& into) {
    while (i < s.size() && s[i].isSpace()) ++i;
    into.clear();
    if (i < s.size() && s[i] == u'"') {
      ++i;
      while (i < s.size() && s[i] != u'"') {
        if (s[i] == u'\\' && i + 1 < s.size()) ++i;
        into.append(s[i++]);
      }
      // Steps over the closing quote. When the quote is absent i ends one past the size, which the
      // `i < s.size()` tests treat as the end too.
      ++i;
    } else {
      while (i < s.size() && !s[i].isSpace()) into.append(s[i++]);
    }
  };
  QString t;
  bool haveUrl = false;
  while (i < s.size()) {
    token(t);
    if (t.isEmpty()) continue;
    // A switch is a backslash and one letter. Those with an argument must consume it here, or a
    // tooltip could be taken for the address; other switches are passed over alone.
    if (t.size() == 2 && t[0] == u'\\') {
      const QChar sw = t[1].toLower();
      if (sw == u'l')
        token(anchor);
      else if (sw == u'o' || sw == u't')
        token(t);  // tooltip, target frame
      continue;
    }
    // The first word that is no switch is the address; later ones are ignored.
    if (!haveUrl) {
      url = t;
      haveUrl = true;
    }
  }
  // HYPERLINK "a.htm" \l "top" gives a.htm#top. With the switch alone the address is empty and the
  // result is #top, a target inside the document.
  if (!anchor.isEmpty()) url += u'#' + anchor;
  return url;
}

// A grey square with a border and both diagonals, shown for pictures that are not decoded. The
// lines end at 31, the last pixel of a side of 32.
QImage placeholderImage() {
  QImage img(32, 32, QImage::Format_RGB32);
  img.fill(QColor(0xE0, 0xE0, 0xE0));
  QPainter p(&img);
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.drawRect(0, 0, 31, 31);
  p.drawLine(0, 0, 31, 31);
  p.drawLine(31, 0, 0, 31);
  return img;
}

// Byte classes of the tokenizer, one lookup a byte.
enum ByteClass : uint8_t { kPlain = 0, kLetter = 1, kDigit = 2, kSpecial = 4 };
// Bytes not set here, among them spaces and everything from 0x80 up, stay kPlain and so remain
// inside a span of text.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (const char c : {'\\', '{', '}', '\r', '\n'})
    t[static_cast<unsigned char>(c)] = kSpecial;  // end a span of text
  return t;
}();
uint8_t byteClass(char c) { return kByteClass[static_cast<unsigned char>(c)]; }
bool isLetter(char c) { return byteClass(c) == kLetter; }
// One comparison for both bounds: a character below '0' gives a negative difference, which becomes
// a very large unsigned number.
bool isDigit(char c) { return unsigned(c - '0') < 10; }

// Hexadecimal digits to their value, else -1.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) t[c] = int8_t(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = int8_t(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = int8_t(c - 'A' + 10);
  return t;
}();
int hexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// A control word's name as the table holds it: its first kNameBytes letters
// in words, zero-padded, and its length. Longer names are in no table.
constexpr std::size_t kNameBytes = 24;
// Three words are needed because the longest name in the table, listoverridetable, has 17 letters.
// size is part of the comparison, so a name that was cut off cannot equal a shorter one.
struct WordName {
  uint64_t w[kNameBytes / 8] = {};
  uint32_t size = 0;
  bool operator==(const WordName&) const = default;
};

// Builds the names of the table and serves the overload below where that cannot read whole words.
// Both must give identical words for the same letters, or find would miss the entry.
WordName wordName(std::string_view name) {
  WordName n;
  char bytes[kNameBytes] = {};
  std::memcpy(bytes, name.data(), std::min(name.size(), kNameBytes));
  std::memcpy(n.w, bytes, kNameBytes);
  n.size = uint32_t(std::min<std::size_t>(name.size(), UINT32_MAX));
  return n;
}

// The name of `length` letters at `start` of data (of `size` bytes): whole
// words where the bytes are there, the bytes after the name masked off.
WordName wordName(const char* data, qsizetype start, qsizetype length, qsizetype size) {
  // The words stay zero, but a size above 24 matches no entry, so an overlong name is looked up as
  // unknown without its letters being copied.
  if (length > qsizetype(kNameBytes)) return WordName{{}, uint32_t(std::min<qsizetype>(length, UINT32_MAX))};
  // The masks below keep the low bytes of a word, which are the first letters on a little-endian
  // machine only. The copy also reads 24 bytes whatever the length, so near the end of the input
  // the slower path is taken.
  if (std::endian::native != std::endian::little || size - start < qsizetype(kNameBytes))
    return wordName(std::string_view(data + start, std::size_t(length)));
  WordName n;
  std::memcpy(n.w, data + start, kNameBytes);
  // For three letters the shift is 40, which leaves 0xFFFFFF and so keeps three bytes. A count of
  // 0 would shift by 64, which C++ leaves undefined.
  const auto low = [](qsizetype bytes) { return ~uint64_t(0) >> (64 - 8 * bytes); };  // 1 to 8 bytes
  // The branches keep the argument of low between 1 and 8: length 8 masks the first word by 8,
  // length 9 the second by 1, length 17 the third by 1. The caller passes at least one letter.
  if (length <= 8) {
    n.w[0] &= low(length);
    n.w[1] = n.w[2] = 0;
  } else if (length <= 16) {
    n.w[1] &= low(length - 8);
    n.w[2] = 0;
  } else {
    n.w[2] &= low(length - 16);
  }
  n.size = uint32_t(length);
  return n;
}

enum class Op : uint8_t {
  // destinations
  FontTbl,
  ColorTbl,
  SkipDest,
  ListTable,
  List,
  ListLevel,
  LevelText,
  ListOverrideTable,
  ListOverride,
  Pn,
  Field,
  FldInst,
  FldRslt,
  Pict,
  Object,
  Result,
  ShpRslt,
  Upr,
  Ud,
  // document
  Ansi,
  Mac,
  Pc,
  Pca,
  AnsiCpg,
  Deff,
  Uc,
  U,
  Bin,
  // characters
  Par,
  Line,
  Tab,
  Sect,
  Cell,
  Row,
  NestCell,
  NestRow,
  Trowd,
  Cellx,
  Intbl,
  Itap,
  EmDash,
  EnDash,
  Bullet,
  LQuote,
  RQuote,
  LDblQuote,
  RDblQuote,
  EmSpace,
  EnSpace,
  QmSpace,
  Zwj,
  Zwnj,
  LtrMark,
  RtlMark,
  // character formats
  Plain,
  F,
  Fs,
  B,
  I,
  Af,
  Afs,
  Ab,
  Ai,
  Loch,
  Hich,
  Dbch,
  Rtlch,
  Ltrch,
  Ul,
  UlNone,
  Strike,
  Cf,
  Cb,
  Highlight,
  V,
  FCharset,
  Cpg,
  // colour table
  Red,
  Green,
  Blue,
  // paragraph formats
  Pard,
  Ql,
  Qc,
  Qr,
  Qj,
  Li,
  Ri,
  Fi,
  Ls,
  Ilvl,
  // lists
  ListId,
  LevelNfc,
  LevelNfcN,
  PnLvlBlt,
  PnLvlBody,
  PnLvl,
  PnDec,
  PnUcLtr,
  PnLcLtr,
  PnUcRm,
  PnLcRm,
  // pictures and objects
  PngBlip,
  JpegBlip,
  PicW,
  PicH,
  PicWGoal,
  PicHGoal,
  PicScaleX,
  PicScaleY,
  ObjW,
  ObjH,
};

// The control words, in an open-addressing table: one multiplicative hash
// of the name's words and mostly one comparison a word.
class OpTable {
 public:
  // A taken slot sends the word to the next free one. Names must not be empty, since size 0 marks
  // a free slot, and the words must be fewer than the slots, or the loops here and in find would
  // not end.
  OpTable(std::initializer_list<std::pair<std::string_view, Op>> words) {
    for (const auto& [name, op] : words) {
      const WordName n = wordName(name);
      std::size_t i = hash(n);
      while (slots_[i].name.size != 0) i = (i + 1) & kMask;
      slots_[i] = {n, op};
    }
  }
  const Op* find(const WordName& name) const {
    for (std::size_t i = hash(name);; i = (i + 1) & kMask) {
      const Slot& slot = slots_[i];
      // Insertion takes the first free slot from the hash onward and nothing is removed, so a free
      // slot on the way proves that the word is not in the table.
      if (slot.name.size == 0) return nullptr;
      if (slot.name == name) return &slot.op;
    }
  }

 private:
  static constexpr int kBits = 9;
  static constexpr std::size_t kSize = std::size_t(1) << kBits;  // over twice the words
  // With a power of two as the size, the mask wraps slot 511 back to 0 without a division.
  static constexpr std::size_t kMask = kSize - 1;
  // The second and third words get multipliers of their own, so that the same letters in another
  // word give another hash. The result is the top 9 bits of the product, where a multiplication
  // mixes in the bits of all lower places.
  static std::size_t hash(const WordName& n) {
    const uint64_t h =
        (n.w[0] ^ (n.w[1] * 0xC2B2AE3D27D4EB4Full) ^ (n.w[2] * 0x165667B19E3779F9ull) ^ n.size) *
        0x9E3779B97F4A7C15ull;
    return std::size_t(h >> (64 - kBits));
  }
  struct Slot {
    WordName name;
    Op op{};
  };
  std::array<Slot, kSize> slots_{};
};

const OpTable& opTable() {
  static const OpTable table = {
      {"fonttbl", Op::FontTbl},
      {"colortbl", Op::ColorTbl},
      {"stylesheet", Op::SkipDest},
      {"info", Op::SkipDest},
      {"header", Op::SkipDest},
      {"headerl", Op::SkipDest},
      {"headerr", Op::SkipDest},
      {"headerf", Op::SkipDest},
      {"footer", Op::SkipDest},
      {"footerl", Op::SkipDest},
      {"footerr", Op::SkipDest},
      {"footerf", Op::SkipDest},
      {"footnote", Op::SkipDest},
      {"annotation", Op::SkipDest},
      {"pntext", Op::SkipDest},
      {"pntxta", Op::SkipDest},
      {"pntxtb", Op::SkipDest},
      {"listtext", Op::SkipDest},
      {"nonshppict", Op::SkipDest},
      {"xe", Op::SkipDest},
      {"tc", Op::SkipDest},
      {"txe", Op::SkipDest},
      {"rxe", Op::SkipDest},
      {"objdata", Op::SkipDest},
      {"objclass", Op::SkipDest},
      {"objname", Op::SkipDest},
      {"leveltext", Op::LevelText},
      {"levelnumbers", Op::SkipDest},
      {"nonesttables", Op::SkipDest},
      {"upr", Op::Upr},
      {"ud", Op::Ud},
      {"listname", Op::SkipDest},
      {"listtable", Op::ListTable},
      {"list", Op::List},
      {"listlevel", Op::ListLevel},
      {"listoverridetable", Op::ListOverrideTable},
      {"listoverride", Op::ListOverride},
      {"pn", Op::Pn},
      {"field", Op::Field},
      {"fldinst", Op::FldInst},
      {"fldrslt", Op::FldRslt},
      {"pict", Op::Pict},
      {"object", Op::Object},
      {"result", Op::Result},
      {"shprslt", Op::ShpRslt},
      {"shppict", Op::ShpRslt},
      {"ansi", Op::Ansi},
      {"mac", Op::Mac},
      {"pc", Op::Pc},
      {"pca", Op::Pca},
      {"ansicpg", Op::AnsiCpg},
      {"deff", Op::Deff},
      {"uc", Op::Uc},
      {"u", Op::U},
      {"bin", Op::Bin},
      {"par", Op::Par},
      {"line", Op::Line},
      {"tab", Op::Tab},
      {"sect", Op::Sect},
      {"cell", Op::Cell},
      {"nestcell", Op::NestCell},
      {"row", Op::Row},
      {"nestrow", Op::NestRow},
      {"trowd", Op::Trowd},
      {"cellx", Op::Cellx},
      {"intbl", Op::Intbl},
      {"itap", Op::Itap},
      {"emdash", Op::EmDash},
      {"endash", Op::EnDash},
      {"bullet", Op::Bullet},
      {"lquote", Op::LQuote},
      {"rquote", Op::RQuote},
      {"ldblquote", Op::LDblQuote},
      {"rdblquote", Op::RDblQuote},
      {"emspace", Op::EmSpace},
      {"enspace", Op::EnSpace},
      {"qmspace", Op::QmSpace},
      {"zwj", Op::Zwj},
      {"zwnj", Op::Zwnj},
      {"ltrmark", Op::LtrMark},
      {"rtlmark", Op::RtlMark},
      {"plain", Op::Plain},
      {"f", Op::F},
      {"fs", Op::Fs},
      {"b", Op::B},
      {"i", Op::I},
      {"af", Op::Af},
      {"afs", Op::Afs},
      {"ab", Op::Ab},
      {"ai", Op::Ai},
      {"loch", Op::Loch},
      {"hich", Op::Hich},
      {"dbch", Op::Dbch},
      {"rtlch", Op::Rtlch},
      {"ltrch", Op::Ltrch},
      {"ul", Op::Ul},
      {"uld", Op::Ul},
      {"uldb", Op::Ul},
      {"uldash", Op::Ul},
      {"ulw", Op::Ul},
      {"ulwave", Op::Ul},
      {"ulth", Op::Ul},
      {"ulnone", Op::UlNone},
      {"strike", Op::Strike},
      {"striked", Op::Strike},
      {"cf", Op::Cf},
      {"cb", Op::Cb},
      {"chcbpat", Op::Cb},
      {"highlight", Op::Highlight},
      {"v", Op::V},
      {"fcharset", Op::FCharset},
      {"cpg", Op::Cpg},
      {"red", Op::Red},
      {"green", Op::Green},
      {"blue", Op::Blue},
      {"pard", Op::Pard},
      {"ql", Op::Ql},
      {"qc", Op::Qc},
      {"qr", Op::Qr},
      {"qj", Op::Qj},
      {"li", Op::Li},
      {"lin", Op::Li},
      {"ri", Op::Ri},
      {"rin", Op::Ri},
      {"fi", Op::Fi},
      {"ls", Op::Ls},
      {"ilvl", Op::Ilvl},
      {"listid", Op::ListId},
      {"levelnfc", Op::LevelNfc},
      {"levelnfcn", Op::LevelNfcN},
      {"pnlvlblt", Op::PnLvlBlt},
      {"pnlvlbody", Op::PnLvlBody},
      {"pnlvl", Op::PnLvl},
      {"pndec", Op::PnDec},
      {"pnucltr", Op::PnUcLtr},
      {"pnlcltr", Op::PnLcLtr},
      {"pnucrm", Op::PnUcRm},
      {"pnlcrm", Op::PnLcRm},
      {"pngblip", Op::PngBlip},
      {"jpegblip", Op::JpegBlip},
      {"picw", Op::PicW},
      {"pich", Op::PicH},
      {"picwgoal", Op::PicWGoal},
      {"pichgoal", Op::PicHGoal},
      {"picscalex", Op::PicScaleX},
      {"picscaley", Op::PicScaleY},
      {"objw", Op::ObjW},
      {"objh", Op::ObjH},
  };
  return table;
}

// Word-processor number format (\levelnfc) to a list style.
int styleForNfc(int nfc) {
  // The list styles of Qt are negative numbers, which leaves 0 free to mean that the paragraph is
  // in no list, as format 255 asks.
  switch (nfc) {
    case 0: return QTextListFormat::ListDecimal;
    case 1: return QTextListFormat::ListUpperRoman;
    case 2: return QTextListFormat::ListLowerRoman;
    case 3: return QTextListFormat::ListUpperAlpha;
    case 4: return QTextListFormat::ListLowerAlpha;
    case 255: return 0;
    default: return QTextListFormat::ListDisc;  // 23 bullet, and formats we do not number
  }
}

class Reader {
 public:
  Reader(const QByteArray& input, QTextCursor& cursor, bool wholeDocument, const ReadLimits& limits)
      : in_(input), cursor_(cursor), whole_(wholeDocument), maxCharacters_(limits.maxCharacters) {}

  void run();
  ReadFailure failure() const { return failure_; }
  // The face of \deff, empty when the font table does not name it.
  QString defaultFamily() const {
    auto it = fonts_.constFind(deff_);
    return it == fonts_.constEnd() ? QString() : it->name;
  }

 private:
  State& top() { return states_.back(); }

  void openGroup();
  void closeGroup(qsizetype at);
  void endGroup(const State& closed, qsizetype at);
  void controlWord(Op op, bool hasParam, int param);
  qsizetype binary(bool hasParam, int param, qsizetype pos);
  void unicode(int param) {
    State& s = top();
    // Skipped text sets no fallback count; its fallback bytes go to the skipped destination as
    // well.
    if (s.dest == Dest::Skip) return;
    if (param < 0) param += 65536;
    if (param >= 0 && param <= 0xFFFF) addUnit(char16_t(param));
    ucSkip_ = s.uc;
  }
  void setDest(Dest d) {
    // Also marks the current group as the owner, so that closeGroup passes it to endGroup, where
    // collected data is committed.
    top().dest = d;
    top().destOwner = true;
  }

  void addByte(char c);
  void addBytes(const char* data, qsizetype n);
  void addUnit(char16_t unit) {
    if (!isText(unit)) return;
    flushBytes();
    const State& s = top();
    if (s.dest != Dest::Text) return addUnitElsewhere(s, unit);
    if (s.chars.hidden) return;
    syncRun(s);
    pending_.push_back(unit);
  }
  void addUnitElsewhere(const State& s, char16_t unit);
  // The run takes the format of the text that follows; a new format ends it.
  void syncRun(const State& s) {
    if (!charsChanged_) return;
    charsChanged_ = false;
    if (runChars_ == s.chars) return;
    flushRun();
    runChars_ = s.chars;
    runSlot_ = kNoSlot;
  }
  void flushBytes() {
    if (!bytes_.empty()) decodeBytes();
  }
  void decodeBytes();
  void flushRun();
  // The font, colour or field tables changed: text read before keeps its format.
  void formatsChanged() {
    flushRun();
    formatCache_.clear();
    runSlot_ = kNoSlot;
  }
  void flush() {
    flushBytes();
    flushRun();
  }
  int codePageFor(const State& s);
  detail::Codec& codec(int cp);
  // Fonts, the default font or the document's code page changed.
  void codePagesChanged() { codePageFont_ = INT_MIN; }
  QTextCharFormat charFormat(const Chars& c) { return formatCache_[formatSlot(c)].format; }
  std::size_t formatSlot(const Chars& c);
  void prepareInsert();
  void endParagraph(bool breakAfter);
  // Tables: \cell ends a cell, \row a row; the rows of a table are one
  // QTextTable while its paragraphs are in a table.
  void enterTable();
  void leaveTable();
  void setRowWidths();
  void endCell();
  void endRow();
  struct Level;
  struct ParaFormat {
    QTextBlockFormat block;
    int style = 0;  // a QTextListFormat::Style, 0 no list
    int level = 0;
    const Level* levelDef = nullptr;
  };
  ParaFormat paraFormat(const Para& para) const;
  void applyBlockFormat(const Para& para);
  void setNumberText(QTextListFormat& format, int ls, int level, QStringView text);
  void insertImage(const QImage& image, int width, int height, const QByteArray& raw);
  void finishPicture(qsizetype end);
  void finishObject(qsizetype end);
  void commitFont();
  void commitColor();
  // The group of a picture or object: its destination word up to the closing brace.
  QByteArray groupFrom(qsizetype word, qsizetype close) const {
    return '{' + in_.mid(word, close + 1 - word);
  }

  // The stop and the text limit, every kCheckBytes of input and every
  // kCheckParagraphs paragraphs; false once the read is to end.
  bool checkpoint();

  const QByteArray& in_;
  QTextCursor& cursor_;
  const bool whole_;
  const int64_t maxCharacters_;
  int startCharacters_ = 0;
  ReadFailure failure_ = ReadFailure::None;
  int paragraphsToCheck_ = 0;

  std::vector<State> states_;
  int overflow_ = 0;         // groups opened beyond kMaxDepth
  int ucSkip_ = 0;           // fallback characters still to skip after \uN
  qsizetype wordStart_ = 0;  // the backslash of the control word being handled
  int ansiCodePage_ = 1252;
  int deff_ = -1;

  // Codecs are kept for the whole read, as a document can switch between code pages at every font
  // change. Holding them by pointer keeps lastCodec_ valid when the map grows.
  std::unordered_map<int, std::unique_ptr<detail::Codec>> codecs_;
  int lastCodePage_ = 0;  // the last codec looked up
  detail::Codec* lastCodec_ = nullptr;
  int codePageFont_ = INT_MIN;  // the font of the last codePageFor, INT_MIN none
  int codePage_ = 0;            // and its code page
  std::string bytes_;           // undecoded text bytes
  TextBuffer pending_;          // decoded text not yet inserted
  QString runText_;             // pending_ as it is inserted
  Chars runChars_;
  bool charsChanged_ = true;  // top().chars may differ from runChars_

  QHash<int, Font> fonts_;
  QString fontName_;
  std::vector<QColor> colors_;
  std::vector<Field> fields_;

  // lists: listid -> number format per level; \ls -> listid
  struct Level {
    int nfc = 0;
    std::u16string text;  // \leveltext: its length, then characters and level numbers (0 to 8)
  };
  std::map<int, std::vector<Level>> lists_;
  std::map<int, int> overrides_;
  // Ordered by \ls and then level, so that the deeper levels of one list are a contiguous range
  // that applyBlockFormat can erase in one call.
  std::map<std::pair<int, int>, QTextList*> wordLists_;  // (\ls, level) -> its list in the document
  std::vector<Level> listLevels_;
  std::u16string levelText_;
  int listId_ = 0;
  int levelNfc_ = 0;
  int overrideListId_ = 0;
  int overrideLs_ = 0;
  int pnStyle_ = 0;  // the \pn group being read

  std::vector<int> rowEdges_;  // \cellx of the row being defined, in twips
  QTextTable* table_ = nullptr;
  int row_ = 0;
  int column_ = 0;
  bool rowEnded_ = false;       // \row: the next paragraph in a table starts a row
  bool columnPending_ = false;  // \cell ended the row's last column

  // Set from \pict until its group ends; finishPicture takes the value out and leaves this empty.
  std::optional<Picture> pict_;
  std::optional<Object> object_;
  QString placeholderName_;

  QTextBlockFormat originalBlockFormat_;
  // Formats made for runs, by their Chars with the link as its linkKey; a
  // table change clears them.
  // A format is replaced by the document's copy once inserted: that copy
  // carries the hash the document looks formats up by.
  struct CachedFormat {
    Chars chars;
    QTextCharFormat format;
    bool inserted = false;
  };
  // Searched from the front, which stays cheap because formatSlot holds it to 64 entries.
  std::vector<CachedFormat> formatCache_;
  static constexpr std::size_t kNoSlot = std::size_t(-1);
  std::size_t runSlot_ = kNoSlot;  // runChars_'s entry in formatCache_, once looked up
  QHash<QString, int> linkKeys_;   // href -> the first field with it
  std::u16string lastInstruction_;
  QString lastHref_;

  qint64 imageBytes_ = 0;  // decoded so far, against kImageBudget
  // The code page of all of bytes_, taken when the first byte enters the empty buffer.
  int bytesCp_ = 0;
  // The font number whose entry is being read, -1 between entries. While it is -1, \fcharset and
  // \cpg have nothing to apply to.
  int fontEntry_ = -1;
  // -1 means that the component was not given, which lets commitColor tell an empty entry from
  // black.
  int red_ = -1, green_ = -1, blue_ = -1;
  bool star_ = false;  // the previous token was \*
  // A paragraph has ended but the block after it does not exist yet. prepareInsert creates it when
  // more content comes; at the end of the input it is dropped.
  bool pendingBreak_ = false;
  bool paraOpen_ = false;  // text or a picture since the last paragraph end
};

detail::Codec& Reader::codec(int cp) {
  // Text mostly stays in one code page, so the last codec is tried before the map. The null check
  // covers the first call, when lastCodePage_ does not stand for a codec.
  if (lastCodec_ && cp == lastCodePage_) return *lastCodec_;
  auto& slot = codecs_[cp];
  if (!slot) slot = std::make_unique<detail::Codec>(cp);
  lastCodePage_ = cp;
  lastCodec_ = slot.get();
  return *slot;
}

int Reader::codePageFor(const State& s) {
  const Chars& c = s.chars;
  const int textFont = c.dbch && c.assocFont >= 0 ? c.assocFont : c.font;
  // Inside the font table the entry being read counts, so that a font name is decoded with its own
  // charset.
  const int first = s.dest == Dest::FontTable ? fontEntry_ : textFont;
  if (first == codePageFont_) return codePage_;
  int font = first;
  if (font < 0 || !fonts_.contains(font)) font = deff_;
  // The most specific source wins: \cpg of the font, then its charset, then the document's page. A
  // font with charset 204 gives 1251; one with charset 1 or none gives 0 there and keeps the
  // document's.
  int cp = ansiCodePage_;
  auto it = fonts_.constFind(font);
  if (it != fonts_.constEnd()) {
    if (it->codePage > 0)
      cp = it->codePage;
    else if (const int charsetPage = codePageForCharset(it->charset))
      cp = charsetPage;
  }
  // Stored under the font that was asked for, not the default one it may have been replaced by. A
  // font missing from the table therefore also hits the cache next time.
  codePageFont_ = first;
  codePage_ = cp;
  return cp;
}

void Reader::addByte(char c) {
  // Each call stands for one character of fallback, whether it was written plainly, as \'hh or as
  // an escaped brace.
  if (ucSkip_ > 0) {
    --ucSkip_;
    return;
  }
  State& s = top();
  switch (s.dest) {
    case Dest::Text:
      if (s.chars.hidden) return;
      if (static_cast<unsigned char>(c) < 0x20) {  // no text; a raw tab is a tab
        if (c == '\t') addUnit(u'\t');
        return;
      }
      break;
    case Dest::FontTable:
      // The separator ends the entry. The name is still in bytes_ at this point, and commitFont
      // decodes it first.
      if (c == ';') {
        commitFont();
        return;
      }
      break;
    case Dest::FieldInst: break;
    case Dest::LevelText:
      // Kept as raw values, not decoded: the first is a length and small values are level numbers,
      // which no code page may change. The closing semicolon is no part of the text.
      if (c != ';' && levelText_.size() < std::size_t(kMaxLevelText))
        levelText_.push_back(char16_t(static_cast<unsigned char>(c)));
      return;
    case Dest::ColorTable:
      if (c == ';') commitColor();
      return;
    case Dest::Pict: {
      int v = -1;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
      // Spaces and other characters between the digits are passed over without disturbing a
      // half-read byte.
      if (v < 0 || !pict_) return;
      // '8' followed by '9' is stored as the single byte 0x89.
      if (pict_->nibble < 0) {
        pict_->nibble = v;
      } else {
        pict_->data.append(char(pict_->nibble << 4 | v));
        pict_->nibble = -1;
      }
      return;
    }
    default: return;
  }
  // Only control words and braces change the code page, and they flush first.
  if (bytes_.empty()) bytesCp_ = codePageFor(s);
  bytes_.push_back(c);
}

void Reader::addBytes(const char* data, qsizetype n) {
  for (; n > 0 && ucSkip_ > 0; --n, ++data) --ucSkip_;  // \uN fallback bytes
  const State& s = top();
  // Appended without sorting out control bytes, which decodeBytes drops from the decoded
  // instruction.
  if (s.dest == Dest::FieldInst && n > 0) {
    if (bytes_.empty()) bytesCp_ = codePageFor(s);
    bytes_.append(data, std::size_t(n));
    return;
  }
  if (s.dest != Dest::Text) {
    // By now either the fallback count is 0 or no bytes are left, so addByte does not skip a
    // second time.
    for (qsizetype i = 0; i < n; ++i) addByte(data[i]);
    return;
  }
  if (s.chars.hidden) return;
  // Text: control bytes are no text, a raw tab is a tab.
  const char* end = data + n;
  while (data < end) {
    // Cuts the span at control bytes so that bytes_ gets whole stretches of text; the byte at the
    // cut is dropped, or added as a unit if it is a tab.
    const char* stop = std::find_if(data, end, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (stop > data) {
      if (bytes_.empty()) bytesCp_ = codePageFor(s);
      bytes_.append(data, std::size_t(stop - data));
    }
    if (stop == end) return;
    if (*stop == '\t') addUnit(u'\t');
    data = stop + 1;
  }
}

void Reader::addUnitElsewhere(const State& s, char16_t unit) {
  switch (s.dest) {
    case Dest::FontTable: fontName_.append(QChar(unit)); return;
    case Dest::LevelText:
      if (levelText_.size() < std::size_t(kMaxLevelText)) levelText_.push_back(unit);
      return;
    case Dest::FieldInst:
      if (s.field >= 0) fields_[s.field].instruction.push_back(unit);
      return;
    default: return;
  }
}

void Reader::decodeBytes() {
  // The destination of the top group decides where the text goes. Callers therefore flush before
  // they open or close a group or change its destination.
  const State& s = top();
  QString* out = nullptr;
  switch (s.dest) {
    case Dest::Text: {
      // May insert and empty pending_, so it has to run before base is taken; text of the old
      // format then does not mix with the new bytes.
      syncRun(s);
      // Text bytes hold no control bytes: ASCII is all text.
      const std::size_t base = pending_.size();
      detail::Codec& c = codec(bytesCp_);
      bool ascii = false;
      // Room for one unit a byte is claimed in advance. If the table cannot decode this input, the
      // room is given back and the general decoder is used, whose output may have another length
      // than the bytes.
      if (!c.decodeTable(bytes_.data(), bytes_.size(), pending_.extend(bytes_.size()), ascii)) {
        pending_.truncate(base);
        QString decoded;
        c.decode(bytes_.data(), bytes_.size(), decoded);
        std::copy(decoded.utf16(), decoded.utf16() + decoded.size(),
                  pending_.extend(std::size_t(decoded.size())));
      }
      if (!ascii) pending_.truncate(dropNonText(pending_.data(), base, pending_.size()));
      bytes_.clear();  // keeps its capacity
      return;
    }
    case Dest::FontTable: out = &fontName_; break;
    case Dest::FieldInst:
      if (s.field >= 0) {
        std::u16string& instruction = fields_[s.field].instruction;
        const std::size_t base = instruction.size();
        codec(bytesCp_).decode(bytes_.data(), bytes_.size(), instruction);
        dropNonText(instruction, base);
      }
      break;
    default: break;
  }
  if (out) {
    const qsizetype base = out->size();
    codec(bytesCp_).decode(bytes_.data(), bytes_.size(), *out);
    dropNonText(*out, base);
  }
  bytes_.clear();  // keeps its capacity
}

std::size_t Reader::formatSlot(const Chars& run) {
  Chars key = run;
  // Replaces the field's own index by that of the first field with the same address, so repeated
  // links share one format. A field without an address has -1 and formats as plain text.
  key.link = run.link >= 0 && std::size_t(run.link) < fields_.size() ? fields_[run.link].linkKey : -1;
  for (std::size_t i = 0; i < formatCache_.size(); ++i)
    if (formatCache_[i].chars == key) return i;
  // The cache key keeps all properties, while the format is made from those in force. Two keys may
  // thus lead to equal formats, which costs a slot but no correctness.
  const Chars c = key.effective();
  QTextCharFormat f;
  if (c.font >= 0) {
    auto it = fonts_.constFind(c.font);
    if (it != fonts_.constEnd()) {
      if (!it->name.isEmpty()) f.setFontFamilies({it->name});
      if (it->charset >= 0) f.setProperty(kCharsetProperty, it->charset);
    }
  }
  // \fs counts half points: 24 is 12 points, 25 is 12.5. Unset properties are left out of the
  // format, so the document's defaults apply.
  if (c.halfPoints > 0) f.setFontPointSize(c.halfPoints / 2.0);
  if (c.bold) f.setFontWeight(QFont::Bold);
  if (c.italic) f.setFontItalic(true);
  if (c.underline) f.setFontUnderline(true);
  if (c.strike) f.setFontStrikeOut(true);
  // Index 0 is the automatic colour, and an index beyond the table or an invalid entry sets none.
  if (c.fg > 0 && std::size_t(c.fg) < colors_.size() && colors_[c.fg].isValid())
    f.setForeground(colors_[c.fg]);
  if (c.bg > 0 && std::size_t(c.bg) < colors_.size() && colors_[c.bg].isValid())
    f.setBackground(colors_[c.bg]);
  if (c.link >= 0 && std::size_t(c.link) < fields_.size() && !fields_[c.link].href.isEmpty()) {
    f.setAnchor(true);
    f.setAnchorHref(fields_[c.link].href);
  }
  constexpr std::size_t kMaxCachedFormats = 64;
  if (formatCache_.size() >= kMaxCachedFormats) {
    // When 64 formats are held a new one starts the cache afresh. Slots handed out before are then
    // void, so the run's slot is forgotten; flushRun stores the new one right after this call.
    formatCache_.clear();
    runSlot_ = kNoSlot;
  }
  formatCache_.push_back({key, f});
  return formatCache_.size() - 1;
}

void Reader::prepareInsert() {
  // A row that ended goes on with the next row of its table, or the table
  // ends at a paragraph that is not in a table.
  if (table_ && rowEnded_) {
    rowEnded_ = false;
    if (top().para.intbl) {
      table_->appendRows(1);
      ++row_;
      column_ = 0;
      cursor_ = table_->cellAt(row_, 0).firstCursorPosition();
      setRowWidths();
    } else {
      leaveTable();
    }
  }
  if (table_ && columnPending_) {
    columnPending_ = false;
    if (table_->columns() < int(kMaxTableColumns)) {
      table_->appendColumns(1);
    } else {
      column_ = table_->columns() - 1;  // the rest of the row stays in its last cell
    }
    cursor_ = table_->cellAt(row_, column_).firstCursorPosition();
  }
  // A table starts at the end of the paragraph before it (the table's frame
  // ends that paragraph).
  const bool startsTable = !table_ && top().para.intbl && top().dest == Dest::Text;
  if (pendingBreak_) {  // with the format the paragraph has so far
    if (!startsTable) cursor_.insertBlock(paraFormat(top().para).block, QTextCharFormat());
    pendingBreak_ = false;
  }
  if (startsTable) enterTable();
}

void Reader::enterTable() {
  const int columns = std::max<int>(1, int(rowEdges_.size()));
  QTextTableFormat format;
  format.setCellPadding(kCellPaddingPixels);
  format.setCellSpacing(0);
  format.setBorder(1);
  format.setBorderCollapse(true);
  table_ = cursor_.insertTable(1, columns, format);
  row_ = 0;
  column_ = 0;
  rowEnded_ = false;
  columnPending_ = false;
  setRowWidths();
  cursor_ = table_->cellAt(0, 0).firstCursorPosition();
}

void Reader::setRowWidths() {
  if (rowEdges_.empty()) return;
  if (int(rowEdges_.size()) > table_->columns())
    table_->appendColumns(int(rowEdges_.size()) - table_->columns());
  QTextTableFormat format = table_->format();
  QList<QTextLength> widths;
  int left = 0;
  for (const int edge : rowEdges_) {
    widths.push_back(QTextLength(QTextLength::FixedLength, std::max(1, edge - left) / 15.0));
    left = edge;
  }
  while (widths.size() < table_->columns()) widths.push_back(QTextLength());
  if (format.columnWidthConstraints() != widths) {
    format.setColumnWidthConstraints(widths);
    table_->setFormat(format);
  }
}

void Reader::leaveTable() {
  cursor_.setPosition(table_->lastPosition() + 1);  // the paragraph after the table
  table_ = nullptr;
  rowEnded_ = false;
}

void Reader::endCell() {
  if (!table_) {  // a cell without its row's definition: a table of what comes
    Para& p = top().para;
    const bool intbl = p.intbl;
    p.intbl = true;
    flush();
    prepareInsert();
    p.intbl = intbl;
  }
  flush();
  prepareInsert();
  applyBlockFormat(top().para);
  if (cursor_.block().length() == 1) cursor_.setBlockCharFormat(charFormat(top().chars));
  paraOpen_ = false;
  if (!table_) return;
  ++column_;
  if (column_ < table_->columns())
    cursor_ = table_->cellAt(row_, column_).firstCursorPosition();
  else
    columnPending_ = true;  // made when text comes for it
}

void Reader::endRow() {
  if (!table_) return endParagraph(true);
  flush();
  rowEnded_ = true;
  columnPending_ = false;
  paraOpen_ = false;
}

void Reader::flushRun() {
  if (pending_.empty()) return;
  // Runs before the insertion so that a block break still owed lands ahead of the text.
  prepareInsert();
  runText_.resize(qsizetype(pending_.size()));
  std::copy(pending_.data(), pending_.data() + pending_.size(), reinterpret_cast<char16_t*>(runText_.data()));
  // The slot stays known while the format does not change, so a long text flushed in pieces is
  // looked up once.
  if (runSlot_ == kNoSlot) runSlot_ = formatSlot(runChars_);
  CachedFormat& cached = formatCache_[runSlot_];
  cursor_.insertText(runText_, cached.format);
  if (!cached.inserted) {
    cached.inserted = true;
    // After the insertion the cursor reports the format as the document stores it. It is adopted
    // only if it equals ours, so a document that altered it cannot change the later runs.
    const QTextCharFormat stored = cursor_.charFormat();
    if (stored == cached.format) cached.format = stored;
  }
  pending_.clear();  // keeps its capacity
  paraOpen_ = true;
}

Reader::ParaFormat Reader::paraFormat(const Para& para) const {
  ParaFormat pf;
  QTextBlockFormat& bf = pf.block;
  switch (para.align) {
    case 1: bf.setAlignment(Qt::AlignHCenter); break;
    case 2: bf.setAlignment(Qt::AlignRight); break;
    case 3: bf.setAlignment(Qt::AlignJustify); break;
    default: break;
  }
  int style = para.pn;
  int level = 0;
  const Level* levelDef = nullptr;
  if (para.ls > 0) {
    // A bullet is the answer when the list number leads to no definition, or to one without this
    // level: the paragraph remains a list item even though its numbering is unknown.
    style = QTextListFormat::ListDisc;
    level = std::clamp(para.ilvl, 0, 8);
    auto o = overrides_.find(para.ls);
    if (o != overrides_.end()) {
      auto l = lists_.find(o->second);
      if (l != lists_.end() && std::size_t(level) < l->second.size()) {
        levelDef = &l->second[std::size_t(level)];
        style = styleForNfc(levelDef->nfc);
      }
    }
  }
  const qreal indentWidth = cursor_.document()->indentWidth();
  // There are 1440 twips and 96 pixels to the inch, hence 15 twips a pixel: \li720 gives 48.
  qreal left = para.li / 15.0;
  if (style != 0) {
    // The list itself indents by level + 1 steps, so that share is taken off the margin. With
    // steps of 40 pixels, 48 at level 0 leaves 8; a smaller indent ends at 0 rather than negative.
    left = std::max<qreal>(0, left - (level + 1) * indentWidth);
  } else if (para.fi != 0) {
    bf.setTextIndent(para.fi / 15.0);
  }
  // Zero is not written, which keeps the format equal to one without margins and lets
  // applyBlockFormat skip the change.
  if (left != 0) bf.setLeftMargin(left);
  if (para.ri != 0) bf.setRightMargin(para.ri / 15.0);
  pf.style = style;
  pf.level = level;
  pf.levelDef = levelDef;
  return pf;
}

// Every item that joins a QTextList costs Qt a pass over the list's items, so
// a long bullet list goes on in a fresh list of the same format (bullets
// show no number, and the writer joins them again). Numbered lists stay one.
bool fullBulletList(const QTextList* list) {
  const int style = list->format().style();
  return style >= QTextListFormat::ListSquare && style < 0 && list->count() >= kBulletListPiece;
}

void Reader::applyBlockFormat(const Para& para) {
  const ParaFormat pf = paraFormat(para);
  const QTextBlockFormat& bf = pf.block;
  const int style = pf.style;
  const int level = pf.level;
  const Level* levelDef = pf.levelDef;
  // A list item leaves the list it is in first.
  if (!(cursor_.blockFormat() == bf) || (style != 0 && cursor_.block().textList()))
    cursor_.setBlockFormat(bf);
  if (style == 0) return;
  QTextListFormat lf;
  lf.setStyle(QTextListFormat::Style(style));
  lf.setIndent(level + 1);
  const QTextBlock block = cursor_.block();
  if (para.ls > 0) {  // a word-processor list numbers on across other paragraphs and levels
    // An item restarts the numbering of the levels below it.
    wordLists_.erase(wordLists_.upper_bound({para.ls, level}), wordLists_.lower_bound({para.ls + 1, 0}));
    QTextList*& list = wordLists_[{para.ls, level}];
    if (list && list->format().style() == lf.style() && !fullBulletList(list)) {
      list->add(block);
    } else if (list && list->format().style() == lf.style()) {
      list = cursor_.createList(list->format());
    } else {
      if (levelDef && style < QTextListFormat::ListSquare)
        setNumberText(lf, para.ls, level,
                      QStringView(levelDef->text.data(), qsizetype(levelDef->text.size())));
      list = cursor_.createList(lf);
    }
    return;
  }
  QTextList* previous = block.previous().isValid() ? block.previous().textList() : nullptr;
  if (previous && previous->format().style() == lf.style() && previous->format().indent() == lf.indent() &&
      !fullBulletList(previous))
    previous->add(block);
  else
    cursor_.createList(lf);
}

// Number text of a list level from its \leveltext: the text around the
// level's own number is the prefix and suffix, the numbers of the levels
// above it as they stand ("1.1." is level 0's number, ".", level 1's, ".").
void Reader::setNumberText(QTextListFormat& format, int ls, int level, QStringView text) {
  if (text.isEmpty()) return;
  // The first unit is the stated length, held to what is there. For "1.1." at level 1 the units
  // are 4, 0, '.', 1, '.': the own number is found at index 2, the prefix comes from 0 and '.',
  // and the suffix is the last dot.
  const qsizetype length = std::min<qsizetype>(text[0].unicode(), text.size() - 1);
  const QStringView t = text.mid(1, length);
  const qsizetype own = t.indexOf(QChar(char16_t(level)));
  // Without the level's own number there is nothing to split at, and the format keeps the plain
  // number.
  if (own < 0) return;
  auto expand = [&](QStringView part) {
    QString out;
    for (const QChar ch : part) {
      const int above = ch.unicode();
      if (above >= level && above <= 8) continue;  // no number of a lower level here
      if (above > 8) {
        if (isText(ch.unicode())) out += ch;
        continue;
      }
      auto it = wordLists_.find({ls, above});
      const QTextList* list = it == wordLists_.end() ? nullptr : it->second;
      // The count of the list above is the number of its latest item, so below a second item the
      // prefix reads "2.". This text is fixed when the list is created, which works because a new
      // item above makes the deeper levels start new lists. A level not yet used counts as 1.
      out += detail::numberText(list ? list->format().style() : QTextListFormat::ListDecimal,
                                list ? std::max(1, list->count()) : 1);
    }
    return out;
  };
  const QString prefix = expand(t.left(own));
  const QString suffix = expand(t.mid(own + 1));
  if (!prefix.isEmpty()) format.setNumberPrefix(prefix);
  // A dot is what Qt shows by default, so only other suffixes, including an empty one, are set.
  if (suffix != QLatin1String(".")) format.setNumberSuffix(suffix);
}

bool Reader::checkpoint() {
  if (failure_ != ReadFailure::None) return false;
  if (qv::stopRequested()) {
    failure_ = ReadFailure::Stopped;
    return false;
  }
  const int64_t added = int64_t{cursor_.document()->characterCount()} - startCharacters_ +
                        int64_t(pending_.size()) + int64_t(bytes_.size());
  if (maxCharacters_ >= 0 && added > maxCharacters_) {
    failure_ = ReadFailure::TooLong;
    return false;
  }
  return true;
}

void Reader::endParagraph(bool breakAfter) {
  if (++paragraphsToCheck_ >= kCheckParagraphs) {
    paragraphsToCheck_ = 0;
    checkpoint();
  }
  flush();
  prepareInsert();
  applyBlockFormat(top().para);
  // An empty paragraph keeps the format of its mark: typing there uses it.
  if (cursor_.block().length() == 1) cursor_.setBlockCharFormat(charFormat(top().chars));
  paraOpen_ = false;
  if (!breakAfter) return;
  if (whole_) {
    pendingBreak_ = true;  // the last paragraph mark adds no paragraph
  } else {
    cursor_.insertBlock(originalBlockFormat_, QTextCharFormat());
  }
}

void Reader::insertImage(const QImage& image, int width, int height, const QByteArray& raw) {
  // Text read before the picture goes in first, followed by a block break still owed.
  flush();
  prepareInsert();
  QTextDocument* doc = cursor_.document();
  QString name;
  if (image.isNull()) {
    // One placeholder resource serves all undecoded pictures of a read; its name is kept after the
    // first.
    if (placeholderName_.isEmpty()) {
      placeholderName_ = QStringLiteral("qv-rtf-placeholder:%1").arg(++g_imageSerial);
      doc->addResource(QTextDocument::ImageResource, QUrl(placeholderName_), placeholderImage());
    }
    name = placeholderName_;
    if (width <= 0 || height <= 0) width = height = 32;
  } else {
    name = QStringLiteral("qv-rtf-image:%1").arg(++g_imageSerial);
    doc->addResource(QTextDocument::ImageResource, QUrl(name), image);
    if (width <= 0 || height <= 0) {
      width = image.width();
      height = image.height();
    }
  }
  QTextImageFormat f;
  f.setName(name);
  f.setWidth(std::clamp(width, 1, kMaxPictPixels));
  f.setHeight(std::clamp(height, 1, kMaxPictPixels));
  // Keeps the RTF source of the picture with its format, including for data that was not decoded
  // and shows the placeholder.
  f.setProperty(kRawGroupProperty, raw);
  cursor_.insertImage(f);
  paraOpen_ = true;
}

void Reader::finishPicture(qsizetype end) {
  if (!pict_) return;
  // Taken out and cleared first, so that no later step finds a finished picture still open.
  Picture p = std::move(*pict_);
  pict_.reset();
  QImage image;
  if (p.type != 0 && !p.data.isEmpty()) {
    QBuffer buffer(&p.data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, p.type == 1 ? "png" : "jpeg");
    // A few compressed bytes can decode to many: past the budget pictures show the placeholder.
    const qint64 left = kImageBudget - imageBytes_;
    // The limit below is in whole MiB, and Qt reads 0 as no limit at all, so with less than 1 MiB
    // left nothing is decoded.
    if (left >= qint64(1) << 20) {
      // The smaller of the limit for one picture and the rest of the budget: 64 with 100 MiB left,
      // 10 with 10 MiB left. A failed read gives a null image, which adds 0 to the sum.
      reader.setAllocationLimit(int(std::min<qint64>(kImageLimitMiB, left >> 20)));
      image = reader.read();
      imageBytes_ += image.sizeInBytes();
    }
  }
  auto pixels = [](int goalTwips, int scale) {
    // Goal sizes are twips and scales percent: 1440 at 50 gives 1440 * 50 / 100 / 15 = 48 pixels.
    // The product can exceed an int, since a goal may reach 2^24 and a scale 1000.
    return int(std::min<int64_t>(kMaxPictPixels, int64_t(goalTwips) * std::clamp(scale, 1, 1000) / 100 / 15));
  };
  int w = p.wgoal > 0 ? pixels(p.wgoal, p.scalex) : 0;
  int h = p.hgoal > 0 ? pixels(p.hgoal, p.scaley) : 0;
  // Without a usable goal size the stated width and height are taken as pixels, for PNG and JPEG
  // only. If these are missing too, both stay 0 and insertImage decides.
  if ((w <= 0 || h <= 0) && p.type != 0 && p.picw > 0 && p.pich > 0) {
    w = std::min(p.picw, kMaxPictPixels);
    h = std::min(p.pich, kMaxPictPixels);
  }
  // Nothing is inserted yet: finishObject does that with the source of the whole object, so saving
  // the picture's own group here would lose the rest.
  if (object_) {  // the picture shows the object
    object_->image = image;
    object_->width = w;
    object_->height = h;
    return;
  }
  insertImage(image, w, h, groupFrom(p.rawStart, end));
}

void Reader::finishObject(qsizetype end) {
  if (!object_) return;
  Object o = std::move(*object_);
  object_.reset();
  int w = o.width, h = o.height;
  // The object's own size, in twips, counts only if its picture gave none.
  if ((w <= 0 || h <= 0) && o.objw > 0 && o.objh > 0) {
    w = std::min(o.objw / 15, kMaxPictPixels);
    h = std::min(o.objh / 15, kMaxPictPixels);
  }
  insertImage(o.image, w, h, groupFrom(o.rawStart, end));
}

void Reader::commitFont() {
  // The last bytes of the name must be decoded while fontEntry_ still names the font, because its
  // charset picks the code page.
  flushBytes();
  codePagesChanged();
  if (fontEntry_ >= 0) {
    Font& f = fonts_[fontEntry_];
    f.name = fontName_.trimmed();
  }
  fontName_.clear();
  fontEntry_ = -1;
  formatsChanged();
}

void Reader::commitColor() {
  // An entry with no component, as the usual first one is, becomes an invalid QColor, which
  // formatSlot leaves unset. It must still take its place, or all later indexes would shift.
  if (red_ < 0 && green_ < 0 && blue_ < 0)
    colors_.emplace_back();  // automatic
  else
    colors_.emplace_back(std::max(red_, 0), std::max(green_, 0), std::max(blue_, 0));
  red_ = green_ = blue_ = -1;
  formatsChanged();
}

void Reader::openGroup() {
  flushBytes();
  ucSkip_ = 0;
  // Beyond the limit braces are merely counted, so that closeGroup can pair them and the stack is
  // intact when the counter is back at 0.
  if (overflow_ > 0 || states_.size() >= std::size_t(kMaxDepth)) {
    ++overflow_;
    return;
  }
  states_.push_back(states_.back());
  states_.back().destOwner = false;
}

void Reader::closeGroup(qsizetype at) {
  flushBytes();
  ucSkip_ = 0;
  if (overflow_ > 0) {
    --overflow_;
    return;
  }
  charsChanged_ = true;
  if (!states_.back().destOwner) {  // nothing ends with this group
    states_.pop_back();
    return;
  }
  // A copy, as popping destroys the state. endGroup then sees the parent on top, which is where
  // list levels and \pn styles are delivered.
  const State closed = states_.back();
  states_.pop_back();
  endGroup(closed, at);
}

void Reader::endGroup(const State& closed, qsizetype at) {
  // closeGroup has already tested this, but run also passes in each group left open at the end of
  // the input.
  if (!closed.destOwner) return;
  switch (closed.dest) {
    case Dest::FontTable:
      if (fontEntry_ >= 0) commitFont();  // an entry without its ";"
      break;
    case Dest::ListLevel:
      if (top().dest == Dest::List) listLevels_.push_back({levelNfc_, levelText_});
      break;
    case Dest::List:
      // Moving hands over the collected levels, and clear then gives the moved-from vector a known
      // state. A list without an id could not be referred to and is dropped.
      if (listId_ != 0) lists_[listId_] = std::move(listLevels_);
      listLevels_.clear();
      break;
    case Dest::Override:
      if (overrideLs_ != 0) overrides_[overrideLs_] = overrideListId_;
      break;
    // The \pn group closes before the paragraph's text, so the style is set on the enclosing
    // group; left in its own state it would vanish with the pop.
    case Dest::Pn: top().para.pn = pnStyle_; break;
    case Dest::FieldInst:
      if (closed.field >= 0) {
        Field& f = fields_[closed.field];
        // Giving the field its address changes what its link index stands for, so text read before
        // is inserted first and the run's slot is looked up again.
        flushRun();  // text read before keeps its format
        runSlot_ = kNoSlot;
        if (!sameText(f.instruction, lastInstruction_)) {  // a document's links often repeat
          lastInstruction_ = f.instruction;
          lastHref_ =
              hyperlinkTarget(QString::fromUtf16(f.instruction.data(), qsizetype(f.instruction.size())));
        }
        f.href = lastHref_;
        if (!f.href.isEmpty()) {
          auto key = linkKeys_.constFind(f.href);
          // If fields 0 and 3 share an address, both get linkKey 0, and a link broken into several
          // fields uses one format.
          if (key == linkKeys_.constEnd()) key = linkKeys_.insert(f.href, closed.field);
          f.linkKey = *key;
        }
      }
      break;
    case Dest::Pict: finishPicture(at); break;
    case Dest::Object: finishObject(at); break;
    default: break;
  }
}

// Binary data at pos: skipped, or a picture's bytes. Returns where it ends.
qsizetype Reader::binary(bool hasParam, int param, qsizetype pos) {
  flushBytes();
  // A missing or negative count is 0, and one past the end stops at the end, so the returned
  // position does not leave the input.
  const qsizetype n = std::clamp<qsizetype>(hasParam ? param : 0, 0, in_.size() - pos);
  if (top().dest == Dest::Pict && pict_) pict_->data.append(in_.constData() + pos, n);
  if (ucSkip_ > 0) --ucSkip_;
  return pos + n;
}

void Reader::controlWord(Op op, bool hasParam, int param) {
  State& s = top();
  if (s.dest == Dest::Skip) return;
  if (op == Op::U) return unicode(param);
  ucSkip_ = 0;  // a control word ends the fallback
  switch (op) {
    case Op::Tab: addUnit(u'\t'); return;
    case Op::Line: addUnit(0x2028); return;
    case Op::EmDash: addUnit(0x2014); return;
    case Op::EnDash: addUnit(0x2013); return;
    case Op::Bullet: addUnit(0x2022); return;
    case Op::LQuote: addUnit(0x2018); return;
    case Op::RQuote: addUnit(0x2019); return;
    case Op::LDblQuote: addUnit(0x201C); return;
    case Op::RDblQuote: addUnit(0x201D); return;
    case Op::EmSpace: addUnit(0x2003); return;
    case Op::EnSpace: addUnit(0x2002); return;
    case Op::QmSpace: addUnit(0x2005); return;
    case Op::Zwj: addUnit(0x200D); return;
    case Op::Zwnj: addUnit(0x200C); return;
    case Op::LtrMark: addUnit(0x200E); return;
    case Op::RtlMark: addUnit(0x200F); return;
    case Op::NestCell:  // a cell of a nested table: its text, a tab after it
      if (s.dest == Dest::Text) addUnit(u'\t');
      return;
    default: break;
  }
  flushBytes();
  charsChanged_ = true;  // the words below may change the text's format
  const int v = hasParam ? param : 1;
  const bool on = !hasParam || param != 0;
  switch (op) {
    case Op::FontTbl: setDest(Dest::FontTable); return;
    case Op::ColorTbl:
      setDest(Dest::ColorTable);
      colors_.clear();
      red_ = green_ = blue_ = -1;
      return;
    case Op::SkipDest: setDest(Dest::Skip); return;
    case Op::ListTable: setDest(Dest::ListTable); return;
    case Op::List:
      if (s.dest == Dest::ListTable) {
        setDest(Dest::List);
        listLevels_.clear();
        listId_ = 0;
      }
      return;
    case Op::ListLevel:
      if (s.dest == Dest::List) {
        setDest(Dest::ListLevel);
        levelNfc_ = 0;
        levelText_.clear();
      }
      return;
    case Op::LevelText:
      if (s.dest == Dest::ListLevel) {
        setDest(Dest::LevelText);
        levelText_.clear();
      } else {
        setDest(Dest::Skip);
      }
      return;
    case Op::Upr:
      if (s.dest == Dest::Text) setDest(Dest::Upr);
      return;
    case Op::Ud:
      if (s.dest == Dest::Upr) setDest(Dest::Text);
      return;
    case Op::ListOverrideTable: setDest(Dest::OverrideTable); return;
    case Op::ListOverride:
      if (s.dest == Dest::OverrideTable) {
        setDest(Dest::Override);
        overrideListId_ = overrideLs_ = 0;
      }
      return;
    case Op::Pn:
      if (s.dest == Dest::Text) {
        setDest(Dest::Pn);
        pnStyle_ = QTextListFormat::ListDecimal;
      } else {
        setDest(Dest::Skip);
      }
      return;
    case Op::Field:
      if (s.dest == Dest::Text) {
        fields_.emplace_back();
        s.field = int(fields_.size() - 1);
      }
      return;
    case Op::FldInst:
      if (s.dest == Dest::Text && s.field >= 0)
        setDest(Dest::FieldInst);
      else
        setDest(Dest::Skip);
      return;
    case Op::FldRslt:  // a field inside a link's result keeps the link
      if (s.dest == Dest::Text && s.field >= 0 && (s.chars.link < 0 || !fields_[s.field].href.isEmpty()))
        s.chars.link = s.field;
      return;
    case Op::Pict:
      if (s.dest == Dest::Text || s.dest == Dest::ObjectResult) {
        setDest(Dest::Pict);
        pict_.emplace();
        pict_->rawStart = wordStart_;
      } else {
        setDest(Dest::Skip);
      }
      return;
    case Op::Object:
      if (s.dest == Dest::Text && !object_) {
        setDest(Dest::Object);
        object_.emplace();
        object_->rawStart = wordStart_;
      } else {
        setDest(Dest::Skip);
      }
      return;
    case Op::Result:
      if (s.dest == Dest::Object) setDest(Dest::ObjectResult);
      return;
    case Op::ShpRslt: return;
    case Op::Ansi:
    case Op::Mac:
    case Op::Pc:
    case Op::Pca:
      ansiCodePage_ = op == Op::Ansi ? 1252 : op == Op::Mac ? 10000 : op == Op::Pc ? 437 : 850;
      codePagesChanged();
      return;
    case Op::AnsiCpg:
      if (hasParam && detail::Codec::supports(param)) ansiCodePage_ = param;
      codePagesChanged();
      return;
    case Op::Deff:
      deff_ = v;
      codePagesChanged();
      return;
    case Op::Uc: s.uc = std::clamp(v, 0, kMaxUc); return;
    default: break;
  }
  switch (s.dest) {
    case Dest::FontTable:
      codePagesChanged();
      if (op == Op::F) {
        if (fontEntry_ >= 0) commitFont();
        fontEntry_ = v;
        fonts_[v] = Font();
        fontName_.clear();
      } else if (op == Op::FCharset && fontEntry_ >= 0) {
        // A set beyond the Windows ones (some Mac writers) is unknown: the
        // document's code page.
        fonts_[fontEntry_].charset = v >= 0 && v <= 255 ? v : -1;
      } else if (op == Op::Cpg && fontEntry_ >= 0) {
        fonts_[fontEntry_].codePage = detail::Codec::supports(v) ? v : 0;
      }
      return;
    case Dest::ColorTable:
      if (op == Op::Red)
        red_ = clampInt(v, 0, 255);
      else if (op == Op::Green)
        green_ = clampInt(v, 0, 255);
      else if (op == Op::Blue)
        blue_ = clampInt(v, 0, 255);
      return;
    case Dest::List:
      if (op == Op::ListId) listId_ = v;
      return;
    case Dest::ListLevel:
      if (op == Op::LevelNfc || op == Op::LevelNfcN) levelNfc_ = v;
      return;
    case Dest::Override:
      if (op == Op::ListId)
        overrideListId_ = v;
      else if (op == Op::Ls)
        overrideLs_ = v;
      return;
    case Dest::Pn:
      switch (op) {
        case Op::PnLvlBlt: pnStyle_ = QTextListFormat::ListDisc; break;
        case Op::PnDec: pnStyle_ = QTextListFormat::ListDecimal; break;
        case Op::PnUcLtr: pnStyle_ = QTextListFormat::ListUpperAlpha; break;
        case Op::PnLcLtr: pnStyle_ = QTextListFormat::ListLowerAlpha; break;
        case Op::PnUcRm: pnStyle_ = QTextListFormat::ListUpperRoman; break;
        case Op::PnLcRm: pnStyle_ = QTextListFormat::ListLowerRoman; break;
        default: break;
      }
      return;
    case Dest::Pict:
      if (!pict_) return;
      switch (op) {
        case Op::PngBlip: pict_->type = 1; break;
        case Op::JpegBlip: pict_->type = 2; break;
        case Op::PicW: pict_->picw = clampInt(v, 0, 1 << 20); break;
        case Op::PicH: pict_->pich = clampInt(v, 0, 1 << 20); break;
        case Op::PicWGoal: pict_->wgoal = clampInt(v, 0, 1 << 24); break;
        case Op::PicHGoal: pict_->hgoal = clampInt(v, 0, 1 << 24); break;
        case Op::PicScaleX: pict_->scalex = clampInt(v, 1, 1000); break;
        case Op::PicScaleY: pict_->scaley = clampInt(v, 1, 1000); break;
        default: break;
      }
      return;
    case Dest::Object:
      if (op == Op::ObjW)
        object_->objw = clampInt(v, 0, 1 << 24);
      else if (op == Op::ObjH)
        object_->objh = clampInt(v, 0, 1 << 24);
      return;
    case Dest::Text: break;
    default: return;
  }
  Chars& c = s.chars;
  Para& p = s.para;
  switch (op) {
    case Op::Par:
    case Op::NestRow: endParagraph(true); return;
    case Op::Cell:
      if (p.itap > 1) {  // a nested table's cell: a tab
        addUnit(u'\t');
      } else {
        endCell();
      }
      return;
    case Op::Row:
      if (p.itap > 1) return endParagraph(true);
      endRow();
      return;
    case Op::Trowd: rowEdges_.clear(); return;
    case Op::Cellx:
      if (rowEdges_.size() < kMaxTableColumns) rowEdges_.push_back(clampInt(v, 0, kMaxTwips));
      return;
    case Op::Intbl: p.intbl = true; return;
    case Op::Itap:
      p.itap = clampInt(v, 0, 64);
      p.intbl = p.itap > 0;
      return;
    case Op::Sect:  // a section break ends a paragraph that has content
      if (paraOpen_) endParagraph(true);
      return;
    case Op::Plain: {
      const int link = c.link;
      c = Chars();
      c.link = link;
      return;
    }
    case Op::F:
      c.font = hasParam ? v : -1;
      if (c.dbch) c.assocFont = c.font;  // "\loch\af0\hich\af0\dbch\f13": f13 is the double-byte font
      return;
    case Op::Fs: c.halfPoints = hasParam ? clampInt(v, 2, 3276) : -1; return;
    case Op::B: c.bold = on; return;
    case Op::Af:
      if (!c.rtl) c.assocFont = hasParam ? v : -1;
      return;
    case Op::Afs:
      if (!c.rtl) c.assocHalfPoints = hasParam ? clampInt(v, 2, 3276) : -1;
      return;
    case Op::Ab:
      if (!c.rtl) c.assocBold = on;
      return;
    case Op::Ai:
      if (!c.rtl) c.assocItalic = on;
      return;
    case Op::Loch:
    case Op::Hich: c.dbch = false; return;
    case Op::Dbch: c.dbch = true; return;
    case Op::Rtlch: c.rtl = true; return;
    case Op::Ltrch: c.rtl = false; return;
    case Op::I: c.italic = on; return;
    case Op::Ul: c.underline = on; return;
    case Op::UlNone: c.underline = false; return;
    case Op::Strike: c.strike = on; return;
    case Op::Cf: c.fg = hasParam ? clampInt(v, 0, 1 << 20) : 0; return;
    case Op::Cb:
    case Op::Highlight: c.bg = hasParam ? clampInt(v, 0, 1 << 20) : 0; return;
    case Op::V: c.hidden = on; return;
    case Op::Pard: p = Para(); return;
    case Op::Ql: p.align = 0; return;
    case Op::Qc: p.align = 1; return;
    case Op::Qr: p.align = 2; return;
    case Op::Qj: p.align = 3; return;
    case Op::Li: p.li = clampInt(v, -kMaxTwips, kMaxTwips); return;
    case Op::Ri: p.ri = clampInt(v, -kMaxTwips, kMaxTwips); return;
    case Op::Fi: p.fi = clampInt(v, -kMaxTwips, kMaxTwips); return;
    case Op::Ls: p.ls = std::max(0, v); return;
    case Op::Ilvl: p.ilvl = clampInt(v, 0, 8); return;
    default: return;
  }
}

void Reader::run() {
  const char* const data = in_.constData();
  const qsizetype size = in_.size();
  const OpTable& ops = opTable();
  qsizetype pos = 0;
  while (pos < size && data[pos] != '{') ++pos;  // leading white space or byte order mark
  originalBlockFormat_ = cursor_.blockFormat();
  startCharacters_ = cursor_.document()->characterCount();
  qsizetype nextCheck = pos + kCheckBytes;
  states_.reserve(64);
  states_.push_back(State());
  ++pos;
  bool afterBrace = false;  // the previous token opened a group
  while (pos < size) {
    if (pos >= nextCheck) {
      if (!checkpoint()) break;
      nextCheck = pos + kCheckBytes;
    }
    if (failure_ != ReadFailure::None) break;
    const char c = data[pos];
    const bool opened = afterBrace;
    afterBrace = false;
    if (c == '\\') {
      ++pos;
      if (pos >= size) break;
      const char d = data[pos];
      if (isLetter(d)) {
        wordStart_ = pos - 1;
        const qsizetype nameStart = pos;
        do ++pos;
        while (pos < size && isLetter(data[pos]));
        const qsizetype length = pos - nameStart;
        bool negative = false;
        if (pos + 1 < size && data[pos] == '-' && isDigit(data[pos + 1])) {
          negative = true;
          ++pos;
        }
        // The value saturates at 2^40, which 12 digits do not reach; it is
        // clamped to an int below.
        constexpr int64_t kLimit = int64_t(1) << 40;
        const qsizetype digitsStart = pos;
        const qsizetype twelve = std::min(size, pos + 12);
        int64_t value = 0;
        for (; pos < twelve && isDigit(data[pos]); ++pos) value = value * 10 + (data[pos] - '0');
        for (; pos < size && isDigit(data[pos]); ++pos)
          if (value < kLimit) value = value * 10 + (data[pos] - '0');
        const bool hasParam = pos != digitsStart;
        if (pos < size && data[pos] == ' ') ++pos;
        value = std::min(value, kLimit);
        const int param = clampInt(negative ? -value : value, INT32_MIN + 1, INT32_MAX);
        const bool star = star_;
        if (overflow_ > 0) {  // binary data must not be read as groups
          if (length == 3 && std::memcmp(data + nameStart, "bin", 3) == 0 && hasParam)
            pos += std::clamp<qsizetype>(param, 0, size - pos);
          continue;
        }
        star_ = false;
        if (length == 1 && data[nameStart] == 'u') {  // \uN, the most frequent word, without the table
          unicode(param);
          // Its fallback bytes at once.
          while (ucSkip_ > 0 && size - pos >= 4 && data[pos] == '\\' && data[pos + 1] == '\'' &&
                 hexValue(data[pos + 2]) >= 0 && hexValue(data[pos + 3]) >= 0) {
            pos += 4;
            --ucSkip_;
          }
          continue;
        }
        const WordName name = wordName(data, nameStart, length, size);
        if (const Op* op = ops.find(name))
          if (*op == Op::Bin)
            pos = binary(hasParam, param, pos);
          else
            controlWord(*op, hasParam, param);
        else if (star)
          setDest(Dest::Skip);
        continue;
      }
      ++pos;  // control symbol
      if (overflow_ > 0) {
        if (d == '\'') pos = std::min(size, pos + 2);
        continue;
      }
      star_ = false;
      switch (d) {
        case '\'': {
          const int high = pos < size ? hexValue(data[pos]) : -1;
          if (high < 0) break;
          const int low = pos + 1 < size ? hexValue(data[pos + 1]) : -1;
          if (low < 0) {
            ++pos;
            break;
          }
          pos += 2;
          if (ucSkip_ > 0) {  // a \uN fallback, and no picture data either
            --ucSkip_;
          } else if (top().dest != Dest::Pict) {
            addByte(char(high << 4 | low));
          }
          break;
        }
        case '\\':
        case '{':
        case '}': addByte(d); break;
        case '*': star_ = opened; break;  // \* marks only the destination its group starts with
        case '~':
          if (top().dest != Dest::Skip) addUnit(0x00A0);
          break;
        case '_':
          if (top().dest != Dest::Skip) addUnit(0x2011);
          break;
        case '\r':
        case '\n':
          if (top().dest == Dest::Text) {
            ucSkip_ = 0;
            flush();
            endParagraph(true);
          }
          break;
        case '\t':
          if (top().dest != Dest::Skip) addUnit(u'\t');
          break;
        default: break;  // \- optional hyphen, \| formula, \: index entry and unknown symbols
      }
      continue;
    }
    if (c == '{') {
      star_ = false;
      openGroup();
      afterBrace = true;
      ++pos;
      continue;
    }
    if (c == '}') {
      star_ = false;
      if (overflow_ == 0 && states_.size() == 1) {
        break;
      }
      closeGroup(pos++);
      continue;
    }
    if (c == '\r' || c == '\n') {
      afterBrace = opened;
      ++pos;
      continue;
    }
    star_ = false;
    // The bytes up to the next brace, backslash or line end at once.
    qsizetype end = pos + 1;
    while (end < size && byteClass(data[end]) != kSpecial) ++end;
    if (overflow_ == 0) addBytes(data + pos, end - pos);
    pos = end;
  }
  // The end, or input cut off: close what is open.
  flush();
  const Para lastPara = top().para;
  while (states_.size() > 1) {
    const State closed = states_.back();
    states_.pop_back();
    if (closed.dest == Dest::Pict || closed.dest == Dest::Object) continue;  // incomplete: dropped
    endGroup(closed, size - 1);
  }
  if (whole_) {
    if (!pendingBreak_) applyBlockFormat(lastPara);
    pendingBreak_ = false;
  }
}

bool startsAsRtf(const QByteArray& rtf, bool& empty) {
  qsizetype i = 0;
  // A UTF-8 byte order mark takes three bytes and may come before the white space.
  if (rtf.startsWith("\xEF\xBB\xBF")) i = 3;
  while (i < rtf.size() && (rtf[i] == ' ' || rtf[i] == '\t' || rtf[i] == '\r' || rtf[i] == '\n')) ++i;
  // Reports input with nothing but white space, which both callers accept as an empty text rather
  // than an error.
  empty = i == rtf.size();
  return rtf.mid(i, 5) == "{\\rtf";
}

}  // namespace

ReadResult readDocument(const QByteArray& rtf, QTextDocument& document, const ReadLimits& limits) {
  ReadResult result;
  bool empty = false;
  if (!startsAsRtf(rtf, empty) && !empty) {
    result.failure = ReadFailure::NotRtf;
    result.error = QStringLiteral("not RTF");
    return result;
  }
  const bool undo = document.isUndoRedoEnabled();
  const bool modified = document.isModified();
  document.setUndoRedoEnabled(false);
  document.clear();
  QTextCursor cursor(&document);
  if (!empty) {
    cursor.beginEditBlock();  // one change for the views, and no layout per insertion
    Reader reader(rtf, cursor, true, limits);
    reader.run();
    cursor.endEditBlock();
    result.failure = reader.failure();
    // Text that names no font shows in the default font, as other readers show it.
    if (const QString family = reader.defaultFamily(); !family.isEmpty()) {
      QFont font = document.defaultFont();
      font.setFamilies({family});
      document.setDefaultFont(font);
    }
  }
  document.setUndoRedoEnabled(undo);
  document.setModified(modified);
  result.end = document.characterCount() - 1;
  if (result.failure == ReadFailure::None && limits.maxCharacters >= 0 && result.end > limits.maxCharacters)
    result.failure = ReadFailure::TooLong;
  result.ok = result.failure == ReadFailure::None;
  return result;
}

ReadResult read(const QByteArray& rtf, QTextCursor& cursor, const ReadLimits& limits) {
  ReadResult result;
  bool empty = false;
  if (!startsAsRtf(rtf, empty) && !empty) {
    result.failure = ReadFailure::NotRtf;
    result.error = QStringLiteral("not RTF");
    return result;
  }
  QTextDocument* document = cursor.document();
  const bool modified = document->isModified();
  const int steps = document->availableUndoSteps();
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  result.start = cursor.position();
  const int kept = document->characterCount();
  if (!empty) {
    Reader reader(rtf, cursor, false, limits);
    reader.run();
    result.failure = reader.failure();
  }
  cursor.endEditBlock();
  result.end = cursor.position();
  if (result.failure == ReadFailure::None && limits.maxCharacters >= 0 &&
      document->characterCount() - kept > limits.maxCharacters)
    result.failure = ReadFailure::TooLong;
  if (result.failure != ReadFailure::None && document->availableUndoSteps() > steps) {
    // Undone as the one step it is (without undo the partial text stays).
    document->undo(&cursor);
    result.end = result.start = cursor.position();
  }
  document->setModified(modified);
  result.ok = result.failure == ReadFailure::None;
  return result;
}

}  // namespace qv::rtf
