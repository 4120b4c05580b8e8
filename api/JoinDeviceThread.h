#pragma once

#include "RequestThread.h"

// Joins a box with an invitation code the user typed; reports the joined box's name.
// The typed code is percent-encoded into the form, so it can only ever be the code.
class JoinDeviceThread : public RequestThread
{
    Q_OBJECT

public:
    explicit JoinDeviceThread(const QString &code);
    ~JoinDeviceThread() override;

signals:
    void myfinished(QString deviceName);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
