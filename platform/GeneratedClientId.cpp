#include "GeneratedClientId.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kIdBytes = 16;
// A well-formed file is 33 bytes; a little more lets a trailing blank pass and a long file fail.
constexpr int kReadLimit = 64;

// Ids made in this process whose file could not be written, by path.
QMutex s_unsavedMutex;
QHash<QString, QString> s_unsaved;

QString clientIdErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Reads the stored id; on any doubt returns empty and says why in *reason.
QString readStored(const QByteArray &path, QString *reason)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            reason->clear();
        else if (err == ELOOP)
            *reason = QStringLiteral("is a symbolic link");
        else
            *reason = clientIdErrnoText(err);
        return QString();
    }
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) != 0) {
        *reason = clientIdErrnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *reason = QStringLiteral("is not a regular file");
    } else if (st.st_uid != ::geteuid()) {
        *reason = QStringLiteral("belongs to uid %1").arg(st.st_uid);
    } else {
        bytes.resize(kReadLimit + 1);
        const ssize_t got = ::read(fd, bytes.data(), size_t(bytes.size()));
        if (got < 0) {
            *reason = clientIdErrnoText(errno);
            bytes.clear();
        } else {
            bytes.resize(int(got));
        }
    }
    ::close(fd);
    if (!reason->isEmpty())
        return QString();
    const QString id = QString::fromLatin1(bytes).trimmed();
    if (bytes.size() > kReadLimit || !GeneratedClientId::isWellFormed(id)) {
        *reason = QStringLiteral("holds no well-formed id");
        return QString();
    }
    return id;
}

// Writes the id next to the file and renames it into place: a crash leaves the old file or the
// new one, never half of one. The rename replaces a link or another user's file, never follows it.
bool store(const QByteArray &path, const QString &id, QString *reason)
{
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        *reason = clientIdErrnoText(errno);
        return false;
    }
    const QByteArray bytes = id.toLatin1() + '\n';
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size())
                         && ::fsync(fd) == 0;
    const int writeErr = errno;
    ::close(fd);
    if (!written) {
        *reason = clientIdErrnoText(writeErr);
        ::unlink(temp.constData());
        return false;
    }
    if (::rename(temp.constData(), path.constData()) != 0) {
        *reason = clientIdErrnoText(errno);
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

QString makeId()
{
    quint32 words[kIdBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), kIdBytes).toHex());
}

}  // namespace

bool GeneratedClientId::isWellFormed(const QString &id)
{
    if (id.size() != 2 * kIdBytes)
        return false;
    for (const QChar c : id) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

QString GeneratedClientId::readOrCreate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    QString reason;
    const QString stored = readStored(native, &reason);
    if (!stored.isEmpty())
        return stored;
    if (!reason.isEmpty())
        qWarning("client id file %s refused (%s); a new id replaces it", native.constData(), qUtf8Printable(reason));

    QMutexLocker lock(&s_unsavedMutex);
    QString id = s_unsaved.value(path);
    if (id.isEmpty())
        id = makeId();
    if (store(native, id, &reason)) {
        s_unsaved.remove(path);
        qDebug("client id generated and stored in %s", native.constData());
    } else {
        s_unsaved.insert(path, id);
        qWarning("client id cannot be stored in %s (%s); this run keeps it in memory", native.constData(),
                 qUtf8Printable(reason));
    }
    return id;
}
