// (b) KCP: KCPClient on a libuv loop, the box's KCP end (p2psim's BoxKcpLink, written against the
// KCP library directly) on its thread, the same lossy relay between them.
#include <p2psim/BoxKcpLink.h>
#include <p2psim/DatagramSocket.h>
#include <p2psim/LossyUdpRelay.h>
#include <p2psim/Workers.h>

#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "StreamMeasure.h"
#include "TransportBench.h"
#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/KCPClient.h"

namespace udpbench {
namespace {

using Clock = std::chrono::steady_clock;

// One KCP stream through its own relay: the box is the relay's near side, the client its target.
class KcpWorld {
public:
    explicit KcpWorld(const p2psim::LossProfile& profile) {
        uv_loop_init(&loop_);
        auto socket = std::make_unique<p2p::CUDPClient>(&loop_, p2p::InetAddress("127.0.0.1", 0));
        const auto clientPort = static_cast<std::uint16_t>(socket->BoundPort());
        relay_ = std::make_unique<p2psim::LossyUdpRelay>("127.0.0.1", clientPort, profile);
        if (!relay_->start()) return;
        client_ = std::make_unique<p2p::KCPClient>(&loop_, std::move(socket),
                                                   p2p::InetAddress("127.0.0.1", relay_->backPort()));
        auto box = std::make_unique<p2psim::DatagramSocket>("127.0.0.1", 0);
        const p2psim::UdpEndpoint front{"127.0.0.1", relay_->frontPort()};
        // The relay learns its near side from the first datagram; KCP drops this one as too short.
        box->sendTo(front, std::string(1, '\0'));
        stream_ = p2psim::BoxKcpLink::start(workers_, std::move(box), front);
    }
    ~KcpWorld() {
        client_.reset();
        stream_.reset();
        workers_.stop();
        relay_.reset();
        uv_stop(&loop_);
        p2p::RunLoopUntilStopped(&loop_, nullptr);
    }

    bool Ready() const { return client_ && stream_.valid(); }
    p2p::KCPClient& Client() { return *client_; }
    int Stream() const { return stream_.get(); }
    void ShutdownStream() { ::shutdown(stream_.get(), SHUT_RDWR); }

    bool RunUntil(const std::function<bool()>& done, Clock::duration limit) {
        return RunLoopUntil(&loop_, done, limit);
    }

private:
    uv_loop_t loop_;
    p2psim::Workers workers_;
    std::unique_ptr<p2psim::LossyUdpRelay> relay_;
    std::unique_ptr<p2p::KCPClient> client_;
    p2psim::UniqueFd stream_;
};

}  // namespace

std::optional<Figures> MeasureKcp(const p2psim::LossProfile& profile, const BenchOptions& options) {
    return MeasureStreams<KcpWorld>(profile, options, 'k');
}

}  // namespace udpbench
