#pragma once
// A certificate authority made by a test: a CA certificate and server
// certificates it issues, written as PEM files into a folder the test owns.
// Keys are P-256, certificates valid from an hour ago for a day.

#include <memory>
#include <string>
#include <vector>

namespace qvtest {

struct TlsFiles {
  std::string certFile;  // the certificate (PEM)
  std::string keyFile;   // its private key (PEM, unencrypted)
};

class TestCa {
 public:
  // Makes the CA and writes its certificate to FOLDER/ca.pem.
  explicit TestCa(const std::string& folder);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // FOLDER/ca.pem, the file that trusts this CA.
  const std::string& caFile() const { return caFile_; }

  // A server certificate signed by this CA for the names given (IP
  // addresses or DNS names; the default: 127.0.0.1 and localhost), written
  // to FOLDER/NAME.pem and FOLDER/NAME.key; `expired`: it ended yesterday.
  TlsFiles issue(const std::string& name, const std::vector<std::string>& hosts = {"127.0.0.1", "localhost"},
                 bool expired = false);

  // A self-signed server certificate for 127.0.0.1 and localhost that no CA
  // vouches for.
  static TlsFiles selfSigned(const std::string& folder, const std::string& name);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string folder_;
  std::string caFile_;
};

}  // namespace qvtest
