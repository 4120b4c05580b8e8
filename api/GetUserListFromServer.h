#pragma once

#include "RequestThread.h"

#include <QVariant>

// The members of the box in use with their roles, as a ServerUserList in the reply's order.
class GetUserListFromServer : public RequestThread
{
    Q_OBJECT

public:
    GetUserListFromServer();
    ~GetUserListFromServer() override;

signals:
    void myfinished(QVariant list);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
