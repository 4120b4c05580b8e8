/*
 * Declares the request that takes a whole list of paths at once; success is signalled without
 * data, failure with code and text.
 */
#pragma once

#include "RequestThread.h"

#include <QStringList>

// Deletes one or more entries on the box.
class DelFileThread : public RequestThread
{
    Q_OBJECT

public:
    explicit DelFileThread(const QStringList &paths);
    ~DelFileThread() override;

signals:
    void myfinished();
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
