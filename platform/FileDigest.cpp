/*
 * Feeds the same bytes to a SHA-256 and an MD5 context, so one read of a file yields both digests.
 * Bytes accumulate over add and addDescriptor until reset starts both afresh.
 */
#include "FileDigest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

QByteArray finishCopy(const EVP_MD_CTX *running)
{
    // Finalising ends a context, so it is done on a copy and the running one can take more data. A
    // failure at any step gives an empty array, not a partial digest.
    MdCtx copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), running) != 1
        || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

}  // namespace

// Not the file-local MdCtx: a class's field of a file-local type is a warning wherever the file is
// compiled as part of a batch.
struct FileDigest::Contexts {
    using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    Context sha256{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    Context md5{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

FileDigest::FileDigest() : d(std::make_unique<Contexts>())
{
    reset();
}

FileDigest::~FileDigest() = default;

void FileDigest::reset()
{
    EVP_DigestInit_ex(d->sha256.get(), EVP_sha256(), nullptr);
    EVP_DigestInit_ex(d->md5.get(), EVP_md5(), nullptr);
}

void FileDigest::add(const char *data, size_t length)
{
    EVP_DigestUpdate(d->sha256.get(), data, length);
    EVP_DigestUpdate(d->md5.get(), data, length);
}

QByteArray FileDigest::sha256Hex() const
{
    return finishCopy(d->sha256.get());
}

QByteArray FileDigest::md5Hex() const
{
    return finishCopy(d->md5.get());
}

bool FileDigest::addDescriptor(int fd, qint64 *bytes)
{
    // Rewinds first, whatever was read before; a descriptor that cannot seek, such as a pipe,
    // fails here before anything is hashed.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // The chunks read before the error stay in both digests, so call reset before trying
        // again.
        if (n < 0)
            return false;
        if (n == 0)
            break;
        add(buffer.data(), size_t(n));
        total += n;
    }
    // Counts this call's bytes only, and is left unset on failure.
    if (bytes)
        *bytes = total;
    return true;
}
