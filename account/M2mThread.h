#pragma once

#include "TunnelControl.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <string>

struct TunnelInfo;

// The local end of the tunnel: which local port is mapped to which port of the box, and the
// library's key of the tunnel instance in use (empty until the first open succeeded).
struct M2mPortInfo {
    quint16 localPort = 0;
    quint16 remotePort = 0;
    std::string key;
};

// Orders to the tunnel thread, read and written only under g_m2mMutex.
enum M2mOrder : int {
    M2mIdle = -1,
    M2mReopen = 1,
    M2mStop = -3,
};

// The one long-lived thread that drives the tunnel library: it opens the tunnel to the box given
// by setServer(), maps the local port to the box's web port, reports the outcome with
// connectstate(), and then waits for orders (re-open, possibly to another box, or stop). Orders
// travel through g_m2mControl; torun() only wakes the wait, and a 10 s limit bounds every wait,
// so no order is lost even when its wake-up is.
class M2mThread : public TunnelControl
{
    Q_OBJECT

public:
    M2mThread();
    ~M2mThread() override;

    void setServer(QString sid, QString domain) override;
    bool isEnding() const override;

    // Sends the stop order and waits up to timeoutMs for run() to end. Used at quit, so that the
    // process does not end while the tunnel library is still working for this thread.
    bool stopAndWait(int timeoutMs);
    // The first opening of the tunnel is under way: the library holds no tunnel that a stop would
    // close, and it returns only at its own time limit.
    bool isOpening() const;

    // The library's callbacks; they run on the library's own thread.
    static void onClientDisconnect(const TunnelInfo &info);
    static void onClientMessage(const std::string &message);

    static void stopConnection();

public slots:
    void ReConnect() override;
    void myexist();

signals:
    void torun();

protected:
    void run() override;

private:
    enum class Opening { Refused, NotMapped, Mapped };
    // Opens a tunnel with the current identifiers and maps the port.
    Opening open(bool firstAttempt);
    int mapPort(const TunnelInfo &info);
    // The mapping's local port for this run: the preferred one of the settings, else one the
    // system chooses. Held until releaseLocalPort(), through every re-open, so that no other
    // program can take it while the tunnel is closed. False when no port could be had.
    bool holdLocalPort();
    void releaseLocalPort();
    // Waits for torun() or the 10 s limit, unless an order came in while we were not waiting.
    void waitForOrder();

    QString sid;
    QString domain;
    int state = 1;
    // Set under g_m2mMutex once run() has decided to return.
    bool m_ending = false;
    // Set under g_m2mMutex while run() waits for its first opening.
    bool m_opening = false;
};

extern M2mThread *g_m2mThread;
extern QMutex g_m2mMutex;
extern int g_m2mControl;
extern M2mPortInfo g_m2mPortInfo;
