// Load and save of a 10 MiB body through the body control against a
// loopback server, with the share of each spent in the RTF reader or writer
// (measured on the same bytes and document in the same iteration).

#include "bodytext/body_ctrl.h"
#include "bodytext/body_dlg.h"
#include "bodytext/body_rich_edit.h"
#include "rtf/rtf.h"
#include "testsupport/http_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr qsizetype kBodyBytes = 10 * 1024 * 1024;

// About 10 MiB of RTF: Japanese paragraphs with bold and centred ones.
const QByteArray& bodyRtf() {
  static const QByteArray rtf = [] {
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    const QString jp = QStringLiteral("本日の会議資料を添付します。ご確認ください。");
    QByteArray out;
    for (int n = 0; out.size() < kBodyBytes; n += 200) {
      for (int i = 0; i < 200; ++i) {
        if (n + i > 0) c.insertBlock((n + i) % 7 == 0 ? centred : QTextBlockFormat());
        c.insertText(QStringLiteral("Item %1: ").arg(n + i), bold);
        c.insertText(jp + QStringLiteral(" plain words follow here."), QTextCharFormat());
      }
      out = qv::rtf::write(doc, {.codePage = 932});
    }
    return out;
  }();
  return rtf;
}

struct Rig {
  QTemporaryDir temp;
  qvtest::HttpServer server;
  std::unique_ptr<qv::body::CBodyTextCtrl> ctrl;
  Rig() {
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    server.serve("/body", 200, bodyRtf().toStdString(), "text/rtf");
    server.serve("/save", 200, "OK");
    ctrl = std::make_unique<qv::body::CBodyTextCtrl>();
    ctrl->setMode(11);
    ctrl->setMaxlength(64);
    ctrl->setErrormsg(1);
    ctrl->setProgress(1 << 30);  // no progress dialog
    ctrl->resize(700, 300);
    ctrl->show();
  }
};

// Made at the first benchmark, destroyed before the application ends (a
// widget must not outlive it).
std::unique_ptr<Rig> g_rig;
Rig& rig() {
  if (!g_rig) g_rig = std::make_unique<Rig>();
  return *g_rig;
}

void BM_BodyLoad(benchmark::State& state) {
  Rig& r = rig();
  r.ctrl->setAction(QString::fromStdString(r.server.url("/body")));
  double load = 0, read = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    r.ctrl->load();
    load += t.nsecsElapsed();
    state.PauseTiming();
    QTextDocument doc;
    t.restart();
    qv::rtf::readDocument(bodyRtf(), doc);
    read += t.nsecsElapsed();
    state.ResumeTiming();
  }
  state.counters["reader_share"] = read / load;
  state.SetBytesProcessed(state.iterations() * bodyRtf().size());
}
BENCHMARK(BM_BodyLoad)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_BodySave(benchmark::State& state) {
  Rig& r = rig();
  r.ctrl->setAction(QString::fromStdString(r.server.url("/body")));
  r.ctrl->load();
  r.ctrl->setAction(QString::fromStdString(r.server.url("/save")));
  const QTextDocument& doc = *r.ctrl->dialog()->field()->document();
  double save = 0, write = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    r.ctrl->save();
    save += t.nsecsElapsed();
    state.PauseTiming();
    t.restart();
    benchmark::DoNotOptimize(qv::rtf::write(doc, {.codePage = 932}));
    write += t.nsecsElapsed();
    state.ResumeTiming();
  }
  state.counters["writer_share"] = write / save;
  state.SetBytesProcessed(state.iterations() * bodyRtf().size());
}
BENCHMARK(BM_BodySave)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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
