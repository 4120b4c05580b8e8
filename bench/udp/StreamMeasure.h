// The two measurements every datagram transport takes, over a World that joins the client's end of
// the transport (on a libuv loop in this thread) to the box's end through a lossy relay: goodput of a
// download-like stream, and 1 KiB request round trips. A World offers Ready(), Client() (a
// BaseReliableClient), Stream() (the box's socket), ShutdownStream() and RunUntil().
#pragma once

#include <sys/socket.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "TransportBench.h"
#include "p2p/BaseReliableClient.h"
#include "p2p/EventLoop.h"

namespace udpbench {

// Runs the loop until `done` holds or `limit` has passed, looking every 2 ms.
inline bool RunLoopUntil(uv_loop_t* loop, const std::function<bool()>& done,
                         std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    p2p::UvTimer poll(loop);
    poll.SetCallback([&] {
        if (done() || std::chrono::steady_clock::now() >= end) uv_stop(loop);
    });
    poll.Start(0, 2);
    uv_run(loop, UV_RUN_DEFAULT);
    return done();
}

// `fill` is the byte the box streams, so the two transports' traffic can be told apart in a capture.
template <typename World>
Figures MeasureStreams(const p2psim::LossProfile& profile, const BenchOptions& options, char fill) {
    using Clock = std::chrono::steady_clock;
    Figures figures;
    {
        // Goodput: the box sends, as a download through the tunnel would.
        World world(profile);
        if (!world.Ready()) {
            figures.note = "no connection";
            return figures;
        }
        size_t received = 0;
        world.Client().SetOnData([&](p2p::BaseReliableClient*, const std::uint8_t*, size_t n) { received += n; });
        const int fd = world.Stream();
        const size_t total = options.bytes;
        std::thread writer([fd, total, fill] {
            std::vector<char> chunk(64 * 1024, fill);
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
        World world(profile);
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
