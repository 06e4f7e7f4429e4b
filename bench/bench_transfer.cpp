// Transfer engine against libcurl used directly, over loopback.
//
// The server is this benchmark's own and never the bottleneck: downloads
// are sent with sendfile from the payload file, uploads are discarded in
// the kernel (recv with MSG_TRUNC). Each transfer runs in a child process
// (this program in child mode: the engine with its progress dialog,
// offscreen, or a plain libcurl easy handle set up as the curl tool sets
// it) and reports the wall and CPU time (all threads) inside the call; the
// child's peak resident memory is measured from outside. Engine and curl
// runs alternate. Targets: wall and CPU inside the call within 1.1x and
// 1.2x of curl's (medians), peak memory flat in the transfer size, and the
// page thread's 10 ms timer at most 10 ms late (p99) during a transfer.
//
//   bench_transfer [--mib N] [--packets K,K,..] [--pairs N]
//     --mib       transfer size (default 256 MiB)
//     --packets   packet sizes in KiB (default 20,64,256,1024,4096)
//     --pairs     engine and curl runs per row (default 5)
//     --serve S   only serve for S seconds and print the child commands (for
//                 profiling a child under perf or strace)

#include "common/QvCommon.h"
#include "common/services/fonts.h"
#include "platform/text.h"
#include "testsupport/http_server.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double wall = 0;                         // s, inside the call
  double cpu = 0;                          // s, inside the call (user + system, all threads)
  double processWall = 0, processCpu = 0;  // s, the whole child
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
  if (std::sscanf(line.c_str(), "%lf %lf %ld %d", &r.processWall, &r.processCpu, &rssKiB, &r.status) != 4)
    r.status = -1;
  r.peakMiB = rssKiB / 1024.0;
  // The child's figures inside the call: a line "call WALL CPU".
  const auto at = r.output.rfind("call ");
  if (at == std::string::npos || std::sscanf(r.output.c_str() + at, "call %lf %lf", &r.wall, &r.cpu) != 2)
    r.status = r.status == 0 ? -2 : r.status;
  return r;
}

// Wall and CPU time (user + system of every thread) of one call.
class CallClock {
 public:
  CallClock() : wall_(std::chrono::steady_clock::now()), cpu_(cpuNow()) {}
  void print() const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    std::printf("call %.4f %.4f\n", wall, cpuNow() - cpu_);
  }

 private:
  static double cpuNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

// The benchmark's own server: GET /dl sends the payload file with sendfile,
// POST /up discards the body in the kernel and answers "ok". One thread per
// connection, one request per connection.
class LoopbackServer {
 public:
  // GET /dl/NAME sends the file NAME of `folder` (ending with "/").
  explicit LoopbackServer(const std::string& folder) : folder_(folder) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { accept(); });
  }
  ~LoopbackServer() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Body bytes of the last upload, and whether it was as long as announced.
  uint64_t lastUpload() const { return lastUpload_; }
  bool lastUploadWhole() const { return lastWhole_; }

 private:
  void accept() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }
  static bool sendAll(int fd, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
      const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  void serve(int fd) {
    std::string head;
    char buf[4096];
    size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return (void)close(fd);
      head.append(buf, static_cast<size_t>(n));
    }
    uint64_t length = 0;
    for (const char* name : {"Content-Length:", "content-length:"})
      if (const auto at = head.find(name); at != std::string::npos && at < end)
        length = std::strtoull(head.c_str() + at + std::strlen(name), nullptr, 10);
    if (head.rfind("GET /dl/", 0) == 0) {
      const std::string name = head.substr(8, head.find(' ', 8) - 8);
      const int file =
          name.find('/') == std::string::npos ? ::open((folder_ + name).c_str(), O_RDONLY | O_CLOEXEC) : -1;
      struct stat st {};
      fstat(file, &st);
      if (sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n")) {
        off_t off = 0;
        while (off < st.st_size && sendfile(fd, file, &off, static_cast<size_t>(st.st_size - off)) > 0) {
        }
      }
      close(file);
    } else {
      uint64_t got = head.size() - (end + 4);
      while (got < length) {
        const ssize_t n =
            recv(fd, nullptr, static_cast<size_t>(std::min<uint64_t>(length - got, 1 << 30)), MSG_TRUNC);
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
      }
      lastUpload_ = got;
      lastWhole_ = got == length;
      sendAll(fd,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: "
              "close\r\n\r\nok");
    }
    shutdown(fd, SHUT_WR);
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
  }

  std::string folder_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<uint64_t> lastUpload_{0};
  std::atomic<bool> lastWhole_{false};
};

size_t discardAnswer(char*, size_t size, size_t count, void*) { return size * count; }
size_t writeToFd(char* data, size_t size, size_t count, void* fd) {
  const size_t n = size * count;
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(*static_cast<int*>(fd), data + done, n - done);
    if (w <= 0) return 0;
    done += static_cast<size_t>(w);
  }
  return n;
}

