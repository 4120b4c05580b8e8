// (a) The engine stream: LWTCPClient on a libuv loop, p2psim's engine end on its thread, the lossy
// relay between them.
#include <p2psim/EngineLink.h>
#include <p2psim/LossyUdpRelay.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "StreamMeasure.h"
#include "TransportBench.h"
#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/LWTCPClient.h"

namespace udpbench {
namespace {

using Clock = std::chrono::steady_clock;

// Sets up both ends of an engine connection in one process and hands them to the shared stream
// measurements. The box sends to the relay's front port, and the client's peer is the relay's back
// port, so neither end addresses the other directly. The client advances only while RunUntil turns
// the loop, in the connect phase as well as in the measurements. Percentiles, at the end, also
// serves the other transports.
p2psim::UniqueFd BindUdp(std::uint16_t* port) {
    p2psim::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the kernel picks a free one at bind, and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// One engine connection through its own relay: the client listens, the box connects.
class EngineWorld {
public:
    explicit EngineWorld(const p2psim::LossProfile& profile) {
        uv_loop_init(&loop_);
        auto socket = std::make_unique<p2p::CUDPClient>(&loop_, p2p::InetAddress("127.0.0.1", 0));
        // Read before the socket moves into the client below, because the relay needs this port as
        // its target.
        const auto clientPort = static_cast<std::uint16_t>(socket->BoundPort());
        relay_ = std::make_unique<p2psim::LossyUdpRelay>("127.0.0.1", clientPort, profile);
        if (!relay_->start()) return;
        std::uint16_t boxPort = 0;
        p2psim::UniqueFd boxUdp = BindUdp(&boxPort);
        client_ = std::make_unique<p2p::LWTCPClient>(&loop_, std::move(socket),
                                                     p2p::InetAddress("127.0.0.1", relay_->backPort()));
        bool accepted = false;
        client_->SetAcceptedCallback([&](p2p::LWTCPClient*) { accepted = true; });
        client_->Listen();
        sockaddr_in front{};
        front.sin_family = AF_INET;
        front.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        front.sin_port = htons(relay_->frontPort());
        box_ = std::make_unique<p2psim::EngineLink>(std::move(boxUdp), front);
        box_->start(p2psim::EngineLink::Role::Connect);
        // The accept callback can only fire while the loop runs. Without it stream_ stays invalid
        // and Ready() is false.
        RunUntil([&] { return accepted; }, std::chrono::seconds(60));
        if (accepted) stream_ = box_->waitStream(std::chrono::seconds(5));
    }
    ~EngineWorld() {
        client_.reset();
        stream_.reset();
        box_.reset();
        relay_.reset();
        uv_stop(&loop_);
        p2p::RunLoopUntilStopped(&loop_, nullptr);
    }

    bool Ready() const { return stream_.valid(); }
    p2p::LWTCPClient& Client() { return *client_; }
    int Stream() const { return stream_.get(); }
    // Wakes a helper thread blocked in send or recv on this descriptor so it can be joined, while
    // the descriptor itself stays open.
    void ShutdownStream() { ::shutdown(stream_.get(), SHUT_RDWR); }

    bool RunUntil(const std::function<bool()>& done, Clock::duration limit) {
        return RunLoopUntil(&loop_, done, limit);
    }

private:
    uv_loop_t loop_;
    std::unique_ptr<p2psim::LossyUdpRelay> relay_;
    std::unique_ptr<p2p::LWTCPClient> client_;
    std::unique_ptr<p2psim::EngineLink> box_;
    p2psim::UniqueFd stream_;
};

}  // namespace

Figures MeasureEngine(const p2psim::LossProfile& profile, const BenchOptions& options) {
    return MeasureStreams<EngineWorld>(profile, options, 'e');
}

// Takes the samples by value, so sorting leaves the caller's order alone. No samples give 0 for
// both results.
void Percentiles(std::vector<double> samples, double* p50, double* p99) {
    *p50 = *p99 = 0;
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // Rounds to the nearest rank: with 50 samples, p50 takes index 25 (24.5 + 0.5) and p99
        // index 49 (48.51 + 0.5, cut), which is the slowest trip.
        size_t index = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(index, samples.size() - 1)];
    };
    *p50 = at(0.50);
    *p99 = at(0.99);
}

}  // namespace udpbench
