// Memory of the demo server for one large attachment save and one GET of
// the same file. The server runs in this process; the client sends and
// reads through raw sockets with one 1 MiB buffer, so the process's
// resident set is the server's plus a constant. The peak (VmHWM) is reset
// before each transfer and compared with the idle resident set.
//
//   bench_server [--mib N]    file size (default 1024 MiB)

#include "server/demo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A field of /proc/self/status in KiB.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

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
  for (ssize_t n; (n = recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    if (head.size() < 64) head.append(buf.data(), std::size_t(std::min<ssize_t>(n, 64)));
    *total += std::size_t(n);
  }
  return head.substr(0, head.find("\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 1024;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--mib") mib = std::size_t(std::atol(argv[++i]));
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
  bool ok = sendAll(fd, request.data(), request.size());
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
