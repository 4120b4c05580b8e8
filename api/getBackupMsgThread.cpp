/*
 * Requests the "info" record of one uuid and emits it converted, wrapped in a QVariant for the
 * signal.
 */
#include "getBackupMsgThread.h"

#include <QJsonObject>

getBackupMsgThread::getBackupMsgThread(const QString &uuid)
    : BackupRecordRequest(QStringLiteral("info"), QJsonObject{{QStringLiteral("uuid"), uuid}})
{
}

getBackupMsgThread::~getBackupMsgThread()
{
    stopAndWait();
}

void getBackupMsgThread::deliverResult(const QJsonValue &data)
{
    emit mybackupmsg(QVariant::fromValue(recordFromJson(data)));
}
