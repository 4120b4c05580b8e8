/*
 * Runs a file through OpenSSL's digest interface one buffer at a time, and reports through the out
 * parameters how much was hashed and whether the buffer still holds all of it.
 */
#include "ContentDigest.h"

#include "DigestMethods.h"

#include <openssl/evp.h>

#include <memory>

namespace tessaro::transfers {

QByteArray ContentDigest::ofOpenFile(LocalFile &file, QByteArray &buffer, qint64 *wholeFile,
                                     qint64 *hashed, const std::atomic<bool> *stop)
{
    *wholeFile = -1;
    *hashed = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    // An empty buffer must be refused: each read would give 0, which is not below a size of 0, and
    // the loop would never end.
    if (buffer.isEmpty() || !context
        || EVP_DigestInit_ex(context.get(), DigestMethods::md5(), nullptr) != 1)
        return QByteArray();
    qint64 total = 0;
    for (;;) {
        if (stop && stop->load())
            return QByteArray();
        // A short read is the end of the file: no further read is needed to learn that.
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return QByteArray();
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.constData(), size_t(got)) != 1)
            return QByteArray();
        total += got;
        if (got < buffer.size())
            break;
    }
    *hashed = total;
    // Equality counts too: a 100-byte file in a 100-byte buffer takes a second read, which returns
    // 0 and adds nothing.
    if (total <= buffer.size())
        *wholeFile = total;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace tessaro::transfers
