/*
 * Makes a certificate authority in memory, or loads one from PEM, and signs server certificates
 * with it. newCertificate fills the fields both kinds share; the caller then sets the issuer, adds
 * the extensions and signs last, because the signature covers everything set before it. Each
 * finished certificate and its key go into a TestCertificate, which frees them and writes them out
 * as PEM.
 */
#include "boxsim/TestCa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace boxsim {

namespace {

EVP_PKEY *newKey() {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("cannot make a key");
  return key;
}

// Draws up to 120 random bits, at most 15 bytes, which stays within the 20 bytes X.509 allows.
// Certificates of one issuer need distinct serials, and random ones need no counter kept between
// runs.
void setRandomSerial(X509 *cert) {
  BIGNUM *bn = BN_new();
  BN_rand(bn, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
}

// The context hands OpenSSL both certificates, since some values are computed from them: "hash"
// reads the key of cert, "keyid" reads the issuer's key identifier. So cert must already have its
// public key when this is called. A value OpenSSL cannot turn into an extension throws.
void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad certificate extension");
  // The certificate stores its own copy, so ext is still ours to free; -1 appends it after the
  // others.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509 *newCertificate(EVP_PKEY *key, const std::string &commonName) {
  X509 *cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that can carry extensions.
  X509_set_version(cert, 2);
  setRandomSerial(cert);
  // Starting an hour in the past lets a peer whose clock runs a little behind accept the
  // certificate; it ends seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME *name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Tessaro tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0);
  return cert;
}

std::string toPem(const std::function<int(BIO *)> &write) {
  BIO *bio = BIO_new(BIO_s_mem());
  write(bio);
  char *data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  long length = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(length));
  BIO_free(bio);
  return out;
}

// The mode is set while the file is still empty, before the text goes in.
bool writeFile(const std::string &path, const std::string &text, mode_t mode) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  ::chmod(path.c_str(), mode);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so that the file is closed even after a short write. It also flushes, so a
  // full disk may show up only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Takes over both pointers; the caller must not free them afterwards.
TestCertificate::TestCertificate(X509 *certificate, EVP_PKEY *key)
    : certificate_(certificate), key_(key) {}

TestCertificate::~TestCertificate() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
}

std::string TestCertificate::certificatePem() const {
  return toPem([this](BIO *bio) { return PEM_write_bio_X509(bio, certificate_); });
}

std::string TestCertificate::keyPem() const {
  return toPem([this](BIO *bio) {
    return PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

bool TestCertificate::writeCertificate(const std::string &path) const {
  return writeFile(path, certificatePem(), 0644);
}

bool TestCertificate::writeKey(const std::string &path) const {
  return writeFile(path, keyPem(), 0600);
}

TestCa::TestCa(const std::string &commonName) {
  EVP_PKEY *key = newKey();
  X509 *cert = newCertificate(key, commonName);
  // Issuer and subject are the same name, and the certificate's own key signs it below: a
  // self-signed root.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  ca_ = std::make_unique<TestCertificate>(cert, key);
}

TestCa::TestCa(const std::string &certificatePem, const std::string &keyPem) {
  BIO *certBio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  BIO_free(certBio);
  BIO *keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  // Either pointer is null when its PEM did not parse. Both free functions accept null, so one
  // branch handles a bad certificate, a bad key and a pair that does not match.
  if (!cert || !key || X509_check_private_key(cert, key) != 1) {
    X509_free(cert);
    EVP_PKEY_free(key);
    throw std::invalid_argument("the CA certificate and key do not parse or do not match");
  }
  ca_ = std::make_unique<TestCertificate>(cert, key);
}

TestCa::~TestCa() = default;

std::unique_ptr<TestCertificate> TestCa::issueServer(
    const std::string &commonName, const std::vector<std::string> &dnsNames,
    const std::vector<std::string> &ipAddresses) const {
  EVP_PKEY *key = newKey();
  X509 *cert = newCertificate(key, commonName);
  X509_set_issuer_name(cert, X509_get_subject_name(ca_->certificate()));
  std::string altNames;
  for (const auto &dns : dnsNames) altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto &ip : ipAddresses) altNames += (altNames.empty() ? "IP:" : ",IP:") + ip;
  addExtension(cert, ca_->certificate(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, ca_->certificate(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(cert, ca_->certificate(), NID_ext_key_usage, "serverAuth");
  if (!altNames.empty()) addExtension(cert, ca_->certificate(), NID_subject_alt_name, altNames);
  // "always" makes this fail when the CA has no subject key identifier, so a CA loaded from PEM
  // must carry one or addExtension throws.
  addExtension(cert, ca_->certificate(), NID_authority_key_identifier, "keyid:always");
  X509_sign(cert, ca_->key(), EVP_sha256());
  return std::make_unique<TestCertificate>(cert, key);
}

}  // namespace boxsim
