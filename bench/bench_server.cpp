// The demo server:
// - requests on a kept-alive connection: GETs of a 1 KiB attachment, one
//   client, against a bare server of the same HTTP library with
//   TCP_NODELAY serving the same bytes (runs interleaved; min/median/max);
//   target: within 1.2x of the reference's time per request;
// - saves to different documents from 1 to 16 clients at once (one small
//   save after the other per client, each to its own document), beside the
//   same clients all saving to one document: saves a second;
// - memory for one large attachment save and one GET of the same file. The
//   client sends and reads through raw sockets with one 1 MiB buffer, so
//   the process's resident set is the server's plus a constant. The peak
//   (VmHWM) is reset before each transfer and compared with the idle set.
// The servers run in this process.
//
//   bench_server [--mib N] [--gets N] [--runs N]
//     --mib   file size of the memory part (default 1024 MiB; 0 skips it)
//     --gets  GETs per kept-alive run (default 2000)
//     --runs  interleaved runs of each server (default 5)

#include "server/demo_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The program starts the server on a temporary folder, uploads one multipart request by hand,
// looks up the id of the stored record and fetches the file back over a second connection. Around
// each transfer it resets the kernel's peak counter first and reads it only after the answer has
// ended, so each figure belongs to one transfer. The buffers and the form header are built before
// the idle figure is taken, which keeps them out of the reported growth. The exit code tells
// whether both requests were answered with 200.
constexpr std::size_t kMiB = 1024 * 1024;

// A field of /proc/self/status in KiB.
long statusKiB(const char* field) {
  // The field name is passed with its colon and matched as a line prefix; atol skips the padding
  // and stops at the unit, so "VmRSS:   5120 kB" gives 5120. A missing field gives -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// Writing 5 sets VmHWM back to the current resident set. The temporary stream is flushed and
// closed at the end of the statement, so the reset is done on return.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : -1;
}

bool sendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the server into an error return instead of a SIGPIPE that would end the process.
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= std::size_t(k);
  }
  return true;
}

// Reads the answer to its end; its status line and the number of bytes.
std::string readAnswer(int fd, std::vector<char>& buf, std::size_t* total) {
  std::string head;
  *total = 0;
  // The loop ends when the server closes the connection, so requests must ask for "Connection:
  // close". Only the start of the answer is kept, while the total counts header bytes as well as
  // the body.
  for (ssize_t n; (n = recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    if (head.size() < 64) head.append(buf.data(), std::size_t(std::min<ssize_t>(n, 64)));
    *total += std::size_t(n);
  }
  return head.substr(0, head.find("\r\n"));
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// `count` GETs of `path` on one kept-alive connection; seconds, or -1 when
// an answer was not 200 with `bytes` bytes.
double keptAliveGets(int port, const std::string& path, int count, std::size_t bytes) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    auto res = client.Get(path.c_str());
    if (!res || res->status != 200 || res->body.size() != bytes) return -1;
  }
  return seconds(t0);
}

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

const std::string kBoundary = "----qvbench";

struct FilePart {
  std::string field, filename, content;
};

std::string multipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::vector<FilePart>& files) {
  std::string body;
  for (const auto& [name, value] : fields)
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
            "\r\n";
  for (const FilePart& f : files)
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + f.field + "\"; filename=\"" +
            f.filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.content + "\r\n";
  return body + "--" + kBoundary + "--\r\n";
}

// One save adding the 1 KiB file "fN.bin" to `doc`.
bool saveOne(httplib::Client& client, const std::string& doc, int n) {
  const std::string name = "f" + std::to_string(n) + ".bin";
  const std::string body = multipartBody({{"sizeofUploadFiles", "2"},
                                          {"dir", ""},
                                          {"uploadFiles[0]", "QvAttachFiles5.info"},
                                          {"uploadFiles[1]", name}},
                                         {{"infofile", "QvAttachFiles5.info", "\t" + name + "\t0\r\n"},
                                          {"attach[0]", name, std::string(1024, 'x')}});
  auto res = client.Post(("/attach?doc=" + doc).c_str(), body,
                         ("multipart/form-data; boundary=" + kBoundary).c_str());
  return res && res->status == 200;
}

