#pragma once
// A USB stick as a test makes one: an image file formatted ext4 (mounted through a loop device),
// FAT (through fusefat) or exFAT (through exfat-fuse on a loop device), mounted at a folder of the
// test, unmounted and mounted again, unmounted lazily or pulled (its FUSE driver killed). Needs
// root, and /dev/fuse for FAT and exFAT. Whatever is left mounted goes with the object.

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace backup_test {

enum class StickFormat { Ext4, Fat, ExFat };

inline const char *stickFormatName(StickFormat format)
{
    return format == StickFormat::Ext4 ? "ext4" : format == StickFormat::Fat ? "FAT" : "exFAT";
}

class StickImage
{
public:
    static bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        const QString text = QString::fromLocal8Bit(process.readAll());
        if (output)
            *output = text.trimmed();
        if (process.exitCode() != 0)
            qWarning().noquote() << program << arguments.join(' ') << "failed:" << text.trimmed();
        return process.exitCode() == 0;
    }

    // The tools each format needs; empty when all are there.
    static QString missingTool(StickFormat format)
    {
        QStringList tools{QStringLiteral("losetup"), QStringLiteral("umount")};
        if (format == StickFormat::Ext4)
            tools << QStringLiteral("mkfs.ext4") << QStringLiteral("mount");
        else if (format == StickFormat::Fat)
            tools << QStringLiteral("mkfs.fat") << QStringLiteral("fusefat") << QStringLiteral("fusermount");
        else
            tools << QStringLiteral("mkfs.exfat") << QStringLiteral("mount.exfat-fuse") << QStringLiteral("fusermount");
        for (const QString &tool : tools)
            if (QStandardPaths::findExecutable(tool).isEmpty()
                && QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"}).isEmpty())
                return tool;
        if (format != StickFormat::Ext4 && !QFile::exists(QStringLiteral("/dev/fuse")))
            return QStringLiteral("/dev/fuse");
        return QString();
    }

    // An image of sizeMb megabytes in folder, formatted; mounted at mountPoint by mount().
    StickImage(StickFormat format, const QString &folder, const QString &mountPoint, int sizeMb = 64)
        : m_format(format), m_image(folder + QStringLiteral("/stick.img")), m_mountPoint(mountPoint)
    {
        QDir().mkpath(m_mountPoint);
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(sizeMb) << 20))
            return;
        image.close();
        if (format == StickFormat::Ext4)
            m_made = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), m_image});
        else if (format == StickFormat::Fat)
            m_made = run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), m_image});
        else
            m_made = run(QStringLiteral("mkfs.exfat"), {m_image});
    }

    ~StickImage()
    {
        if (m_mounted)
            unmount(true);
        if (!m_loopDevice.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loopDevice});
    }

    bool made() const { return m_made; }
    bool mounted() const { return m_mounted; }
    QString mountPoint() const { return m_mountPoint; }
    StickFormat format() const { return m_format; }

    bool mount()
    {
        if (!m_made || m_mounted)
            return false;
        if (m_format == StickFormat::Fat) {
            m_mounted = run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), m_image, m_mountPoint});
        } else {
            // exfat-fuse run as root mounts only a block device; ext4 is mounted from one too.
            if (m_loopDevice.isEmpty()
                && !run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), m_image}, &m_loopDevice))
                return false;
            if (m_format == StickFormat::Ext4)
                m_mounted = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ext4"), m_loopDevice, m_mountPoint});
            else
                m_mounted = run(QStringLiteral("mount.exfat-fuse"), {m_loopDevice, m_mountPoint});
        }
        return m_mounted;
    }

    // Unmounted as the desktop does when the stick is ejected; lazily (the mount taken away at
    // once, the file system let go when nothing uses it any more) as when it is pulled.
    bool unmount(bool lazy = false)
    {
        if (!m_mounted)
            return false;
        bool done = false;
        if (m_format == StickFormat::Ext4) {
            done = run(QStringLiteral("umount"), lazy ? QStringList{QStringLiteral("-l"), m_mountPoint}
                                                      : QStringList{m_mountPoint});
        } else {
            done = run(QStringLiteral("fusermount"), lazy ? QStringList{QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint}
                                                          : QStringList{QStringLiteral("-u"), m_mountPoint});
        }
        if (done)
            m_mounted = false;
        return done;
    }

    // The stick pulled: its FUSE driver ends at once (what it had not written is lost), the
    // mount stays behind dead until it is unmounted. ext4 has no driver process: it is
    // unmounted lazily instead.
    bool pull()
    {
        if (!m_mounted)
            return false;
        if (m_format == StickFormat::Ext4)
            return unmount(true);
        const pid_t driver = driverPid();
        if (driver <= 0 || ::kill(driver, SIGKILL) != 0)
            return false;
        // The dead mount answers every access with an error until it goes.
        for (int i = 0; i < 500 && QFile::exists(QStringLiteral("/proc/%1").arg(driver)); ++i)
            QThread::msleep(10);
        return true;
    }

    // The process of this stick's FUSE driver: the one whose arguments name its mount point.
    pid_t driverPid() const
    {
        const QString program = m_format == StickFormat::Fat ? QStringLiteral("fusefat")
                                                               : QStringLiteral("mount.exfat-fuse");
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number)
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> arguments = cmdline.readAll().split('\0');
            if (arguments.isEmpty() || !arguments.first().endsWith(program.toUtf8()))
                continue;
            for (const QByteArray &argument : arguments)
                if (QDir::cleanPath(QString::fromLocal8Bit(argument)) == QDir::cleanPath(m_mountPoint))
                    return pid;
        }
        return -1;
    }

private:
    StickFormat m_format;
    QString m_image;
    QString m_mountPoint;
    QString m_loopDevice;
    bool m_made = false;
    bool m_mounted = false;
};

// A stick's FUSE driver stopped, as a hung driver or a mount whose server went silent: every
// access to the stick waits until it goes on. It goes on when told, or by itself after a long
// while so that a window held by such an access is let go and the test can say so.
class StoppedDriver
{
public:
    explicit StoppedDriver(pid_t driver) : m_driver(driver)
    {
        m_stopped = driver > 0 && ::kill(driver, SIGSTOP) == 0;
        if (m_stopped)
            m_keeper = std::thread([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!m_wake.wait_for(lock, std::chrono::seconds(60), [this] { return m_told; }))
                    m_wentOnByItself = true;
                ::kill(m_driver, SIGCONT);
            });
    }
    ~StoppedDriver() { goOn(); }
    bool stopped() const { return m_stopped; }
    // Lets the driver go on; whether it had already gone on by itself, not told.
    bool goOn()
    {
        if (!m_keeper.joinable())
            return false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_told = true;
        }
        m_wake.notify_all();
        m_keeper.join();
        return m_wentOnByItself;
    }

private:
    pid_t m_driver;
    bool m_stopped = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_told = false;
    bool m_wentOnByItself = false;
    std::thread m_keeper;
};

} // namespace backup_test
