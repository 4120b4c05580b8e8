#pragma once
// An httplib stream over a socket that our own front accepted, so that one port can carry both
// the HTTP API and the event WebSocket.

#include <httplib.h>

namespace boxsim {

class FdStream : public httplib::Stream {
 public:
  FdStream(int fd, int readTimeoutMs, int writeTimeoutMs);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char *ptr, size_t size) override;
  ssize_t write(const char *ptr, size_t size) override;
  void get_remote_ip_and_port(std::string &ip, int &port) const override;
  void get_local_ip_and_port(std::string &ip, int &port) const override;
  socket_t socket() const override { return fd_; }

  // Waits until a new request starts arriving (or the peer closes); false on time-out.
  bool waitForRequest(int timeoutMs) const;

 private:
  bool pollFor(short events, int timeoutMs) const;

  int fd_;
  int readTimeoutMs_;
  int writeTimeoutMs_;
  char buffer_[64 * 1024];
  size_t bufferStart_ = 0;
  size_t bufferEnd_ = 0;
};

}  // namespace boxsim
