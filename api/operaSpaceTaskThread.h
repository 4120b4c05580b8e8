#pragma once

#include "RequestThread.h"

#include <QStringList>

// Sends one command ("delete") for a set of the box's own file tasks. Started with startRequest(),
// which deletes it when done, whatever the outcome: a refused command must not leave it behind.
class operaSpaceTaskThread : public RequestThread
{
    Q_OBJECT

public:
    operaSpaceTaskThread(const QStringList &pids, const QString &cmd);
    ~operaSpaceTaskThread() override;

signals:
    void myfinished();
    void myerror(int code, QString msg);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
