// The host's side of the session: which chains the extra CA file vouches
// for, and the sites trusted with local files.

#include "platform/web_session.h"

#include "platform/trusted_sites.h"
#include "testsupport/temp_env.h"
#include "testsupport/test_ca.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

namespace {

// Turns a PEM certificate file into DER bytes. A file that cannot be opened or parsed gives an
// empty array: c and out stay null, and the OpenSSL free functions accept null.
QByteArray der(const std::string& pemFile) {
  FILE* f = std::fopen(pemFile.c_str(), "r");
  X509* c = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  unsigned char* out = nullptr;
  // With out null, i2d_X509 allocates the buffer itself, so it must be released with OPENSSL_free
  // after QByteArray has copied it.
  const int n = c ? i2d_X509(c, &out) : 0;
  QByteArray bytes(reinterpret_cast<const char*>(out), n);
  OPENSSL_free(out);
  X509_free(c);
  return bytes;
}

}  // namespace

TEST(WebSession, ExtraCaVouchesForItsOwnChainsAndNames) {
  qvtest::TempEnv env;
  qvtest::TestCa ca(env.path().toStdString());
  const QByteArray server = der(ca.issue("server").certFile);
  const QByteArray other = der(ca.issue("other", {"docs.example"}).certFile);
  const QByteArray self = der(qvtest::TestCa::selfSigned(env.path().toStdString(), "self").certFile);

  EXPECT_FALSE(qv::trustedByExtraCa({server}, QStringLiteral("127.0.0.1")));  // no CA file yet
  qv::setExtraCaFile(QString::fromStdString(ca.caFile()));
  struct Case {
    const char* name;
    QByteArray cert;
    const char* host;
    bool trusted;
  };
  const Case cases[] = {
      {"address", server, "127.0.0.1", true},
      {"name", server, "localhost", true},
      {"DNS name in capitals", other, "DOCS.example", true},
      {"another address", server, "127.0.0.2", false},
      {"another name", other, "127.0.0.1", false},
      {"self-signed", self, "127.0.0.1", false},
      {"not a certificate", QByteArray("junk"), "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv::trustedByExtraCa({c.cert}, QString::fromLatin1(c.host)), c.trusted);
  }
  // Naming a file that does not exist drops the CA set before instead of keeping it.
  qv::setExtraCaFile(env.file(QStringLiteral("missing.pem")));
  EXPECT_FALSE(qv::trustedByExtraCa({server}, QStringLiteral("127.0.0.1")));
  // The setting belongs to no object of this test, so it is cleared explicitly at the end.
  qv::setExtraCaFile({});
}

TEST(TrustedSites, ExactSitesFromTheFileAndTheOption) {
  qvtest::TempEnv env;
  const QString file = env.file(QStringLiteral("trusted-sites"));
  qvtest::EnvGuard where("QV_TRUSTED_SITES_FILE", file.toUtf8());
  EXPECT_TRUE(qv::TrustedSites::load().sites().empty());  // no file
  ASSERT_TRUE(qvtest::writeFile(file,
                                "# the demo\n"
                                "https://Docs.Example.com\n"
                                "\n"
                                "  http://127.0.0.1:8080/  \n"
                                "ftp://files.example\n"
                                "https://docs.example.com/path\n"
                                "https://user@docs.example.com\n"
                                "not a site\n"));
  QStringList notes;
  qv::TrustedSites t = qv::TrustedSites::load(&notes);
  EXPECT_EQ(t.sites().size(), 2u);
  EXPECT_EQ(notes.size(), 4);
  EXPECT_TRUE(notes.value(0).endsWith(QStringLiteral(":5: not a site")));
  EXPECT_FALSE(t.add(QStringLiteral("https://x.example/?q")));
  EXPECT_TRUE(t.add(QStringLiteral("https://127.0.0.1:9443")));

  struct Case {
    const char* page;
    bool trusted;
  };
  // A site is scheme, host and port together. Port 443 equals https without a port, while port
  // 8443, plain http or a subdomain makes another site.
  for (const Case& c :
       {Case{"https://docs.example.com/doc/1?x=2", true}, Case{"https://docs.example.com:443/", true},
        Case{"http://docs.example.com/", false}, Case{"https://docs.example.com:8443/", false},
        Case{"https://evil.docs.example.com/", false}, Case{"http://127.0.0.1:8080/p", true},
        Case{"http://127.0.0.1/p", false}, Case{"https://127.0.0.1:9443/login", true},
        Case{"file:///home/u/page.html", false}}) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(t.contains(QUrl(QString::fromLatin1(c.page))), c.trusted);
  }
}