// The reference: libcurl as the curl tool sets it up for "-o FILE URL"
// (a 100 KiB receive buffer) and for "-F name=@FILE" (a MIME part read from
// the file, no "Expect: 100-continue").
int curlChild(const std::string& mode, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, argv[3]);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 102400L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  int fd = -1;
  if (mode == "curl-download") {
    fd = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeToFd);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &fd);
  } else {
    mime = curl_mime_init(c);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "attach[0]");
    curl_mime_filedata(part, argv[4]);
    curl_mime_type(part, "application/octet-stream");
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discardAnswer);
  }
  const CallClock clock;
  const CURLcode rc = curl_easy_perform(c);
  if (fd >= 0) ::close(fd);
  clock.print();
  std::fflush(stdout);
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return rc == CURLE_OK ? 0 : 1;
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
  // "probe p50 p99 max count opening" in ms.
  void print() {
    std::sort(late_.begin(), late_.end());
    auto at = [&](double q) {
      return late_.empty() ? 0.0 : late_[static_cast<size_t>(q * (late_.size() - 1))];
    };
    std::printf("probe %.2f %.2f %.2f %zu %.2f\n", at(0.5), at(0.99), late_.empty() ? 0.0 : late_.back(),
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
  m.processWall = mid(&Run::processWall);
  m.processCpu = mid(&Run::processCpu);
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
  if (std::string(argv[2]).starts_with("curl-")) return curlChild(argv[2], argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  std::string mode = argv[2];
  if (mode == "idle") return 0;
  // The control that calls the engine has its window up: the dialog's font
  // is resolved once before the first transfer, as in the page.
  if (std::getenv("QV_BENCH_COLD") == nullptr) {
    qv::installFontSubstitutes();
    QWidget warm;
    QFont f(QStringLiteral("\uff2d\uff33 \uff30\u30b4\u30b7\u30c3\u30af"));  // the dialog's font
    f.setPointSize(9);
    warm.setFont(f);
    warm.show();
    (void)QFontMetricsF(f).height();
    QCoreApplication::processEvents();
  }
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
    const CallClock clock;
    nHttpDownload(nullptr, u"bench.log", 1, 1, 0, 0, size, qv::u16(url), qv::u16(target), &r);
    clock.print();
    type = r.type;
  } else {
    const QString base = QString::fromUtf8(argv[4]);
    QvFileRequestEntry f{};
    qv::toU16Slot(QString::fromUtf8(argv[5]), f.fileName, 256);
    qv::toU16Slot(QStringLiteral("application/octet-stream"), f.contentType, 256);
    qv::toU16Slot(QStringLiteral("attach[0]"), f.fieldName, 256);
    QvUploadResult r{};
    const CallClock clock;
    nHttpUpload(nullptr, qv::u16(base), u"bench.log", 1, 1, 0, 0, qv::u16(url), 1, &f, -1, 0, nullptr, &r);
    clock.print();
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
  std::printf(
      "%-9s %-7s %5d KiB %8.3f s %5.3f-%.3f s %8.3f s %5.2f/%.2f s %8.1f MiB %8.1f MiB %9.1f MiB/s%s\n", what,
      who, packetKiB, r.wall, r.wallMin, r.wallMax, r.cpu, r.processWall, r.processCpu, r.peakMiB,
      r.peakMiB - idleMiB, mib / r.wall, r.status == 0 ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);

  uint64_t mib = 256;
  int serveSeconds = 0;
  std::vector<int> packets{20, 64, 256, 1024, 4096};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--serve") == 0) serveSeconds = std::atoi(argv[i + 1]);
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

  // The files to send, and the server.
  const QString base = dir.path() + QStringLiteral("/up/");
  QDir().mkpath(base);
  auto writePayload = [&](const QString& name, uint64_t bytes) {
    QFile f(base + name);
    if (!f.open(QIODevice::WriteOnly)) return false;
    std::vector<char> block(1 << 20);
    for (uint64_t off = 0; off < bytes; off += block.size()) {
      qvtest::fillPattern(block.data(), block.size(), off);
      f.write(block.data(), static_cast<qint64>(std::min<uint64_t>(block.size(), bytes - off)));
    }
    return true;
  };
  if (!writePayload(QStringLiteral("payload.bin"), size) ||
      !writePayload(QStringLiteral("small.bin"), size / 8))
    return 1;
  LoopbackServer server(base.toStdString());

  const std::string self = argv[0];
  measureTool = self.substr(0, self.rfind('/') + 1) + "transfer_measure";
  const std::string target = (dir.path() + QStringLiteral("/got.bin")).toStdString();
  const std::string upFile = (base + QStringLiteral("payload.bin")).toStdString();
  const Run idle = spawnAndMeasure({self, "--child", "idle"});

  std::printf(
      "transfer of %llu MiB over loopback (sendfile / discarding server); engine child without a "
      "transfer: %.2f s wall, %.2f s cpu, %.1f MiB peak\n",
      static_cast<unsigned long long>(mib), idle.processWall, idle.processCpu, idle.peakMiB);
  std::printf("%-9s %-7s %9s %10s %11s %10s %12s %12s %12s %15s\n", "transfer", "client", "packet",
              "call wall", "wall range", "call cpu", "process", "peak", "peak-idle", "throughput");
  bool ok = true;
  bool onTarget = true;
  const std::string sizeArg = std::to_string(size);
  auto ratios = [&](const Run& e, const Run& c) {
    const double wall = e.wall / c.wall, cpu = e.cpu / c.cpu;
    const bool met = wall <= 1.1 && cpu <= 1.2;
    onTarget &= met;
    std::printf(
        "  ratio engine/curl inside the call: wall %.2f, cpu %.2f; whole process: wall %.2f, cpu %.2f; "
        "peak %.2f%s\n",
        wall, cpu, e.processWall / c.processWall, e.processCpu / c.processCpu, e.peakMiB / c.peakMiB,
        met ? "" : "  OFF TARGET");
  };
  const std::string dlUrl = server.url("/dl/payload.bin"), upUrl = server.url("/up");
  if (serveSeconds > 0) {
    std::printf("%s --child download %s %s %s\n%s --child upload %s %s payload.bin %s\n", self.c_str(),
                dlUrl.c_str(), target.c_str(), sizeArg.c_str(), self.c_str(), upUrl.c_str(),
                base.toStdString().c_str(), sizeArg.c_str());
    std::printf("%s --child curl-download %s %s\n%s --child curl-upload %s %s\n", self.c_str(), dlUrl.c_str(),
                target.c_str(), self.c_str(), upUrl.c_str(), upFile.c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(serveSeconds));
    return 0;
  }
  for (int packet : packets) {
    SetIniBlockSize(packet);

    std::vector<Run> es, cs;
    for (int i = 0; i < pairs; ++i) {
      QFile::remove(QString::fromStdString(target));
      es.push_back(spawnAndMeasure({self, "--child", "download", dlUrl, target, sizeArg}));
      ok &= es.back().status == 0 && fileMatchesPattern(QString::fromStdString(target), size);
      QFile::remove(QString::fromStdString(target));
      cs.push_back(spawnAndMeasure({self, "--child", "curl-download", dlUrl, target}));
      ok &= cs.back().status == 0 && fileMatchesPattern(QString::fromStdString(target), size);
    }
    const Run e = median(es), c = median(cs);
    printRow("download", "engine", packet, e, static_cast<double>(mib), idle.peakMiB);
    printRow("download", "curl", packet, c, static_cast<double>(mib), 0);
    ratios(e, c);

    std::vector<Run> eus, cus;
    for (int i = 0; i < pairs; ++i) {
      eus.push_back(
          spawnAndMeasure({self, "--child", "upload", upUrl, base.toStdString(), "payload.bin", sizeArg}));
      ok &= eus.back().status == 0 && server.lastUploadWhole() && server.lastUpload() > size;
      cus.push_back(spawnAndMeasure({self, "--child", "curl-upload", upUrl, upFile}));
      ok &= cus.back().status == 0 && server.lastUploadWhole() && server.lastUpload() > size;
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
    const Run p = down ? spawnAndMeasure({self, "--child", "download-probe", dlUrl, target, sizeArg})
                       : spawnAndMeasure({self, "--child", "upload-probe", upUrl, base.toStdString(),
                                          "payload.bin", sizeArg});
    double p50 = 0, p99 = 0, worst = 0, opening = 0;
    size_t n = 0;
    const auto at = p.output.find("probe ");
    const bool parsed =
        at != std::string::npos && std::sscanf(p.output.c_str() + at, "probe %lf %lf %lf %zu %lf", &p50, &p99,
                                               &worst, &n, &opening) == 5;
    ok &= p.status == 0 && parsed;
    onTarget &= p99 <= 10.0;
    std::printf(
        "page thread during a %s at 20 KiB: 10 ms timer late by p50 %.2f ms, p99 %.2f ms, max %.2f ms "
        "(%zu ticks in %.2f s); opening the dialog delayed it by %.2f ms%s\n",
        what, p50, p99, worst, n, p.wall, opening, p99 <= 10.0 ? "" : "  OFF TARGET");
  }

  // Streaming: the engine's peak memory must not grow with the transfer size.
  SetIniBlockSize(1024);
  const std::string smallArg = std::to_string(size / 8);
  const Run ds =
      spawnAndMeasure({self, "--child", "download", server.url("/dl/small.bin"), target, smallArg});
  const Run dsBig = spawnAndMeasure({self, "--child", "download", dlUrl, target, sizeArg});
  const Run us =
      spawnAndMeasure({self, "--child", "upload", upUrl, base.toStdString(), "small.bin", smallArg});
  const Run usBig =
      spawnAndMeasure({self, "--child", "upload", upUrl, base.toStdString(), "payload.bin", sizeArg});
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
