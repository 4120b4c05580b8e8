// The NAT lab itself: what each router mode does to TCP connections, which is what the tunnel's
// direct, punching and relay tests across it rely on.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "NatLab.h"

using netnslab::SiteMode;

namespace {

// Owns at most one descriptor, with -1 meaning none. Copying is deleted because two owners would
// close the same number twice. The tests write the field directly, which does not close a
// descriptor already held, so assign only to an empty one.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

sockaddr_in endpoint(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

std::string text(const sockaddr_in& address) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(address.sin_port));
}

// Run this on a thread inside the namespace that owns ip: a socket belongs to the namespace it is
// created in. Afterwards the descriptor works from any thread of the process, which is how
// acceptSource() can use it elsewhere. The caller owns the result; -1 means the bind or listen
// failed.
int listenOn(const std::string& ip, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = endpoint(ip, port);
    // The backlog lets the kernel finish handshakes before anyone accepts, so a test can connect
    // first and call acceptSource() afterwards on the same thread.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects from local ip:port (0: any) within the time limit; the errno of the failure otherwise
// (ETIMEDOUT when nothing answered).
int connectFrom(const std::string& localIp, int localPort, const std::string& ip, int port,
                std::chrono::milliseconds limit, Fd* out) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below, not the
    // kernel's much longer SYN retries, sets the time limit.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Lets a fixed local port be bound again while an earlier socket still holds it, as the two
    // connections from port 23456 and the repeated punching attempts need.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = endpoint(localIp, localPort);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const sockaddr_in remote = endpoint(ip, port);
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            if (::poll(&waiting, 1, static_cast<int>(limit.count())) == 1) {
                // The socket turns writable on failure as well as on success, so only SO_ERROR
                // tells them apart: 0 for an established connection, ECONNREFUSED after a reset.
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            } else {
                error = ETIMEDOUT;
            }
        }
    }
    // On success the descriptor passes to out. Without an out, a successful connection is closed
    // and 0 is still returned.
    if (error == 0 && out) {
        out->fd = fd;
        return 0;
    }
    ::close(fd);
    return error;
}

// The source the listener sees for one connection.
std::string acceptSource(int listener) {
    // The wait is bounded, so a connection that never arrives gives an empty string, which fails
    // the caller's comparison instead of hanging the test.
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 3000) != 1) return {};
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    Fd accepted(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    return accepted.fd >= 0 ? text(peer) : std::string();
}

class NatLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty reason means labs can be built here. A skip in SetUp keeps the test body from
        // running, so the bodies need no check of their own.
        const std::string reason = netnslab::NatLab::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
};

