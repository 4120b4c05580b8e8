#pragma once
// cpp-httplib's router and request parser, fed with connections that our front accepted.

#include <httplib.h>

#include <atomic>
#include <thread>

namespace boxsim {

class ConnectionServer : public httplib::Server {
 public:
  ConnectionServer();
  ~ConnectionServer() override;

  // The library streams bodies only while it believes it is listening, so it gets a private
  // loopback socket of its own that nobody is told about; our front feeds the real connections.
  bool activate();
  void deactivate();

  // Serves requests on fd until the peer closes, keep-alive ends or stopping is set; closes fd.
  void serveConnection(int fd, const std::atomic<bool> &stopping);

  // The socket of the request being handled on this thread, or -1 (route handlers use it to cut
  // a connection without any reply).
  static int currentConnectionFd();

 private:
  std::thread idleListener_;
};

}  // namespace boxsim
