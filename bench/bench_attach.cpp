// Benchmarks of the attachment list at its largest (9,999 rows) against 1,000
// rows.
//
// First, the control's round trip against curl (libcurl used directly)
// through the demo server, both in this process, runs interleaved
// (min/median/max): load() of a document of N files against a GET of the
// same list into a file, load() with the rows built and the list painted,
// and save() of 1,000 added files (to an empty list and to a list of
// 8,999 loaded entries) against a POST of the same fields and files. Target:
// load() and save() within 1.2x of curl, linear in N. Then (Google
// Benchmark): reading a load list and rebuilding the rows, reading a load list
// in the pieces of a download, counting the entries, writing the info file,
// adding one more file to a full list, deleting all, destroying all entries.
//
//   bench_attach [--runs N] [--only load|save] [Google Benchmark flags]

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "attach/info_file.h"
#include "attach/load_list.h"
#include "common/QvCommon.h"
#include "platform/file_services.h"
#include "server/demo_server.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qv::attach;

// Points at the QTemporaryDir in main(), set before the first helper runs and cleared after the
// last benchmark. The helpers dereference it, so they may run only in between.
QTemporaryDir* scratch = nullptr;

// Writes five lines per entry: for i = 3 they are "Document 3.pdf", "doc3.pdf", 1003, the address
// ending in id=3, and "3,0,0,1". The first arg() fills each %1, the second fills %2.
QString loadList(int n) {
  QString path = scratch->filePath(QStringLiteral("list%1.txt").arg(n));
  // The file name carries n, so a list is written once per size and shared by all benchmarks that
  // ask for that size.
  if (QFile::exists(path)) return path;
  QByteArray text;
  for (int i = 0; i < n; ++i)
    text += QStringLiteral("Document %1.pdf\ndoc%1.pdf\n%2\nhttp://127.0.0.1:9/file?id=%1\n%1,0,0,1\n")
                .arg(i)
                .arg(1000 + i)
                .toUtf8();
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
  // The destructor of f flushes and closes the file on return, so the caller opens a complete
  // list.
  return path;
}

// Common starting point of the benchmarks and of the curl comparison: a new control with no
// entries yet. loaded() builds on it.
std::unique_ptr<CAttachFiles5Ctrl> control() {
  auto c = std::make_unique<CAttachFiles5Ctrl>();
  c->setLang(1);
  c->setMode(1);
  c->setErrormsg(1);  // quiet list: messages are logged
  c->resize(600, 300);
  c->createControlWindow();
  return c;
}

// Fills the list straight from the file, without load(), so no server or transfer takes part.
std::unique_ptr<CAttachFiles5Ctrl> loaded(int n) {
  auto c = control();
  c->attachList()->AddLoadFile(loadList(n));
  c->attachList()->RefreshRows();
  return c;
}

void BM_LoadAndRebuildRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Made before the loop, so that writing the list file is not measured.
  const QString path = loadList(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto c = control();
    state.ResumeTiming();
    c->attachList()->AddLoadFile(path);
    c->attachList()->RefreshRows();
    benchmark::DoNotOptimize(c->attachList()->rowCount());
    state.PauseTiming();
    // Destroyed here while the clock is paused. Left to the end of the loop body, the destructor
    // would run after ResumeTiming() and count as load time.
    c.reset();
    state.ResumeTiming();
  }
}

