#pragma once

#include "BackupRecordRequest.h"

// Creates this client's backup-client record; without a display name the box picks one.
class newBackupMsgThread : public BackupRecordRequest
{
    Q_OBJECT

public:
    newBackupMsgThread(const QString &uuid, const QString &clientName, const QString &displayName);
    ~newBackupMsgThread() override;

signals:
    void myfinished();
    void myerror(int code, QString msg);

protected:
    void deliverResult(const QJsonValue &) override { emit myfinished(); }
    void deliverError(int code, const QString &text) override { emit myerror(code, text); }
};
