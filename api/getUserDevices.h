#pragma once

#include "RequestThread.h"

#include <QVariant>

// The client devices one user has signed in from, as a UserDeviceInfoList. Every failure is
// reported with one fixed text.
class getUserDevices : public RequestThread
{
    Q_OBJECT

public:
    explicit getUserDevices(const QString &uid);
    ~getUserDevices() override;

signals:
    void myfinished(QVariant list);
    void myerror(QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
