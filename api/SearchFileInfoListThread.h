#pragma once

#include "RequestThread.h"

#include <QStringList>
#include <QVariant>

// A search of the box's media database ("searchdb"): one reply of at most 200 entries.
class SearchFileInfoListThread : public RequestThread
{
    Q_OBJECT

public:
    SearchFileInfoListThread(const QString &pattern, const QStringList &clients,
                             const QString &path, const QString &uuid, const QString &ftype,
                             const QString &order);
    ~SearchFileInfoListThread() override;

signals:
    void myfinished(QVariant list, int pages);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
};
