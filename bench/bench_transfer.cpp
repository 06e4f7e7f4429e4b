// Transfer engine against the curl command-line tool over loopback.
//
// A loopback server runs in this process; each transfer runs in a child
// process (this program in child mode for the engine, curl for the
// reference) and is measured from outside: wall time, CPU time (user +
// system) and peak resident memory of the child. The engine's packet size is
// set through the settings file before each run; the engine runs with its
// progress dialog (offscreen). Targets: wall within 1.3x curl's, CPU within
// 2x, peak memory flat in the transfer size, and the page thread's 10 ms
// timer at most 10 ms late (p99) during a transfer.
//
//   bench_transfer [--mib N] [--packets K,K,..] [--pairs N]
//     --mib       transfer size (default 256 MiB)
//     --packets   packet sizes in KiB (default 20,64,256,1024,4096)
//     --pairs     engine and curl runs per row (default 5)

#include "common/QvCommon.h"
#include "platform/text.h"
#include "testsupport/http_server.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double wall = 0;  // s
  double cpu = 0;   // s
  double peakMiB = 0;
  double wallMin = 0, wallMax = 0;  // of the runs a median was taken of
  int status = -1;
  std::string output;  // what the child printed before the figures
};

std::string measureTool;  // transfer_measure beside this program

// Run a command under transfer_measure and read its figures.
Run spawnAndMeasure(const std::vector<std::string>& argv) {
  std::vector<char*> args{const_cast<char*>(measureTool.c_str())};
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Run r;
  int out[2];
  if (pipe(out) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string line;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (rc != 0) return r;
  waitpid(pid, nullptr, 0);
  // The figures are the last line; the child's own output comes before.
  while (!line.empty() && line.back() == '\n') line.pop_back();
  const auto cut = line.rfind('\n');
  if (cut != std::string::npos) {
    r.output = line.substr(0, cut);
    line = line.substr(cut + 1);
  }
  long rssKiB = 0;
  if (std::sscanf(line.c_str(), "%lf %lf %ld %d", &r.wall, &r.cpu, &rssKiB, &r.status) != 4) r.status = -1;
  r.peakMiB = rssKiB / 1024.0;
  return r;
}

// The page thread's timer during a transfer: a 10 ms single shot, re-armed
// each time it fires; its lateness is how long after the 10 ms it ran.
// Ticks armed before the progress dialog is up (while it is being built)
// are reported apart: that is the opening of the dialog, not the transfer.
class LatenessProbe {
 public:
  LatenessProbe() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = std::chrono::steady_clock::now();
      const double late = std::chrono::duration<double, std::milli>(now - armed_).count() - 10.0;
      if (armedDuring_)
        late_.push_back(late);
      else
        opening_ = std::max(opening_, late);
      arm();
    });
    arm();
  }
  // "p50 p99 max count opening" in ms.
  void print() {
    std::sort(late_.begin(), late_.end());
    auto at = [&](double q) {
      return late_.empty() ? 0.0 : late_[static_cast<size_t>(q * (late_.size() - 1))];
    };
    std::printf("%.2f %.2f %.2f %zu %.2f\n", at(0.5), at(0.99), late_.empty() ? 0.0 : late_.back(),
                late_.size(), opening_);
  }

 private:
  static bool dialogUp() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("progressDialog") && w->isVisible()) return true;
    return false;
  }
  void arm() {
    armedDuring_ = dialogUp();
    armed_ = std::chrono::steady_clock::now();
    timer_.start(10);
  }
  QTimer timer_;
  std::chrono::steady_clock::time_point armed_;
  bool armedDuring_ = false;
  std::vector<double> late_;
  double opening_ = 0;
};

// Engine and curl runs alternate, five pairs by default; each figure is the
// median of its runs (the machine may be busy with other work meanwhile).
int pairs = 5;

