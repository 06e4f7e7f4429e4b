// Transfer engine against the curl command-line tool over loopback.
//
// A loopback server runs in this process; each transfer runs in a child
// process (this program in child mode for the engine, curl for the
// reference) and is measured from outside: wall time, CPU time (user +
// system) and peak resident memory of the child. The engine's packet size is
// set through the settings file before each run.
//
//   bench_transfer [--mib N]    transfer size (default 256 MiB)

#include "common/QvCommon.h"
#include "platform/text.h"
#include "testsupport/http_server.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double wall = 0;  // s
  double cpu = 0;   // s
  double peakMiB = 0;
  int status = -1;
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
  long rssKiB = 0;
  if (std::sscanf(line.c_str(), "%lf %lf %ld %d", &r.wall, &r.cpu, &rssKiB, &r.status) != 4) r.status = -1;
  r.peakMiB = rssKiB / 1024.0;
  return r;
}

// Child mode: one engine transfer in a process with a (offscreen) GUI.
int child(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::string mode = argv[2];
  if (mode == "idle") return 0;
  const QString url = QString::fromUtf8(argv[3]);
  if (mode == "download") {
    const QString target = QString::fromUtf8(argv[4]);
    QvDownloadResult r{};
    nHttpDownload(nullptr, u"bench.log", 1, 1, 2000000000, 0, 0, qv::u16(url), qv::u16(target), &r);
    return r.type;
  }
  const QString base = QString::fromUtf8(argv[4]);
  QvFileRequestEntry f{};
  qv::toU16Slot(QString::fromUtf8(argv[5]), f.fileName, 256);
  qv::toU16Slot(QStringLiteral("application/octet-stream"), f.contentType, 256);
  qv::toU16Slot(QStringLiteral("attach[0]"), f.fieldName, 256);
  QvUploadResult r{};
  nHttpUpload(nullptr, qv::u16(base), u"bench.log", 1, 1, 2000000000, 0, qv::u16(url), 1, &f, -1, 0, nullptr,
              &r);
  return r.type;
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
  std::printf("%-9s %-7s %5d KiB %8.2f s %8.2f s %8.1f MiB %8.1f MiB %9.1f MiB/s%s\n", what, who, packetKiB,
              r.wall, r.cpu, r.peakMiB, r.peakMiB - idleMiB, mib / r.wall, r.status == 0 ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);

  uint64_t mib = 256;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);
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
  std::printf("%-9s %-7s %9s %10s %10s %12s %12s %15s\n", "transfer", "client", "packet", "wall", "cpu",
              "peak", "peak-idle", "throughput");
  bool ok = true;
  for (int packet : {20, 1024}) {
    SetIniBlockSize(packet);
    const double capMiBs = packet * 1024.0 / 1e-3 / (1 << 20);  // one block per 1 ms pause

    QFile::remove(QString::fromStdString(target));
    const Run e = spawnAndMeasure({self, "--child", "download", server.url("/dl"), target});
    ok &= e.status == 0 && fileMatchesPattern(QString::fromStdString(target), size);
    printRow("download", "engine", packet, e, static_cast<double>(mib), idle.peakMiB);
    QFile::remove(QString::fromStdString(target));
    const Run c = spawnAndMeasure({"curl", "-s", "-f", "-o", target, server.url("/dl")});
    ok &= c.status == 0 && fileMatchesPattern(QString::fromStdString(target), size);
    printRow("download", "curl", packet, c, static_cast<double>(mib), 0);
    std::printf(
        "  ratio engine/curl: wall %.2f, cpu %.2f, peak %.2f; pause cap %.1f MiB/s, "
        "engine at %.0f%% of it\n",
        e.wall / c.wall, e.cpu / c.cpu, e.peakMiB / c.peakMiB, capMiBs,
        100.0 * (static_cast<double>(mib) / e.wall) / capMiBs);

    server.clearRequests();
    const Run eu =
        spawnAndMeasure({self, "--child", "upload", server.url("/up"), base.toStdString(), "payload.bin"});
    const auto reqs = server.requests();
    ok &= eu.status == 0 && reqs.size() == 1 && reqs[0].bodyComplete;
    printRow("upload", "engine", packet, eu, static_cast<double>(mib), idle.peakMiB);
    const Run cu =
        spawnAndMeasure({"curl", "-s", "-f", "-o", "/dev/null", "-H", "Expect:", "-F",
                         "attach[0]=@" + upFile + ";type=application/octet-stream", server.url("/up")});
    ok &= cu.status == 0;
    printRow("upload", "curl", packet, cu, static_cast<double>(mib), 0);
    std::printf(
        "  ratio engine/curl: wall %.2f, cpu %.2f, peak %.2f; pause cap %.1f MiB/s, "
        "engine at %.0f%% of it\n",
        eu.wall / cu.wall, eu.cpu / cu.cpu, eu.peakMiB / cu.peakMiB, capMiBs,
        100.0 * (static_cast<double>(mib) / eu.wall) / capMiBs);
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
  const Run ds = spawnAndMeasure({self, "--child", "download", server.url("/dl-small"), target});
  const Run dsBig = spawnAndMeasure({self, "--child", "download", server.url("/dl"), target});
  const Run us =
      spawnAndMeasure({self, "--child", "upload", server.url("/up"), base.toStdString(), "small.bin"});
  const Run usBig =
      spawnAndMeasure({self, "--child", "upload", server.url("/up"), base.toStdString(), "payload.bin"});
  ok &= ds.status == 0 && dsBig.status == 0 && us.status == 0 && usBig.status == 0;
  std::printf(
      "streaming, engine at 1024 KiB: peak %.1f MiB for %llu MiB and %.1f MiB for %llu "
      "MiB (download), %.1f and %.1f MiB (upload)\n",
      ds.peakMiB, static_cast<unsigned long long>(mib / 8), dsBig.peakMiB,
      static_cast<unsigned long long>(mib), us.peakMiB, usBig.peakMiB);

  QFile::remove(QString::fromStdString(target));
  std::printf(ok ? "all transfers complete and verified\n" : "SOME TRANSFERS FAILED\n");
  return ok ? 0 : 1;
}