// Reading a load list as a download hands it over, in 20 KiB pieces.
void BM_ReadLoadList(benchmark::State& state) {
  QFile f(loadList(static_cast<int>(state.range(0))));
  f.open(QIODevice::ReadOnly);
  // The whole file is held in memory first, so the loop measures the reader and not the disk.
  const QByteArray bytes = f.readAll();
  constexpr qsizetype kPiece = 20 * 1024;
  for (auto _ : state) {
    LoadListReader reader({});
    // The last piece is cut to what is left: 50,000 bytes arrive as 20,480, 20,480 and 9,040. Cuts
    // fall at any byte, also inside a line, so the reader has to carry a partial line from one
    // add() to the next.
    for (qsizetype at = 0; at < bytes.size(); at += kPiece)
      reader.add(QByteArrayView(bytes).sliced(at, std::min(kPiece, bytes.size() - at)));
    LoadList read = reader.finish();
    benchmark::DoNotOptimize(read.entries.size());
    state.PauseTiming();
    // Freeing the entries is kept out of the measured time.
    read.entries.clear();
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
  // For 1,000 entries these are rows 0, 10, ... 990, so 100 rows; for 9,999 they are 1,000 rows.
  for (int r = 0; r < n; r += 10) rows.push_back(r);
  list.DeleteRows(rows);
  // rowCount() is asked after DeleteRows(), because the index of the last row has changed by then.
  list.MoveRows(1316, {list.rowCount() - 1});
  const QString info = c->workFolder() + QStringLiteral("QvAttachFiles5.info");
  for (auto _ : state) {
    // Built anew on each pass: MakeInfoFile() extends this list with the names to upload, as
    // againstCurl() relies on, and a reused list would grow from pass to pass.
    QStringList upload{QStringLiteral("QvAttachFiles5.info")};
    benchmark::DoNotOptimize(MakeInfoFile(list, upload, info));
  }
}

void BM_AddLastFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // One entry short of n, so that the measured AddFile() is the one that brings the list to n:
  // with 9,999, it adds to 9,998.
  auto c = loaded(n - 1);
  AttachList& list = *c->attachList();
  const QString source = scratch->filePath(QStringLiteral("new file.txt"));
  QFile f(source);
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(4096, 'x'));
  f.close();
  for (auto _ : state) {
    if (c->listCtrl()->AddFile(source, {}, 0, {}) != 1) state.SkipWithError("not added");
    state.PauseTiming();
    // Takes the added file back so that every pass starts from n - 1 entries. The new entry is the
    // last one. Its work file and its row go first, since both are found through e, which is gone
    // after destroyEntry().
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
    // DeleteAll() uses the list up, so each pass needs a newly loaded control; loading and
    // destroying it are not timed.
    auto c = loaded(n);
    state.ResumeTiming();
    c->listCtrl()->DeleteAll();
    benchmark::DoNotOptimize(c->attachList()->rowCount());
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
}

// Every entry destroyed, last first, as restoring parked entries does.
void BM_DestroyAll(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto c = loaded(n);
    AttachList& list = *c->attachList();
    // The rows go first, untimed, so that the loop below measures only the destruction of entries.
    list.removeRows(0, list.rowCount() - 1);
    std::vector<AttachItem*> all;
    // The pointers are copied out beforehand because destroyEntry() changes entries(), which must
    // not happen while iterating over it.
    for (const auto& e : list.entries()) all.push_back(e.get());
    state.ResumeTiming();
    for (auto it = all.rbegin(); it != all.rend(); ++it) list.destroyEntry(*it);
    benchmark::DoNotOptimize(list.entries().size());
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
    // The selection is set again on every pass, since the move before it changed the rows. Its
    // cost is part of the measured time.
    c->listCtrl()->selectRows(rows);
    c->listCtrl()->MoveRows(1317);
  }
}

// Adding n files one at a time to an empty list (each asks CheckDuplicateName).
void BM_AddFilesOneAtATime(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Kept between runs of different sizes. The loop below starts at the current size, so a run with
  // 2,000 after one with 1,000 writes only files 1,000 to 1,999.
  static QStringList sources;
  for (int i = static_cast<int>(sources.size()); i < n; ++i) {
    sources.append(scratch->filePath(QStringLiteral("src/file %1.txt").arg(i)));
    if (i == 0) QDir().mkpath(scratch->filePath(QStringLiteral("src")));
    QFile f(sources.back());
    f.open(QIODevice::WriteOnly);
    f.write("x");
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto c = control();
    state.ResumeTiming();
    // The list grows during the loop, so a cost per call that depends on its length shows up as
    // more than linear growth in n.
    for (int i = 0; i < n; ++i) c->listCtrl()->AddFile(sources[i], {}, 0, {});
    benchmark::DoNotOptimize(c->attachList()->rowCount());
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

BENCHMARK(BM_LoadAndRebuildRows)->Arg(1000)->Arg(9999)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLoadList)->Arg(1000)->Arg(9999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetAttachFileCount)->Arg(1000)->Arg(9999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MakeInfoFile)->Arg(1000)->Arg(9999)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddLastFile)->Arg(1000)->Arg(9999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteAll)->Arg(1000)->Arg(9999)->Unit(benchmark::kMillisecond);
// The sizes double so that growth can be read off: twice the time per step means linear, four
// times means quadratic.
BENCHMARK(BM_DestroyAll)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(9999)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveUpAllButFirst)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(9999)
    ->Unit(benchmark::kMillisecond);
