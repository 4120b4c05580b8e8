/*
 * Keeps the WebSocket subscribers of an event channel and sends them texts. Descriptors enter
 * through adoptSocket(), pass the handshake, and are admitted or turned away in onNewConnection().
 * Calls from other threads are queued to the hub's thread before they touch clients_, while the
 * counters are atomic and the session lists have a mutex. onGone() undoes an admission but leaves
 * the history of accepted sessions.
 */
#include "EventHub.h"

#include <QMetaObject>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <unistd.h>

namespace boxsim {

EventHub::EventHub(SessionCheck check, QObject *parent)
    : QObject(parent),
      check_(std::move(check)),
      server_(new QWebSocketServer(QStringLiteral("boxsim"), QWebSocketServer::NonSecureMode, this)) {
  connect(server_, &QWebSocketServer::newConnection, this, &EventHub::onNewConnection);
}

EventHub::~EventHub() {
  // Aborting emits disconnected() at once; our handlers must not run on a half-destroyed hub.
  const QList<QWebSocket *> sockets = clients_;
  clients_.clear();
  for (QWebSocket *socket : sockets) {
    socket->disconnect(this);
    socket->abort();
  }
}

void EventHub::adoptSocket(int fd) {
  // Queued because a QTcpSocket has to be created on the thread that will use it. From here the
  // hub owns fd, closing it itself if Qt cannot take it.
  QMetaObject::invokeMethod(this, [this, fd] {
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
      ::close(fd);
      socket->deleteLater();
      return;
    }
    // The server takes the socket over, handshake bytes still unread.
    server_->handleConnection(socket);
  }, Qt::QueuedConnection);
}

void EventHub::broadcast(const std::string &text) {
  // Converted before queueing, so the queued call holds its own copy and the caller's string may
  // go away.
  const QString message = QString::fromStdString(text);
  QMetaObject::invokeMethod(this, [this, message] {
    // A failing send may drop its socket from the list while we walk it: walk a copy.
    const QList<QWebSocket *> sockets = clients_;
    for (QWebSocket *socket : sockets) socket->sendTextMessage(message);
  }, Qt::QueuedConnection);
}

void EventHub::disconnectAll() {
  QMetaObject::invokeMethod(this, [this] {
    const QList<QWebSocket *> sockets = clients_;
    for (QWebSocket *socket : sockets) socket->close(QWebSocketProtocol::CloseCodeGoingAway);
  }, Qt::QueuedConnection);
}

namespace {
// A steady clock keeps the refusal window unaffected by changes to the system time.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Each call replaces the earlier deadline, so refuseFor(0) ends a running refusal. Existing
// subscribers are not affected.
void EventHub::refuseFor(int ms) { refuseUntilMs_ = steadyMs() + ms; }

std::vector<std::string> EventHub::sessions() const {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  std::vector<std::string> out;
  for (const auto &c : current_) out.push_back(c.second);
  return out;
}

std::vector<std::string> EventHub::acceptedSessions() const {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  return accepted_;
}

void EventHub::onNewConnection() {
  // One signal may stand for several waiting connections, so the queue is drained until it returns
  // null.
  while (QWebSocket *socket = server_->nextPendingConnection()) {
    const QUrl url = socket->requestUrl();
    const QUrlQuery query(url);
    const std::string session = query.queryItemValue(QStringLiteral("session")).toStdString();
    // A refused socket never enters clients_ or the session lists, so onGone() is not connected
    // for it and the subscriber count stays balanced.
    if (url.path() != QLatin1String("/nexum/v1/event/ws/sub") || check_(session).empty() ||
        steadyMs() < refuseUntilMs_.load()) {
      ++refused_;
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("invalid session"));
      connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
      continue;
    }
    socket->setParent(this);
    clients_.append(socket);
    ++subscribers_;
    {
      std::lock_guard<std::mutex> lock(sessionsMutex_);
      // Keyed by socket because two subscribers may share a session; accepted_ keeps such repeats.
      current_.emplace_back(socket, session);
      accepted_.push_back(session);
    }
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { onText(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onGone(socket); });
  }
}

void EventHub::onText(QWebSocket *, const QString &text) {
  if (text == QLatin1String("Heartbeat")) ++heartbeats_;
}

void EventHub::onGone(QWebSocket *socket) {
  // Counting down only after a real removal keeps the total right.
  if (clients_.removeOne(socket)) --subscribers_;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (auto it = current_.begin(); it != current_.end(); ++it)
      if (it->first == socket) {
        current_.erase(it);
        break;
      }
  }
  // The socket is still emitting its signal here, so deletion waits for the event loop.
  socket->deleteLater();
}

}  // namespace boxsim
