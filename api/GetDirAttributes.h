#pragma once

#include "AttributesRequest.h"

// The attributes of one folder on the box: its total size and the folders and files below it.
class GetDirAttributes : public AttributesRequest
{
    Q_OBJECT

public:
    explicit GetDirAttributes(const QString &path);
    ~GetDirAttributes() override;

signals:
    void myfinished(double size, int dirs, int files);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
