// Feeds arbitrary answers of the servers the connection methods talk to first, as a hostile
// server (or anyone on its path) could send them: the relay's listen and connect answers, the TCP
// NAT detection's records and probe answers, the TCP shunt's registration answer with the punch
// targets in it, the direct method's registration and connection answers with the host's
// addresses. The fuzzer plays the server on loopback; each input starts a fresh method object.
//
// The answers name addresses the methods then connect to: every connection that is not to
// 127.0.0.0/8 is refused in this process (connect below), so nothing leaves this machine.
//
// Input: [kind] (relay, NAT detection, shunt, direct), then records [c][length high][length low]
// [bytes...], each one frame from the server (bytes missing at the end of the input are zeros):
// c < 0xf0 picks one of the method's answers, else c itself is the command number; bit 0x40 sends
// it on the connection opened last (a NAT probe, a punch) instead of the first.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "BrokenPipe.h"
#include "LoopbackPeer.h"
#include "p2p/BaseReliableClient.h"
#include "p2p/CDirectConnection.h"
#include "p2p/CTCPNATDetectClient.h"
#include "p2p/CTCPShuntClient.h"
#include "p2p/CTcpRelayConnection.h"
#include "p2p/Log.h"

using namespace p2p;

// Only loopback: the answers choose where the methods connect.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
    if (address == nullptr || address->sa_family != AF_INET ||
        (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) != 127) {
        errno = ENETUNREACH;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_connect, fd, address, length));
}

namespace {

constexpr int kTurns = 64;  // loop turns after each frame: loopback needs a few

const std::vector<std::int32_t> kAnswers[] = {
    {301, 304, 305},                 // relay
    {601, 604, 607, 610, 613, 616},  // NAT detection
    {701, 702},                      // shunt
    {201, 202, 204, 205, 206},       // direct
};

struct World {
    uv_loop_t loop;
    fuzzpeer::Listener server;
    World() { uv_loop_init(&loop); }
};

World& TheWorld() {
    static World* world = new World;  // lives as long as the process
    return *world;
}

// The connections the method opened to the server, taken as they come.
class Peer {
public:
    explicit Peer(World& world) : world_(world) {}
    ~Peer() {
        for (int fd : fds_) ::close(fd);
    }

    // Runs the loop, takes new connections and throws away what the method sends.
    void Turn(int turns) {
        for (int i = 0; i < turns; ++i) {
            uv_run(&world_.loop, UV_RUN_NOWAIT);
            for (int fd; (fd = world_.server.Accept(0)) >= 0;) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                fds_.push_back(fd);
            }
            std::uint8_t sink[4096];
            for (int fd : fds_)
                while (::recv(fd, sink, sizeof(sink), 0) > 0) {
                }
        }
    }

    bool Connected() const { return !fds_.empty(); }

    void Send(bool latest, const std::vector<std::uint8_t>& frame) {
        if (fds_.empty()) return;
        const int fd = latest ? fds_.back() : fds_.front();
        size_t at = 0;
        for (int tries = 0; at < frame.size() && tries < 1000; ++tries) {
            const ssize_t n = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n > 0) at += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
            else Turn(1);
        }
    }

private:
    World& world_;
    std::vector<int> fds_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogSink([](const std::string&) {});
    fuzzpeer::BlockBrokenPipe();
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    World& world = TheWorld();
    world.server.DropWaiting();
    const int kind = data[0] % 4;
    const std::string ip = "127.0.0.1";
    const int port = world.server.Port();
    std::vector<std::unique_ptr<BaseReliableClient>> offered;
    std::vector<TcpPunchSlot> slots(2);
    for (auto& slot : slots) {
        slot.publicAddress = ip;
        slot.publicPort = 40000;
        slot.natType = 3;
    }
    {
        std::unique_ptr<CTcpRelayConnection> relay;
        std::unique_ptr<CTCPNATDetectClient> detector;
        std::unique_ptr<CTCPShuntClient> shunt;
        std::unique_ptr<CDirectConnection> direct;
        auto offer = [&offered](std::unique_ptr<BaseReliableClient> client, int) {
            offered.push_back(std::move(client));
            return true;
        };
        switch (kind) {
            case 0:
                relay = std::make_unique<CTcpRelayConnection>(&world.loop);
                relay->Start(ip, port, "0123456789abcdef_ctok_fuzz#001", offer);
                break;
            case 1: {
                detector = std::make_unique<CTCPNATDetectClient>(&world.loop);
                TcpNatServer server;
                server.ip = ip;
                server.mainPort = server.probePortA = server.probePortB = port;
                detector->Init([](bool, CTCPNATDetectClient*) {}, server, server, "0123456789abcdef", ip);
                break;
            }
            case 2:
                shunt = std::make_unique<CTCPShuntClient>(&world.loop);
                shunt->Start(ip, port, "own", "peer", &slots, 1, [&offered](std::unique_ptr<CTCPClient> client) {
                    offered.push_back(std::move(client));
                });
                break;
            default:
                direct = std::make_unique<CDirectConnection>(&world.loop, std::vector<std::string>{ip});
                direct->Start(ip, port, "0123456789abcdef_ctok_fuzz#001", offer);
                break;
        }
        Peer peer(world);
        peer.Turn(kTurns);
        if (peer.Connected()) {
            fuzzpeer::Input input(data + 1, size - 1);
            const auto& answers = kAnswers[kind];
            while (input.More()) {
                const std::uint8_t c = input.Byte();
                const std::int32_t command = c < 0xf0 ? answers[c % answers.size()] : c;
                const size_t length = input.Length16();
                peer.Send((c & 0x40) != 0, fuzzpeer::Frame(command, input.Bytes(length)));
                peer.Turn(kTurns);
            }
        }
        relay.reset();
        detector.reset();
        shunt.reset();
        direct.reset();
        offered.clear();
        peer.Turn(4);
    }
    return 0;
}
