/*
 * Encrypts and decrypts whole messages with AES-128-CBC through OpenSSL. encrypt relies on
 * encryptAppend, which makes room in the string and leaves the work to encryptInto. A fresh
 * context starts from the stored key and vector on each call, so no state passes from one message
 * to the next.
 */
#include "TunnelCipher.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace p2psim {

namespace {
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;
}  // namespace

std::string TunnelCipher::encrypt(const std::string &plain) const
{
    std::string out;
    encryptAppend(plain.data(), plain.size(), out);
    return out;
}

void TunnelCipher::encryptAppend(const char *plain, size_t length, std::string &out) const
{
    const size_t at = out.size();
    // The fill adds 1 to 16 bytes, so this is the most that can be needed: 20 bytes become 32, and
    // the next resize drops the other 4. Because this may move the buffer, plain must not point
    // into out.
    out.resize(at + length + 16);
    out.resize(at + encryptInto(plain, length, out.data() + at));
}

size_t TunnelCipher::encryptInto(const char *plain, size_t length, char *out) const
{
    Context context(EVP_CIPHER_CTX_new());
    auto *target = reinterpret_cast<unsigned char *>(out);
    int written = 0;
    int tail = 0;
    // For 20 bytes, the update writes one block of 16 and the final call writes the filled block
    // of 16.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_.key.data(), key_.iv.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), target, &written, reinterpret_cast<const unsigned char *>(plain),
                          static_cast<int>(length)) != 1 ||
        EVP_EncryptFinal_ex(context.get(), target + written, &tail) != 1)
        throw std::runtime_error("AES-128-CBC encryption failed");
    return static_cast<size_t>(written + tail);
}

std::optional<std::string> TunnelCipher::decrypt(const std::string &cipher) const
{
    // Even an empty message encrypts to one full block, so an empty cipher text is never valid.
    if (cipher.empty() || cipher.size() % 16 != 0)
        return std::nullopt;
    Context context(EVP_CIPHER_CTX_new());
    std::string out(cipher.size() + 16, '\0');
    int written = 0;
    int tail = 0;
    // The final call checks and removes the fill; a bad fill ends here as an empty result, not an
    // exception.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_.key.data(), key_.iv.data()) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                          reinterpret_cast<const unsigned char *>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

}  // namespace p2psim
