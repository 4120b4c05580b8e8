#pragma once

#include <QThread>

// Asks the box once how full it is: total, used and available bytes.
class GetSpaceThread : public QThread
{
    Q_OBJECT

public:
    GetSpaceThread();
    ~GetSpaceThread() override;

signals:
    void myfinished(qlonglong total, qlonglong used, qlonglong available);
    void myerror(int code, QString msg);

protected:
    void run() override;
};
