// RTF reader and writer of the rich text field on a body with mixed formats
// and Japanese text. The writer runs beside QTextDocument::toHtml of the same
// document; the reader beside the floor of inserting the same paragraphs and
// fragments with a QTextCursor, and setPlainText of the same characters.
// Sizes 1 MiB and 10 MiB of RTF show how they grow; one list of 5,000 and
// 20,000 paragraphs shows how list handling grows, beside the ways Qt offers
// to build such a list.

#include "rtf/rtf.h"

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

// One paragraph of a body as a cursor inserts it.
struct Paragraph {
  QTextBlockFormat format;
  QTextListFormat list;  // style 0: none
  bool newList = false;  // the first paragraph of its list
  std::vector<std::pair<QString, QTextCharFormat>> fragments;
};

struct Body {
  QByteArray rtf;
  QString text;  // the same characters as plain text
  std::unique_ptr<QTextDocument> doc;
  std::vector<Paragraph> paragraphs;
};

void collectParagraphs(Body& b) {
  const QTextList* last = nullptr;
  for (QTextBlock block = b.doc->begin(); block.isValid(); block = block.next()) {
    Paragraph p;
    p.format = block.blockFormat();
    p.format.clearProperty(QTextFormat::ObjectIndex);
    if (const QTextList* list = block.textList()) {
      p.list = list->format();
      p.newList = list != last;
    }
    last = block.textList();
    for (auto it = block.begin(); !it.atEnd(); ++it)
      p.fragments.emplace_back(it.fragment().text(), it.fragment().charFormat());
    b.paragraphs.push_back(std::move(p));
  }
}

// A body of about `bytes` bytes of RTF, written by the writer.
const Body& body(qsizetype bytes) {
  static std::map<qsizetype, Body> cache;
  auto it = cache.find(bytes);
  if (it != cache.end()) return it->second;
  Body& b = cache[bytes];
  b.doc = std::make_unique<QTextDocument>();
  QTextCursor c(b.doc.get());
  QTextCharFormat latin;
  latin.setFontFamilies({QStringLiteral("Arial")});
  latin.setFontPointSize(10);
  QTextCharFormat bold = latin;
  bold.setFontWeight(QFont::Bold);
  QTextCharFormat red = latin;
  red.setForeground(QColor(200, 0, 0));
  QTextCharFormat japanese;
  japanese.setFontFamilies({QStringLiteral("ＭＳ 明朝")});
  japanese.setProperty(qv::rtf::kCharsetProperty, 128);
  japanese.setFontPointSize(10.5);
  QTextCharFormat link = latin;
  link.setAnchor(true);
  link.setAnchorHref(QStringLiteral("http://example.com/doc"));
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  const QString jp = QStringLiteral("本日の会議資料を添付します。ご確認ください。");
  qv::rtf::WriteOptions options;
  options.codePage = 932;
  // Build one chunk, measure its RTF, repeat it to the size.
  int paragraphs = 0;
  auto chunk = [&] {
    for (int i = 0; i < 50; ++i, ++paragraphs) {
      if (paragraphs > 0) c.insertBlock(paragraphs % 7 == 0 ? centred : QTextBlockFormat());
      if (paragraphs % 5 == 0) c.createList(QTextListFormat::ListDisc);
      c.insertText(QStringLiteral("Item %1: ").arg(paragraphs), bold);
      c.insertText(jp, japanese);
      c.insertText(QStringLiteral(" plain text with some words, "), latin);
      c.insertText(QStringLiteral("red"), red);
      c.insertText(QStringLiteral(" and "), latin);
      c.insertText(QStringLiteral("a link"), link);
      c.insertText(QStringLiteral(" 日本語"), japanese);
    }
  };
  chunk();
  const qsizetype perChunk = qv::rtf::write(*b.doc, options).size();
  for (qsizetype n = bytes / perChunk; n > 0; --n) chunk();
  b.rtf = qv::rtf::write(*b.doc, options);
  b.text = b.doc->toPlainText();
  collectParagraphs(b);
  return b;
}

