/*
 * Requests the "list" of backup records and emits them converted, in one signal.
 */
#include "getBackupMsgListThread.h"

#include <QJsonArray>
#include <QJsonObject>

getBackupMsgListThread::getBackupMsgListThread()
    : BackupRecordRequest(QStringLiteral("list"), QJsonObject())
{
}

getBackupMsgListThread::~getBackupMsgListThread()
{
    stopAndWait();
}

void getBackupMsgListThread::deliverResult(const QJsonValue &data)
{
    QuorixPC::BackupMsgInfoList records;
    // Data that is no array yields an empty list, which is still emitted.
    for (const QJsonValue &element : data.toArray())
        records.append(recordFromJson(element));
    emit mybackupmsglist(QVariant::fromValue(records));
}
