// Feeds arbitrary datagrams, as the peer's end of a punched UDP path, into a live KCPClient: KCP's
// input and receive queues, the message prefix and close notice, and the frame reassembly behind
// them. The datagrams really travel over loopback to the client's socket, so the client's own
// receive handler (peer check included) takes them. Each input starts from a fresh client.
//
// The client starts with three segments of its own in flight (numbers 0 to 2).
//
// Input: records of [length high][length low][bytes...], each one datagram; a record of length 0
// is followed by one byte b and moves the client's clock on by (b + 1) x 10 ms, running its update
// as the timer would: retransmissions of what it sent, and the silence limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "p2p/CBasePacket.h"
#include "p2p/CUDPClient.h"
#include "p2p/InetAddress.h"
#include "p2p/KCPClient.h"
#include "p2p/Log.h"

using namespace p2p;

namespace {

struct World {
    uv_loop_t loop;
    int peerSocket = -1;
    InetAddress peerAddress;

    World() {
        uv_loop_init(&loop);
        peerSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(peerSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        ::getsockname(peerSocket, reinterpret_cast<sockaddr*>(&local), &length);
        peerAddress = InetAddress(reinterpret_cast<sockaddr*>(&local));
    }

    // Throws away what the client sent back (acknowledgements, the close notice).
    void DrainPeer() {
        std::uint8_t sink[2048];
        while (::recv(peerSocket, sink, sizeof(sink), 0) > 0) {
        }
    }
};

World& TheWorld() {
    static World world;
    return world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    World& world = TheWorld();
    auto socket = std::make_unique<CUDPClient>(&world.loop, InetAddress("127.0.0.1", 0));
    if (!socket->IsBound()) return 0;
    const InetAddress clientAddress("127.0.0.1", socket->BoundPort());
    bool closed = false;
    size_t frames = 0;
    {
        KCPClient client(&world.loop, std::move(socket), world.peerAddress);
        client.SetOnClose([&](BaseReliableClient*) { closed = true; });
        client.SetOnPacket([&](BaseReliableClient*, const CBasePacket& packet) { frames += packet.Length() > 0; });
        client.StartRead();
        // Three messages of the client's own in flight (segments 0, 1 and 2), so that a running
        // clock has them to send again and acknowledgements of a later one count as duplicates
        // for the earlier ones (fast retransmit).
        static const std::uint8_t kOutgoing[300] = {};
        for (int message = 0; message < 3; ++message) client.Send(kOutgoing, sizeof(kOutgoing));
        world.DrainPeer();

        size_t i = 0;
        while (i + 2 <= size && !closed) {
            size_t length = (size_t(data[i]) << 8) | data[i + 1];
            i += 2;
            if (length > size - i) length = size - i;
            if (length == 0) {
                if (i < size) client.AdvanceClock(10 * (std::uint64_t(data[i++]) + 1));
                uv_run(&world.loop, UV_RUN_NOWAIT);
                world.DrainPeer();
                continue;
            }
            ::sendto(world.peerSocket, data + i, length, 0, clientAddress.SockAddr(), sizeof(sockaddr_in));
            i += length;
            // Loopback datagrams are queued at once; one pass takes them.
            uv_run(&world.loop, UV_RUN_NOWAIT);
            world.DrainPeer();
        }
    }
    // Let the closed socket's handle finish closing.
    uv_run(&world.loop, UV_RUN_NOWAIT);
    world.DrainPeer();
    (void)frames;
    return 0;
}
