#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// One package download into a ".part" file: resumed with Range from what the file holds, started
// over when the server answers a Range with the whole file, never past the promised size, HTTPS
// only with verification on. The digests cover exactly the bytes in the file.
class UpcastDownload
{
public:
    enum Result { Complete, Failed, Cancelled };

    struct Request {
        QString url;
        QString partPath;
        qint64 size = 0;
        QString caBundle;
    };
    using Progress = std::function<void(qint64 complete, qint64 total)>;
    using IsCancelled = std::function<bool()>;

    Result run(const Request &request, const Progress &progress, const IsCancelled &cancelled,
               QByteArray *sha256, QByteArray *md5);

    // Attempts in a row that bring no new byte before the download gives up, and attempts in all.
    static constexpr int kStallAttempts = 3;
    static constexpr int kMaxAttempts = 64;
};