Run median(std::vector<Run> runs) {
  Run m;
  auto mid = [&](auto field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  m.wall = mid(&Run::wall);
  m.cpu = mid(&Run::cpu);
  m.peakMiB = mid(&Run::peakMiB);
  m.status = 0;
  m.wallMin = runs.front().wall;
  m.wallMax = runs.front().wall;
  for (const Run& r : runs) {
    m.wallMin = std::min(m.wallMin, r.wall);
    m.wallMax = std::max(m.wallMax, r.wall);
  }
  for (const Run& r : runs)
    if (r.status != 0) m.status = r.status;
  return m;
}

// Child mode: one engine transfer in a process with a (offscreen) GUI, with
// the progress dialog; "download-probe" and "upload-probe" also print the
// lateness of the page thread's timer.
int child(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  std::string mode = argv[2];
  if (mode == "idle") return 0;
  std::optional<LatenessProbe> probe;
  if (mode.ends_with("-probe")) {
    probe.emplace();
    mode = mode.substr(0, mode.size() - 6);
  }
  const QString url = QString::fromUtf8(argv[3]);
  const auto size = static_cast<int32_t>(std::strtol(argv[argc - 1], nullptr, 10));
  int32_t type = -1;
  if (mode == "download") {
    const QString target = QString::fromUtf8(argv[4]);
    QvDownloadResult r{};
    nHttpDownload(nullptr, u"bench.log", 1, 1, 0, 0, size, qv::u16(url), qv::u16(target), &r);
    type = r.type;
  } else {
    const QString base = QString::fromUtf8(argv[4]);
    QvFileRequestEntry f{};
    qv::toU16Slot(QString::fromUtf8(argv[5]), f.fileName, 256);
    qv::toU16Slot(QStringLiteral("application/octet-stream"), f.contentType, 256);
    qv::toU16Slot(QStringLiteral("attach[0]"), f.fieldName, 256);
    QvUploadResult r{};
    nHttpUpload(nullptr, qv::u16(base), u"bench.log", 1, 1, 0, 0, qv::u16(url), 1, &f, -1, 0, nullptr, &r);
    type = r.type;
  }
  if (probe) probe->print();
  std::fflush(stdout);
  return type;
}

bool fileMatchesPattern(const QString& path, uint64_t size) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || static_cast<uint64_t>(f.size()) != size) return false;
  std::vector<char> got(1 << 20), want(1 << 20);
  for (uint64_t off = 0; off < size;) {
    const auto n = f.read(got.data(), static_cast<qint64>(got.size()));
    if (n <= 0) return false;
    qvtest::fillPattern(want.data(), static_cast<std::size_t>(n), off);
    if (std::memcmp(got.data(), want.data(), static_cast<std::size_t>(n)) != 0) return false;
    off += static_cast<uint64_t>(n);
  }
  return true;
}

