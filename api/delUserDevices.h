#pragma once

#include "RequestThread.h"

#include <QStringList>

// Deletes the box-side data of some of a user's clients ("del_uuid"), or that data and the user's
// membership of the box ("del_user").
class delUserDevices : public RequestThread
{
    Q_OBJECT

public:
    delUserDevices(const QString &delUid, const QStringList &uuids, const QString &cmd);
    ~delUserDevices() override;

signals:
    void myfinished();
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