// One numbered list of `count` paragraphs.
const Body& longList(int count) {
  static std::map<int, Body> cache;
  auto it = cache.find(count);
  if (it != cache.end()) return it->second;
  Body& b = cache[count];
  b.doc = std::make_unique<QTextDocument>();
  QTextCursor c(b.doc.get());
  c.beginEditBlock();
  QTextList* list = c.createList(QTextListFormat::ListDecimal);
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      c.insertBlock();
      if (c.block().textList() != list) list->add(c.block());
    }
    c.insertText(QStringLiteral("Item %1 of the long list").arg(i));
  }
  c.endEditBlock();
  b.rtf = qv::rtf::write(*b.doc);
  b.text = b.doc->toPlainText();
  collectParagraphs(b);
  return b;
}

// The floor of reading: the same paragraphs and fragments inserted with a
// cursor in one edit block, lists attached as a reader would.
void insertParagraphs(const Body& b, QTextDocument& doc) {
  QTextCursor c(&doc);
  c.beginEditBlock();
  QTextList* list = nullptr;
  bool first = true;
  for (const Paragraph& p : b.paragraphs) {
    if (!first) c.insertBlock(p.format, QTextCharFormat());
    if (first) c.setBlockFormat(p.format);
    first = false;
    for (const auto& [text, format] : p.fragments) c.insertText(text, format);
    if (p.list.style() == 0) {
      list = nullptr;
    } else if (p.newList || !list) {
      list = c.createList(p.list);
    } else {
      list->add(c.block());
    }
  }
  c.endEditBlock();
}

void BM_RtfRead(benchmark::State& state) {
  const Body& b = body(state.range(0) << 20);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    QTextDocument doc;
    benchmark::DoNotOptimize(qv::rtf::readDocument(b.rtf, doc));
  }
  state.SetBytesProcessed(state.iterations() * b.rtf.size());
  state.counters["chars"] = double(b.text.size());
}

void BM_RtfWrite(benchmark::State& state) {
  const Body& b = body(state.range(0) << 20);
  qv::rtf::WriteOptions options;
  options.codePage = 932;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(qv::rtf::write(*b.doc, options));
  }
  state.SetBytesProcessed(state.iterations() * b.rtf.size());
  state.counters["chars"] = double(b.text.size());
}

// The field's plain text in UTF-8, as a save sends it, beside Qt's own.
void BM_PlainTextWrite(benchmark::State& state) {
  const Body& b = body(state.range(0) << 20);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(qv::rtf::plainText(*b.doc).toUtf8());
  }
  state.SetBytesProcessed(state.iterations() * b.rtf.size());
  state.counters["chars"] = double(b.text.size());
}

void BM_ToPlainTextBaseline(benchmark::State& state) {
  const Body& b = body(state.range(0) << 20);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(b.doc->toPlainText().toUtf8());
  }
  state.SetBytesProcessed(state.iterations() * b.rtf.size());
  state.counters["chars"] = double(b.text.size());
}

void BM_HtmlWriteBaseline(benchmark::State& state) {
  const Body& b = body(state.range(0) << 20);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(b.doc->toHtml());
  }
  state.SetBytesProcessed(state.iterations() * b.rtf.size());
  state.counters["chars"] = double(b.text.size());
}

void BM_CursorInsertBaseline(benchmark::State& state) {
  const Body& b = body(state.range(0) << 20);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    QTextDocument doc;
    insertParagraphs(b, doc);
    benchmark::DoNotOptimize(doc.characterCount());
  }
  state.SetBytesProcessed(state.iterations() * b.rtf.size());
  state.counters["chars"] = double(b.text.size());
}

