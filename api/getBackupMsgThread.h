#pragma once

#include "BackupRecordRequest.h"

#include <QVariant>

// Reads this client's backup-client record. A missing record is refused with -40004.
class getBackupMsgThread : public BackupRecordRequest
{
    Q_OBJECT

public:
    explicit getBackupMsgThread(const QString &uuid);
    ~getBackupMsgThread() override;

signals:
    // A QuorixPC::BackupMsgInfo.
    void mybackupmsg(QVariant record);
    void myerror(int code, QString msg);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override { emit myerror(code, text); }
};
