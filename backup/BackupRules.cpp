#include "BackupRules.h"

#include "BakDB.h"
#include "GlobalConfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTextCodec>

#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Milliseconds since 1970 as QFileInfo takes them, then whole seconds as
// QDateTime::toSecsSinceEpoch gives them (truncated towards zero): the times of a record are the
// ones QFileInfo would give, before 1970 too.
qint64 msecsOf(const struct statx_timestamp &time)
{
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

qint64 secondsOf(qint64 msecs)
{
    return msecs / 1000;
}

BackupRules::FileStat statOf(int folderFd, const char *path, int flags)
{
    BackupRules::FileStat stat;
    struct statx st {};
    if (::statx(folderFd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &st)
        != 0)
        return stat;
    stat.found = true;
    stat.regular = S_ISREG(st.stx_mode);
    stat.folder = S_ISDIR(st.stx_mode);
    stat.link = S_ISLNK(st.stx_mode);
    stat.size = qint64(st.stx_size);
    // No birth time (or one of 0) means the time of the last status change, as for QFileInfo.
    const qint64 born = (st.stx_mask & STATX_BTIME) ? msecsOf(st.stx_btime) : 0;
    stat.createdTime = secondsOf(born != 0 ? born : msecsOf(st.stx_ctime));
    stat.modifiedTime = secondsOf(msecsOf(st.stx_mtime));
    stat.modifiedSeconds = st.stx_mtime.tv_sec;
    stat.modifiedNanoseconds = qint32(st.stx_mtime.tv_nsec);
    stat.hasChangeTime = (st.stx_mask & STATX_CTIME) != 0;
    if (stat.hasChangeTime) {
        stat.changedSeconds = st.stx_ctime.tv_sec;
        stat.changedNanoseconds = qint32(st.stx_ctime.tv_nsec);
    }
    stat.hasInode = (st.stx_mask & STATX_INO) != 0;
    if (stat.hasInode)
        stat.inode = st.stx_ino;
    return stat;
}

} // namespace

BackupRules::FileStat BackupRules::statAt(int folderFd, const char *name)
{
    return statOf(folderFd, name, AT_SYMLINK_NOFOLLOW);
}

BackupRules::FileStat BackupRules::statOpen(int fd)
{
    return statOf(fd, "", AT_EMPTY_PATH);
}

BackupRules::FileStat BackupRules::statPath(const QString &path)
{
    return statOf(AT_FDCWD, QFile::encodeName(path).constData(), 0);
}

BakFileStamp BackupRules::stampOf(const FileStat &stat)
{
    BakFileStamp stamp;
    stamp.size = stat.size;
    stamp.modifiedSeconds = stat.modifiedSeconds;
    stamp.modifiedNanoseconds = stat.modifiedNanoseconds;
    stamp.hasChangeTime = stat.hasChangeTime;
    stamp.changedSeconds = stat.changedSeconds;
    stamp.changedNanoseconds = stat.changedNanoseconds;
    stamp.hasInode = stat.hasInode;
    stamp.inode = stat.inode;
    return stamp;
}

QuorixPC::BakFileInfo BackupRules::fileRecord(const QString &folderPath, const QString &name,
                                              const QString &targetFolder, const QString &slotId,
                                              const FileStat &stat)
{
    QuorixPC::BakFileInfo file;
    file.fileName = name;
    file.localPath = folderPath + QLatin1Char('/') + name;
    file.size = stat.size;
    file.createdTime = stat.createdTime;
    file.modifiedTime = stat.modifiedTime;
    file.targetPath = targetFolder + name;
    // The record's last field carries the slot id ("001" to "005").
    file.backupRoot = slotId;
    return file;
}

QuorixPC::BakFileInfo BackupRules::fileRecord(const QString &folderPath, const QString &name,
                                              const QString &targetFolder, const QString &slotId)
{
    return fileRecord(folderPath, name, targetFolder, slotId,
                      statPath(folderPath + QLatin1Char('/') + name));
}

bool BackupRules::isHiddenName(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}

