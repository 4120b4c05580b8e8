/*
 * Turns its arguments into the parameters of a "new" request for BackupRecordRequest, leaving the
 * display_name key out entirely when the name is empty.
 */
#include "newBackupMsgThread.h"

#include <QJsonObject>

namespace {

QJsonObject newParams(const QString &uuid, const QString &clientName, const QString &displayName)
{
    QJsonObject params{{QStringLiteral("uuid"), uuid},
                       {QStringLiteral("client_name"), clientName}};
    if (!displayName.isEmpty())
        params.insert(QStringLiteral("display_name"), displayName);
    return params;
}

} // namespace

newBackupMsgThread::newBackupMsgThread(const QString &uuid, const QString &clientName,
                                       const QString &displayName)
    : BackupRecordRequest(QStringLiteral("new"), newParams(uuid, clientName, displayName))
{
}

newBackupMsgThread::~newBackupMsgThread()
{
    // Must run in this destructor: afterwards the object's deliverResult() and deliverError()
    // overrides are gone.
    stopAndWait();
}
