#include "BackupRules.h"

#include "BakDB.h"
#include "GlobalConfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>

QuorixPC::BakFileInfo BackupRules::fileRecord(const QFileInfo &info, const QString &targetFolder,
                                              const QString &slotId)
{
    QuorixPC::BakFileInfo file;
    file.fileName = info.fileName();
    file.localPath = info.absolutePath() + QLatin1Char('/') + info.fileName();
    file.size = info.size();
    const QDateTime born = info.birthTime();
    file.createdTime = (born.isValid() ? born : info.metadataChangeTime()).toSecsSinceEpoch();
    file.modifiedTime = info.lastModified().toSecsSinceEpoch();
    file.targetPath = targetFolder + file.fileName;
    // The record's last field carries the slot id ("001" to "005").
    file.backupRoot = slotId;
    return file;
}

QString BackupRules::recordId(const QString &localPath, const QString &targetPath)
{
    const QByteArray key = (localPath + QStringLiteral("$$$") + targetPath).toLocal8Bit();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex());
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
    if (hidden && file.fileName == QLatin1String("desktop.ini"))
        return true;
    const int dot = file.fileName.lastIndexOf(QLatin1Char('.'));
    if (!rules.fileExtList.isEmpty() && dot >= 0) {
        const QString suffix = file.fileName.mid(dot + 1).toLower();
        for (const QString &listed : rules.fileExtList)
            if (suffix.compare(listed, Qt::CaseInsensitive) == 0)
                return true;
    }
    if (rules.bakMaxSize != 0 && file.size > qint64(rules.bakMaxSize) * 1024 * 1024)
        return true;
    return false;
}

bool BackupRules::alreadyBackedUp(const QStringList &row, const QuorixPC::BakFileInfo &file)
{
    return row.size() == BakDB::kColumns && alreadyBackedUp(BakDB::stateOf(row), file);
}

bool BackupRules::alreadyBackedUp(const BakDB::FileState &record, const QuorixPC::BakFileInfo &file)
{
    qDebug().noquote() << QStringLiteral("backup check %1: success %2, started %3, modified %4, "
                                         "size %5 of %6")
                              .arg(file.localPath)
                              .arg(int(record.success))
                              .arg(record.started)
                              .arg(file.modifiedTime)
                              .arg(record.size)
                              .arg(file.size);
    return record.success && record.started > file.modifiedTime && record.size == file.size;
}
