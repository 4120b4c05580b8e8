#pragma once
// The box's event channel: WebSocket clients subscribe with their session, send "Heartbeat"
// texts, and receive the box's events as JSON texts. Lives on a Qt thread; other threads talk
// to it through queued calls and atomic counters.

#include <QList>
#include <QObject>
#include <QWebSocketServer>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QWebSocket;

namespace boxsim {

class EventHub : public QObject {
  Q_OBJECT
 public:
  // Gives the uid of a session the box accepts, or empty.
  using SessionCheck = std::function<std::string(const std::string &session)>;

  explicit EventHub(SessionCheck check, QObject *parent = nullptr);
  ~EventHub() override;

  // Thread-safe entry points.
  void adoptSocket(int fd);
  void broadcast(const std::string &text);
  void disconnectAll();
  // New subscriptions are closed at once (1008), as for a wrong session, for this long.
  void refuseFor(int ms);

  // The sessions of the current subscribers, and of every subscription accepted so far.
  std::vector<std::string> sessions() const;
  std::vector<std::string> acceptedSessions() const;

  int heartbeats() const { return heartbeats_.load(); }
  int subscribers() const { return subscribers_.load(); }
  int refused() const { return refused_.load(); }

 private:
  void onNewConnection();
  void onText(QWebSocket *socket, const QString &text);
  void onGone(QWebSocket *socket);

  SessionCheck check_;
  QWebSocketServer *server_;
  QList<QWebSocket *> clients_;
  std::atomic<int> heartbeats_{0};
  std::atomic<int> subscribers_{0};
  std::atomic<int> refused_{0};
  std::atomic<int64_t> refuseUntilMs_{0};
  mutable std::mutex sessionsMutex_;
  std::vector<std::pair<QWebSocket *, std::string>> current_;
  std::vector<std::string> accepted_;
};

}  // namespace boxsim
