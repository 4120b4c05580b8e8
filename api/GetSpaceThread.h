#pragma once

#include "RequestThread.h"

// Asks the box once how full it is: total, used and available bytes.
class GetSpaceThread : public RequestThread
{
    Q_OBJECT

public:
    GetSpaceThread();
    ~GetSpaceThread() override;

signals:
    void myfinished(qlonglong total, qlonglong used, qlonglong available);
    void myerror(int code, QString msg);

protected:
    void perform() override;
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
