#pragma once

#include "RequestThread.h"

// Creates a folder on the box; reports the folder as the box created it.
class CreateDirThread : public RequestThread
{
    Q_OBJECT

public:
    CreateDirThread(const QString &path, int overwrite);
    ~CreateDirThread() override;

signals:
    void myfinished(QString path);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
