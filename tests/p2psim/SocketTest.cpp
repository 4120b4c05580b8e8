// The doubles' congestion control on loopback: a listener told before its connections exist
// hands out connections that are Reno from their first segment (none of them ever ran the
// system's pacing control), on every loopback address; a listener on any other address keeps
// the system's control.

#include <p2psim/Socket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <string>

using namespace p2psim;

namespace {

std::string controlOf(int fd)
{
    char name[32] = {};
    socklen_t length = sizeof name;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length) != 0)
        return "?";
    return std::string(name, ::strnlen(name, length));
}

std::string systemControl()
{
    std::ifstream file("/proc/sys/net/ipv4/tcp_congestion_control");
    std::string name;
    file >> name;
    return name;
}

TEST(SocketTest, ListenersOnLoopbackHandOutRenoConnectionsFromTheStart)
{
    struct Case {
        const char *listenOn;
        const char *connectTo;
        bool reno;  // else the system's control
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.4", "127.0.0.4", true},
        {"0.0.0.0", "127.0.0.1", false},
    };
    const std::string system = systemControl();
    ASSERT_FALSE(system.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.listenOn);
        UniqueFd listener = listenTcp(c.listenOn, 0);
        ASSERT_TRUE(listener.valid());
        sendUnpacedFromTheStart(listener.get(), c.listenOn);
        // A plain socket connects, so that only the listener's choice reaches the accepted end.
        UniqueFd near(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(localPort(listener.get()));
        ASSERT_EQ(::inet_pton(AF_INET, c.connectTo, &address.sin_addr), 1);
        ASSERT_EQ(::connect(near.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        UniqueFd far(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(far.valid());
        EXPECT_EQ(controlOf(far.get()), c.reno ? std::string("reno") : system);
    }
}

TEST(SocketTest, ConnectionsToLoopbackAreReno)
{
    UniqueFd listener = listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener.valid());
    UniqueFd near = connectTcp("127.0.0.1", localPort(listener.get()));
    ASSERT_TRUE(near.valid());
    EXPECT_EQ(controlOf(near.get()), "reno");
}

}  // namespace
