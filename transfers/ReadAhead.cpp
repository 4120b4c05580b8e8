#include "ReadAhead.h"

#include "DigestMethods.h"

#include <openssl/evp.h>

#include <utility>

namespace tessaro::transfers {

namespace {

bool readWhole(const QString &path, ReadAhead::Result *out)
{
    LocalFile file;
    if (!file.openForReading(path))
        return false;
    const LocalFile::Stamp opened = file.openedStamp();
    if (opened.size < 0 || opened.size > ReadAhead::kMaxBytes)
        return false;
    QByteArray bytes(int(opened.size), Qt::Uninitialized);
    // Exactly the size it was opened with: a file that grew or shrank meanwhile shows in its
    // stamp below, so no further read is needed to find its end.
    if (file.read(bytes.data(), opened.size) != opened.size || file.stamp() != opened)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, DigestMethods::md5(), nullptr) != 1)
        return false;
    out->md5 = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
    out->bytes = std::move(bytes);
    out->stamp = opened;
    return true;
}

} // namespace

void ReadAhead::read(const QString &path)
{
    m_result = Result();
    m_path = path;
    m_ok = readWhole(path, &m_result);
}

bool ReadAhead::take(const QString &path, Result *out)
{
    const bool ok = m_ok && m_path == path;
    if (ok)
        *out = std::move(m_result);
    m_ok = false;
    m_result = Result();
    m_path.clear();
    return ok;
}

} // namespace tessaro::transfers
