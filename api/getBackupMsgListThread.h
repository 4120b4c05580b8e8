#pragma once

#include "BackupRecordRequest.h"

#include <QVariant>

// Lists every backup-client record of the user on the box.
class getBackupMsgListThread : public BackupRecordRequest
{
    Q_OBJECT

public:
    getBackupMsgListThread();
    ~getBackupMsgListThread() override;

signals:
    // A QuorixPC::BackupMsgInfoList in the box's order.
    void mybackupmsglist(QVariant records);
    void myerror(int code, QString msg);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override { emit myerror(code, text); }
};
