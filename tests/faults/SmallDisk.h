#pragma once
// A small local disk of its own (a tmpfs mounted on a folder of the test), made full and given
// room again on demand. Needs root; available() says whether it could be made.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/statvfs.h>
#include <unistd.h>

class SmallDisk
{
public:
    SmallDisk(const QString &folder, qint64 bytes) : m_folder(folder)
    {
        QDir().mkpath(folder);
        if (::geteuid() != 0)
            return;
        m_mounted = run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=%1,mode=0700").arg(bytes), QStringLiteral("tmpfs"), folder});
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool available() const { return m_mounted; }
    QString path(const QString &name) const { return m_folder + QLatin1Char('/') + name; }

    // Fills what is free but leaveBytes with one file.
    bool fill(qint64 leaveBytes)
    {
        QFile filler(path(QStringLiteral(".filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray block(1 << 20, 'f');
        while (free() > leaveBytes) {
            const qint64 n = qMin<qint64>(block.size(), free() - leaveBytes);
            if (filler.write(block.constData(), n) != n)
                break;
            filler.flush();
        }
        return true;
    }
    bool resize(qint64 bytes)
    {
        return run({QStringLiteral("-o"), QStringLiteral("remount,size=%1").arg(bytes), m_folder});
    }
    // The room comes back.
    void clear() { QFile::remove(path(QStringLiteral(".filler"))); }
    // Every write to the disk is refused (EROFS), or taken again.
    bool setReadOnly(bool readOnly)
    {
        return run({QStringLiteral("-o"), readOnly ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"), m_folder});
    }

    qint64 free() const
    {
        struct statvfs vfs {};
        if (::statvfs(QFile::encodeName(m_folder).constData(), &vfs) != 0)
            return 0;
        return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    }

private:

    bool run(const QStringList &arguments)
    {
        return QProcess::execute(QStringLiteral("mount"), arguments) == 0;
    }

    QString m_folder;
    bool m_mounted = false;
};
