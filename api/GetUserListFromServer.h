#pragma once

#include "RequestThread.h"

#include <QVariant>

// The members of the box in use, with their roles, from the cloud.
class GetUserListFromServer : public RequestThread
{
    Q_OBJECT

public:
    GetUserListFromServer();
    ~GetUserListFromServer() override;

signals:
    // A QuorixPC::ServerUserList, in the cloud's order.
    void myfinished(QVariant list);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
    QString emptyReplyText() const override;
    bool logsFailures() const override { return true; }
    void logExchange(const QByteArray &reply) const override;
};
