// A libuv loop run on the test's thread, and a raw UDP peer on it that records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/InetAddress.h"

namespace udptest {

class LoopFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, uv_loop_init(&loop)); }
    void TearDown() override {
        uv_stop(&loop);
        p2p::RunLoopUntilStopped(&loop, [this] { CleanUp(); });
    }
    virtual void CleanUp() {}

    // Runs the loop until done() holds or the limit passes; returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        p2p::UvTimer tick(&loop);
        tick.SetCallback([] {});
        tick.Start(5, 5);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) uv_run(&loop, UV_RUN_ONCE);
        return done();
    }
    // Runs the loop for a while whatever happens.
    void RunFor(std::chrono::milliseconds span) {
        RunUntil([] { return false; }, span);
    }

    uv_loop_t loop;
};

struct Datagram {
    std::vector<std::uint8_t> bytes;
    p2p::InetAddress from;
};

// A bound socket that keeps every datagram it receives.
class RawPeer {
public:
    RawPeer(uv_loop_t* loop, const std::string& ip, int port = 0)
        : socket_(std::make_unique<p2p::CUDPClient>(loop, p2p::InetAddress(ip, port))) {
        address_ = p2p::InetAddress(ip, socket_->BoundPort());
        socket_->SetDatagramCallback([this](const std::uint8_t* bytes, size_t length, const sockaddr* sender) {
            received.push_back({std::vector<std::uint8_t>(bytes, bytes + length), p2p::InetAddress(sender)});
            if (onReceive) onReceive(received.back());
        });
    }
    bool Bound() const { return socket_->IsBound(); }
    const p2p::InetAddress& Address() const { return address_; }
    void SendTo(const p2p::InetAddress& to, const std::vector<std::uint8_t>& bytes) {
        socket_->SendTo(&to, bytes.data(), bytes.size());
    }
    p2p::CUDPClient& Socket() { return *socket_; }

    std::vector<Datagram> received;
    // Runs after each datagram was recorded (may answer it).
    std::function<void(const Datagram&)> onReceive;

private:
    std::unique_ptr<p2p::CUDPClient> socket_;
    p2p::InetAddress address_;
};

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace udptest