QString BackupRules::recordId(const QString &localPath, const QString &targetPath)
{
    return QString::fromLatin1(recordDigest(localPath, targetPath).toHex());
}

QByteArray BackupRules::recordDigest(const QString &localPath, const QString &targetPath)
{
    const QByteArray key = (localPath + QStringLiteral("$$$") + targetPath).toLocal8Bit();
    return QCryptographicHash::hash(key, QCryptographicHash::Md5);
}

QByteArray BackupRules::recordDigest(const QByteArray &nativeLocalPath, const QString &targetPath)
{
    const QByteArray key = nativeLocalPath + (QStringLiteral("$$$") + targetPath).toLocal8Bit();
    return QCryptographicHash::hash(key, QCryptographicHash::Md5);
}

BackupRules::RecordDigests::RecordDigests() : m_hash(QCryptographicHash::Md5)
{
    const QTextCodec *codec = QTextCodec::codecForLocale();
    m_piecewise = codec && (codec->mibEnum() == 106 || codec->mibEnum() == 4);
}

QByteArray BackupRules::RecordDigests::digest(const QString &folderPath,
                                              const QString &targetFolder, const QString &name)
{
    if (!m_piecewise)
        return recordDigest(folderPath + QLatin1Char('/') + name, targetFolder + name);
    if (folderPath != m_folderPath || targetFolder != m_targetFolder || m_localPart.isEmpty()) {
        m_folderPath = folderPath;
        m_targetFolder = targetFolder;
        m_localPart = (folderPath + QLatin1Char('/')).toLocal8Bit();
        m_targetPart = (QStringLiteral("$$$") + targetFolder).toLocal8Bit();
    }
    // An ASCII name (most are) is its own encoding in both: narrowed into the kept buffer.
    const ushort *units = name.utf16();
    const int length = name.size();
    bool ascii = true;
    for (int i = 0; i < length && ascii; ++i)
        ascii = units[i] < 0x80;
    if (ascii) {
        m_name.resize(length);
        char *out = m_name.data();
        for (int i = 0; i < length; ++i)
            out[i] = char(units[i]);
    } else {
        m_name = name.toLocal8Bit();
    }
    m_hash.reset();
    m_hash.addData(m_localPart);
    m_hash.addData(m_name);
    m_hash.addData(m_targetPart);
    m_hash.addData(m_name);
    return m_hash.result();
}

QString BackupRules::targetFolder(const QString &localFolder, const QString &remoteRoot,
                                  const QString &entryParent)
{
    QString folder = localFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const int slash = folder.lastIndexOf(QLatin1Char('/'));
    const QString ownName = slash >= 0 ? folder.mid(slash + 1) : QString();
    // The part of the entry's parent below the slot folder, without a leading "/".
    QString below = entryParent.mid(folder.size());
    while (below.startsWith(QLatin1Char('/')))
        below.remove(0, 1);
    QString target = remoteRoot + ownName + QLatin1Char('/') + below;
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    return target;
}

BackupRules::UserRules BackupRules::currentRules()
{
    // The settings dialog changes these on the GUI thread while a pass runs.
    QMutexLocker lock(&g_config.mutex);
    UserRules rules;
    rules.fileExtList = g_config.currentUser.fileExtList;
    rules.bakMaxSize = g_config.currentUser.bakMaxSize;
    rules.overwriting = g_config.currentUser.overwriting;
    return rules;
}

bool BackupRules::excludedByRules(const QuorixPC::BakFileInfo &file, bool hidden,
                                  const UserRules &rules)
{
    return excludedByRules(file.fileName, file.size, hidden, rules);
}

bool BackupRules::excludedByRules(const QString &name, qint64 size, bool hidden,
                                  const UserRules &rules)
{
    if (hidden && name == QLatin1String("desktop.ini"))
        return true;
    if (!rules.fileExtList.isEmpty()) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) {
            const QString suffix = name.mid(dot + 1).toLower();
            for (const QString &listed : rules.fileExtList)
                if (suffix.compare(listed, Qt::CaseInsensitive) == 0)
                    return true;
        }
    }
    if (rules.bakMaxSize != 0 && size > qint64(rules.bakMaxSize) * 1024 * 1024)
        return true;
    return false;
}

