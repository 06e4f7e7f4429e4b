#pragma once
// The browser session the controls' transfers share with the page: the
// cookies of the page's browser profile and the certificate authorities
// trusted beyond the system's store. The host fills it; without a host it is
// empty (no cookies, the system's store only), which is what tests get.
//
// The host mirrors the profile's cookies here (insert/remove on the GUI
// thread as the profile announces them) and passes on what a transfer's
// answer sets (the listener). Transfers read and write it from their worker
// threads; every member is thread-safe. Nothing here is written to disk.

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace qv {

class SessionCookies {
 public:
  SessionCookies();
  ~SessionCookies();
  SessionCookies(const SessionCookies&) = delete;
  SessionCookies& operator=(const SessionCookies&) = delete;

  // The profile's side. A cookie replaces the one of the same name, domain
  // and path; its domain is as the profile holds it (a leading dot for a
  // domain cookie, none for a host-only one).
  void insert(const QNetworkCookie& cookie);
  void remove(const QNetworkCookie& cookie);
  void clear();

  // The page whose controls make the requests: its site decides which
  // SameSite cookies go out. A page without a host (a file) has no site of
  // its own, so every request is cross-site; an empty URL (no page known):
  // every request is the page's own site.
  void setPageUrl(const QUrl& url);

  // Called, on the thread of the transfer, for every cookie an answer from
  // `url` set (removed false) or removed (an expiry in the past: removed
  // true).
  using Listener = std::function<void(const QNetworkCookie& cookie, const QUrl& url, bool removed)>;
  void setListener(Listener listener);

  // The transfer's side. The unexpired cookies a request of the page may
  // carry by their SameSite rule; which of them go to a given URL (domain,
  // path, secure) the transfer decides for each request, redirects included.
  QList<QNetworkCookie> sendable() const;
  // One Set-Cookie header value of an answer from `url`. Cookies whose
  // domain does not match the URL, that name a public suffix, that the
  // SameSite rule keeps from a request of the page, whose name and value
  // exceed 4,096 bytes, or that would pass 4,000 cookies are dropped.
  void setFromAnswer(const QByteArray& setCookie, const QUrl& url);

  // True when `host` (a cookie's domain, with or without its leading dot)
  // belongs to the site of the page (the same registrable domain, or the
  // same address).
  bool sameSiteAsPage(const QString& host) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// The process's one session.
SessionCookies& sessionCookies();

// A PEM file of certificate authorities trusted beyond the system's store
// (the host's option; empty: none).
void setExtraCaFile(const QString& path);
QString extraCaFile();

// True when the extra CA file vouches for a server's certificate chain (DER,
// the server's own first, then the intermediates it sent) for `host` (a
// name or an address): what the host asks when the engine did not find the
// chain's authority in the system's store. False without a CA file.
bool trustedByExtraCa(const QList<QByteArray>& chain, const QString& host);

}  // namespace qv
