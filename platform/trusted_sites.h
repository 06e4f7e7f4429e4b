#pragma once
// Sites the user trusts with local files, besides pages opened from disk: a
// site is a scheme (http or https), a host and a port, matched exactly (no
// wildcards, no path). The per-user file lists one site a line:
//
//   # comments and blank lines are skipped
//   https://docs.example.com
//   http://127.0.0.1:8080
//
// at $QV_TRUSTED_SITES_FILE, else $XDG_CONFIG_HOME/qvsuite/trusted-sites
// (~/.config/qvsuite/trusted-sites). A line that is not a site is skipped
// with a note; the file is read up to 64 KiB and 1,000 sites.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace qv {

struct Site {
  QString scheme;  // "http" or "https"
  QString host;    // lower case, in its ACE form
  int port = 0;    // the URL's port, else the scheme's default
  bool operator==(const Site&) const = default;
};

// The site of a URL that names only scheme, host and optionally a port (a
// trailing "/" allowed), or nothing.
std::optional<Site> parseSite(const QString& text);
// The site a page's URL belongs to (any path), or nothing when it is not an
// http(s) URL.
std::optional<Site> siteOf(const QUrl& url);

class TrustedSites {
 public:
  // The per-user file's path.
  static QString userFile();
  // The sites of the per-user file (a missing file: none). Skipped lines are
  // described in *notes when given.
  static TrustedSites load(QStringList* notes = nullptr);

  // Adds a site (the host's option); false when `text` is not one.
  bool add(const QString& text);
  bool contains(const QUrl& pageUrl) const;
  const std::vector<Site>& sites() const { return sites_; }

 private:
  std::vector<Site> sites_;
};

}  // namespace qv