// Both connections leave from client port 23456. The masquerading router must show that port to
// both servers, while the random one must change it for at least one of them.
TEST_F(NatLabTest, TranslationOfOneLocalPortTowardsTwoServers) {
    struct Case {
        SiteMode mode;
        bool portKept;
    } cases[] = {{SiteMode::Masquerade, true}, {SiteMode::Random, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(netnslab::siteModeName(test.mode));
        netnslab::NatLab lab(test.mode, SiteMode::Routed);
        ASSERT_TRUE(lab.ok()) << lab.error();
        netnslab::NamespaceThread internet(lab.inet());
        ASSERT_TRUE(internet.ok());
        Fd first, second;
        internet.run([&] {
            first.fd = listenOn(netnslab::kServer1, 7001);
            second.fd = listenOn(netnslab::kServer2, 7002);
        });
        ASSERT_GE(first.fd, 0);
        ASSERT_GE(second.fd, 0);
        std::string seen[2];
        ASSERT_TRUE(netnslab::runIn(lab.client(), [&] {
            Fd a, b;
            // A failed ASSERT inside the lambda leaves only the lambda. The entry in seen then
            // stays empty and the prefix check or the comparisons after it report the failure too.
            ASSERT_EQ(0, connectFrom(netnslab::kClientIp, 23456, netnslab::kServer1, 7001, std::chrono::seconds(3), &a));
            seen[0] = acceptSource(first.fd);
            // The first connection is still open here, so one local port is in use towards two
            // servers at once; the differing destinations keep the two connections distinct.
            ASSERT_EQ(0, connectFrom(netnslab::kClientIp, 23456, netnslab::kServer2, 7002, std::chrono::seconds(3), &b));
            seen[1] = acceptSource(second.fd);
        }));
        const std::string kept = std::string(netnslab::kClientPublicIp) + ":23456";
        // rfind with position 0 can match only at the start, so a result of 0 means the address
        // begins with the public IP.
        EXPECT_EQ(0u, seen[0].rfind(std::string(netnslab::kClientPublicIp) + ":", 0)) << seen[0];
        if (test.portKept) {
            EXPECT_EQ(kept, seen[0]);
            EXPECT_EQ(kept, seen[1]);
        } else {
            // A random port each time: the chance that both keep it is nil.
            EXPECT_FALSE(seen[0] == kept && seen[1] == kept) << seen[0] << " " << seen[1];
        }
    }
}

TEST_F(NatLabTest, RoutedSiteIsReachableAndTranslatingRouterDropsUnsolicitedConnections) {
    netnslab::NatLab lab(SiteMode::Masquerade, SiteMode::Routed);
    ASSERT_TRUE(lab.ok()) << lab.error();
    netnslab::NamespaceThread box(lab.box());
    Fd listener;
    box.run([&] { listener.fd = listenOn(netnslab::kBoxIp, 7003); });
    ASSERT_GE(listener.fd, 0);
    ASSERT_TRUE(netnslab::runIn(lab.client(), [&] {
        Fd connection;
        EXPECT_EQ(0, connectFrom(netnslab::kClientIp, 0, netnslab::kBoxIp, 7003, std::chrono::seconds(3), &connection));
    }));
    // The client has already closed its end, but the finished connection still waits in the
    // listener's queue with its source address.
    EXPECT_EQ(0u, acceptSource(listener.fd).rfind(std::string(netnslab::kClientPublicIp) + ":", 0));
    // Towards the translating router: silence, not a reset.
    ASSERT_TRUE(netnslab::runIn(lab.box(), [&] {
        // A reset would end the poll early with ECONNREFUSED, so ETIMEDOUT after the full 500 ms
        // shows that nothing answered.
        EXPECT_EQ(ETIMEDOUT, connectFrom(netnslab::kBoxIp, 0, netnslab::kClientPublicIp, 7004,
                                         std::chrono::milliseconds(500), nullptr));
    }));
}

// Each side's SYN leaves a mapping in its own router that lets the other's SYN in, provided the
// public ports are the ones dialled: 20000 and 30000. A random router sends the client's SYN from
// some other port, so the box's attempts towards 20000 find no mapping.
TEST_F(NatLabTest, SimultaneousOpenPassesTwoPortKeepingRoutersButNotARandomOne) {
    struct Case {
        SiteMode client;
        bool punched;
    } cases[] = {{SiteMode::Masquerade, true}, {SiteMode::Random, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(netnslab::siteModeName(test.client));
        netnslab::NatLab lab(test.client, SiteMode::Masquerade);
        ASSERT_TRUE(lab.ok()) << lab.error();
        // Each side connects to the other's public endpoint from its own fixed port, again and
        // again for two seconds.
        auto punch = [](const char* localIp, int localPort, const char* remoteIp, int remotePort) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // The deadline is checked only between attempts. Against silence each costs 700 + 50
            // ms, so they start at about 0, 750 and 1500 ms and the last ends near 2200 ms.
            while (std::chrono::steady_clock::now() < deadline) {
                Fd connection;
                if (connectFrom(localIp, localPort, remoteIp, remotePort, std::chrono::milliseconds(700), &connection) == 0)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };
        std::atomic<bool> boxPunched{false};
        // The box needs a thread of its own because both sides must dial during the same two
        // seconds. The join comes before the results are read and before the lab goes out of
        // scope.
        std::thread boxSide([&] {
            netnslab::runIn(lab.box(), [&] { boxPunched = punch(netnslab::kBoxIp, 30000, netnslab::kClientPublicIp, 20000); });
        });
        bool clientPunched = false;
        netnslab::runIn(lab.client(), [&] { clientPunched = punch(netnslab::kClientIp, 20000, netnslab::kBoxPublicIp, 30000); });
        boxSide.join();
        EXPECT_EQ(test.punched, clientPunched);
        EXPECT_EQ(test.punched, boxPunched.load());
    }
}

// Every namespace's TCP is the lab's own, not the host's default, whatever the site modes: the
// figures taken across a lab must not follow the machine's settings.
TEST_F(NatLabTest, EveryNamespaceUsesTheLabsCongestionControl) {
    const std::pair<SiteMode, SiteMode> labs[] = {{SiteMode::Masquerade, SiteMode::Routed},
                                                  {SiteMode::Random, SiteMode::Masquerade}};
    for (const auto& [clientMode, boxMode] : labs) {
        netnslab::NatLab lab(clientMode, boxMode);
        ASSERT_TRUE(lab.ok()) << lab.error();
        for (const std::string& ns : {lab.inet(), lab.clientRouter(), lab.client(), lab.boxRouter(), lab.box()}) {
            SCOPED_TRACE(ns);
            std::string control;
            ASSERT_TRUE(netnslab::runIn(ns, [&] {
                // A new socket takes its namespace's default congestion control, so an unconnected
                // one is enough to read it. If the query fails, control stays empty and the
                // comparison fails.
                Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                char name[32] = {};
                socklen_t length = sizeof name;
                if (::getsockopt(fd.fd, IPPROTO_TCP, TCP_CONGESTION, name, &length) == 0)
                    control.assign(name, strnlen(name, length));
            }));
            EXPECT_EQ("reno", control);
        }
    }
}

TEST(NatLabCleanup, NamespacesGoWithTheLab) {
    const std::string reason = netnslab::NatLab::unavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    // Copied out of the inner block because the paths are checked after the lab has been
    // destroyed.
    std::string name;
    {
        netnslab::NatLab lab(SiteMode::Masquerade, SiteMode::Masquerade);
        ASSERT_TRUE(lab.ok()) << lab.error();
        name = lab.name();
        // Shows that the path is the right one to look at while the lab lives; without it the
        // absence checked below would prove little.
        EXPECT_EQ(0, ::access(("/run/netns/" + lab.inet()).c_str(), F_OK));
    }
    for (const char* suffix : {"-inet", "-c", "-cr", "-b", "-br"})
        EXPECT_NE(0, ::access(("/run/netns/" + name + suffix).c_str(), F_OK)) << suffix;
}

}  // namespace
