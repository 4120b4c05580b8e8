/*
 * Gives a file that cannot be sent a failed record without any upload taking place. recordId()
 * digests the path's native bytes together with the box path, so names that differ only in bytes
 * lost in their text still feed different input to the digest. record() applies the exclusion
 * rules, then writes an upload's start and its end under the same id and generation.
 */
#include "UnsendableFile.h"

#include "BackupOutcome.h"
#include "BakDB.h"
#include "BakRecordStates.h"
#include "NativeName.h"

#include <QDebug>

using tessaro::transfers::NativeName;

QString UnsendableFile::recordId(const QByteArray &nativePath, const QString &targetPath)
{
    return BakRecordStates::idOf(
        BakRecordStates::digestOf(BackupRules::recordDigest(nativePath, targetPath)));
}

bool UnsendableFile::record(quint64 generation, const QString &id, const QString &folderPath,
                            const QString &name, const QString &targetFolder,
                            const QString &slotId, const BackupRules::FileStat &stat, qint64 now)
{
    // Returning here leaves the store untouched, so an excluded file gets no failed record.
    if (BackupRules::excludedByRules(name, stat.size, BackupRules::isHiddenName(name),
                                     BackupRules::currentRules()))
        return false;
    const QuorixPC::BakFileInfo file =
        BackupRules::fileRecord(folderPath, name, targetFolder, slotId, stat);
    qInfo().noquote() << "backup leaves out" << folderPath + QLatin1Char('/') + name << ":"
                      << NativeName::failureText();
    // The row without a stamp: a stamp is taken by the text path, which is another file's.
    BakDB::instance()->writeUploadStart(
        generation, QStringList{id, file.backupRoot, file.fileName, file.localPath, file.targetPath,
                                QStringLiteral("0"), QString::number(file.size), QStringLiteral("0"),
                                QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                QString(), QString::number(now), QStringLiteral("0"),
                                QStringLiteral("0")});
    // Ends the upload just started with the Failed outcome, the failure text that was also logged,
    // and the same time.
    BakDB::instance()->writeUploadEnd(generation, id, 0, true, int(BackupOutcome::Failed),
                                      NativeName::failureText(), now, QString());
    return true;
}