void printRow(const char* what, const char* who, int packetKiB, const Run& r, double mib, double idleMiB) {
  std::printf("%-9s %-7s %5d KiB %8.2f s %5.2f-%.2f s %8.2f s %8.1f MiB %8.1f MiB %9.1f MiB/s%s\n", what, who,
              packetKiB, r.wall, r.wallMin, r.wallMax, r.cpu, r.peakMiB, r.peakMiB - idleMiB, mib / r.wall,
              r.status == 0 ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);

  uint64_t mib = 256;
  std::vector<int> packets{20, 64, 256, 1024, 4096};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--packets") == 0) {
      packets.clear();
      for (const QByteArray& k : QByteArray(argv[i + 1]).split(','))
        if (const int kib = k.toInt(); kib > 0) packets.push_back(kib);
    }
  }
  const uint64_t size = mib << 20;

  QTemporaryDir dir;
  const QString tmp = dir.path() + QStringLiteral("/tmp/");
  QDir().mkpath(tmp);
  setenv("TMPDIR", QFile::encodeName(tmp).constData(), 1);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  char16_t folder[qv::kPathChars] = {};
  iniDirMake(folder);

  // The file to upload, and the server.
  const QString base = dir.path() + QStringLiteral("/up/");
  QDir().mkpath(base);
  {
    QFile f(base + QStringLiteral("payload.bin"));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    std::vector<char> block(1 << 20);
    for (uint64_t off = 0; off < size; off += block.size()) {
      qvtest::fillPattern(block.data(), block.size(), off);
      f.write(block.data(), static_cast<qint64>(std::min<uint64_t>(block.size(), size - off)));
    }
  }
  qvtest::HttpServer server;
  qvtest::Reply dl;
  dl.generatedSize = size;
  dl.contentType = "application/octet-stream";
  server.serve("/dl", dl);
  qvtest::Reply up;
  up.body = "ok";
  up.keepRequestBody = false;
  server.serve("/up", up);

  const std::string self = argv[0];
  measureTool = self.substr(0, self.rfind('/') + 1) + "transfer_measure";
  const std::string target = (dir.path() + QStringLiteral("/got.bin")).toStdString();
  const std::string upFile = (base + QStringLiteral("payload.bin")).toStdString();
  const Run idle = spawnAndMeasure({self, "--child", "idle"});

  std::printf(
      "transfer of %llu MiB over loopback; engine child without a transfer: %.2f s wall, %.2f s "
      "cpu, %.1f MiB peak\n",
      static_cast<unsigned long long>(mib), idle.wall, idle.cpu, idle.peakMiB);
  std::printf("%-9s %-7s %9s %10s %11s %10s %12s %12s %15s\n", "transfer", "client", "packet", "wall",
              "wall range", "cpu", "peak", "peak-idle", "throughput");
  bool ok = true;
  bool onTarget = true;
  const std::string sizeArg = std::to_string(size);
  auto ratios = [&](const Run& e, const Run& c) {
    const double wall = e.wall / c.wall, cpu = e.cpu / c.cpu;
    const bool met = wall <= 1.3 && cpu <= 2.0;
    onTarget &= met;
    std::printf("  ratio engine/curl: wall %.2f, cpu %.2f, peak %.2f%s\n", wall, cpu, e.peakMiB / c.peakMiB,
                met ? "" : "  OFF TARGET");
  };
  for (int packet : packets) {
    SetIniBlockSize(packet);

    std::vector<Run> es, cs;
    for (int i = 0; i < pairs; ++i) {
      QFile::remove(QString::fromStdString(target));
      es.push_back(spawnAndMeasure({self, "--child", "download", server.url("/dl"), target, sizeArg}));
      ok &= es.back().status == 0 && fileMatchesPattern(QString::fromStdString(target), size);
      QFile::remove(QString::fromStdString(target));
      cs.push_back(spawnAndMeasure({"curl", "-s", "-f", "-o", target, server.url("/dl")}));
      ok &= cs.back().status == 0 && fileMatchesPattern(QString::fromStdString(target), size);
    }
    const Run e = median(es), c = median(cs);
    printRow("download", "engine", packet, e, static_cast<double>(mib), idle.peakMiB);
    printRow("download", "curl", packet, c, static_cast<double>(mib), 0);
    ratios(e, c);

    std::vector<Run> eus, cus;
    for (int i = 0; i < pairs; ++i) {
      server.clearRequests();
      eus.push_back(spawnAndMeasure(
          {self, "--child", "upload", server.url("/up"), base.toStdString(), "payload.bin", sizeArg}));
      const auto reqs = server.requests();
      ok &= eus.back().status == 0 && reqs.size() == 1 && reqs[0].bodyComplete;
      cus.push_back(
          spawnAndMeasure({"curl", "-s", "-f", "-o", "/dev/null", "-H", "Expect:", "-F",
                           "attach[0]=@" + upFile + ";type=application/octet-stream", server.url("/up")}));
      ok &= cus.back().status == 0;
    }
    const Run eu = median(eus), cu = median(cus);
    printRow("upload", "engine", packet, eu, static_cast<double>(mib), idle.peakMiB);
    printRow("upload", "curl", packet, cu, static_cast<double>(mib), 0);
    ratios(eu, cu);
  }

  // The page thread during a transfer at the default packet size.
  SetIniBlockSize(20);
  for (const char* what : {"download", "upload"}) {
    const bool down = std::strcmp(what, "download") == 0;
    const Run p =
        down ? spawnAndMeasure({self, "--child", "download-probe", server.url("/dl"), target, sizeArg})
             : spawnAndMeasure({self, "--child", "upload-probe", server.url("/up"), base.toStdString(),
                                "payload.bin", sizeArg});
    double p50 = 0, p99 = 0, worst = 0, opening = 0;
    size_t n = 0;
    const bool parsed =
        std::sscanf(p.output.c_str(), "%lf %lf %lf %zu %lf", &p50, &p99, &worst, &n, &opening) == 5;
    ok &= p.status == 0 && parsed;
    onTarget &= p99 <= 10.0;
    std::printf(
        "page thread during a %s at 20 KiB: 10 ms timer late by p50 %.2f ms, p99 %.2f ms, max %.2f ms "
        "(%zu ticks in %.2f s); opening the dialog delayed it by %.2f ms%s\n",
        what, p50, p99, worst, n, p.wall, opening, p99 <= 10.0 ? "" : "  OFF TARGET");
  }

  // Streaming: the engine's peak memory must not grow with the transfer size.
  SetIniBlockSize(1024);
  qvtest::Reply small = dl;
  small.generatedSize = size / 8;
  server.serve("/dl-small", small);
  {
    QFile f(base + QStringLiteral("small.bin"));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(QByteArray(static_cast<qsizetype>(size / 8), 's'));
  }
  const std::string smallArg = std::to_string(size / 8);
  const Run ds = spawnAndMeasure({self, "--child", "download", server.url("/dl-small"), target, smallArg});
  const Run dsBig = spawnAndMeasure({self, "--child", "download", server.url("/dl"), target, sizeArg});
  const Run us = spawnAndMeasure(
      {self, "--child", "upload", server.url("/up"), base.toStdString(), "small.bin", smallArg});
  const Run usBig = spawnAndMeasure(
      {self, "--child", "upload", server.url("/up"), base.toStdString(), "payload.bin", sizeArg});
  ok &= ds.status == 0 && dsBig.status == 0 && us.status == 0 && usBig.status == 0;
  std::printf(
      "streaming, engine at 1024 KiB: peak %.1f MiB for %llu MiB and %.1f MiB for %llu "
      "MiB (download), %.1f and %.1f MiB (upload)\n",
      ds.peakMiB, static_cast<unsigned long long>(mib / 8), dsBig.peakMiB,
      static_cast<unsigned long long>(mib), us.peakMiB, usBig.peakMiB);

  QFile::remove(QString::fromStdString(target));
  std::printf(ok ? "all transfers complete and verified\n" : "SOME TRANSFERS FAILED\n");
  std::printf(onTarget ? "all targets met\n" : "SOME TARGETS MISSED\n");
  return ok ? 0 : 1;
}
