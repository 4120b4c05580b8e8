#pragma once

#include "KeyExchange.h"

#include <optional>
#include <string>

namespace p2psim {

// AES-128-CBC with PKCS #7 fill, every message started afresh from the tunnel's vector. Uses
// OpenSSL so that it checks the client's own cipher rather than sharing its code.
class TunnelCipher {
public:
    explicit TunnelCipher(const TunnelKey &key) : key_(key) {}

    std::string encrypt(const std::string &plain) const;
    // Appends the encryption of length bytes at plain (with its fill) to out.
    void encryptAppend(const char *plain, size_t length, std::string &out) const;
    // Writes the encryption of length bytes at plain (with its fill) to out, which has room for
    // length + 16 bytes; the encrypted size.
    size_t encryptInto(const char *plain, size_t length, char *out) const;
    // Nothing when the length is not whole blocks or the fill is wrong.
    std::optional<std::string> decrypt(const std::string &cipher) const;

private:
    TunnelKey key_;
};

}  // namespace p2psim
