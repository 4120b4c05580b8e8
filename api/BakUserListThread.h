#pragma once

#include "RequestThread.h"

#include <QVariant>

// The client devices that back up to the box, headed by the entry that stands for all of them.
class BakUserListThread : public RequestThread
{
    Q_OBJECT

public:
    BakUserListThread();
    ~BakUserListThread() override;

signals:
    void myfinished(QVariant clients);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