// One pass is already n calls of AddFile(), so the iteration count is fixed at 1 instead of being
// chosen by Google Benchmark.
BENCHMARK(BM_AddFilesOneAtATime)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(9999)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---------------------------------------------------------------- against curl

double secondsSince(std::chrono::steady_clock::time_point t0) {
  // steady_clock is not moved by changes to the system time, so a difference cannot turn negative.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

size_t toFile(char* data, size_t size, size_t count, void* file) {
  // fwrite() returns items, libcurl expects bytes. A short write gives a smaller number than was
  // delivered, which libcurl treats as an error, and curlGet() then returns -1.
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}
// Claims every byte as handled. Without a write function libcurl would print the response to
// stdout among the results.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A GET of `url` into `target` with libcurl; seconds, or -1.
double curlGet(const std::string& url, const std::string& target) {
  // The clock covers creating the handle, connecting, and closing file and handle, as
  // secondsSince() is called last. A new handle each time means that no connection is reused.
  const auto t0 = std::chrono::steady_clock::now();
  CURL* c = curl_easy_init();
  FILE* f = std::fopen(target.c_str(), "wb");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &toFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
  // Makes an HTTP status of 400 or above a failed transfer; otherwise an error page would be timed
  // as a success.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode rc = curl_easy_perform(c);
  std::fclose(f);
  curl_easy_cleanup(c);
  return rc == CURLE_OK ? secondsSince(t0) : -1;
}

// A POST of the save's fields and files with libcurl; seconds, or -1.
double curlSave(const std::string& url, const QString& folder, const QStringList& upload) {
  const auto t0 = std::chrono::steady_clock::now();
  CURL* c = curl_easy_init();
  curl_mime* mime = curl_mime_init(c);
  // libcurl copies both name and value, so the temporary byte arrays may die at the end of each
  // statement.
  auto field = [&](const QString& name, const QString& value) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, name.toUtf8().constData());
    curl_mime_data(p, value.toUtf8().constData(), CURL_ZERO_TERMINATED);
  };
  field(QStringLiteral("sizeofUploadFiles"), QString::number(upload.size()));
  field(QStringLiteral("dir"), QString());
  for (int i = 0; i < upload.size(); ++i) field(QStringLiteral("uploadFiles[%1]").arg(i), upload[i]);
  // upload[0] is the info file, so the attachments are numbered one lower. Three names give the
  // fields uploadFiles[0] to uploadFiles[2] and the file parts infofile, attach[0] and attach[1].
  for (int i = 0; i < upload.size(); ++i) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(
        p,
        (i == 0 ? QStringLiteral("infofile") : QStringLiteral("attach[%1]").arg(i - 1)).toUtf8().constData());
    // The name is appended directly, so folder must end in a slash. The contents are read during
    // the transfer and therefore count in the time.
    curl_mime_filedata(p, QFile::encodeName(folder + upload[i]).constData());
    curl_mime_type(p, i == 0 ? "text/plain; charset=\"UTF-8\"" : "application/octet-stream");
  }
  // An empty header removes "Expect: 100-continue", which libcurl may add to larger POSTs and for
  // whose answer it can wait up to a second.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode rc = curl_easy_perform(c);
  // The headers and the mime parts are used by the transfer itself, so they can be freed only
  // after curl_easy_perform().
  curl_slist_free_all(headers);
  curl_mime_free(mime);
  curl_easy_cleanup(c);
  return rc == CURLE_OK ? secondsSince(t0) : -1;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};
