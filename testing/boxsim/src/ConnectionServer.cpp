/*
 * Runs the library's HTTP request handling on sockets accepted elsewhere. activate() has to bring
 * up the idle listener before serveConnection() gets a descriptor, which that method then owns and
 * closes. While it serves, a thread-local variable tells handlers on the same thread which socket
 * they are answering.
 */
#include "ConnectionServer.h"

#include "FdStream.h"

#include <sys/socket.h>
#include <unistd.h>

namespace boxsim {

namespace {
constexpr int kReadTimeoutMs = 30000;
constexpr int kWriteTimeoutMs = 30000;
constexpr int kKeepAliveTimeoutMs = 5000;
constexpr int kKeepAliveMaxRequests = 1000;
thread_local int tlsConnectionFd = -1;
}  // namespace

ConnectionServer::ConnectionServer() = default;

ConnectionServer::~ConnectionServer() { deactivate(); }

bool ConnectionServer::activate() {
  if (idleListener_.joinable()) return true;
  if (bind_to_any_port("127.0.0.1") <= 0) return false;
  idleListener_ = std::thread([this] { listen_after_bind(); });
  while (!is_running()) std::this_thread::yield();
  return true;
}

void ConnectionServer::deactivate() {
  if (!idleListener_.joinable()) return;
  stop();
  idleListener_.join();
}

int ConnectionServer::currentConnectionFd() { return tlsConnectionFd; }

void ConnectionServer::serveConnection(int fd, const std::atomic<bool> &stopping) {
  FdStream stream(fd, kReadTimeoutMs, kWriteTimeoutMs);
  tlsConnectionFd = fd;
  for (int served = 0; served < kKeepAliveMaxRequests && !stopping.load(); ++served) {
    // Wake up now and then to notice a stop while an idle keep-alive connection waits.
    bool ready = false;
    // At most 25 polls of 200 ms (5000 / 200) pass before an idle connection is given up.
    for (int waited = 0; waited < kKeepAliveTimeoutMs && !stopping.load(); waited += 200) {
      if (stream.waitForRequest(200)) {
        ready = true;
        break;
      }
    }
    if (!ready) break;
    bool closed = false;
    // The second argument turns true on the 1000th request (999 + 1), telling the library to close
    // the connection after that reply.
    bool ok = process_request(stream, served + 1 == kKeepAliveMaxRequests, closed, nullptr);
    if (!ok || closed) break;
  }
  tlsConnectionFd = -1;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace boxsim
