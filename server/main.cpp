// qvserver: the demo application server on 127.0.0.1.
//
//   qvserver --root FOLDER [--port N] [--port-file FILE]
//            [--company-code-file FILE] [--user ID]... [--reader ID]...
//
// --port 0 (the default) picks a free port; the port is printed and, with
// --port-file, written to FILE once the server accepts connections. The
// protected upload deciphers with the company code in the first line of
// --company-code-file (default: the demo code); --user limits it to the
// users named, --reader names users with reference rights only. Runs until
// SIGINT or SIGTERM.

#include "server/demo_server.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qvserver --root FOLDER [--port N] [--port-file FILE]\n"
               "                [--company-code-file FILE] [--user ID]... [--reader ID]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qvserver::ServerOptions options;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--root") {
      options.root = argv[++i];
    } else if (a == "--port") {
      char* end = nullptr;
      const long p = std::strtol(argv[++i], &end, 10);
      if (*end || p < 0 || p > 65535) return usage();
      options.port = int(p);
    } else if (a == "--port-file") {
      portFile = argv[++i];
    } else if (a == "--company-code-file") {
      std::ifstream in(argv[++i], std::ios::binary);
      std::string code;
      if (!in || !std::getline(in, code)) {
        std::fprintf(stderr, "qvserver: cannot read the company code file\n");
        return 2;
      }
      if (!code.empty() && code.back() == '\r') code.pop_back();
      options.protectedUpload.companyCode = code;
    } else if (a == "--user") {
      options.protectedUpload.users.insert(argv[++i]);
    } else if (a == "--reader") {
      options.protectedUpload.readers.insert(argv[++i]);
    } else {
      return usage();
    }
  }
  if (options.root.empty()) return usage();

  static std::mutex outMutex;
  options.log = [](const std::string& line) {
    std::lock_guard lock(outMutex);
    std::cout << "qvserver: " << line << std::endl;
  };

  // Signals are taken by sigwait below, not by the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  qvserver::DemoServer server(options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "qvserver: %s\n", error.c_str());
    return 1;
  }
  options.log("serving " + options.root.string() + " at " + server.baseUrl());
  if (!portFile.empty()) {
    const std::string tmp = portFile + ".tmp";
    std::ofstream(tmp) << server.port() << "\n";
    std::rename(tmp.c_str(), portFile.c_str());
  }
  int sig = 0;
  sigwait(&signals, &sig);
  options.log("stopping");
  server.stop();
  return 0;
}
