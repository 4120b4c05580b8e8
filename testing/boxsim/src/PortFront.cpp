#include "PortFront.h"

#include "ConnectionServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace boxsim {

namespace {
constexpr size_t kPeekLimit = 8192;
constexpr int kPeekTimeoutMs = 10000;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

PortFront::PortFront(ConnectionServer &http, UpgradeHandler upgrade)
    : http_(http), upgrade_(std::move(upgrade)) {}

PortFront::~PortFront() { stop(); }

void PortFront::sendUnpacedOnLoopback(const sockaddr_in &addr) {
  // A real box answers over a network, where the system's congestion control is its own to use.
  // Here box and client share one machine: a control that paces by a timer (BBR) caps each answer
  // at its estimate of the loopback's rate and sends segments from its timers on other cores,
  // where they overtake one another and are taken for losses and sent again. The connections take
  // the listener's control when they are made, and one changed later keeps the pacing it started
  // with, so the choice is made here, before the first connection exists.
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127) return;
  static constexpr char kReno[] = "reno";
  ::setsockopt(listenFd_, IPPROTO_TCP, TCP_CONGESTION, kReno, sizeof kReno - 1);
}

bool PortFront::start(const std::string &host, uint16_t port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  sendUnpacedOnLoopback(addr);
  if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 128) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void PortFront::stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait(lock, [this] { return threads_ == 0; });
}

void PortFront::acceptLoop() {
  ThreadCpu::Counted counted(cpu_);
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      if (stopping_) break;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(fd);
        break;
      }
      open_.insert(fd);
      ++threads_;
    }
    std::thread([this, fd] { handle(fd); }).detach();
  }
}

void PortFront::handle(int fd) {
  {
    // Ends before the count below lets stop() return and this front go.
    ThreadCpu::Counted counted(cpu_);
    bool upgrade = isWebSocketUpgrade(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (upgrade) open_.erase(fd);
    }
    if (upgrade && !stopping_) {
      upgrade_(fd);
    } else if (upgrade) {
      ::close(fd);
    } else {
      http_.serveConnection(fd, stopping_);
      std::lock_guard<std::mutex> lock(mutex_);
      open_.erase(fd);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (--threads_ == 0) idle_.notify_all();
}

bool PortFront::isWebSocketUpgrade(int fd) {
  char buffer[kPeekLimit];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeekTimeoutMs);
  size_t lastSeen = 0;
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
    if (n <= 0) return false;  // closed or failed: the HTTP side will notice and clean up
    std::string head(buffer, static_cast<size_t>(n));
    if (head.size() >= 4 && head.compare(0, 4, "GET ") != 0) return false;
    if (head.size() < 4 && std::string("GET ").compare(0, head.size(), head) != 0) return false;
    size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string headers = lower(head.substr(0, end));
      return headers.find("\nupgrade: websocket") != std::string::npos ||
             headers.find("\nupgrade:websocket") != std::string::npos;
    }
    if (static_cast<size_t>(n) >= sizeof buffer) return false;
    if (static_cast<size_t>(n) == lastSeen) {
      // The rest of the header has not arrived yet: the data stays readable, so wait a little
      // instead of spinning on poll.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    lastSeen = static_cast<size_t>(n);
  }
  return false;
}

}  // namespace boxsim
