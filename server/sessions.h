#pragma once
// Login sessions of the demo server: a random token per login, carried by
// the session cookie, ending at logout or after a fixed lifetime. The number
// of live sessions is bounded; the oldest gives way when it is reached.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvserver {

inline constexpr char kSessionCookie[] = "qvsession";

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Sessions(std::chrono::seconds lifetime, std::size_t capacity = 10000);

  // A new session of `user`: its token (64 hex digits from 32 random bytes).
  std::string begin(const std::string& user);
  // The user of a live session, or nothing.
  std::optional<std::string> user(const std::string& token);
  void end(const std::string& token);

  std::chrono::seconds lifetime() const { return lifetime_; }

 private:
  struct Session {
    std::string user;
    Clock::time_point ends;
  };
  void dropExpired(Clock::time_point now);

  std::chrono::seconds lifetime_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

// The values of the cookie `name` in a Cookie header, in order.
std::vector<std::string> cookieValues(const std::string& header, const std::string& name);

// True when user and password are those of an account (compared in time
// independent of where they differ).
bool passwordMatches(const std::map<std::string, std::string>& accounts, const std::string& user,
                     const std::string& password);

}  // namespace qvserver
