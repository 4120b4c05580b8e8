#pragma once
// A box double on loopback with one signed-in user, and the client's session pointed at it.

#include "GlobalConfig.h"
#include "boxsim/BoxSim.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QString>

#include <string>
#include <vector>

namespace transfers_test {

constexpr qint64 kChunk = 4194304;
const std::string kUploadRoute = "/nexum/v1/file/upload";
const std::string kDownloadRoute = "/nexum/file/download";

// Retry pauses become 1/100 of their length; the stall limit its shortest (6 s). The request
// time-outs shrink with them; under ThreadSanitizer, which makes every request several times
// slower, they shrink five times less.
inline void shortenWaits()
{
#if defined(__SANITIZE_THREAD__)
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "20");
#else
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "100");
#endif
}

inline void setSession(const QString &port, const QString &token)
{
    QMutexLocker lock(&g_config.mutex);
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = port;
    g_config.sessionInfo.token = token;
    g_config.isOnline = true;
}

inline void setOnline(bool online)
{
    QMutexLocker lock(&g_config.mutex);
    g_config.isOnline = online;
}

inline QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator generator(seed);
    const qint64 words = size / 4;
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), words);
    for (qint64 i = words * 4; i < size; ++i)
        bytes[int(i)] = char(generator.generate());
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The MD5 of a file read a block at a time (files of a gigabyte and more), in hexadecimal; empty
// when it cannot be read.
inline QByteArray md5OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

class TransferBox
{
public:
    bool start()
    {
        if (!sim.start())
            return false;
        sim.addUser("alice", "pw-alice", "Alice");
        session = sim.signIn("alice", uuid);
        setSession(QString::number(sim.port()), QString::fromStdString(session.accessToken));
        return true;
    }

    QByteArray boxFile(const QString &boxPath) const
    {
        const std::string bytes = sim.readFile(boxPath.toStdString());
        return QByteArray(bytes.data(), int(bytes.size()));
    }

    void putFile(const QString &boxPath, const QByteArray &bytes)
    {
        sim.putFile(boxPath.toStdString(), bytes.toStdString());
    }

    // The answered requests of one route, in the order the double answered them.
    std::vector<boxsim::RequestRecord> requestsTo(const std::string &path) const
    {
        std::vector<boxsim::RequestRecord> matching;
        // A request the double never answered (stalled, then dropped) is left out.
        for (const auto &record : sim.requests())
            if (record.path == path && record.status != 0)
                matching.push_back(record);
        return matching;
    }

    boxsim::BoxSim sim;
    boxsim::SimSession session;
    const std::string uuid = "AAAA1111-2222-3333-4444-555566667777";
};

// Where the box double keeps a file: read from there, a file too large for memory is compared
// without being loaded.
inline QString boxDiskPath(const TransferBox &box, const QString &boxPath)
{
    return QString::fromStdString(box.sim.boxRoot()) + QLatin1Char('/') + boxPath;
}

// A sparse file of size bytes whose first headChunks chunks hold random bytes, where the tests
// change it.
inline bool makeSparseSource(const QString &path, qint64 size, int headChunks, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
        return false;
    const QByteArray head = randomBytes(headChunks * kChunk, seed);
    return file.write(head) == head.size();
}

} // namespace transfers_test
