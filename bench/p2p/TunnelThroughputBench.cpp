// Download and upload throughput through a relay tunnel (client library, test relay and box peer
// on loopback) beside the same transfers straight to the service, in one run.
#include <httplib.h>
#include <p2psim/P2pSim.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "p2p/P2PApi.h"

namespace {

int FreePort() {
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

struct Figures {
    double downMBps = 0;
    double upMBps = 0;
};

Figures Measure(int port, size_t bytes, int rounds) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    client.set_write_timeout(60, 0);
    const std::string upload(bytes, 'u');
    Figures f;
    double down = 0, up = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = client.Get("/blob");
        auto t1 = std::chrono::steady_clock::now();
        if (!r || r->body.size() != bytes) {
            std::printf("download failed: %s, %zu bytes\n", r ? "short" : httplib::to_string(r.error()).c_str(),
                        r ? r->body.size() : 0);
            return {};
        }
        auto p = client.Post("/sink", upload, "application/octet-stream");
        auto t2 = std::chrono::steady_clock::now();
        if (!p || p->body != std::to_string(bytes)) {
            std::printf("upload failed: %s\n", p ? p->body.c_str() : httplib::to_string(p.error()).c_str());
            return {};
        }
        down += std::chrono::duration<double>(t1 - t0).count();
        up += std::chrono::duration<double>(t2 - t1).count();
    }
    f.downMBps = static_cast<double>(bytes) * rounds / down / 1e6;
    f.upMBps = static_cast<double>(bytes) * rounds / up / 1e6;
    return f;
}

}  // namespace

int main() {
    constexpr size_t kBytes = 16 * 1024 * 1024;
    const std::string blob(kBytes, 'b');
    httplib::Server web;
    web.Get("/blob", [&](const httplib::Request&, httplib::Response& res) { res.set_content(blob, "application/octet-stream"); });
    web.Post("/sink", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    const int webPort = web.bind_to_any_port("127.0.0.1");
    std::thread webThread([&] { web.listen_after_bind(); });

    p2psim::P2pSimOptions options;
    options.boxHttp = {"127.0.0.1", static_cast<uint16_t>(webPort)};
    p2psim::P2pSim sim(options);
    if (!sim.start() || !sim.rendezvous().waitForHost(sim.boxSessionId(), std::chrono::seconds(5))) {
        std::printf("tunnel servers did not start\n");
        return 1;
    }
    P2POptions p2p;
    p2p.caFile = sim.caCertificatePath();
    p2p.serverPort = sim.rendezvousPort();
    P2PSetOptions(p2p);
    const P2PResultValue started = StartConnClient(sim.boxSessionId(), sim.directoryDomain(), 10000, nullptr, nullptr, 0);
    if (started.code != 0) {
        std::printf("tunnel start failed: %s\n", GetResultText(started).c_str());
        return 1;
    }
    const int mapped = FreePort();
    AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(mapped), 80);

    const Figures direct = Measure(webPort, kBytes, 3);
    const Figures tunnel = Measure(mapped, kBytes, 3);
    if (tunnel.downMBps == 0) {
        p2psim::BoxPeerStats stats;
        sim.box()->waitFor([&stats](const p2psim::BoxPeerStats& s) { stats = s; return true; }, std::chrono::seconds(1));
        std::printf("box: tunnels %d active %d data %d decodeFail %d access %d opened %d refused %d closed %d to %llu from %llu\n",
                    stats.tunnelsEstablished, stats.tunnelsActive, stats.dataPacketsReceived, stats.decodeFailures,
                    stats.accessPackets, stats.forwardsOpened, stats.forwardsRefused, stats.forwardsClosed,
                    static_cast<unsigned long long>(stats.bytesToService), static_cast<unsigned long long>(stats.bytesFromService));
    }
    std::printf("16 MiB HTTP transfers on loopback        download MB/s   upload MB/s\n");
    std::printf("  straight to the service (baseline)    %13.1f   %11.1f\n", direct.downMBps, direct.upMBps);
    std::printf("  through the relay tunnel              %13.1f   %11.1f\n", tunnel.downMBps, tunnel.upMBps);
    if (direct.downMBps > 0 && direct.upMBps > 0)
        std::printf("  tunnel / baseline                     %13.3f   %11.3f\n", tunnel.downMBps / direct.downMBps,
                    tunnel.upMBps / direct.upMBps);
    StopConnClient(started.m_strP2PServerID);
    web.stop();
    webThread.join();
    return tunnel.downMBps > 0 && tunnel.upMBps > 0 ? 0 : 1;
}
