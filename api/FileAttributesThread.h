#pragma once

#include "AttributesRequest.h"

// The attributes of one file on the box: its box path, name and size.
class FileAttributesThread : public AttributesRequest
{
    Q_OBJECT

public:
    explicit FileAttributesThread(const QString &path);
    ~FileAttributesThread() override;

signals:
    void myfinished(QString path, QString name, double size);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
