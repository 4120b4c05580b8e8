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

#include "TransportBench.h"
#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/LWTCPClient.h"

namespace udpbench {
namespace {

using Clock = std::chrono::steady_clock;

p2psim::UniqueFd BindUdp(std::uint16_t* port) {
    p2psim::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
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
    std::unique_ptr<p2psim::LossyUdpRelay> relay_;
    std::unique_ptr<p2p::LWTCPClient> client_;
    std::unique_ptr<p2psim::EngineLink> box_;
    p2psim::UniqueFd stream_;
};

}  // namespace

Figures MeasureEngine(const p2psim::LossProfile& profile, const BenchOptions& options) {
    Figures figures;
    {
        // Goodput: the box sends, as a download through the tunnel would.
        EngineWorld world(profile);
        if (!world.Ready()) {
            figures.note = "no connection";
            return figures;
        }
        size_t received = 0;
        world.Client().SetOnData([&](p2p::BaseReliableClient*, const std::uint8_t*, size_t n) { received += n; });
        const int fd = world.Stream();
        const size_t total = options.bytes;
        std::thread writer([fd, total] {
            std::vector<char> chunk(64 * 1024, 'e');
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
        EngineWorld world(profile);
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

void Percentiles(std::vector<double> samples, double* p50, double* p99) {
    *p50 = *p99 = 0;
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        size_t index = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(index, samples.size() - 1)];
    };
    *p50 = at(0.50);
    *p99 = at(0.99);
}

}  // namespace udpbench
