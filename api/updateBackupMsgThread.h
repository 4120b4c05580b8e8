#pragma once

#include "BackupRecordRequest.h"

// Renames this client's backup-client record; an empty value leaves that field as it is.
class updateBackupMsgThread : public BackupRecordRequest
{
    Q_OBJECT

public:
    updateBackupMsgThread(const QString &uuid, const QString &clientName,
                          const QString &displayName);
    ~updateBackupMsgThread() override;

signals:
    void myfinished();
    void myerror(int code, QString msg);

protected:
    void deliverResult(const QJsonValue &) override { emit myfinished(); }
    void deliverError(int code, const QString &text) override { emit myerror(code, text); }
};
