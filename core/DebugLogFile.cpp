#include "DebugLogFile.h"

#include "LogClock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The coarse clock is read without entering the kernel; its few milliseconds of grain are far
// below the interval between looks at the file.
qint64 coarseMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool isRotatedLog(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^log\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}\\.log$"));
    return pattern.match(name).hasMatch();
}

// Moves from to to unless to exists already.
bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace flag.
    return QFile::rename(QFile::decodeName(from), QFile::decodeName(to));
}

}  // namespace

DebugLogFile::~DebugLogFile()
{
    close();
}

void DebugLogFile::setFolder(const QString &folder)
{
    if (folder == m_folder)
        return;
    close();
    m_heldBack = false;
    m_folder = folder;
    m_path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("debug.log")));
}

void DebugLogFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool DebugLogFile::open()
{
    if (m_folder.isEmpty())
        return false;
    // The log names the user's files and carries the account's replies: readable by its user
    // only, also when an older version left it readable by others.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    m_fd = ::open(m_path.constData(), flags, 0600);
    if (m_fd < 0 && errno == ENOENT && QDir().mkpath(m_folder)) {
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_fd = ::open(m_path.constData(), flags, 0600);
    }
    if (m_fd >= 0)
        ::fchmod(m_fd, 0600);
    return m_fd >= 0;
}

bool DebugLogFile::look()
{
    struct stat st {};
    // A log removed under us (by hand, or with its folder) would swallow every later record.
    if (::fstat(m_fd, &st) != 0 || st.st_nlink == 0) {
        close();
        return false;
    }
    m_size = st.st_size;
    m_lookedAtMs = coarseMs();
    return true;
}

void DebugLogFile::append(const QByteArray &record, const LogClock &clock)
{
    // A counted size at the limit is checked against the file before rolling over: someone may
    // have truncated it meanwhile.
    const bool heldBack = m_size >= kRolloverBytes && rollOverHeldBack(clock);
    if (m_fd >= 0
        && ((m_size >= kRolloverBytes && !heldBack) || coarseMs() - m_lookedAtMs >= kRecheckMs))
        look();
    if (m_fd < 0 && (!open() || !look()))
        return;
    if (m_size >= kRolloverBytes && !heldBack) {
        rollOver(clock);
        if (m_fd < 0)
            return;
    }
    const char *data = record.constData();
    qint64 left = record.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= n;
        m_size += n;
    }
}

void DebugLogFile::rollOver(const LogClock &clock)
{
    close();
    char stamp[19];
    clock.fileStamp(stamp);
    const QString rotated = QDir(m_folder).filePath(
        QStringLiteral("log") + QString::fromLatin1(stamp, int(sizeof stamp)) + QStringLiteral(".log"));
    // A rotated log of the same second already exists: keep appending; the first record of a
    // later second tries again (a full pass can log several megabytes in one second, and a
    // retry for each of its records would cost a rename and an open apiece).
    if (renameNoReplace(m_path, QFile::encodeName(rotated))) {
        m_heldBack = false;
        pruneRotatedLogs();
    } else {
        m_heldBack = true;
        std::memcpy(m_heldBackStamp, stamp, sizeof stamp);
    }
    if (open())
        look();
}

bool DebugLogFile::rollOverHeldBack(const LogClock &clock) const
{
    if (!m_heldBack)
        return false;
    char stamp[19];
    clock.fileStamp(stamp);
    return std::memcmp(stamp, m_heldBackStamp, sizeof stamp) == 0;
}

void DebugLogFile::pruneRotatedLogs() const
{
    const QDir dir(m_folder);
    QStringList rotated;
    const QStringList entries = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : entries) {
        if (isRotatedLog(name))
            rotated.append(name);
    }
    // The names sort by age, oldest first.
    while (rotated.size() > kMaxRotatedLogs)
        QFile::remove(dir.filePath(rotated.takeFirst()));
}