// Takes a copy, so the caller's order survives the sort. v must not be empty. The median of 21
// values is index 10; of an even number it is the upper of the middle two.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// Starts true and is only ever cleared: by a failed start or fill, or by a time that is not
// positive. Missing the target does not clear it.
bool vsCurlOk = true;

void report(const char* what, int n, const std::vector<double>& ours, const std::vector<double>& curls,
            bool target) {
  // Failed runs are recorded as -1, which this test catches.
  for (double t : ours) vsCurlOk &= t > 0;
  for (double t : curls) vsCurlOk &= t > 0;
  const Spread o = spread(ours), c = spread(curls);
  // Medians are compared, not means, so single slow runs hardly count. 33 ms against 30 ms gives
  // 1.10 and passes; 39 ms gives 1.30 and is marked when target is set.
  const double ratio = o.median / c.median;
  std::printf("%-28s %5d: control %7.1f/%7.1f/%7.1f ms, curl %7.1f/%7.1f/%7.1f ms, ratio %.2f%s\n", what, n,
              o.min * 1e3, o.median * 1e3, o.max * 1e3, c.min * 1e3, c.median * 1e3, c.max * 1e3, ratio,
              !target        ? ""
              : ratio <= 1.2 ? ""
                             : "  OFF TARGET");
}