void BM_RtfReadLongList(benchmark::State& state) {
  const Body& b = longList(int(state.range(0)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    QTextDocument doc;
    benchmark::DoNotOptimize(qv::rtf::readDocument(b.rtf, doc));
  }
  state.counters["paragraphs"] = double(b.paragraphs.size());
}

// A word processor's bullet list of n paragraphs (\\ls with a bullet level).
QByteArray bulletListRtf(int count) {
  QByteArray rtf =
      R"({\rtf1\ansi{\*\listtable{\list\listid3{\listlevel\levelnfc23{\leveltext\'01\u8226 ?;}}}})"
      R"({\*\listoverridetable{\listoverride\listid3\ls1}})";
  for (int i = 0; i < count; ++i) rtf += "\\pard\\ls1\\ilvl0 item " + QByteArray::number(i) + "\\par\n";
  return rtf + "}";
}

void BM_RtfReadLongBulletList(benchmark::State& state) {
  const QByteArray rtf = bulletListRtf(int(state.range(0)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    QTextDocument doc;
    benchmark::DoNotOptimize(qv::rtf::readDocument(rtf, doc));
  }
  state.counters["paragraphs"] = double(state.range(0));
  state.SetBytesProcessed(state.iterations() * rtf.size());
}

void BM_RtfWriteLongList(benchmark::State& state) {
  const Body& b = longList(int(state.range(0)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(qv::rtf::write(*b.doc));
  }
  state.counters["paragraphs"] = double(b.paragraphs.size());
}

void BM_CursorInsertLongListBaseline(benchmark::State& state) {
  const Body& b = longList(int(state.range(0)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    QTextDocument doc;
    insertParagraphs(b, doc);
    benchmark::DoNotOptimize(doc.characterCount());
  }
  state.counters["paragraphs"] = double(b.paragraphs.size());
}

// How a list of n paragraphs can join one QTextList through the public API:
// QTextList::add per block, insertBlock with a block format that carries the
// list's object index, or one createList over all blocks at the end. Each
// goes through QTextBlockGroup::blockInserted, which marks every block of the
// list changed, so all three grow with n².
enum ListAttach : int64_t { kAttachAdd, kAttachObjectIndex, kAttachAtEnd };

void BM_QtListAttach(benchmark::State& state) {
  const auto how = ListAttach(state.range(0));
  const int count = int(state.range(1));
  QTextListFormat format;
  format.setStyle(QTextListFormat::ListDecimal);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    QTextDocument doc;
    QTextCursor c(&doc);
    c.beginEditBlock();
    QTextList* list = how == kAttachAtEnd ? nullptr : c.createList(format);
    QTextBlockFormat inList;
    if (list) inList.setObjectIndex(list->objectIndex());
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        c.insertBlock(how == kAttachObjectIndex ? inList : QTextBlockFormat());
        if (how == kAttachAdd) list->add(c.block());
      }
      c.insertText(QStringLiteral("Item %1 of the long list").arg(i));
    }
    if (how == kAttachAtEnd) {
      c.setPosition(0, QTextCursor::KeepAnchor);
      c.createList(format);
    }
    c.endEditBlock();
    benchmark::DoNotOptimize(doc.begin().textList()->count());
  }
  state.counters["paragraphs"] = double(count);
}

void BM_PlainTextBaseline(benchmark::State& state) {
  const Body& b = body(state.range(0) << 20);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    QTextDocument doc;
    doc.setPlainText(b.text);
    benchmark::DoNotOptimize(doc.characterCount());
  }
  state.SetBytesProcessed(state.iterations() * b.rtf.size());
  state.counters["chars"] = double(b.text.size());
}

BENCHMARK(BM_RtfRead)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfWrite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextWrite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToPlainTextBaseline)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlWriteBaseline)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorInsertBaseline)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextBaseline)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfReadLongList)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
// A numbered list of 60,000 takes minutes (Qt's n²): one run.
BENCHMARK(BM_RtfReadLongList)->Arg(60000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfReadLongBulletList)->Arg(5000)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfWriteLongList)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorInsertLongListBaseline)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtListAttach)
    ->ArgsProduct({{kAttachAdd, kAttachObjectIndex, kAttachAtEnd}, {2500, 5000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
