#pragma once

#include "LocalFile.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>

namespace tessaro::transfers {

// The MD5 of a local file's bytes: the box checks it at the end of an upload, and a backup keeps
// it to tell whether a file that looks touched still holds what was sent.
class ContentDigest
{
public:
    // Files up to this size are hashed; reading a larger one a second time costs more than the
    // check is worth.
    static constexpr qint64 kLimit = 1073741824;

    // The 16 digest bytes of an open file from its position to its end, read through buffer
    // (its size is the read size); empty when the file cannot be read. *hashed is the count of
    // bytes hashed. When the whole file fitted in the buffer, *wholeFile is its length and the
    // buffer still holds it, so a file of one read is not read again to be sent; otherwise -1.
    // A set stop ends the reading between two reads, with an empty result: a large file on a
    // slow disk would otherwise hold whoever waits for the reader.
    static QByteArray ofOpenFile(LocalFile &file, QByteArray &buffer, qint64 *wholeFile,
                                 qint64 *hashed, const std::atomic<bool> *stop = nullptr);
};

} // namespace tessaro::transfers