// Saves a second of `clients` clients saving `each` times, each to its own
// document (`shared` false) or all to one.
double savesPerSecond(int port, int clients, int each, bool shared, const std::string& tag, bool* ok) {
  std::atomic<bool> good{true};
  std::vector<std::thread> threads;
  const auto t0 = std::chrono::steady_clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);  // as the transfer engine's connections
      const std::string doc = shared ? tag : tag + "-" + std::to_string(c);
      for (int i = 0; i < each; ++i)
        if (!saveOne(client, doc, c * each + i)) good = false;
    });
  for (std::thread& t : threads) t.join();
  *ok &= good;
  return clients * each / seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 1024;
  int gets = 2000, runs = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mib")
      mib = std::size_t(std::atol(argv[++i]));
    else if (std::string(argv[i]) == "--gets")
      gets = std::max(1, std::atoi(argv[++i]));
    else if (std::string(argv[i]) == "--runs")
      runs = std::max(1, std::atoi(argv[++i]));
  }
  const std::size_t size = mib * kMiB;
  const fs::path root = fs::temp_directory_path() / ("bench_server_" + std::to_string(getpid()));
  qvserver::ServerOptions options;
  options.root = root;
  options.limits.maxBodyBytes = size + 16 * kMiB;
  options.limits.minBodyBytesPerSecond = 1;
  qvserver::DemoServer server(options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "bench_server: %s\n", error.c_str());
    return 1;
  }
  bool ok = true;

  // Kept-alive GETs of 1 KiB: qvserver against a bare server of the same
  // library with TCP_NODELAY, both keeping a connection for many requests.
  {
    const std::string kib(1024, 'k');
    std::vector<qvserver::Record> records(1);
    records[0].name = records[0].storedName = "kib.bin";
    std::vector<qvserver::Content> contents{{qvserver::Content::Kind::Bytes, &kib, {}}};
    std::string id;
    {
      std::lock_guard lock(server.store().documentMutex("kib"));
      ok &= server.store().commit("kib", records, contents, &error);
      const auto listed = server.store().records("kib");
      if (listed && !listed->empty()) id = listed->front().id;
    }
    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.set_keep_alive_max_count(1000);
    bare.Get("/f", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(kib, "application/octet-stream");  // the type qvserver gives kib.bin
    });
    const int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread bareThread([&] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string path = "/attach/file?doc=kib&id=" + id;  // as the load list names it
    keptAliveGets(server.port(), path, 50, kib.size());        // warm up both
    keptAliveGets(barePort, "/f", 50, kib.size());
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
      ours.push_back(keptAliveGets(server.port(), path, gets, kib.size()));
      theirs.push_back(keptAliveGets(barePort, "/f", gets, kib.size()));
      ok &= ours.back() > 0 && theirs.back() > 0;
    }
    bare.stop();
    bareThread.join();
    const Spread o = spread(ours), t = spread(theirs);
    const double ratio = o.median / t.median;
    std::printf(
        "kept-alive GET of 1 KiB, %d per run, %d runs: qvserver %.0f/%.0f/%.0f us per request "
        "(min/median/max), bare library server with TCP_NODELAY %.0f/%.0f/%.0f us; %.0f and %.0f "
        "requests a second; ratio %.2f%s\n",
        gets, runs, o.min * 1e6 / gets, o.median * 1e6 / gets, o.max * 1e6 / gets, t.min * 1e6 / gets,
        t.median * 1e6 / gets, t.max * 1e6 / gets, gets / o.median, gets / t.median, ratio,
        ratio <= 1.2 ? "" : "  OFF TARGET");
  }

  // Saves to different documents against saves to one, by number of clients.
  {
    constexpr int kEach = 100;
    std::printf("saves of one 1 KiB file, %d per client (saves a second; %u cores):\n", kEach,
                std::thread::hardware_concurrency());
    std::printf("  %8s %16s %12s\n", "clients", "own documents", "one document");
    for (int clients : {1, 2, 4, 8, 16}) {
      const std::string tag = "s" + std::to_string(clients);
      const double own = savesPerSecond(server.port(), clients, kEach, false, tag + "own", &ok);
      const double one = savesPerSecond(server.port(), clients, kEach, true, tag + "one", &ok);
      std::printf("  %8d %16.0f %12.0f\n", clients, own, one);
    }
  }
  if (mib == 0) {
    server.stop();
    fs::remove_all(root);
    std::printf(ok ? "all requests answered\n" : "SOME REQUESTS FAILED\n");
    return ok ? 0 : 1;
  }

  std::vector<char> buf(kMiB, 'x');

  const std::string boundary = "----qvbench";
  std::string head;
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"sizeofUploadFiles", "2"},
                                                        {"dir", ""},
                                                        {"uploadFiles[0]", "QvAttachFiles5.info"},
                                                        {"uploadFiles[1]", "big.bin"}})
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
            "\r\n";
  head += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"infofile\"; filename=\"QvAttachFiles5.info\"\r\n\r\n"
          "\tbig.bin\t0\r\n\r\n";
  head += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"attach[0]\"; filename=\"big.bin\"\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const std::size_t length = head.size() + size + tail.size();

  const long idle = statusKiB("VmRSS:");
  resetPeak();
  auto t0 = std::chrono::steady_clock::now();
  int fd = connectTo(server.port());
  const std::string request =
      "POST /attach?doc=bench HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "multipart/form-data; boundary=" +
      boundary + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + head;
  ok &= sendAll(fd, request.data(), request.size());
  for (std::size_t sent = 0; ok && sent < size; sent += buf.size()) ok = sendAll(fd, buf.data(), buf.size());
  ok = ok && sendAll(fd, tail.data(), tail.size());
  std::size_t total = 0;
  const std::string saveStatus = readAnswer(fd, buf, &total);
  close(fd);
  const double saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long savePeak = statusKiB("VmHWM:");

  std::string id;
  {
    std::lock_guard lock(server.store().documentMutex("bench"));
    const auto records = server.store().records("bench");
    if (records && !records->empty()) id = records->front().id;
  }
  resetPeak();
  t0 = std::chrono::steady_clock::now();
  fd = connectTo(server.port());
  const std::string get =
      "GET /attach/file?doc=bench&id=" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  sendAll(fd, get.data(), get.size());
  const std::string getStatus = readAnswer(fd, buf, &total);
  close(fd);
  const double getSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long getPeak = statusKiB("VmHWM:");
  server.stop();
  fs::remove_all(root);

  std::printf("bench_server: %zu MiB file, idle RSS %.1f MiB\n", mib, idle / 1024.0);
  std::printf("  save: %s, %.1f s, peak RSS %.1f MiB (+%.1f MiB over idle)\n", saveStatus.c_str(),
              saveSeconds, savePeak / 1024.0, (savePeak - idle) / 1024.0);
  std::printf("  GET:  %s, %zu bytes, %.1f s, peak RSS %.1f MiB (+%.1f MiB over idle)\n", getStatus.c_str(),
              total, getSeconds, getPeak / 1024.0, (getPeak - idle) / 1024.0);
  return ok && saveStatus == "HTTP/1.1 200 OK" && getStatus == "HTTP/1.1 200 OK" ? 0 : 1;
}
