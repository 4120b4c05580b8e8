// The box's port on loopback answers as the window allows: the connections its listener hands out
// are Reno from their first segment (a control chosen later would keep the pacing timer the
// system's control, BBR, had set up), on every loopback address; on any other address the box
// keeps the system's control.

#include "boxsim/BoxSim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string controlOf(int fd) {
  char name[32] = {};
  socklen_t length = sizeof name;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length) != 0) return "?";
  return std::string(name, ::strnlen(name, length));
}

std::string systemControl() {
  std::ifstream file("/proc/sys/net/ipv4/tcp_congestion_control");
  std::string name;
  file >> name;
  return name;
}

uint16_t portOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  if (rc != 0 || address.sin_family != AF_INET) return 0;
  return ntohs(address.sin_port);
}

// The box runs in this process: its end of a connection is one of our descriptors, the one bound
// to the box's port whose peer is the client's port. Empty until the box has accepted it.
std::string boxEndControl(uint16_t boxPort, uint16_t clientPort) {
  DIR *fds = ::opendir("/proc/self/fd");
  if (!fds) return {};
  std::string control;
  while (dirent *entry = ::readdir(fds)) {
    char *end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
    if (portOf(static_cast<int>(fd), false) == boxPort && portOf(static_cast<int>(fd), true) == clientPort) {
      control = controlOf(static_cast<int>(fd));
      break;
    }
  }
  ::closedir(fds);
  return control;
}

TEST(BoxPort, AnswersOnLoopbackAreSentByRenoFromTheStart) {
  struct Case {
    const char *listenOn;
    const char *connectTo;
    bool reno;  // else the system's control
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.5", "127.0.0.5", true},
      {"0.0.0.0", "127.0.0.1", false},
  };
  const std::string system = systemControl();
  ASSERT_FALSE(system.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.listenOn);
    boxsim::BoxSimOptions options;
    options.host = c.listenOn;
    options.withCloud = false;
    boxsim::BoxSim sim(options);
    ASSERT_TRUE(sim.start());
    // A plain socket, so that only the box's own choice decides its end.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    ASSERT_EQ(::inet_pton(AF_INET, c.connectTo, &address.sin_addr), 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const uint16_t clientPort = portOf(client, false);
    std::string control;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((control = boxEndControl(sim.port(), clientPort)).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(control, c.reno ? std::string("reno") : system);
    ::close(client);
  }
}

}  // namespace
