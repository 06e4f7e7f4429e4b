/*
 * Holds login sessions in memory, mapping each random token to a user and an end time under one
 * mutex. Starting a session first clears expired ones, and a lookup drops the entry it finds
 * expired. The free functions pick cookie values out of a header and check a password.
 */
#include "server/sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qvserver {

// At least one slot, so begin() has an entry to evict whenever the map counts as full.
Sessions::Sessions(std::chrono::seconds lifetime, std::size_t capacity)
    : lifetime_(lifetime), capacity_(std::max<std::size_t>(1, capacity)) {}

std::string Sessions::begin(const std::string& user) {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a session");
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  dropExpired(now);
  // All sessions get the same lifetime, so the earliest end marks the oldest login.
  if (sessions_.size() >= capacity_) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.ends < oldest->second.ends) oldest = it;
    sessions_.erase(oldest);
  }
  sessions_[token] = {user, now + lifetime_};
  return token;
}

std::optional<std::string> Sessions::user(const std::string& token) {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  // The end instant itself counts as expired, as in dropExpired(); a lookup does not extend the
  // session.
  if (it->second.ends <= Clock::now()) {
    sessions_.erase(it);
    return std::nullopt;
  }
  return it->second.user;
}

void Sessions::end(const std::string& token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token);
}

void Sessions::dropExpired(Clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.ends <= now ? sessions_.erase(it) : ++it;
}

// Repeated names all yield their values. In "a=1; b=2" the second pair starts at 4, its name at 5
// and its '=' at 6, giving "2"; a pair without '=' is skipped.
std::vector<std::string> cookieValues(const std::string& header, const std::string& name) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < header.size();) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::size_t b = at;
    while (b < end && header[b] == ' ') ++b;
    const std::size_t eq = header.find('=', b);
    if (eq < end && header.compare(b, eq - b, name) == 0) {
      std::size_t e = end;
      while (e > eq + 1 && header[e - 1] == ' ') --e;
      out.push_back(header.substr(eq + 1, e - eq - 1));
    }
    at = end + 1;
  }
  return out;
}

bool passwordMatches(const std::map<std::string, std::string>& accounts, const std::string& user,
                     const std::string& password) {
  const auto it = accounts.find(user);
  // Without the account, compare against itself so the time does not tell.
  const std::string& expected = it == accounts.end() ? password : it->second;
  // Sizes are tested first because CRYPTO_memcmp reads password.size() bytes from both sides.
  const bool same = expected.size() == password.size() &&
                    CRYPTO_memcmp(expected.data(), password.data(), password.size()) == 0;
  // For an unknown user same is true, so the account must be tested too.
  return it != accounts.end() && same;
}

}  // namespace qvserver
