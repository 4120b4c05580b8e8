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
        const auto end = Clock::now() + limit;
        p2p::UvTimer poll(&loop_);
        poll.SetCallback([&] {
            if (done() || Clock::now() >= end) uv_stop(&loop_);
        });
        poll.Start(0, 2);
        uv_run(&loop_, UV_RUN_DEFAULT);
        return done();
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
    Figures figures;
    {
        // Goodput: the box sends, as a download through the tunnel would.
        KcpWorld world(profile);
        if (!world.Ready()) {
            figures.note = "no connection";
            return figures;
        }
        size_t received = 0;
        world.Client().SetOnData([&](p2p::BaseReliableClient*, const std::uint8_t*, size_t n) { received += n; });
        const int fd = world.Stream();
        const size_t total = options.bytes;
        std::thread writer([fd, total] {
            std::vector<char> chunk(64 * 1024, 'k');
            for (size_t sent = 0; sent < total;) {
                const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<size_t>(n);
            }
        });
        const auto start = Clock::now();
        world.RunUntil([&] { return received >= total; }, options.cap);
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.bytes = received;
        figures.capped = received < total;
        world.ShutdownStream();
        writer.join();
    }
    {
        // Latency: 1 KiB requests, each answered with 1 KiB by the box.
        KcpWorld world(profile);
        if (!world.Ready()) {
            figures.note = "no connection for the round trips";
            return figures;
        }
        const int fd = world.Stream();
        std::thread echo([fd] {
            std::vector<char> request(1024);
            for (;;) {
                size_t got = 0;
                while (got < request.size()) {
                    const ssize_t n = ::recv(fd, request.data() + got, request.size() - got, 0);
                    if (n <= 0) return;
                    got += static_cast<size_t>(n);
                }
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) return;
            }
        });
        std::vector<double> samples;
        size_t answered = 0;
        Clock::time_point sentAt;
        const std::vector<std::uint8_t> request(1024, 'q');
        auto sendOne = [&] {
            sentAt = Clock::now();
            world.Client().Send(request.data(), request.size());
        };
        world.Client().SetOnData([&](p2p::BaseReliableClient*, const std::uint8_t*, size_t n) {
            answered += n;
            if (answered >= 1024) {
                answered -= 1024;
                samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
                if (static_cast<int>(samples.size()) < options.requests) sendOne();
            }
        });
        sendOne();
        world.RunUntil([&] { return static_cast<int>(samples.size()) >= options.requests; }, options.cap);
        world.ShutdownStream();
        echo.join();
        Percentiles(samples, &figures.p50Ms, &figures.p99Ms);
    }
    return figures;
}

}  // namespace udpbench
