#pragma once

#include <QAtomicInteger>
#include <QString>
#include <QThread>

// The long-lived thread that keeps the tunnel to the box open. The request facade drives it
// through this interface, so that the request layer does not depend on the sign-in windows that
// own the concrete thread.
class TunnelControl : public QThread
{
    Q_OBJECT

public:
    // The process's tunnel thread; null until one has been created.
    static TunnelControl *current();

    // The box's rendezvous id and tunnel directory for the next open or re-open.
    virtual void setServer(QString sid, QString domain) = 0;

    // Running, but ending without reading another order: a stop was ordered, or the first open
    // failed. A re-open sent now would be lost; the caller waits for the end and starts again.
    virtual bool isEnding() const = 0;

    // The local port that the tunnel's mapping listens on, held from the start of a run to its
    // end, through every re-open; 0 while none is held. It is the preferred port of the settings
    // unless another program had taken that one. Any thread.
    quint16 localPort() const { return quint16(m_localPort.loadAcquire()); }

public slots:
    // Re-open the tunnel with the identifiers last given to setServer().
    virtual void ReConnect() = 0;

signals:
    // 0: the tunnel is up and the local port is mapped to the box; -1: the attempt failed.
    void connectstate(int state);
    // The tunnel in use is being closed to be opened again: until the next connectstate(0) the
    // box is not reached.
    void reopening();

protected:
    TunnelControl();
    ~TunnelControl() override;

    void setLocalPort(quint16 port) { m_localPort.storeRelease(port); }

private:
    QAtomicInteger<int> m_localPort{0};
};
