// Big bodies through the body control against a loopback server: RTF and
// text of 1, 10 and 50 MiB with many paragraphs. Each load is set against
// the floor of the same run: the engine's download of the same bytes, the
// same paragraphs inserted into a bare QTextDocument with a cursor, and the
// layout of its first screen. A timer of the page fires every 10 ms from the
// load's start until the whole body is laid out; its worst lateness is
// reported. The save is set against a plain POST of the same two files.

#include "bodytext/body_ctrl.h"
#include "bodytext/body_dlg.h"
#include "bodytext/body_files.h"
#include "bodytext/body_rich_edit.h"
#include "common/transfer/transfer.h"
#include "rtf/rtf.h"
#include "testsupport/http_server.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;
constexpr int kTimerMs = 10;
constexpr QSize kControlSize(700, 300);

const QString kJapanese = QStringLiteral("本日の会議資料を添付します。ご確認ください。");

// Paragraph n of every body.
QString paragraph(int n) {
  return QStringLiteral("Item %1: ").arg(n) + kJapanese + QStringLiteral(" plain words.");
}

struct Body {
  QByteArray bytes;  // as served
  int paragraphs = 0;
};

// RTF as our writer makes it: a bold label, then plain text; every 7th
// paragraph centred.
QByteArray rtfOf(int paragraphs) {
  QTextDocument doc;
  QTextCursor c(&doc);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  c.beginEditBlock();
  for (int n = 0; n < paragraphs; ++n) {
    if (n > 0) c.insertBlock(n % 7 == 0 ? centred : QTextBlockFormat());
    const QString p = paragraph(n);
    const qsizetype colon = p.indexOf(u':') + 1;
    c.insertText(p.left(colon), bold);
    c.insertText(p.mid(colon), QTextCharFormat());
  }
  c.endEditBlock();
  return qv::rtf::write(doc, {.codePage = 932});
}

const Body& rtfBody(int mib) {
  static std::map<int, Body> cache;
  Body& b = cache[mib];
  if (!b.bytes.isEmpty()) return b;
  // As many paragraphs as make about mib MiB.
  constexpr int kSample = 1000;
  const double perParagraph = double(rtfOf(kSample).size()) / kSample;
  b.paragraphs = int(mib * kMiB / perParagraph);
  b.bytes = rtfOf(b.paragraphs);
  return b;
}

// UTF-8 text of lines ending in CR LF.
const Body& textBody(int mib) {
  static std::map<int, Body> cache;
  Body& b = cache[mib];
  if (!b.bytes.isEmpty()) return b;
  for (int n = 0; b.bytes.size() < mib * kMiB; ++n, ++b.paragraphs) b.bytes += paragraph(n).toUtf8() + "\r\n";
  return b;
}

// The floor's insertion: the same paragraphs into a bare document.
void insertFloor(QTextDocument& doc, int paragraphs, bool formats) {
  QTextCursor c(&doc);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  c.beginEditBlock();
  for (int n = 0; n < paragraphs; ++n) {
    if (n > 0) c.insertBlock(formats && n % 7 == 0 ? centred : QTextBlockFormat());
    const QString p = paragraph(n);
    if (formats) {
      const qsizetype colon = p.indexOf(u':') + 1;
      c.insertText(p.left(colon), bold);
      c.insertText(p.mid(colon), QTextCharFormat());
    } else {
      c.insertText(p);
    }
  }
  c.endEditBlock();
}

// Lay out what a screen of the control shows.
void layOutFirstScreen(QTextDocument& doc) {
  doc.setTextWidth(kControlSize.width());
  QAbstractTextDocumentLayout* layout = doc.documentLayout();
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (layout->blockBoundingRect(b).bottom() > kControlSize.height()) break;
}

struct Rig {
  QTemporaryDir temp;
  qvtest::HttpServer server;
  std::unique_ptr<qv::body::CBodyTextCtrl> ctrl;
  Rig() {
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    server.serve("/save", 200, "OK");
    ctrl = std::make_unique<qv::body::CBodyTextCtrl>();
    ctrl->setMode(11);  // a save always sends
    ctrl->setMaxlength(256);
    ctrl->setErrormsg(1);
    ctrl->setProgress(1 << 30);  // no progress dialog
    ctrl->resize(kControlSize);
    ctrl->show();
  }
  QString url(const std::string& path) const { return QString::fromStdString(server.url(path)); }
};

