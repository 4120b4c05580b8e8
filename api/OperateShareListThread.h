#pragma once

#include "RequestThread.h"

#include <QStringList>

// Registers local folders or files of this computer as shares on the box.
class OperateShareListThread : public RequestThread
{
    Q_OBJECT

public:
    OperateShareListThread(const QString &cmd, const QStringList &paths, const QString &name);
    ~OperateShareListThread() override;

signals:
    void myfinished(bool ok);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
