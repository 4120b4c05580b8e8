#include "BackupIdentity.h"

#include "BakDB.h"
#include "ContentDigest.h"
#include "LocalFile.h"

#include <QDebug>

using tessaro::transfers::ContentDigest;
using tessaro::transfers::LocalFile;

namespace {

constexpr qint64 kNanoseconds = 1000000000;
// The coarsest time a file system of a removable disk keeps: FAT's two seconds.
constexpr qint64 kCoarsestStepNs = 2 * kNanoseconds;
constexpr int kReadSize = 1 << 20;

qint64 nanosecondsOf(qint64 seconds, qint32 nanoseconds)
{
    return seconds * kNanoseconds + nanoseconds;
}

const char *wordOf(BackupIdentity::Verdict verdict)
{
    return verdict == BackupIdentity::Verdict::Upload ? "changed" : "same";
}

} // namespace

BackupIdentity::TimeMatch BackupIdentity::compareTimes(const BakFileStamp &recorded,
                                                       const BackupRules::FileStat &now)
{
    if (recorded.modifiedSeconds == now.modifiedSeconds
        && recorded.modifiedNanoseconds == now.modifiedNanoseconds)
        return TimeMatch::Same;
    // Only where one side holds no fraction of a second: two fine-grained times that differ are
    // two versions of the file.
    if (recorded.modifiedNanoseconds != 0 && now.modifiedNanoseconds != 0)
        return TimeMatch::Different;
    const qint64 apart = nanosecondsOf(recorded.modifiedSeconds, recorded.modifiedNanoseconds)
                         - nanosecondsOf(now.modifiedSeconds, now.modifiedNanoseconds);
    return apart > -kCoarsestStepNs && apart < kCoarsestStepNs ? TimeMatch::Coarse
                                                               : TimeMatch::Different;
}

QByteArray BackupIdentity::digestOf(const QString &path, const BackupRules::FileStat &stat,
                                    const std::atomic<bool> *stop)
{
    LocalFile file;
    if (!file.openForReading(path))
        return QByteArray();
    const LocalFile::Stamp opened = file.openedStamp();
    // Another file at the name since the walk looked, or this one written since: the upload
    // reads whatever is there now.
    if (opened.size != stat.size
        || opened.mtimeNs != nanosecondsOf(stat.modifiedSeconds, stat.modifiedNanoseconds)
        || (stat.hasInode && opened.inode != stat.inode)
        || (stat.hasChangeTime
            && opened.ctimeNs != nanosecondsOf(stat.changedSeconds, stat.changedNanoseconds)))
        return QByteArray();
    // One buffer per pass thread, kept: a remounted stick has every file of a slot read.
    thread_local QByteArray buffer;
    if (buffer.size() != kReadSize)
        buffer.resize(kReadSize);
    qint64 wholeFile = -1;
    qint64 hashed = 0;
    const QByteArray digest = ContentDigest::ofOpenFile(file, buffer, &wholeFile, &hashed, stop);
    if (digest.isEmpty() || hashed != stat.size || file.stamp() != opened)
        return QByteArray();
    return digest;
}

bool BackupIdentity::onlyTheInodeMoved(const BakFileStamp &recorded, const BakFileStamp &now)
{
    return recorded.hasChangeTime && now.hasChangeTime && recorded.hasInode && now.hasInode
           && recorded.inode != now.inode && recorded.size == now.size
           && recorded.modifiedSeconds == now.modifiedSeconds
           && recorded.modifiedNanoseconds == now.modifiedNanoseconds
           && recorded.changedSeconds == now.changedSeconds
           && recorded.changedNanoseconds == now.changedNanoseconds;
}

BackupIdentity::Decision BackupIdentity::decide(const BakFileState &record,
                                                const BakRecordStates::Digest &recordId,
                                                const QString &folderPath, const QString &name,
                                                const BackupRules::FileStat &stat,
                                                const std::atomic<bool> *stop)
{
    Decision decision;
    if (BackupRules::alreadyBackedUp(record, folderPath, name, stat)) {
        // A record from before stamps were kept is judged the old way once, then stamped.
        if (record.stamped) {
            decision.verdict = Verdict::Unchanged;
        } else {
            decision.verdict = Verdict::Restamp;
            decision.stamp = BackupRules::stampOf(stat);
        }
        return decision;
    }
    if (!record.success || !record.stamped || record.stamp.size != stat.size)
        return decision;
    const TimeMatch times = compareTimes(record.stamp, stat);
    if (times == TimeMatch::Different)
        return decision;
    decision.stamp = BackupRules::stampOf(stat);
    if (times == TimeMatch::Same && onlyTheInodeMoved(record.stamp, decision.stamp)) {
        // A file system that numbers its files anew at each mount (FAT and exFAT sticks, some
        // network mounts): any write or replacement would have moved the change time too. The
        // digest kept for the old number goes with the file to its new one.
        decision.verdict = Verdict::Restamp;
        decision.digest = BakDB::instance()->keptDigest(BakRecordStates::idOf(recordId), record.stamp);
        return decision;
    }
    if (stat.size > ContentDigest::kLimit) {
        // Not read again: the size and the exact time decide alone, as for the upload, which
        // keeps no digest of such a file either.
        if (times == TimeMatch::Same)
            decision.verdict = Verdict::Restamp;
        return decision;
    }
    const QByteArray kept =
        BakDB::instance()->keptDigest(BakRecordStates::idOf(recordId), record.stamp);
    // A time that agrees only to the coarse grain needs the digest of what was sent to be sure.
    if (times == TimeMatch::Coarse && kept.isEmpty())
        return decision;
    const QString path = folderPath + QLatin1Char('/') + name;
    decision.digest = digestOf(path, stat, stop);
    if (decision.digest.isEmpty())
        return decision;
    // A record without a digest (kept before digests were) is judged by the size and the exact
    // time, and takes the digest of the file as it is now.
    decision.verdict = kept.isEmpty() || kept == decision.digest ? Verdict::Restamp : Verdict::Upload;
    qDebug().noquote() << QStringLiteral("backup content check %1: %2%3")
                              .arg(path, QLatin1String(wordOf(decision.verdict)),
                                   kept.isEmpty() ? QStringLiteral(" (no digest kept yet)")
                                                  : QString());
    return decision;
}
