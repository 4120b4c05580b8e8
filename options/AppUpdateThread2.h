#pragma once

#include <QString>
#include <QThread>

// The periodic update check (the library is already initialised); the same outcomes as the first.
// One run per object; the object deletes itself after finished.
class AppUpdateThread2 : public QThread
{
    Q_OBJECT
public:
    AppUpdateThread2() = default;
    ~AppUpdateThread2() override;

signals:
    void myfinished(QString version, QString path);
    void myforce(QString version, QString path);

protected:
    void run() override;
};
