#pragma once

#include "RequestThread.h"

#include <QList>
#include <QVariant>

// One page of a category listing from the box's media database ("listdb"). A page of more entries
// than the page size asked for ends with the listing's error text.
class FileDBThread : public RequestThread
{
    Q_OBJECT

public:
    FileDBThread(const QList<int> &areas, const QString &uuid, const QString &ftype,
                 const QString &order, int page, int num);
    ~FileDBThread() override;

signals:
    void myfinished(QVariant list, int pages);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;

private:
    const bool m_shootingTime;
    // The page size asked for: a page with more entries is refused.
    const int m_num;
};
