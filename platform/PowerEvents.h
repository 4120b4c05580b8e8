#pragma once

#include <QObject>

// The system's power events, as the session manager (logind) announces them on the system bus:
// the machine is about to sleep or has woken, and it is about to shut down. Without a system bus
// nothing is ever reported.
class PowerEvents : public QObject
{
    Q_OBJECT
public:
    explicit PowerEvents(QObject *parent = nullptr);

    // Whether the session manager's signals are being listened to.
    bool isConnected() const { return m_connected; }

signals:
    // true: about to sleep; false: woken up.
    void suspendChanged(bool suspending);
    void shuttingDown();

private slots:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    bool m_connected = false;
};