// Made at the first benchmark, destroyed before the application ends (a
// widget must not outlive it).
std::unique_ptr<Rig> g_rig;
Rig& rig() {
  if (!g_rig) g_rig = std::make_unique<Rig>();
  return *g_rig;
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// The engine's download of url into a fresh file, in ms.
double plainDownload(const Rig& r, const QString& url) {
  const QString target = r.temp.filePath(QStringLiteral("floor.dat"));
  QFile::remove(target);
  qv::transfer::DownloadRequest request;
  request.url = url;
  request.target = target;
  request.progressThresholdKiB = 1 << 30;
  request.ceiling = qv::transfer::kBodyCeiling;
  QvDownloadResult result{};
  QElapsedTimer t;
  t.start();
  qv::transfer::download(nullptr, 1, true, request, result);
  const double elapsed = ms(t);
  QFile::remove(target);
  return elapsed;
}

void BM_BigBodyLoad(benchmark::State& state) {
  const bool rtf = state.range(0) != 0;
  const int mib = int(state.range(1));
  const Body& body = rtf ? rtfBody(mib) : textBody(mib);
  Rig& r = rig();
  const std::string path = rtf ? "/big.rtf" : "/big.txt";
  r.server.serve(path, 200, body.bytes.toStdString(), rtf ? "text/rtf" : "text/plain; charset=utf-8");
  r.ctrl->setAction(r.url(path));
  QTextDocument* shown = nullptr;
  double lateInLoad = 0, load = 0, firstScreen = 0, laidOut = 0, floor = 0, download = 0, worstLate = 0;
  for (auto _ : state) {
    // The floor, in the same run.
    download = plainDownload(r, r.url(path));
    {
      QTextDocument bare;
      bare.setDefaultFont(r.ctrl->dialog()->field()->font());
      QElapsedTimer t;
      t.start();
      insertFloor(bare, body.paragraphs, rtf);
      layOutFirstScreen(bare);
      floor = download + ms(t);
    }
    // The page's timer runs throughout.
    QElapsedTimer sinceTick;
    QTimer page;
    page.setInterval(kTimerMs);
    double late = 0;
    QObject::connect(&page, &QTimer::timeout, [&] {
      late = std::max(late, ms(sinceTick) - kTimerMs);
      sinceTick.restart();
    });
    QElapsedTimer t;
    t.start();
    sinceTick.start();
    page.start();
    r.ctrl->load();
    load = ms(t);
    lateInLoad = late;
    shown = r.ctrl->dialog()->field()->document();
    // The first screen laid out, as for the floor.
    const int height = r.ctrl->dialog()->field()->viewport()->height();
    for (QTextBlock b = shown->begin(); b.isValid(); b = b.next())
      if (shown->documentLayout()->blockBoundingRect(b).bottom() > height) break;
    firstScreen = ms(t);
    // Until the last paragraph is laid out.
    const QTextBlock last = shown->lastBlock();
    QElapsedTimer bound;
    bound.start();
    while (!(last.layout() && last.layout()->lineCount() > 0) && bound.elapsed() < 600'000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    laidOut = ms(t);
    page.stop();
    worstLate = late;
    state.SetIterationTime(firstScreen / 1000);
  }
  state.counters["MiB"] = double(body.bytes.size()) / kMiB;
  state.counters["paragraphs"] = body.paragraphs;
  state.counters["load_ms"] = load;
  state.counters["first_screen_ms"] = firstScreen;
  state.counters["floor_ms"] = floor;
  state.counters["download_ms"] = download;
  state.counters["vs_floor"] = firstScreen / floor;
  state.counters["laid_out_ms"] = laidOut;
  state.counters["timer_late_ms"] = worstLate;
  state.counters["late_in_load_ms"] = lateInLoad;
  // Text ends with a line break: an empty last paragraph.
  state.counters["complete"] = shown && shown->blockCount() == body.paragraphs + (rtf ? 0 : 1) ? 1 : 0;
}
BENCHMARK(BM_BigBodyLoad)
    ->ArgsProduct({{1, 0}, {1, 10, 50}})
    ->ArgNames({"rtf", "MiB"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// The save of the loaded body against a plain POST of the same two files.
void BM_BigBodySave(benchmark::State& state) {
  const int mib = int(state.range(0));
  Rig& r = rig();
  r.server.serve("/big.rtf", 200, rtfBody(mib).bytes.toStdString(), "text/rtf");
  r.ctrl->setAction(r.url("/big.rtf"));
  r.ctrl->load();
  r.ctrl->setAction(r.url("/save"));
  // The files as the save writes them, kept by a local save.
  r.ctrl->setLocalFilesTrusted(true);
  const QString park = r.temp.filePath(QStringLiteral("park"));
  QDir().mkpath(park);
  r.ctrl->localSave(park);
  const QString folder = park + u'/' + r.ctrl->localID().remove(u'@') + u'/';
  qv::body::Utf16ToUtf8File(folder + QStringLiteral("body.txt"));  // as the save sends it
  double save = 0, post = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    r.ctrl->save();
    save = ms(t);
    qv::transfer::UploadRequest request;
    request.baseFolder = folder;
    request.url = r.url("/save");
    request.progressThresholdKiB = 1 << 30;
    request.fields = {{QStringLiteral("body.rtf"), QStringLiteral("body.rtf")},
                      {QStringLiteral("body.txt"), QStringLiteral("body.txt")}};
    request.files = {{QStringLiteral("body.rtf"), QStringLiteral("text/rtf"), QStringLiteral("rtfbody")},
                     {QStringLiteral("body.txt"), QStringLiteral("text/plain"), QStringLiteral("plainbody")}};
    QvUploadResult result{};
    t.restart();
    qv::transfer::upload(nullptr, 1, true, request, result);
    post = ms(t);
    state.SetIterationTime(save / 1000);
  }
  state.counters["save_ms"] = save;
  state.counters["post_ms"] = post;
  state.counters["vs_post"] = save / post;
}
BENCHMARK(BM_BigBodySave)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_rig.reset();
  return 0;
}
