#pragma once

#include "RequestThread.h"

// Removes a member's binding to the box in use from the cloud. Every failure carries its code and
// one fixed text.
class delDeviceUser : public RequestThread
{
    Q_OBJECT

public:
    delDeviceUser(const QString &delUid, const QString &isShift);
    ~delDeviceUser() override;

signals:
    void myfinished();
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
