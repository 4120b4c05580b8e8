/*
 * Fetches a file into a part file and resumes where an earlier run stopped. run() hashes the bytes
 * already on disk, then makes repeated attempts, each asking the transport for the bytes from have
 * onwards. The callbacks keep the write position, have and the digest in step, so an attempt can
 * continue from the last. The digests are handed to the caller, not compared with anything here.
 */
#include "UpcastDownload.h"

#include "FileDigest.h"
#include "UpcastTransport.h"

#include <QDebug>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

bool writeAll(int fd, const char *data, size_t length)
{
    // write() may take only part of the data, so the rest is offered again; an interrupted call is
    // simply repeated.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// What one attempt's callbacks share.
struct Attempt {
    int fd = -1;
    qint64 size = 0;
    qint64 *have = nullptr;
    FileDigest *digest = nullptr;
    const UpcastDownload::Progress *progress = nullptr;
    bool failed = false;
};

}  // namespace

UpcastDownload::Result UpcastDownload::run(const Request &request, const Progress &progress,
                                           const IsCancelled &cancelled, QByteArray *sha256,
                                           QByteArray *md5)
{
    const QByteArray native = QFile::encodeName(request.partPath);
    Descriptor part(::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st {};
    // Refuses anything but a regular file of our own before a byte of it is used.
    if (part.fd < 0 || ::fstat(part.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        qWarning() << "update download: cannot use" << request.partPath;
        return Failed;
    }
    FileDigest digest;
    qint64 have = 0;
    // A part file longer than the target cannot be a prefix of it and is emptied. A shorter or
    // equal one is hashed whole, and the count has to match its size; at exactly request.size the
    // download loop is not entered.
    if (st.st_size > request.size) {
        if (::ftruncate(part.fd, 0) != 0)
            return Failed;
    } else if (!digest.addDescriptor(part.fd, &have) || have != st.st_size) {
        return Failed;
    }
    if (::lseek(part.fd, have, SEEK_SET) != have)
        return Failed;

    int stalls = 0;
    qint64 best = have;  // the furthest any attempt got; a restart from 0 is no progress until it passes it
    for (int attempt = 0; attempt < kMaxAttempts && have < request.size; ++attempt) {
        if (cancelled())
            return Cancelled;
        if (attempt > 0)
            QThread::msleep(200);
        Attempt a;
        a.fd = part.fd;
        a.size = request.size;
        a.have = &have;
        a.digest = &digest;
        a.progress = &progress;
        if (progress)
            progress(have, request.size);

        UpcastTransport transport(request.caBundle);
        const bool ok = transport.fetch(
            request.url, have,
            [&a](int status, qint64 rangeStart) {
                // A Range answered with the whole file: start over from its first byte.
                if (status == 200 && *a.have > 0) {
                    // The file, the digest and the count go back to zero together; with one left
                    // behind, new bytes would be added to old ones.
                    if (::ftruncate(a.fd, 0) != 0 || ::lseek(a.fd, 0, SEEK_SET) != 0)
                        return false;
                    a.digest->reset();
                    *a.have = 0;
                    return true;
                }
                if (status == 200)
                    return true;
                // A 206 is taken only when it starts at the byte asked for; another start would
                // leave a gap or repeat bytes.
                return status == 206 && rangeStart == *a.have;
            },
            [&a](const char *data, size_t length) {
                if (*a.have + qint64(length) > a.size) {
                    qWarning() << "update download: the server sends more than the manifest's size";
                    a.failed = true;
                    return false;
                }
                if (!writeAll(a.fd, data, length)) {
                    a.failed = true;
                    return false;
                }
                a.digest->add(data, length);
                *a.have += qint64(length);
                if (*a.progress)
                    (*a.progress)(*a.have, a.size);
                return true;
            },
            cancelled);
        if (cancelled())
            return Cancelled;
        if (a.failed)
            return Failed;
        if (have >= request.size)
            break;
        // With best at 500, a restart that stops at 300 is one more stall, while one that reaches
        // 600 clears the count. kStallAttempts in a row without progress end the run.
        stalls = have > best ? 0 : stalls + 1;
        best = qMax(best, have);
        qDebug() << "update download: attempt" << attempt << (ok ? "ended early" : "failed") << "at"
                 << have << "of" << request.size;
        if (stalls >= kStallAttempts)
            return Failed;
    }
    if (have != request.size)
        return Failed;
    // Complete is reported only after the data has been flushed to disk.
    if (::fsync(part.fd) != 0)
        return Failed;
    *sha256 = digest.sha256Hex();
    *md5 = digest.md5Hex();
    return Complete;
}
