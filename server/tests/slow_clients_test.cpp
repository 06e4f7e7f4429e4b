// Slow and many clients against the demo server with its default limits: a
// body or a header trickled one byte a second, from many connections of one
// address, never keeps a normal request waiting, and a burst of connections
// is queued by the kernel rather than dropped.

#include "server/demo_server.h"
#include "server/tests/loopback_socket.h"
#include "testsupport/temp_env.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using servertest::connectTo;

// The status line the server sent on fd, waiting at most `wait`; "" for a
// close or reset without one.
std::string statusLine(int fd, std::chrono::milliseconds wait) {
  std::string got;
  const auto until = Clock::now() + wait;
  char buf[1024];
  while (got.find("\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return "(no answer)";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got.substr(0, got.find("\r\n"));
    got.append(buf, std::size_t(n));
  }
  return got.substr(0, got.find("\r\n"));
}

class SlowClients : public ::testing::Test {
 protected:
  void SetUp() override {
    qvserver::ServerOptions options;
    options.root = std::filesystem::path(env.path().toStdString()) / "store";
    server = std::make_unique<qvserver::DemoServer>(std::move(options));
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }

  // A GET of the document index on a new connection: its time to the answer.
  std::chrono::milliseconds timedGet() {
    const auto start = Clock::now();
    httplib::Client client("127.0.0.1", server->port());
    const auto res = client.Get("/");
    EXPECT_TRUE(res);
    if (res) {
      EXPECT_EQ(res->status, 200);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  qvtest::TempEnv env;
  std::unique_ptr<qvserver::DemoServer> server;
};

TEST_F(SlowClients, ANormalGetIsAnsweredWithinASecondWhileEightySlowBodiesAreConnected) {
  constexpr int kSlow = 80;
  const std::string header =
      "POST /attach?doc=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 100000\r\n\r\n";
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, header.data(), header.size(), MSG_NOSIGNAL), ssize_t(header.size()));
    slow.push_back(fd);
  }
  // One body byte a second on every slow connection.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) send(fd, "-", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (int i = 0; i < 3; ++i) EXPECT_LT(timedGet().count(), 1000) << "GET " << i;
  // Every slow client is refused (503 beyond its address's share, 408 when its
  // body falls behind the early rate), long before the 30 s allowance.
  for (int fd : slow) {
    const std::string status = statusLine(fd, std::chrono::seconds(20));
    EXPECT_TRUE(status.rfind("HTTP/1.1 503", 0) == 0 || status.rfind("HTTP/1.1 408", 0) == 0 ||
                status.empty())
        << status;
  }
  done = true;
  trickle.join();
  for (int fd : slow) close(fd);
}

TEST_F(SlowClients, ANormalGetIsAnsweredWithinASecondWhileEightySlowHeadersAreConnected) {
  constexpr int kSlow = 80;
  const std::string header = "GET /attach?doc=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "G", 1, MSG_NOSIGNAL), 1);
    slow.push_back(fd);
  }
  // One header byte a second on every slow connection.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (std::size_t at = 1; !done; at = (at + 1) % header.size()) {
      for (int fd : slow) send(fd, header.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (int i = 0; i < 3; ++i) EXPECT_LT(timedGet().count(), 1000) << "GET " << i;
  // Beyond their address's share they are closed; the others end at the
  // header's deadline (408 or a close).
  for (int fd : slow) {
    const std::string status = statusLine(fd, std::chrono::seconds(30));
    EXPECT_TRUE(status.empty() || status.rfind("HTTP/1.1 408", 0) == 0) << status;
  }
  done = true;
  trickle.join();
  for (int fd : slow) close(fd);
}

TEST_F(SlowClients, ABurstOfAHundredConnectionsIsQueuedNotDropped) {
  constexpr int kBurst = 100;
  std::vector<std::thread> clients;
  std::vector<long long> ms(kBurst, 0);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < kBurst; ++i)
    clients.emplace_back([&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      const auto start = Clock::now();
      const int fd = connectTo(server->port());
      ms[std::size_t(i)] =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (fd >= 0)
        close(fd);
      else
        ms[std::size_t(i)] = -1;
    });
  while (ready < kBurst) std::this_thread::yield();
  go = true;
  for (auto& t : clients) t.join();
  // A dropped connection attempt is sent again after a second.
  for (int i = 0; i < kBurst; ++i) {
    EXPECT_GE(ms[std::size_t(i)], 0) << i;
    EXPECT_LT(ms[std::size_t(i)], 1000) << i;
  }
}

}  // namespace
