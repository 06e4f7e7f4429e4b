// Benchmarks of the attachment list at its largest (9,999 rows) against 1,000
// rows: reading a load list and rebuilding the rows, counting the entries,
// writing the info file, adding one more file to a full list, deleting all.

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "attach/info_file.h"
#include "common/QvCommon.h"
#include "platform/file_services.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace qv::attach;

// Each benchmark builds a real control, fills it from a generated load list or from small files,
// and times one operation on it. The pointer below gives all of them the temporary folder owned by
// main; it is set before the first benchmark and cleared after the last. Where an operation
// changes the list, the loop rebuilds or restores it with the timer paused, so that every pass
// starts at the same size.
QTemporaryDir* scratch = nullptr;

QString loadList(int n) {
  QString path = scratch->filePath(QStringLiteral("list%1.txt").arg(n));
  // The file for a given n is written once and then reused by later benchmarks with the same n.
  if (QFile::exists(path)) return path;
  QByteArray text;
  // Each entry takes five lines. For i = 3 they are "Document 3.pdf", "doc3.pdf", "1003", the URL
  // ending in "id=3", and "3,0,0,1". One arg(i) fills every "%1".
  for (int i = 0; i < n; ++i)
    text += QStringLiteral("Document %1.pdf\ndoc%1.pdf\n%2\nhttp://127.0.0.1:9/file?id=%1\n%1,0,0,1\n")
                .arg(i)
                .arg(1000 + i)
                .toUtf8();
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
  return path;
}

// Returns a new control owned by the caller. The settings are made before its window is created.
std::unique_ptr<CAttachFiles5Ctrl> control() {
  auto c = std::make_unique<CAttachFiles5Ctrl>();
  c->setLang(1);
  c->setMode(1);
  c->setErrormsg(1);  // quiet list: messages are logged
  c->resize(600, 300);
  c->createControlWindow();
  return c;
}

std::unique_ptr<CAttachFiles5Ctrl> loaded(int n) {
  auto c = control();
  c->attachList()->AddLoadFile(loadList(n));
  // Reading the list and rebuilding the rows are separate steps; the benchmarks that use rows need
  // both.
  c->attachList()->RefreshRows();
  return c;
}

void BM_LoadAndRebuildRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const QString path = loadList(n);
  for (auto _ : state) {
    // Building the control, and destroying it with all its rows below, stays outside the measured
    // time.
    state.PauseTiming();
    auto c = control();
    state.ResumeTiming();
    c->attachList()->AddLoadFile(path);
    c->attachList()->RefreshRows();
    // Uses the result, so that the compiler cannot drop the work that leads to it.
    benchmark::DoNotOptimize(c->attachList()->rowCount());
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
}

void BM_GetAttachFileCount(benchmark::State& state) {
  auto c = loaded(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c->GetAttachFileCount(1));
}

void BM_MakeInfoFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto c = loaded(n);
  AttachList& list = *c->attachList();
  // Every tenth entry deleted and the last row moved to the top: many lines.
  std::vector<int> rows;
  // For n = 1000 this picks rows 0, 10, up to 990, which is 100 rows; for 9999 it picks 1000.
  for (int r = 0; r < n; r += 10) rows.push_back(r);
  list.DeleteRows(rows);
  // The row count is read after the deletion, so the index is that of the last row still there.
  list.MoveRows(1316, {list.rowCount() - 1});
  const QString info = c->workFolder() + QStringLiteral("QvAttachFiles5.info");
  for (auto _ : state) {
    // Made anew in each pass, so every call starts from the same list of one name. Its small cost
    // is part of the measured time.
    QStringList upload{QStringLiteral("QvAttachFiles5.info")};
    benchmark::DoNotOptimize(MakeInfoFile(list, upload, info));
  }
}

void BM_AddLastFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // One row short, so the timed call adds row n: 9998 rows and one more make 9999.
  auto c = loaded(n - 1);
  AttachList& list = *c->attachList();
  const QString source = scratch->filePath(QStringLiteral("new file.txt"));
  QFile f(source);
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(4096, 'x'));
  // Closed before the loop, so that all 4096 bytes are on disk when AddFile reads the source.
  f.close();
  for (auto _ : state) {
    if (c->listCtrl()->AddFile(source, {}, 0, {}) != 1) state.SkipWithError("not added");
    state.PauseTiming();
    // The new entry is the last one. It is undone in this order because each step needs the entry:
    // its path to delete the copy, its row to remove, and only then the entry itself. The next
    // pass again finds n - 1 rows.
    AttachItem* e = list.entries().back().get();
    qv::files::forceDelete(e->workPath);
    list.removeRow(list.rowOf(e));
    list.destroyEntry(e);
    state.ResumeTiming();
  }
}

void BM_DeleteAll(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // DeleteAll empties the list, so every pass needs a freshly loaded one.
    auto c = loaded(n);
    state.ResumeTiming();
    c->listCtrl()->DeleteAll();
    benchmark::DoNotOptimize(c->attachList()->rowCount());
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
}

// Up with every row but the first selected: one step and one sort per row.
void BM_MoveUpAllButFirst(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto c = loaded(n);
  std::vector<int> rows;
  for (int r = 1; r < n; ++r) rows.push_back(r);
  for (auto _ : state) {
    // Set again in each pass, so every move starts with rows 1 to n - 1 selected, whatever the
    // last move left.
    c->listCtrl()->selectRows(rows);
    c->listCtrl()->MoveRows(1317);
  }
}

// Adding n files one at a time to an empty list (each asks CheckDuplicateName).
void BM_AddFilesOneAtATime(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Kept between runs, so each size adds only the files still lacking: after the run with 1000,
  // the run with 2000 writes files 1000 to 1999.
  static QStringList sources;
  for (int i = static_cast<int>(sources.size()); i < n; ++i) {
    sources.append(scratch->filePath(QStringLiteral("src/file %1.txt").arg(i)));
    // The folder must exist before the first file is opened in it.
    if (i == 0) QDir().mkpath(scratch->filePath(QStringLiteral("src")));
    QFile f(sources.back());
    f.open(QIODevice::WriteOnly);
    // One byte is enough, but not none: the list refuses an empty source.
    f.write("x");
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto c = control();
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) c->listCtrl()->AddFile(sources[i], {}, 0, {});
    benchmark::DoNotOptimize(c->attachList()->rowCount());
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

BENCHMARK(BM_LoadAndRebuildRows)->Arg(1000)->Arg(9999)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAttachFileCount)->Arg(1000)->Arg(9999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MakeInfoFile)->Arg(1000)->Arg(9999)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddLastFile)->Arg(1000)->Arg(9999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteAll)->Arg(1000)->Arg(9999)->Unit(benchmark::kMillisecond);
// The sizes double up to 8000 to show the growth: a linear cost doubles with each step, a
// quadratic one grows four times.
BENCHMARK(BM_MoveUpAllButFirst)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(9999)
    ->Unit(benchmark::kMillisecond);
// One pass already adds up to 9999 files, so the repeat count is fixed at one.
BENCHMARK(BM_AddFilesOneAtATime)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(9999)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this when the application object is built, so it is set before. A platform chosen by
  // the user stays.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir dir;
  scratch = &dir;
  // Set before any control exists, so temporary files made under TMPDIR land in this folder and go
  // with it.
  setenv("TMPDIR", QFile::encodeName(dir.path()).constData(), 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Cleared while the folder still exists; dir removes it on return.
  scratch = nullptr;
  return 0;
}
