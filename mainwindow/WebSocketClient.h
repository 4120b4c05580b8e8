#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>

// The box's event channel for the main window: one WebSocket to the box (through the tunnel),
// kept alive with a text heartbeat, reopened by itself when it drops, and turning the box's
// events about this user or this client into signals. Lives on the GUI thread.
//
// The URL carries the session token: it is kept in memory only and never logged.
class WebSocketClient : public QObject
{
    Q_OBJECT
public:
    // Connection states, as numbered in the log and by the callers.
    enum State { NotConnected = 0, GivenUp = 1, Reconnecting = 2, Connected = 3 };
    static constexpr int kHeartbeatMs = 10000;
    static constexpr int kAttemptLimit = 3;
    static constexpr int kReconnectMs = 5000;
    // The removal of this user is reported this long after the event, so the event that caused
    // it has been handled everywhere first.
    static constexpr int kRemovedDelayMs = 1000;
    // Nothing the box sends is anywhere near this; a larger message closes the channel (1009)
    // and it reconnects like after any drop.
    static constexpr qint64 kMaxMessageBytes = 1 << 20;

    explicit WebSocketClient(QObject *parent);
    ~WebSocketClient() override;

    void open(const QString &url);
    void close();
    // The tunnel is being opened again: the channel through the old one is gone, whether or not
    // its end has been seen yet; it is dropped now and reconnects on its own schedule.
    void dropForReopenedTunnel();
    // The box is reached again: a channel that is reconnecting tries at once.
    void reconnectNow();

    int state() const { return m_state; }
    bool isClosing() const { return m_closing; }
    int failedHeartbeats() const { return m_failedHeartbeats; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    bool isHeartbeatRunning() const { return m_heartbeatTimer.isActive(); }
    bool isReconnectRunning() const { return m_reconnectTimer.isActive(); }
    QWebSocket *socket() { return &m_socket; }

signals:
    void OnDisconnectedSignal(bool unexpected);
    void OnHostNameChangedSignal(QString name);
    void OnAvatarChangedSignal();
    void OnRemovedSignal();
    void OnDeleteByAdminSignal();
    void OnUnbindResultSignal(int status);
    void OnBackMoveProgressSignal(int percent);
    void OnBackMoveResultSignal(bool ok, QString text);

public slots:
    void OnConnectedSlot();
    void OnDisconnectedSlot();
    void OnTextMessageReceivedSlot(const QString &text);
    void OnSendHeartbeatTextSlot();
    void OnReconnectSlot();

private:
    void startReconnecting();
    void handleUser(const QString &action, const QString &uid, const QJsonObject &content);
    void handleSys(const QString &action, const QJsonObject &content);
    void handleSysBackup(const QString &action, const QString &uid, const QJsonObject &content);
    // The event is about the signed-in user (its uid, or every user of the box).
    static bool isForMe(const QString &uid);
    static bool listsThisClient(const QJsonObject &content);

    QWebSocket m_socket;
    int m_state = NotConnected;
    bool m_closing = false;
    QString m_url;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    // One removal is reported however many removal events the box sends within the delay.
    QTimer m_removedTimer;
    int m_heartbeatMs;
    int m_attemptLimit = kAttemptLimit;
    int m_reconnectMs;
    int m_failedHeartbeats = 0;
    int m_reconnectAttempts = 0;
    // A session the box refuses is accepted and closed at once (1008). Such a connection made
    // by a reconnect attempt uses the attempt up instead of starting the series over.
    bool m_connectedFromReconnect = false;
    int m_attemptsBeforeConnect = 0;
};
