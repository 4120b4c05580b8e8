/*
 * Keeps one WebSocket to the box open and sorts the JSON events arriving on it into signals and
 * updates of g_config. open() starts a connection, OnConnectedSlot starts the heartbeat, and a
 * drop or repeated heartbeat failure leads through startReconnecting() to a repeating timer whose
 * OnReconnectSlot opens the stored URL again until it connects or the attempts run out. m_state
 * and m_closing decide how a socket's end is read: asked for by the client, part of a running
 * series, or a new loss. Incoming text is type-checked before a handler sees it.
 */
#include "WebSocketClient.h"

#include "GlobalConfig.h"
#include "StrictJson.h"
#include "TessaroSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

namespace {

const char kHeartbeat[] = "Heartbeat";

// The type each key of an event must have when it is present. A missing key reads as empty or 0;
// a key of another type means the message is not one of the box's events.
bool hasType(const QJsonObject &o, const char *key, QJsonValue::Type type)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isUndefined() || v.type() == type;
}

bool isWellFormedError(const QJsonObject &content)
{
    if (!hasType(content, "error", QJsonValue::Object))
        return false;
    const QJsonObject error = content.value(QStringLiteral("error")).toObject();
    return hasType(error, "code", QJsonValue::Double) && hasType(error, "msg", QJsonValue::String);
}

bool isWellFormedContent(const QJsonObject &content)
{
    // The check is the same for every action, so one badly typed key rejects the whole event. The
    // elements of uuid are not checked here.
    if (!hasType(content, "uid", QJsonValue::String) || !hasType(content, "uuid", QJsonValue::Array)
        || !hasType(content, "status", QJsonValue::Double) || !hasType(content, "progress", QJsonValue::Double)
        || !hasType(content, "times", QJsonValue::Double) || !hasType(content, "devicename", QJsonValue::String)
        || !hasType(content, "state", QJsonValue::String) || !hasType(content, "content", QJsonValue::Object)
        || !isWellFormedError(content))
        return false;
    const QJsonObject inner = content.value(QStringLiteral("content")).toObject();
    return hasType(inner, "dest_path", QJsonValue::String) && hasType(inner, "opt_path", QJsonValue::String);
}

}  // namespace

WebSocketClient::WebSocketClient(QObject *parent)
    : QObject(parent),
      m_socket(QString(), QWebSocketProtocol::VersionLatest, nullptr),
      m_heartbeatMs(TessaroSettings::get().waitMs(kHeartbeatMs)),
      m_reconnectMs(TessaroSettings::get().waitMs(kReconnectMs))
{
    m_socket.setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    m_socket.setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    connect(&m_socket, &QWebSocket::connected, this, &WebSocketClient::OnConnectedSlot);
    connect(&m_socket, &QWebSocket::disconnected, this, &WebSocketClient::OnDisconnectedSlot);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &WebSocketClient::OnTextMessageReceivedSlot);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &WebSocketClient::OnSendHeartbeatTextSlot);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &WebSocketClient::OnReconnectSlot);
    m_removedTimer.setSingleShot(true);
    m_removedTimer.setTimerType(Qt::PreciseTimer);
    m_removedTimer.setInterval(TessaroSettings::get().waitMs(kRemovedDelayMs));
    connect(&m_removedTimer, &QTimer::timeout, this, &WebSocketClient::OnRemovedSignal);
}

WebSocketClient::~WebSocketClient()
{
    if (m_state != GivenUp)
        close();
    // The socket's own signals must not reach this half-destroyed object.
    m_socket.disconnect(this);
}

void WebSocketClient::open(const QString &url)
{
    // After an earlier close() the slots must heed the new connection's end again. m_state is left
    // alone, as a reconnect attempt stays Reconnecting until OnConnectedSlot runs.
    m_closing = false;
    m_url = url;
    m_socket.open(QUrl(url));
}

void WebSocketClient::close()
{
    // Set before the socket is closed, since its disconnected signal may arrive during the call or
    // later and OnDisconnectedSlot would otherwise start a reconnect series.
    m_closing = true;
    m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    m_heartbeatTimer.stop();
    m_reconnectTimer.stop();
}

void WebSocketClient::dropForReopenedTunnel()
{
    // abort() drops the socket without waiting for a closing handshake. m_closing stays false, so
    // the disconnected signal counts as a loss and starts the series.
    if (!m_closing && m_state == Connected)
        m_socket.abort();
}

void WebSocketClient::reconnectNow()
{
    if (m_closing || m_state != Reconnecting)
        return;
    // The next attempt comes a whole interval after this one.
    m_reconnectTimer.start(m_reconnectMs);
    // Called after the timer is started, because the slot stops the timer when it gives up; the
    // other order would set it going again. This try counts against the limit.
    OnReconnectSlot();
}

