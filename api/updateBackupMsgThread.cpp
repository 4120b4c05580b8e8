/*
 * Turns its arguments into the parameters of an "update" request for BackupRecordRequest, sending
 * only the names that have a value.
 */
#include "updateBackupMsgThread.h"

#include <QJsonObject>

namespace {

QJsonObject updateParams(const QString &uuid, const QString &clientName,
                         const QString &displayName)
{
    QJsonObject params{{QStringLiteral("uuid"), uuid}};
    // An empty name is left out rather than sent as a blank value; with both empty, only uuid goes
    // out.
    if (!clientName.isEmpty())
        params.insert(QStringLiteral("client_name"), clientName);
    if (!displayName.isEmpty())
        params.insert(QStringLiteral("display_name"), displayName);
    return params;
}

} // namespace

updateBackupMsgThread::updateBackupMsgThread(const QString &uuid, const QString &clientName,
                                             const QString &displayName)
    : BackupRecordRequest(QStringLiteral("update"), updateParams(uuid, clientName, displayName))
{
}

updateBackupMsgThread::~updateBackupMsgThread()
{
    stopAndWait();
}