void againstCurl(int runs, const std::string& only) {
  namespace fs = std::filesystem;
  qvserver::ServerOptions options;
  options.root = fs::path(scratch->filePath(QStringLiteral("store")).toStdString());
  qvserver::DemoServer server(options);
  std::string error;
  if (!server.start(&error)) {
    std::printf("the demo server did not start: %s\n", error.c_str());
    vsCurlOk = false;
    return;
  }
  const std::string target = scratch->filePath(QStringLiteral("curl-list.txt")).toStdString();
  std::printf("control against curl through the demo server, %d interleaved runs (min/median/max):\n", runs);
  // A document of n small files.
  auto fillDocument = [&](const std::string& doc, int n) {
    // All contents point to this one string, so it has to live until commit() has returned.
    const std::string content = "content";
    std::vector<qvserver::Record> records(static_cast<size_t>(n));
    std::vector<qvserver::Content> contents(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      records[static_cast<size_t>(i)].name = records[static_cast<size_t>(i)].storedName =
          "Document " + std::to_string(i) + ".pdf";
      contents[static_cast<size_t>(i)] = {qvserver::Content::Kind::Bytes, &content, {}};
    }
    // The server is already running on the same store, so the document is locked for the commit.
    std::lock_guard lock(server.store().documentMutex(doc));
    if (server.store().commit(doc, records, contents, &error)) return true;
    std::printf("cannot fill %s: %s\n", doc.c_str(), error.c_str());
    vsCurlOk = false;
    return false;
  };

  for (int n : {1000, 9999}) {
    if (only == "save") break;
    const std::string doc = "list" + std::to_string(n);
    if (!fillDocument(doc, n)) return;
    const std::string url = server.baseUrl() + "/attach?doc=" + doc;
    std::vector<double> loads, shown, curls;
    // The control and curl take turns in every run, so that a slow phase of the machine falls on
    // both.
    for (int r = 0; r < runs; ++r) {
      {
        auto c = control();
        c->setAction(QString::fromStdString(url));
        const auto t0 = std::chrono::steady_clock::now();
        c->load();
        // Taken as soon as load() returns. The rows may still be missing then; the loop below runs
        // the event loop until they are there.
        loads.push_back(secondsSince(t0));
        QElapsedTimer bound;
        bound.start();
        while (c->attachList()->rowCount() < n && bound.elapsed() < 60000) QCoreApplication::processEvents();
        (void)c->grab();
        // Counted from the same start, so it includes load(), the filling of the rows and the
        // painting. A list still incomplete after 60 seconds counts as failed.
        shown.push_back(c->attachList()->rowCount() == n ? secondsSince(t0) : -1);
      }
      curls.push_back(curlGet(url + "&ks_version=0", target));
    }
    report("load()", n, loads, curls, true);
    report("load() with rows, painted", n, shown, curls, false);
  }

  // save() of 1,000 added files, each run to a new document.
  if (only == "load") return;
  constexpr int kAdded = 1000;
  const QString sources = scratch->filePath(QStringLiteral("added/"));
  QDir().mkpath(sources);
  for (int i = 0; i < kAdded; ++i) {
    QFile f(sources + QStringLiteral("file %1.txt").arg(i));
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(4096, 'a' + i % 26));
  }
  // To a list of loaded entries (none, or 8,999: 9,999 with the added ones).
  for (const int loaded : {0, 9999 - kAdded}) {
    // Here loaded is a number and hides the function loaded(). The document is filled once and
    // read by every run.
    const std::string from = "loaded" + std::to_string(loaded);
    if (loaded > 0 && !fillDocument(from, loaded)) return;
    std::vector<double> saves, curls;
    for (int r = 0; r < runs; ++r) {
      auto c = control();
      if (loaded > 0) {
        c->setAction(QString::fromStdString(server.baseUrl() + "/attach?doc=" + from));
        c->load();
        QElapsedTimer bound;
        bound.start();
        while (c->attachList()->rowCount() < loaded && bound.elapsed() < 60000)
          QCoreApplication::processEvents();
      }
      for (int i = 0; i < kAdded; ++i)
        c->listCtrl()->AddFile(sources + QStringLiteral("file %1.txt").arg(i), {}, 0, {});
      const std::string target = "save" + std::to_string(loaded) + "-" + std::to_string(r);
      const std::string base = server.baseUrl() + "/attach?doc=" + target;
      // The control saves to a document ending in "a" and curl to one ending in "b", for example
      // save0-3a and save0-3b, so neither meets the other's files.
      c->setAction(QString::fromStdString(base + "a"));
      const auto t0 = std::chrono::steady_clock::now();
      c->save();
      saves.push_back(secondsSince(t0));
      // Success is judged by the records in the store: fewer than the 1,000 added ones make the
      // run a failure.
      const auto saved = server.store().records(target + "a");
      // The loaded entries come along as copies when the info file lists them.
      if (!saved || saved->size() < static_cast<size_t>(kAdded)) saves.back() = -1;
      // The same fields and files, from the same work folder.
      QStringList upload{QString::fromUtf16(kInfoFileName)};
      // Called outside curlSave(), so writing this info file is not part of curl's time.
      MakeInfoFile(*c->attachList(), upload, c->workFolder() + QString::fromUtf16(kInfoFileName));
      curls.push_back(curlSave(base + "b", c->workFolder(), upload));
    }
    report(loaded == 0 ? "save() of 1,000 added files" : "save(), 1,000 of them added", loaded + kAdded,
           saves, curls, true);
  }
  server.stop();
}

}  // namespace

int main(int argc, char** argv) {
  // The platform is chosen when QApplication is constructed, so this has to come first. A value
  // from the caller is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir dir;
  scratch = &dir;
  // Set after dir is created, so dir itself lies in the usual temporary folder and later temporary
  // files go inside it.
  setenv("TMPDIR", QFile::encodeName(dir.path()).constData(), 1);
  QApplication app(argc, argv);
  int runs = 21;  // single loads vary by a few tenths of a millisecond: medians of many
  std::string only;
  // Stops before the last argument because an option needs a value after it. A value that is no
  // number becomes 0 and is raised to 1 run.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  // Done before any easy handle exists and before the server is started.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  againstCurl(runs, only);
  std::printf(vsCurlOk ? "all round trips complete\n" : "SOME ROUND TRIPS FAILED\n");
  // Shows the comparison before the long benchmarks begin, even when the output goes to a file.
  std::fflush(stdout);
  // Removes the flags it knows from argv; --runs and --only, which are still in there, are left
  // alone.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  scratch = nullptr;
  return 0;
}