void WebSocketClient::OnConnectedSlot()
{
    qDebug("websocket OnConnectedSlot");
    m_connectedFromReconnect = m_state == Reconnecting;
    m_attemptsBeforeConnect = m_reconnectAttempts;
    if (m_state == Reconnecting)
        m_reconnectTimer.stop();
    m_state = Connected;
    m_heartbeatTimer.start(m_heartbeatMs);
    m_reconnectAttempts = 0;
    m_failedHeartbeats = 0;
    m_closing = false;
}

void WebSocketClient::OnDisconnectedSlot()
{
    qDebug("websocket disconnected");
    // In the Reconnecting state the end belongs to a failed attempt or to the close() in
    // OnReconnectSlot, and the timer is already running for the next try.
    if (m_closing || m_state == Reconnecting)
        return;
    // A connection that has already been opened again (a token change reopens at once) makes the
    // old one's end old news.
    const QAbstractSocket::SocketState now = m_socket.state();
    if (now == QAbstractSocket::ConnectingState || now == QAbstractSocket::HostLookupState
        || now == QAbstractSocket::ConnectedState)
        return;
    if (m_state == Connected && m_connectedFromReconnect
        && m_socket.closeCode() == QWebSocketProtocol::CloseCodePolicyViolated) {
        // The box refused the session again: that attempt is spent and the series goes on.
        qDebug("websocket session refused");
        // Example: the second attempt connects with the counter at 2, which OnConnectedSlot saves
        // and sets to 0. Restoring 2 leaves one more attempt before the limit of 3; without it a
        // box that accepts and then refuses would be retried without end.
        m_reconnectAttempts = m_attemptsBeforeConnect;
        startReconnecting();
        return;
    }
    // The state changes before the signal, so a directly connected receiver already reads
    // Reconnecting. True means a series has begun, false that the attempts ran out.
    startReconnecting();
    emit OnDisconnectedSignal(true);
}

void WebSocketClient::startReconnecting()
{
    m_heartbeatTimer.stop();
    // The timer repeats, so each interval brings another OnReconnectSlot until a connection or the
    // limit stops it. The attempt counter is not reset here, which lets a refused session continue
    // its series.
    m_reconnectTimer.start(m_reconnectMs);
    m_state = Reconnecting;
}

void WebSocketClient::OnSendHeartbeatTextSlot()
{
    if (!g_config.isOnline)
        return;
    const QString text = QString::fromLatin1(kHeartbeat);
    const qint64 sent = m_socket.sendTextMessage(text);
    // sendTextMessage() returns the bytes sent; the text is plain ASCII, so its 9 characters are 9
    // bytes and the two counts can be compared.
    if (sent == qint64(text.size()))
        return;
    // Failures add up over the whole connection: a successful send does not clear them,
    // OnConnectedSlot does. The third one starts a reconnect series without OnDisconnectedSignal.
    ++m_failedHeartbeats;
    qDebug("websocket heartbeat not sent (%d)", m_failedHeartbeats);
    if (m_failedHeartbeats >= m_attemptLimit)
        startReconnecting();
}

void WebSocketClient::OnReconnectSlot()
{
    if (!g_config.isOnline) {
        // Offline the timer keeps ticking but no attempt is made, and the series starts again from
        // 0 so that an outage cannot use it up.
        m_reconnectAttempts = 0;
        return;
    }
    qDebug("websocket OnReconnectSlot %d", m_reconnectAttempts);
    // Ends what is left of the previous try, or a socket whose heartbeats failed. While the state
    // is Reconnecting, OnDisconnectedSlot ignores the signal this causes.
    m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    // With the limit of 3, the first three timer ticks find 0, 1 and 2 and open the URL; the
    // fourth finds 3 and gives up, so the last attempt also gets an interval to succeed.
    if (m_reconnectAttempts >= m_attemptLimit) {
        m_state = GivenUp;
        m_reconnectTimer.stop();
        emit OnDisconnectedSignal(false);
        return;
    }
    open(m_url);
    ++m_reconnectAttempts;
}

void WebSocketClient::OnTextMessageReceivedSlot(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxMessageBytes) {
        qDebug("websocket: message of %d bytes ignored", bytes.size());
        return;
    }
    const QJsonDocument doc = StrictJson::parse(bytes);
    const QJsonObject message = doc.object();
    if (!doc.isObject() || !hasType(message, "channel", QJsonValue::String)
        || !hasType(message, "uid", QJsonValue::String) || !hasType(message, "action", QJsonValue::String)
        || !hasType(message, "content", QJsonValue::Object)
        || !isWellFormedContent(message.value(QStringLiteral("content")).toObject())) {
        // What is not one of the box's events is not copied into the log.
        qDebug("websocket: message of %d bytes ignored", bytes.size());
        return;
    }
    qDebug("websocket: %s", qUtf8Printable(text));

    const QString channel = message.value(QStringLiteral("channel")).toString();
    const QString uid = message.value(QStringLiteral("uid")).toString();
    const QString action = message.value(QStringLiteral("action")).toString();
    const QJsonObject content = message.value(QStringLiteral("content")).toObject();
    if (channel == QLatin1String("user"))
        handleUser(action, uid, content);
    else if (channel == QLatin1String("sys"))
        handleSys(action, content);
    else if (channel == QLatin1String("sys_backup"))
        handleSysBackup(action, uid, content);
}

