#pragma once
// A certificate authority made at run time, and server certificates it signs, for tests that
// need real TLS with verification on. Everything is in memory until written out as PEM.

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace boxsim {

class TestCertificate {
 public:
  TestCertificate(X509 *certificate, EVP_PKEY *key);  // takes ownership
  ~TestCertificate();
  TestCertificate(const TestCertificate &) = delete;
  TestCertificate &operator=(const TestCertificate &) = delete;

  X509 *certificate() const { return certificate_; }
  EVP_PKEY *key() const { return key_; }
  std::string certificatePem() const;
  std::string keyPem() const;
  bool writeCertificate(const std::string &path) const;
  bool writeKey(const std::string &path) const;  // mode 0600

 private:
  X509 *certificate_;
  EVP_PKEY *key_;
};

class TestCa {
 public:
  explicit TestCa(const std::string &commonName = "Tessaro Test CA");
  // An existing CA (PEM certificate and private key), so that several doubles share one bundle.
  // Throws std::invalid_argument when either does not parse or they do not belong together.
  TestCa(const std::string &certificatePem, const std::string &keyPem);
  ~TestCa();

  const TestCertificate &ca() const { return *ca_; }
  // A server certificate for these DNS names and IP addresses ("127.0.0.1").
  std::unique_ptr<TestCertificate> issueServer(const std::string &commonName,
                                               const std::vector<std::string> &dnsNames,
                                               const std::vector<std::string> &ipAddresses) const;

 private:
  std::unique_ptr<TestCertificate> ca_;
};

}  // namespace boxsim
