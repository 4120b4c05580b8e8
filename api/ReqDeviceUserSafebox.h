#pragma once

#include "RequestThread.h"

#include <QVariant>

// The client safeboxes of the box's users (administrators only), as a ClientSafeboxList.
// Every failure is reported with one fixed text.
class ReqDeviceUserSafebox : public RequestThread
{
    Q_OBJECT

public:
    ReqDeviceUserSafebox();
    ~ReqDeviceUserSafebox() override;

signals:
    void myfinished(QVariant list);
    void myerror(QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