bool WebSocketClient::isForMe(const QString &uid)
{
    if (uid == QLatin1String("ALL"))
        return true;
    // An empty id on both sides is no match: a session without a user must not end on it.
    const QString mine = g_config.currentUser.uid;
    return !mine.isEmpty() && uid == mine;
}

bool WebSocketClient::listsThisClient(const QJsonObject &content)
{
    const QString mine = g_config.sessionInfo.uuid;
    if (mine.isEmpty())
        return false;
    const QJsonArray uuids = content.value(QStringLiteral("uuid")).toArray();
    for (const QJsonValue &v : uuids)
        if (v.toVariant().toString() == mine)
            return true;
    return false;
}

void WebSocketClient::handleUser(const QString &action, const QString &uid, const QJsonObject &content)
{
    if (action == QLatin1String("avatar")) {
        emit OnAvatarChangedSignal();
    } else if (action == QLatin1String("delete")) {
        // The removed user is named in content; the outer uid is not looked at. If it is this
        // user, the return skips the client list, so the same event cannot also send
        // OnDeleteByAdminSignal.
        const QString deleted = content.value(QStringLiteral("uid")).toString();
        const QString mine = g_config.currentUser.uid;
        if (!mine.isEmpty() && deleted == mine) {
            // Not restarted: the first of a burst of removals decides when it is reported.
            if (!m_removedTimer.isActive())
                m_removedTimer.start();
            return;
        }
        if (listsThisClient(content))
            emit OnDeleteByAdminSignal();
    } else if (action == QLatin1String("unbind")) {
        if (!isForMe(uid))
            return;
        // A missing status reads as 0 and, like every value but 3 and -2, sends nothing.
        const int status = content.value(QStringLiteral("status")).toInt();
        if (status == 3) {
            emit OnUnbindResultSignal(3);
        } else if (status == -2) {
            const QJsonObject error = content.value(QStringLiteral("error")).toObject();
            qDebug("%s%d %s", qUtf8Printable(QStringLiteral("登出失败：")),
                   error.value(QStringLiteral("code")).toInt(),
                   qUtf8Printable(error.value(QStringLiteral("msg")).toString()));
            emit OnUnbindResultSignal(-2);
        }
    } else if (action == QLatin1String("del_uuid")) {
        if (listsThisClient(content))
            emit OnDeleteByAdminSignal();
    }
}

void WebSocketClient::handleSys(const QString &action, const QJsonObject &content)
{
    if (action == QLatin1String("chdevname"))
        emit OnHostNameChangedSignal(content.value(QStringLiteral("devicename")).toString());
    const QString state = content.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("wakeup"))
        qDebug("sys wakeup");
    else if (state == QLatin1String("normal"))
        qDebug("sys normal");
}

void WebSocketClient::handleSysBackup(const QString &action, const QString &uid, const QJsonObject &content)
{
    if (action != QLatin1String("chdir") || !isForMe(uid))
        return;
    const int progress = content.value(QStringLiteral("progress")).toInt();
    // A missing status reads as 0 and counts as a move under way.
    const int status = content.value(QStringLiteral("status")).toInt();
    qDebug("BackMoveProgress: %d", progress);
    switch (status) {
    case 0:
    case 1:
        // In each branch g_config is updated before the signal, so a directly connected receiver
        // reads the new state.
        g_config.backupDirMoveState = 1;
        if (progress <= 100)
            emit OnBackMoveProgressSignal(progress);
        break;
    case -1:
        g_config.backupDirMoveState = -1;
        emit OnBackMoveResultSignal(false, tr("迁移中断"));
        break;
    case -2: {
        g_config.backupDirMoveState = -2;
        const QJsonObject error = content.value(QStringLiteral("error")).toObject();
        const int code = error.value(QStringLiteral("code")).toInt();
        qDebug("%s%d %s", qUtf8Printable(QStringLiteral("迁移失败：")), code,
               qUtf8Printable(error.value(QStringLiteral("msg")).toString()));
        const QString text = code == -42100 ? tr("备份目录迁移失败，文件正在使用!") : tr("备份目录迁移失败，操作文件失败。");
        emit OnBackMoveResultSignal(false, text);
        break;
    }
    case 3:
        g_config.backupDirMoveState = 3;
        // Changed only on success; after -1 or -2 the configured folder stays as it was.
        g_config.backupDir = content.value(QStringLiteral("content")).toObject().value(QStringLiteral("dest_path")).toString();
        qDebug("sys_backup over %s", qUtf8Printable(g_config.backupDir));
        emit OnBackMoveResultSignal(true, tr("备份目录迁移成功"));
        break;
    default:
        break;
    }
}
