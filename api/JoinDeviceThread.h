#pragma once

#include <QByteArray>
#include <QThread>

// Joins a box with an invitation code the user typed; reports the joined box's name.
class JoinDeviceThread : public QThread
{
    Q_OBJECT

public:
    explicit JoinDeviceThread(const QString &code);
    ~JoinDeviceThread() override;

signals:
    void myfinished(QString deviceName);
    void myerror(int code, QString message);

protected:
    void run() override;

private:
    const QByteArray m_url;
    // The typed code is percent-encoded into the form, so it can only ever be the code.
    const QByteArray m_form;
};
