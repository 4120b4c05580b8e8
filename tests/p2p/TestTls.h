// A throw-away certificate authority and server certificate, made at test time.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace testtls {

// Owns both pointers and frees them, so it must not be copied: two copies would free the same
// objects. Issue hands it out in a unique_ptr.
struct KeyAndCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~KeyAndCert() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" are worked out from the subject certificate in this context, so its
    // public key must be set before extensions are added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Issues a certificate for commonName; self-signed when issuer is null.
inline std::unique_ptr<KeyAndCert> Issue(const std::string& commonName, const KeyAndCert* issuer, bool isCa,
                                         const char* subjectAltName) {
    auto out = std::make_unique<KeyAndCert>();
    out->key = EVP_EC_gen("P-256");
    out->cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(out->cert, 2);
    static long serial = 1;
    // The counter is shared by all calls, so certificates of one issuer get different serial
    // numbers, starting at 2.
    ASN1_INTEGER_set(X509_get_serialNumber(out->cert), ++serial);
    // Starting an hour in the past tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(out->cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out->cert), 24 * 3600);
    X509_set_pubkey(out->cert, out->key);
    X509_NAME* name = X509_get_subject_name(out->cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate is its own issuer. Its subject name is therefore filled in above,
    // before it is copied as the issuer name.
    X509* issuerCert = issuer ? issuer->cert : out->cert;
    X509_set_issuer_name(out->cert, X509_get_subject_name(issuerCert));
    if (isCa) {
        AddExtension(out->cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(out->cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(out->cert, issuerCert, NID_basic_constraints, "CA:FALSE");
        AddExtension(out->cert, issuerCert, NID_ext_key_usage, "serverAuth");
    }
    AddExtension(out->cert, issuerCert, NID_subject_key_identifier, "hash");
    if (subjectAltName) AddExtension(out->cert, issuerCert, NID_subject_alt_name, subjectAltName);
    // Signing comes last because the signature covers all the fields and extensions set above.
    X509_sign(out->cert, issuer ? issuer->key : out->key, EVP_sha256());
    return out;
}

inline void WritePem(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

inline void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    // Without a cipher the key is written unencrypted, so it loads without a password.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

}  // namespace testtls
