// qvserver: the demo application server on 127.0.0.1.
//
//   qvserver --root FOLDER [--port N] [--port-file FILE]
//            [--company-code-file FILE] [--user ID]... [--reader ID]...
//            [--tls-cert FILE --tls-key FILE] [--accounts FILE | --demo-login]
//            [--pages FOLDER]
//
// --port 0 (the default) picks a free port; the port is printed and, with
// --port-file, written to FILE once the server accepts connections. The
// protected upload deciphers with the company code in the first line of
// --company-code-file (default: the demo code); --user limits it to the
// users named, --reader names users with reference rights only. With
// --tls-cert and --tls-key (PEM) it serves HTTPS. --accounts names who may
// log in (lines "user:password"); --demo-login lets the demo user in and
// shows it on the login page. Runs until SIGINT or SIGTERM.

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
               "                [--company-code-file FILE] [--user ID]... [--reader ID]...\n"
               "                [--tls-cert FILE --tls-key FILE] [--accounts FILE | --demo-login]\n"
               "                [--pages FOLDER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qvserver::ServerOptions options;
  std::string portFile;
  bool demoLogin = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--demo-login") {
      demoLogin = true;
      continue;
    }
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
    } else if (a == "--tls-cert") {
      options.tlsCertFile = argv[++i];
    } else if (a == "--tls-key") {
      options.tlsKeyFile = argv[++i];
    } else if (a == "--accounts") {
      std::ifstream in(argv[++i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "qvserver: cannot read the accounts file\n");
        return 2;
      }
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (line.empty() || line[0] == '#') continue;
        if (colon == 0 || colon == std::string::npos || colon + 1 == line.size()) {
          std::fprintf(stderr, "qvserver: an accounts line is not user:password\n");
          return 2;
        }
        options.accounts[line.substr(0, colon)] = line.substr(colon + 1);
      }
      if (options.accounts.empty()) {
        std::fprintf(stderr, "qvserver: the accounts file names nobody\n");
        return 2;
      }
    } else if (a == "--pages") {
      options.pagesDir = argv[++i];
    } else if (a == "--user") {
      options.protectedUpload.users.insert(argv[++i]);
    } else if (a == "--reader") {
      options.protectedUpload.readers.insert(argv[++i]);
    } else {
      return usage();
    }
  }
  if (options.root.empty() || (demoLogin && !options.accounts.empty())) return usage();
  options.demoLogin = demoLogin;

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
