#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QTcpSocket;
class QTimer;
class TunnelControl;

// Whether the box is reached through the tunnel, and the tunnel's check when the computer's
// network changes. The tunnel library notices a dead tunnel only when its keep-alive has been
// silent for about 45 s; a laptop that moves to another network has lost its tunnel at once. So
// when the computer comes online, or reaches the internet another way (an address or a default
// route went or came), the watch asks the box something through the tunnel, and has the tunnel
// opened again when no answer comes in time. While the computer is offline it asks nothing: a
// working tunnel outlives a short cut, and a check could only fail. Lives on the GUI thread.
class TunnelWatch : public QObject
{
    Q_OBJECT

public:
    // How long the box may take to answer through the tunnel. On another network the old tunnel
    // is gone in practice, and every second spent waiting is a second without the box; the same
    // network coming back keeps a working tunnel, which may still be resending what the cut held.
    static constexpr int kAnotherNetworkAnswerMs = 3000;
    static constexpr int kSameNetworkAnswerMs = 10000;

    explicit TunnelWatch(QObject *parent = nullptr);
    ~TunnelWatch() override;

    // The session's tunnel (null when the session ends: nothing is watched, the box counts as
    // reached again).
    void watch(TunnelControl *tunnel);

    // False while the computer is offline, and from a failed check or a re-open of the tunnel
    // until the box answers or the tunnel is open again.
    bool boxReached() const { return m_reached; }
    bool isChecking() const;

public slots:
    void onNetworkStatus(bool online);
    void onNetworkPath();

signals:
    void boxReachedChanged(bool reached);
    // The tunnel in use is closed to be opened again: every connection through it is gone.
    void tunnelReopening();

private:
    void scheduleCheck(int answerMs);
    void startCheck();
    void stopCheck();
    void onProbeConnected();
    void onProbeReadable();
    void onNoAnswer();
    void reopen();
    void onReopening();
    void onConnectState(int state);
    void setReached(bool reached);

    QPointer<TunnelControl> m_tunnel;
    QMetaObject::Connection m_reopeningSeen;
    QMetaObject::Connection m_stateSeen;
    // Several reports of one change (state, then path) make one check, with the shortest wait.
    QTimer *m_start;
    int m_pendingAnswerMs = 0;
    QTcpSocket *m_probe = nullptr;
    QTimer *m_deadline;
    QByteArray m_answer;
    bool m_online = true;
    bool m_reached = true;
    bool m_reopening = false;
};
