/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files. One builder,
 * makeCert(), serves the CA, the certificates it issues and the self-signed one; the arguments
 * decide who signs and which extensions go in. The CA key stays in memory only, so issuing needs
 * the live TestCa object. Files are named after the caller's name and overwritten on reuse, so
 * "ca" must not be issued, as it would replace ca.pem.
 */
#include "testsupport/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <stdexcept>

namespace qvtest {
namespace {

// These deleters let a failed check() throw from the middle of a build without leaking the key or
// certificate.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed step into std::runtime_error, so callers get either complete files or an
// exception.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key newKey() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key generation");
  return k;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The "hash" and "keyid" values are computed from the subject and issuer given here, so both
  // certificates must already hold their keys.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one remains ours to free.
  X509_EXTENSION_free(ext);
}

std::string altNames(const std::vector<std::string>& hosts) {
  std::string out;
  for (const std::string& h : hosts) {
    // 16 bytes hold an IPv6 address, the larger of the two; only the success of the parse matters.
    unsigned char probe[16];
    const bool ip = inet_pton(AF_INET, h.c_str(), probe) == 1 || inet_pton(AF_INET6, h.c_str(), probe) == 1;
    out += (out.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + h;
  }
  return out;
}

// A certificate for `key` named `cn`; signed by `issuerKey` under `issuer`,
// or self-signed when issuer is null.
Cert makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool ca,
              const std::vector<std::string>& hosts, bool expired = false) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the encoded serial within 16 bytes; otherwise a leading zero byte
  // would be needed to keep it positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  constexpr long kDay = 24 * 3600;
  // Offsets are in seconds from now. An expired certificate runs from two days ago to one day ago;
  // a normal one starts an hour back, which tolerates slightly differing clocks.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -2 * kDay : -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -kDay : kDay);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("qv tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  // A self-signed certificate is its own issuer, so its subject name must be complete before it is
  // copied as the issuer name below.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, altNames(hosts));
  }
  // Points to the issuer's subject key identifier; "always" makes this fail if the issuer has
  // none, but the CA got its own above.
  if (issuer) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers all the fields set before. X509_sign returns
  // the signature's size, or 0 on failure.
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
  return cert;
}

// Writes the certificate if one is given, otherwise the key, so callers pass exactly one of them.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "cannot write a PEM file");
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closed before the check, which may throw.
  std::fclose(f);
  check(ok, "PEM output");
}

TlsFiles writeIssued(const std::string& folder, const std::string& name, X509* cert, EVP_PKEY* key) {
  TlsFiles files{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
  writePem(files.certFile, cert, nullptr);
  writePem(files.keyFile, nullptr, key);
  return files;
}

}  // namespace

// Keeps the OpenSSL types out of the header.
struct TestCa::Impl {
  Key key;
  Cert cert;
};

TestCa::TestCa(const std::string& folder)
    : impl_(std::make_unique<Impl>()), folder_(folder), caFile_(folder + "/ca.pem") {
  impl_->key = newKey();
  impl_->cert = makeCert(impl_->key.get(), "qv test CA", nullptr, nullptr, true, {});
  writePem(caFile_, impl_->cert.get(), nullptr);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
TestCa::~TestCa() = default;

TlsFiles TestCa::issue(const std::string& name, const std::vector<std::string>& hosts, bool expired) {
  const Key key = newKey();
  // The common name is the first host; the file name stands in only when the list is empty.
  const Cert cert = makeCert(key.get(), hosts.empty() ? name : hosts.front(), impl_->cert.get(),
                             impl_->key.get(), false, hosts, expired);
  return writeIssued(folder_, name, cert.get(), key.get());
}

TlsFiles TestCa::selfSigned(const std::string& folder, const std::string& name) {
  const Key key = newKey();
  const Cert cert = makeCert(key.get(), "127.0.0.1", nullptr, nullptr, false, {"127.0.0.1", "localhost"});
  return writeIssued(folder, name, cert.get(), key.get());
}

}  // namespace qvtest
