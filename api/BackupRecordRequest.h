#pragma once

#include "RequestThread.h"

#include "ListRecords.h"

// What the record requests of this client's backup-client record on the box have in common:
// the box's backup module, a 10 s time-out, the translated texts and the three log lines.
class BackupRecordRequest : public RequestThread
{
    Q_OBJECT

public:
    ~BackupRecordRequest() override;

    // One record of a reply; missing members give empty or zero values.
    static QuorixPC::BackupMsgInfo recordFromJson(const QJsonValue &value);

protected:
    BackupRecordRequest(const QString &method, const QJsonObject &params);
};
