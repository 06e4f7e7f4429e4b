/*
 * Keeps a list of sites and tells whether a page's URL belongs to one of them. Listed text passes
 * through parseSite and page URLs through siteOf; both end in siteFrom, so the two sides are
 * normalized alike and plain equality can compare them.
 */
#include "platform/trusted_sites.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>

namespace qv {
namespace {

constexpr qint64 kFileBytes = 64 * 1024;
constexpr std::size_t kMaxSites = 1000;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

std::optional<Site> siteFrom(const QUrl& u) {
  const QString scheme = u.scheme().toLower();
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty())
    return std::nullopt;
  Site s;
  s.scheme = scheme;
  // Lower-case ACE makes different spellings of one host compare equal. A host that toAce cannot
  // convert comes back empty and is rejected below.
  s.host = QString::fromLatin1(QUrl::toAce(u.host())).toLower();
  if (s.host.isEmpty()) return std::nullopt;
  s.port = u.port(scheme == QLatin1String("https") ? kHttpsPort : kHttpPort);
  return s;
}

}  // namespace

std::optional<Site> parseSite(const QString& text) {
  const QUrl u(text.trimmed(), QUrl::StrictMode);
  if (!u.isValid() || !u.userInfo().isEmpty() || u.hasQuery() || u.hasFragment() ||
      (!u.path().isEmpty() && u.path() != QLatin1String("/")))
    return std::nullopt;
  return siteFrom(u);
}

std::optional<Site> siteOf(const QUrl& url) { return url.isValid() ? siteFrom(url) : std::nullopt; }

QString TrustedSites::userFile() {
  const QString set = qEnvironmentVariable("QV_TRUSTED_SITES_FILE");
  if (!set.isEmpty()) return set;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/qvsuite/trusted-sites");
}

TrustedSites TrustedSites::load(QStringList* notes) {
  TrustedSites t;
  QFile f(userFile());
  if (!f.open(QIODevice::ReadOnly)) return t;
  const QByteArray bytes = f.read(kFileBytes);
  if (notes && !f.atEnd())
    notes->append(QStringLiteral("%1: read up to %2 bytes").arg(f.fileName()).arg(kFileBytes));
  int number = 0;
  for (const QByteArray& raw : bytes.split('\n')) {
    // Counts blank and comment lines too, so a note gives the line's place in the file.
    ++number;
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // The limit counts stored sites, so repeated lines before it is reached don't use it up.
    if (t.sites_.size() >= kMaxSites) {
      if (notes)
        notes->append(
            QStringLiteral("%1: only the first %2 sites are read").arg(f.fileName()).arg(kMaxSites));
      break;
    }
    if (!t.add(line) && notes)
      notes->append(QStringLiteral("%1:%2: not a site").arg(f.fileName()).arg(number));
  }
  return t;
}

bool TrustedSites::add(const QString& text) {
  const auto s = parseSite(text);
  if (!s) return false;
  // A duplicate is not stored again but still returns true, so load writes no note for it.
  if (std::find(sites_.begin(), sites_.end(), *s) == sites_.end()) sites_.push_back(*s);
  return true;
}

bool TrustedSites::contains(const QUrl& pageUrl) const {
  const auto s = siteOf(pageUrl);
  // A URL without a site, such as a file: page, matches nothing.
  return s && std::find(sites_.begin(), sites_.end(), *s) != sites_.end();
}

}  // namespace qv
