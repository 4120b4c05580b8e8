/*
 * Builds X.509 certificates with OpenSSL: a self-signed authority on a P-256 key, and server
 * certificates signed with that key. create and issue take the same path: a new key, an unsigned
 * certificate holding serial, dates, subject and public key, then the issuer name, the extensions
 * and last the signature. The signature must come last because it covers everything set before it.
 * A failure to make a key, build an extension or sign throws std::runtime_error, while PEM text
 * that cannot be read gives a null authority.
 */
#include "TestCa.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace p2psim {

namespace {

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("cannot create a test key");
    return key;
}

void setSerial(X509 *certificate)
{
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    // DER integers are signed, so a set top bit would cost an extra leading zero byte. A first
    // byte of 0xff becomes 0x7f and the serial stays within 16 bytes.
    bytes[0] &= 0x7f;
    BIGNUM *number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:FALSE". Some values are
// worked out from the two certificates in the context: "hash" needs the subject's public key, and
// "keyid" the issuer's key identifier, so both must be in place before the call.
void addExtension(X509 *certificate, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        throw std::runtime_error("cannot build a certificate extension");
    // The certificate takes a copy, placed at the end by -1, so the local extension still has to
    // be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509Ptr newCertificate(const std::string &commonName, EVP_PKEY *key)
{
    X509Ptr certificate(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    setSerial(certificate.get());
    // A little in the past, so that clocks a few seconds apart agree.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    // 2,592,000 seconds, or 30 days from now; a saved certificate stops verifying after that.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(certificate.get(), key);
    // This points into the certificate, so the added entry changes the subject in place and
    // nothing is freed here.
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

}  // namespace

std::unique_ptr<TestCa> TestCa::create(const std::string &name)
{
    auto ca = std::unique_ptr<TestCa>(new TestCa);
    ca->key_ = newKey();
    ca->certificate_ = newCertificate(name, ca->key_.get());
    X509 *certificate = ca->certificate_.get();
    // Issuer and subject are the same name, which makes this a root.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // issue asks for "keyid:always", which fails if the authority has no key identifier, so an
    // authority loaded through fromPem needs this extension too.
    addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    if (X509_sign(certificate, ca->key_.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign the test CA");
    return ca;
}

// Returns null when either text fails to parse. The two must belong together, because issue signs
// with the key under the certificate's name.
std::unique_ptr<TestCa> TestCa::fromPem(const std::string &certificatePem, const std::string &keyPem)
{
    auto ca = std::unique_ptr<TestCa>(new TestCa);
    BioPtr certificateBio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    BioPtr keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    ca->certificate_.reset(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    ca->key_.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!ca->certificate_ || !ca->key_)
        return nullptr;
    return ca;
}

TestCa::Issued TestCa::issue(const std::string &commonName, const std::vector<std::string> &dnsNames,
                             const std::vector<std::string> &ipAddresses) const
{
    Issued issued;
    issued.key = newKey();
    issued.certificate = newCertificate(commonName, issued.key.get());
    X509 *certificate = issued.certificate.get();
    // Verifiers find the authority by this name, so it must equal the authority's subject exactly.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate_.get()));
    // Entries are joined with commas: names a and b give "DNS:a,DNS:b", and addresses follow with
    // the IP prefix. When both lists are empty the extension is left out.
    std::string alternatives;
    for (const std::string &name : dnsNames)
        alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + name;
    for (const std::string &address : ipAddresses)
        alternatives += (alternatives.empty() ? "IP:" : ",IP:") + address;
    addExtension(certificate, certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, certificate_.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate, certificate_.get(), NID_ext_key_usage, "serverAuth");
    if (!alternatives.empty())
        addExtension(certificate, certificate_.get(), NID_subject_alt_name, alternatives);
    addExtension(certificate, certificate_.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(certificate, key_.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign a test certificate");
    return issued;
}

std::string TestCa::certificatePem() const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate_.get());
    char *data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO and has no closing zero, so it is copied by length before the
    // BIO is freed.
    return std::string(data, static_cast<size_t>(length));
}

std::string TestCa::keyPem() const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher and no passphrase the key is written as plain PEM, which fromPem can read
    // back.
    PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

bool TestCa::writeCertificate(const std::string &path) const
{
    // If the file cannot be opened, the stream is already in a failed state, the write does
    // nothing and the result is false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << certificatePem();
    return static_cast<bool>(out);
}

}  // namespace p2psim
