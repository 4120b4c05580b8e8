// The method race choosing the direct TCP method: p2psim's box listens for direct connections and
// the tunnel server connects to it from this machine's own (non-loopback) address, the one the
// production address list yields.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include <p2psim/P2pSim.h>

#include "../p2psim/RawPeer.h"
#include "p2p/CUDPClient.h"
#include "p2p/ConnTunnelServer.h"
#include "p2p/EventLoop.h"

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// Three parts share the test: the simulated box, a hand-played rendezvous client that introduces
// this client to it, and the tunnel server under test on a local libuv loop. The server must
// report type 1 as the winner, and the box's own counters must agree.
TEST(DirectRaceTest, BoxConnectionThroughTheDirectMethodWinsTheRace) {
    if (GetFilterLocalIPList().empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    p2psim::P2pSimOptions options;
    options.boxDirectHost = "127.0.0.5";
    p2psim::P2pSim sim(options);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.rendezvous().waitForHost(sim.boxSessionId(), 5s));
    const std::string sid = sim.boxSessionId();
    // The same key goes out in the 103, 119 and 106 frames and is the server's instanceKey below,
    // so the introduction and the race concern one client.
    const std::string key = sid + "_ctok_race#003";

    // The rendezvous client's part, played by hand, so that the box is told of this client.
    rawpeer::Connection rendezvous("127.0.0.1", sim.rendezvousPort());
    ASSERT_TRUE(rendezvous.send(103, key));
    auto registered = rendezvous.read();
    ASSERT_TRUE(registered);
    ASSERT_EQ(104, registered->command);
    ASSERT_TRUE(rendezvous.send(119, rawpeer::field(sid, 128) + rawpeer::field("4.3.12", 127) +
                                         rawpeer::field(key, 257) + rawpeer::le32(1) + rawpeer::le32(15) +
                                         rawpeer::le32(10000)));
    auto nic = rendezvous.read();
    ASSERT_TRUE(nic);
    ASSERT_EQ(120, nic->command);
    ASSERT_TRUE(rendezvous.send(106, rawpeer::field(sid, 256) + rawpeer::le16(0) + rawpeer::field(key, 255) +
                                         rawpeer::field("name", 255) + rawpeer::field("127.0.0.1", 32) +
                                         rawpeer::le16(sim.relayPort())));

    uv_loop_t loop;
    ASSERT_EQ(0, uv_loop_init(&loop));
    TunnelConfig config;
    config.instanceKey = key;
    config.rendezvousIp = "127.0.0.1";
    config.rendezvousPort = sim.rendezvousPort();
    config.relayIp = "127.0.0.1";
    config.relayPort = sim.relayPort();
    config.hostMask = 1;
    config.configuredMask = 15;
    config.hostMajor = 4;
    config.hostMinor = 3;
    auto server = std::make_unique<ConnTunnelServer>(&loop, config, [] {}, 0);
    // Stays 0 while the race runs. Either callback ends the wait below, and a timeout leaves 0, so
    // the final check tells failure (-1) from no answer.
    int outcome = 0;
    server->Start(10000, [&](ConnTunnelServer*) { outcome = 1; }, [&](ConnTunnelServer*) { outcome = -1; });

    // UV_RUN_ONCE blocks until something happens. The repeating timer wakes the loop so that the
    // deadline is checked even when no socket has any activity.
    UvTimer tick(&loop);
    tick.SetCallback([] {});
    tick.Start(10, 10);
    const auto deadline = std::chrono::steady_clock::now() + 12s;
    while (outcome == 0 && std::chrono::steady_clock::now() < deadline) uv_run(&loop, UV_RUN_ONCE);
    EXPECT_EQ(1, outcome);
    EXPECT_EQ(1, server->WinningType());
    // The box keeps its own count, so it gets up to 5 s to catch up with the callback seen here.
    EXPECT_TRUE(sim.box()->waitFor([](const p2psim::BoxPeerStats& stats) { return stats.tunnelsEstablished == 1; }, 5s));
    EXPECT_EQ(1, sim.box()->stats().directConnections);

    tick.Stop();
    uv_stop(&loop);
    // The server is destroyed while the loop can still turn, because libuv completes the closing
    // of a handle only in a later loop iteration.
    RunLoopUntilStopped(&loop, [&] { server.reset(); });
}

}  // namespace
