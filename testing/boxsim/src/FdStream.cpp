/*
 * Lets httplib read and write a plain socket descriptor with time-outs. A read takes what an
 * earlier recv left in the buffer before it asks the socket for more, and the readiness checks
 * look at that buffer before they poll, since bytes already taken from the socket no longer show
 * up there. Writes have no buffer and loop until everything is sent or the socket fails or times
 * out. Nothing here closes the descriptor.
 */
#include "FdStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace boxsim {

namespace {
// An address of another family gives an empty ip and leaves port as it was.
void addressOf(const sockaddr_storage &addr, std::string &ip, int &port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}
}  // namespace

FdStream::FdStream(int fd, int readTimeoutMs, int writeTimeoutMs)
    : fd_(fd), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {}

bool FdStream::pollFor(short events, int timeoutMs) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    // poll reports a hang-up or socket error even when not asked for it, so true can also mean
    // that the next recv or send will fail.
    return n > 0;
  }
}

bool FdStream::is_readable() const {
  return bufferStart_ < bufferEnd_ || pollFor(POLLIN, readTimeoutMs_);
}

bool FdStream::is_writable() const { return pollFor(POLLOUT, writeTimeoutMs_); }

bool FdStream::waitForRequest(int timeoutMs) const {
  return bufferStart_ < bufferEnd_ || pollFor(POLLIN, timeoutMs);
}

ssize_t FdStream::read(char *ptr, size_t size) {
  // A short count is normal: with 100 bytes left and size 300 this returns 100 without waiting for
  // more.
  if (bufferStart_ < bufferEnd_) {
    size_t n = std::min(size, bufferEnd_ - bufferStart_);
    std::memcpy(ptr, buffer_ + bufferStart_, n);
    bufferStart_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!pollFor(POLLIN, readTimeoutMs_)) return -1;
  // Large reads (upload bodies) go straight to the caller; small ones are buffered so that the
  // header parser's many tiny reads do not each cost a system call.
  if (size >= sizeof buffer_) {
    for (;;) {
      ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed. The buffer positions are still equal here, so the buffer stays
    // empty.
    if (n <= 0) return n;
    bufferStart_ = 0;
    bufferEnd_ = static_cast<size_t>(n);
    size_t take = std::min(size, bufferEnd_);
    std::memcpy(ptr, buffer_, take);
    // If 500 bytes arrive for a read of 16, the positions become 16 and 500 and the next calls use
    // up the rest.
    bufferStart_ = take;
    return static_cast<ssize_t>(take);
  }
}

ssize_t FdStream::write(const char *ptr, size_t size) {
  size_t done = 0;
  while (done < size) {
    // Once some bytes are out, their count is returned instead of -1, so the caller knows how far
    // the data got.
    if (!pollFor(POLLOUT, writeTimeoutMs_)) return done ? static_cast<ssize_t>(done) : -1;
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and could end the
    // process.
    ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return done ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

void FdStream::get_remote_ip_and_port(std::string &ip, int &port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) addressOf(addr, ip, port);
}

void FdStream::get_local_ip_and_port(std::string &ip, int &port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) addressOf(addr, ip, port);
}

}  // namespace boxsim