bool BackupRules::alreadyBackedUp(const QStringList &row, const QuorixPC::BakFileInfo &file)
{
    return row.size() == BakDB::kColumns && alreadyBackedUp(BakDB::stateOf(row), file);
}

namespace {

// The check's line, "backup check <path>: success S, started T, modified M, size R of F", built
// in place in this thread's line (kept from file to file: no allocation once it is as long as
// the longest) from the path's pieces, and handed to the message handler without QDebug's text
// stream. Written for every file of every pass.
void logCheck(const BakDB::FileState &record, QStringView folder, QStringView slash,
              QStringView name, qint64 modifiedTime, qint64 size)
{
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return;
    static const QString labels[] = {QStringLiteral(": success "), QStringLiteral(", started "),
                                     QStringLiteral(", modified "), QStringLiteral(", size "),
                                     QStringLiteral(" of ")};
    static const QString head = QStringLiteral("backup check ");
    const qint64 values[] = {int(record.success), record.started, modifiedTime, record.size, size};
    constexpr int kParts = int(sizeof values / sizeof values[0]);
    char digits[kParts][24];
    int digitCount[kParts];
    int total = head.size() + int(folder.size() + slash.size() + name.size());
    for (int i = 0; i < kParts; ++i) {
        const auto written = std::to_chars(digits[i], digits[i] + sizeof digits[i], values[i]);
        digitCount[i] = int(written.ptr - digits[i]);
        total += labels[i].size() + digitCount[i];
    }
    thread_local QString line;
    // reserve() marks the capacity as wanted, so a shorter line keeps it; a line still held by
    // a message handler from the last file is left to it and a new one is made.
    line.reserve(total);
    line.resize(total);
    QChar *out = line.data();
    const auto put = [&out](QStringView text) {
        std::memcpy(static_cast<void *>(out), text.data(), sizeof(QChar) * size_t(text.size()));
        out += text.size();
    };
    put(head);
    put(folder);
    put(slash);
    put(name);
    for (int i = 0; i < kParts; ++i) {
        put(labels[i]);
        for (int d = 0; d < digitCount[i]; ++d)
            *out++ = QLatin1Char(digits[i][d]);
    }
    qt_message_output(QtDebugMsg, QMessageLogContext(), line);
}

// The old way, for a record without a stamp. It misjudges a file dated after its upload began
// (sent at every pass) and an edit dated back (never sent), which is why it judges a file once.
bool backedUpByStartTime(const BakDB::FileState &record, qint64 modifiedTime, qint64 size)
{
    return record.success && record.started > modifiedTime && record.size == size;
}

} // namespace

bool BackupRules::alreadyBackedUp(const BakDB::FileState &record, const QuorixPC::BakFileInfo &file)
{
    logCheck(record, file.localPath, QStringView(), QStringView(), file.modifiedTime, file.size);
    if (!record.stamped)
        return backedUpByStartTime(record, file.modifiedTime, file.size);
    // The stamp's time in the whole seconds a BakFileInfo holds (towards zero, as QFileInfo).
    const qint64 stampedSeconds =
        secondsOf(record.stamp.modifiedSeconds * 1000 + record.stamp.modifiedNanoseconds / 1000000);
    return record.success && record.stamp.size == file.size && stampedSeconds == file.modifiedTime;
}

bool BackupRules::alreadyBackedUp(const BakDB::FileState &record, const QString &folderPath,
                                  const QString &name, const FileStat &stat)
{
    // The path as fileRecord makes it: folder, "/", name.
    logCheck(record, folderPath, u"/", name, stat.modifiedTime, stat.size);
    if (!record.stamped)
        return backedUpByStartTime(record, stat.modifiedTime, stat.size);
    return record.success && record.stamp.sameFile(stampOf(stat));
}
