#pragma once

#include "RequestThread.h"

// Renames one entry on the box; newname is the new name only, not a path.
class RenameThread : public RequestThread
{
    Q_OBJECT

public:
    RenameThread(const QString &path, const QString &newname);
    ~RenameThread() override;

signals:
    void myfinished();
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
