#pragma once
// The network failures both transfers must report with the same numbers: a
// server that never answers, a host that does not resolve, TLS to a plain
// port. The server must serve "/hang" with a reply that never answers.
// Only the server that never answers is waited for with a short time-out:
// the others fail on their own, and a short time-out would race a loaded
// machine (a starved resolver or TLS handshake then ends as 12002).

#include "testsupport/http_server.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct NetworkFailure {
  const char* name;
  std::string url;
  int32_t code;                   // the WinINet number
  const char* timeout = nullptr;  // QV_HTTP_TIMEOUT for this case, or the default
};

inline std::vector<NetworkFailure> networkFailures(const HttpServer& server) {
  return {
      {"never answers", server.url("/hang"), 12002, "1"},
      {"unresolvable host", "http://no-such-host.invalid/x", 12007},
      {"https to a plain port", "https://127.0.0.1:" + std::to_string(server.port()) + "/x", 12175},
  };
}

}  // namespace qvtest
