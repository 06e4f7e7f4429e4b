// The host on the browser engine, offscreen: one call from page script into
// a control (median and p99 against a plain script call in the same page),
// and the opening of a page with both controls against the same page
// without them (time until loaded and painted, memory at rest of this
// process and the page's renderer).
//
//   bench_host [ROUNDS]

#include "host/control_factory.h"
#include "host/page_host.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Each sample is the average of 5 calls, as the browser's clock is too coarse for one short call.
// The 2,000 samples make 10,000 calls, and the p99 is that of the averages, not of single calls.
constexpr int kCallSamples = 2000;
constexpr int kCallsPerSample = 5;

// The page: a document with the body and the attachment control, or the
// same markup with objects that name no control.
QString page(bool controls) {
  const QString body =
      controls ? QStringLiteral(R"( classid="clsid:{6B1D3A52-8E0F-4C1B-9A57-3F2C7D0E4B19}")") : QString();
  const QString attach =
      controls ? QStringLiteral(R"( classid="clsid:{285088BA-EABF-492C-8E77-F0CC821B24AD}")") : QString();
  // The two-argument arg() fills %1 and %2 in one pass; the next two calls fill %3 and both %4.
  // The percent signs in the widths stay, as no digit follows them.
  return QStringLiteral(R"(<!DOCTYPE html><html><head><title>Bench</title>
<style>body{font-family:sans-serif;margin:20px} table td{border:1px solid #ccc;padding:4px}</style></head><body>
<h1>Document DOC-1</h1><table><tr><td>Number</td><td>DOC-1</td><td>State</td><td>In review</td></tr></table>
<object id="body"%1 width="100%" height="260"><param name="lang" value="1"></object>
<object id="attach"%2 width="100%" height="240"><param name="lang" value="1"></object>
<p>Text below the controls.</p>
<script>
function plain(a, b) { return a + b; }
function measure(call) {
  var out = [];
  for (var s = 0; s < %3; ++s) {
    var t = performance.now();
    for (var i = 0; i < %4; ++i) call();
    out.push((performance.now() - t) / %4);
  }
  return out;
}
</script></body></html>)")
      .arg(body, attach)
      .arg(kCallSamples)
      .arg(kCallsPerSample);
}

// Reads the resident memory from Linux's /proc: a line "VmRSS: 123456 kB" gives 123456. A process
// that cannot be read, or has no such line, gives 0.
long rssKiB(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// Takes the value at index q * size of the sorted copy, without interpolation: index 1,980 of
// 2,000 for 0.99, index 2 of 5 for 0.5. The index is capped at the last element, and no values
// give 0.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// loadedMs is measured by this process from the call of open(), paintMs by the page from its own
// start, so the two must not be subtracted from each other. paintMs is -1 when the page reports no
// paint.
struct Opening {
  double loadedMs = 0;
  double paintMs = 0;
  long hostKiB = 0;
  long rendererKiB = 0;
};

Opening open(qvhost::PageHost& host, const QString& file) {
  // Connected before host.open(), so that a signal sent early is not missed.
  QSignalSpy opened(&host, &qvhost::PageHost::pageOpened);
  QElapsedTimer t;
  t.start();
  host.open(file);
  // Keeps the event loop running while waiting, which the engine needs to load the page; gives up
  // after 60 seconds.
  QTest::qWaitFor([&] { return opened.count() > 0; }, 60000);
  Opening o;
  o.loadedMs = double(t.nsecsElapsed()) / 1e6;
  // First contentful paint as the page measured it, from its start.
  o.paintMs =
      host.evaluate(QStringLiteral("(function(){var e=performance.getEntriesByName('first-contentful-paint');"
                                   "return e.length ? e[0].startTime : -1;})()"))
          .toDouble();
  QTest::qWait(1500);  // at rest
  o.hostKiB = rssKiB(QCoreApplication::applicationPid());
  // The page is rendered in a process of its own, so its memory is not contained in hostKiB.
  o.rendererKiB = rssKiB(host.view()->page()->renderProcessPid());
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir dir;
  setenv("QV_REGISTRY_FILE", QFile::encodeName(dir.filePath(QStringLiteral("registry.reg"))).constData(), 1);
  setenv("TMPDIR", QFile::encodeName(dir.path()).constData(), 1);
  setenv("QV_HOST_ENGINE_DIR", "", 1);
  // Qt WebEngine needs shared OpenGL contexts, and Qt requires this attribute to be set before the
  // application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QString error;
  // Both modules are registered before the first page opens, because the page names the controls
  // by class id.
  for (const char* module : {QVBENCH_ATTACH_MODULE, QVBENCH_BODY_MODULE})
    if (!qvhost::registerModule(QString::fromUtf8(module), &error)) {
      std::fprintf(stderr, "bench_host: %s\n", qPrintable(error));
      return 1;
    }
  const QString with = dir.filePath(QStringLiteral("with.html"));
  const QString without = dir.filePath(QStringLiteral("without.html"));
  for (const auto& [file, controls] : {std::pair{with, true}, std::pair{without, false}}) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(page(controls).toUtf8()) < 0) return 1;
  }

  // Opening: alternate the two pages, a fresh window each time.
  std::vector<Opening> withControls, reference;
  // Alternating spreads warm caches and slow phases of the machine over both pages. Each host is
  // destroyed before the next one is made.
  for (int i = 0; i < rounds; ++i) {
    for (bool controls : {true, false}) {
      qvhost::PageHost host;
      host.show();
      (controls ? withControls : reference).push_back(open(host, controls ? with : without));
    }
  }
  // field is a pointer to a member of Opening. It is auto because the times are double and the
  // memory sizes long; both are converted to double.
  auto median = [](const std::vector<Opening>& v, auto field) {
    std::vector<double> x;
    for (const Opening& o : v) x.push_back(double(o.*field));
    return quantile(x, 0.5);
  };
  std::printf("page opening, median of %d (with both controls / without)\n", rounds);
  const double lw = median(withControls, &Opening::loadedMs), lr = median(reference, &Opening::loadedMs);
  const double pw = median(withControls, &Opening::paintMs), pr = median(reference, &Opening::paintMs);
  std::printf("  loaded:                 %8.1f ms / %8.1f ms  (%.2fx)\n", lw, lr, lw / lr);
  std::printf("  first contentful paint: %8.1f ms / %8.1f ms  (%.2fx)\n", pw, pr, pw / pr);
  std::printf("  memory at rest, host:     %6.0f KiB / %6.0f KiB\n", median(withControls, &Opening::hostKiB),
              median(reference, &Opening::hostKiB));
  std::printf("  memory at rest, renderer: %6.0f KiB / %6.0f KiB\n",
              median(withControls, &Opening::rendererKiB), median(reference, &Opening::rendererKiB));

  // One call: a control method against a plain script function.
  qvhost::PageHost host;
  host.show();
  open(host, with);
  // Runs measure() in the page and returns its milliseconds per call. If no list comes back, the
  // vector stays empty and quantile() prints 0.
  auto samples = [&](const QString& call) {
    std::vector<double> v;
    for (const QVariant& x :
         host.evaluate(QStringLiteral("measure(function () { %1; })").arg(call), 300000).toList())
      v.push_back(x.toDouble());
    return v;
  };
  // The name attach is the id of the second object, which the browser offers to scripts as a
  // global. This result is dropped, so the costs of first calls stay out of the figures.
  samples(QStringLiteral("attach.GetAttachFileCount(1)"));  // warm up
  const std::vector<double> bridged = samples(QStringLiteral("attach.GetAttachFileCount(1)"));
  // Uses the same loop and clock in the same page, so the difference between the two results is
  // the cost of reaching the control.
  const std::vector<double> plain = samples(QStringLiteral("plain(1, 2)"));
  std::printf("one call from page script (%d samples of %d calls, ms per call)\n", kCallSamples,
              kCallsPerSample);
  std::printf("  control method: median %.4f  p99 %.4f\n", quantile(bridged, 0.5), quantile(bridged, 0.99));
  std::printf("  plain function: median %.4f  p99 %.4f\n", quantile(plain, 0.5), quantile(plain, 0.99));
  return 0;
}
