#pragma once

#include "RequestThread.h"

// Asks the cloud for a fresh invitation code for the box in use.
class InvitateThread : public RequestThread
{
    Q_OBJECT

public:
    InvitateThread();
    ~InvitateThread() override;

signals:
    void myfinished(QString code);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
