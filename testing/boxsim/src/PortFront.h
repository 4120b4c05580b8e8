#pragma once
// One listening port that carries both the HTTP API and the event WebSocket: each accepted
// connection is peeked at (without consuming anything); a WebSocket upgrade goes to the WebSocket
// side, everything else is served by the HTTP router on its own thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ThreadCpu.h"

struct sockaddr_in;

namespace boxsim {

class ConnectionServer;

class PortFront {
 public:
  // Takes ownership of the socket of a WebSocket upgrade request.
  using UpgradeHandler = std::function<void(int fd)>;

  PortFront(ConnectionServer &http, UpgradeHandler upgrade);
  ~PortFront();

  // Binds 127.0.0.1:port (0 = ephemeral) and starts accepting. False when the bind fails.
  bool start(const std::string &host, uint16_t port);
  // Stops accepting, cuts every open HTTP connection and waits for their threads.
  void stop();
  uint16_t port() const { return port_; }
  // CPU seconds of the threads that accept and serve this port's connections.
  double cpuSeconds() const { return cpu_.seconds(); }

 private:
  // On a loopback address the answers go out as the window allows (Reno), not paced.
  void sendUnpacedOnLoopback(const sockaddr_in &addr);
  void acceptLoop();
  void handle(int fd);
  bool isWebSocketUpgrade(int fd);

  ConnectionServer &http_;
  UpgradeHandler upgrade_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<int> open_;
  int threads_ = 0;
  ThreadCpu cpu_;
};

}  // namespace boxsim
