// A tunnel to p2psim's box on loopback, with a small HTTP service standing for the box's web
// server, for the tests of what travels through an established tunnel. Long waits run ten times
// faster on both ends (the client's through its options, the box's alive timing to match).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <p2psim/P2pSim.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "p2p/P2PApi.h"
#include "p2p/P2PDiagnostics.h"

namespace simtunnel {

using namespace std::chrono_literals;

constexpr int kWaitDivisor = 10;

inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int ConnectLocal(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Byte i of stream `seed`: what the service sends and what the reader expects, without holding
// either in memory.
inline void FillPattern(std::uint64_t seed, std::uint64_t offset, char* out, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        std::uint64_t x = (offset + i) / 8 * 0x9E3779B97F4A7C15ull + seed;
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        out[i] = static_cast<char>(x >> (8 * ((offset + i) % 8)));
    }
}

// Checks received bytes against the pattern, chunk by chunk.
class PatternCheck {
public:
    explicit PatternCheck(std::uint64_t seed) : seed_(seed) {}
    bool Feed(const char* data, size_t length) {
        expected_.resize(length);
        FillPattern(seed_, received_, expected_.data(), length);
        if (std::memcmp(expected_.data(), data, length) != 0) good_ = false;
        received_ += length;
        return good_;
    }
    std::uint64_t Received() const { return received_; }
    bool Good() const { return good_; }

private:
    std::uint64_t seed_;
    std::uint64_t received_ = 0;
    bool good_ = true;
    std::string expected_;
};

// Loss callbacks of every instance, with the thread they ran on.
struct Losses {
    static std::atomic<int>& Count() {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<pid_t>& Thread() {
        static std::atomic<pid_t> thread{0};
        return thread;
    }
    static void OnLoss(const TunnelInfo&) {
        Thread() = gettid();
        ++Count();
    }
};

class SimTunnel : public ::testing::Test {
protected:
    // The box's web service:
    //   GET  /stream?bytes=N&seed=S   N bytes of the pattern S, streamed
    //   POST /echo                    the body back
    //   POST /held?bytes=N            reads its body only once Release() was called; answers its size
    //   GET  /hello                   a short text
    void SetUp() override { SetUpWith({}); }

    void SetUpWith(p2psim::ServiceTarget service) {
        web_.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("box says hi", "text/plain"); });
        web_.Get("/stream", [](const httplib::Request& req, httplib::Response& res) {
            const auto bytes = std::stoull(req.get_param_value("bytes"));
            const auto seed = std::stoull(req.get_param_value("seed"));
            if (bytes == 0) {
                // A provider of length 0 would stand for a body of unknown length.
                res.set_content("", "application/octet-stream");
                return;
            }
            res.set_content_provider(bytes, "application/octet-stream",
                                     [seed, bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::string chunk(std::min<size_t>(length, 256 * 1024), '\0');
                                         chunk.resize(std::min<size_t>(chunk.size(), bytes - offset));
                                         FillPattern(seed, offset, chunk.data(), chunk.size());
                                         return sink.write(chunk.data(), chunk.size());
                                     });
        });
        web_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
        web_.Post("/held", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
            {
                std::unique_lock<std::mutex> lock(heldMutex_);
                heldReleased_.wait(lock, [this] { return released_; });
            }
            std::uint64_t total = 0;
            read([&total](const char*, size_t n) {
                total += n;
                return true;
            });
            res.set_content(std::to_string(total), "text/plain");
        });
        web_.new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Readers that stall on purpose must not make the service give up.
        web_.set_write_timeout(60, 0);
        web_.set_read_timeout(60, 0);
        webPort_ = web_.bind_to_any_port("127.0.0.1");
        webThread_ = std::thread([this] { web_.listen_after_bind(); });

        p2psim::P2pSimOptions options;
        options.boxHttp = service.port ? service : p2psim::ServiceTarget{"127.0.0.1", static_cast<uint16_t>(webPort_)};
        options.boxFirstAliveMs = 2000 / kWaitDivisor;
        options.boxAliveIntervalMs = 8000 / kWaitDivisor;
        sim_ = std::make_unique<p2psim::P2pSim>(options);
        ASSERT_TRUE(sim_->start());
        ASSERT_TRUE(sim_->rendezvous().waitForHost(sim_->boxSessionId(), 5s));

        P2POptions p2p;
        p2p.caFile = sim_->caCertificatePath();
        p2p.serverPort = sim_->rendezvousPort();
        p2p.waitDivisor = kWaitDivisor;
        P2PSetOptions(p2p);
        Losses::Count() = 0;
    }

    void TearDown() override {
        if (!key_.empty()) StopConnClient(key_);
        Release();
        sim_.reset();
        web_.stop();
        if (webThread_.joinable()) webThread_.join();
    }

    // Starts the tunnel and maps a free local port to the box's port 80.
    void OpenTunnel() {
        const P2PResultValue started =
            StartConnClient(sim_->boxSessionId(), sim_->directoryDomain(), 3000, &Losses::OnLoss, nullptr, 0);
        ASSERT_EQ(0, started.code) << GetResultText(started);
        key_ = started.m_strP2PServerID;
        mappedPort_ = FreePort();
        ASSERT_EQ(0, AddClientPortMapping(key_, static_cast<std::uint16_t>(mappedPort_), 80).code);
    }

    // Lets the held uploads read their bodies.
    void Release() {
        std::lock_guard<std::mutex> lock(heldMutex_);
        released_ = true;
        heldReleased_.notify_all();
    }

    // Waits until the proxy holds `count` forwarded connections.
    bool WaitForForwards(int count, std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (GetClientForwardedConnectionCount(key_) != count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    httplib::Server web_;
    int webPort_ = 0;
    std::thread webThread_;
    std::unique_ptr<p2psim::P2pSim> sim_;
    std::string key_;
    int mappedPort_ = 0;
    std::mutex heldMutex_;
    std::condition_variable heldReleased_;
    bool released_ = false;
};

}  // namespace simtunnel
