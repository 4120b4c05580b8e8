#pragma once

#include "RequestThread.h"

// The account name of a user (of the signed-in user when the uid is empty).
class ServerGetUserInfo : public RequestThread
{
    Q_OBJECT

public:
    explicit ServerGetUserInfo(const QString &uid);
    ~ServerGetUserInfo() override;

signals:
    void myfinished(QString platUsername);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
