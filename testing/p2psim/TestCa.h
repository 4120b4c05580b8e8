#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace p2psim {

struct X509Deleter {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A certificate authority made at run time for tests, and the server certificates it signs. The
// client trusts it through its CA-bundle setting and keeps verification on.
class TestCa {
public:
    // A fresh authority with a new key.
    static std::unique_ptr<TestCa> create(const std::string &name = "Tessaro test CA");
    // An existing authority (PEM certificate and key), so that several doubles share one bundle.
    static std::unique_ptr<TestCa> fromPem(const std::string &certificatePem, const std::string &keyPem);

    // A server certificate for the given DNS names and IP addresses.
    struct Issued {
        X509Ptr certificate;
        KeyPtr key;
    };
    Issued issue(const std::string &commonName, const std::vector<std::string> &dnsNames,
                 const std::vector<std::string> &ipAddresses) const;

    std::string certificatePem() const;
    std::string keyPem() const;
    // Writes the authority's certificate to a file; false on failure.
    bool writeCertificate(const std::string &path) const;

private:
    X509Ptr certificate_;
    KeyPtr key_;
};

}  // namespace p2psim
