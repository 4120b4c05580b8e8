// Tunnel set-up time and download throughput per connection method across real NAT (network
// namespaces, root), each beside the box's own server in the same world, and plain TCP over the
// same namespaces: a kernel TCP connect and a bulk transfer from the box's namespace to the
// client's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NatLab.h"
#include "TunnelNatWorld.h"

using Clock = std::chrono::steady_clock;
using netnslab::SiteMode;

namespace {

// Long enough that the box's own server, at several GB/s on loopback, takes some tens of scheduler
// slices and more than its connection's start: at 64 MiB it took about 20 ms.
constexpr size_t kFileSize = 256u << 20;
constexpr int kRounds = 3;
// Downloads of each method, each beside one from the box's own server in the same world and the
// same seconds: a single download lasts well under a second, so one alone mostly measures what
// else the machine was doing at that moment.
constexpr int kDownloadPairs = 7;
constexpr int kRaceTimeoutMs = 6000;

double Milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

struct Figures {
    std::vector<double> setupMs;
    std::vector<double> megabytesPerSecond;
    // The box-local download paired with each of the above, and each pair's quotient.
    std::vector<double> boxLocalMegabytesPerSecond;
    std::vector<double> ratios;
    int type = 0;
    bool ok = true;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Print(const char* method, const Figures& figures) {
    std::vector<double> setup = figures.setupMs;
    std::sort(setup.begin(), setup.end());
    if (!figures.ok || setup.empty() || figures.megabytesPerSecond.empty()) {
        std::printf("%-10s  failed\n", method);
        return;
    }
    std::printf("%-10s  %4d  %9.2f %9.2f %9.2f  %10.1f", method, figures.type, setup[setup.size() / 2], setup.front(),
                setup.back(), Median(figures.megabytesPerSecond));
    if (!figures.ratios.empty()) {
        const auto range = std::minmax_element(figures.ratios.begin(), figures.ratios.end());
        std::printf("  %10.1f  %10.3f  %5.3f-%5.3f", Median(figures.boxLocalMegabytesPerSecond), Median(figures.ratios),
                    *range.first, *range.second);
    }
    std::printf("\n");
}

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Plain TCP from the box's namespace to the client's across a lab whose box is routed.
Figures PlainTcp() {
    Figures figures;
    netnslab::NatLab lab(SiteMode::Masquerade, SiteMode::Routed);
    netnslab::NamespaceThread box(lab.box());
    int listener = -1;
    box.run([&] {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5001);
        inet_pton(AF_INET, netnslab::kBoxIp, &address.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
            ::close(listener);
            listener = -1;
        }
    });
    if (!lab.ok() || listener < 0) {
        figures.ok = false;
        return figures;
    }
    // The box's side: sends the file's worth of bytes to every connection, the first round only
    // counting the handshake.
    std::thread sender([&] {
        const std::string chunk(256 * 1024, 'x');
        for (int round = 0; round <= kRounds; ++round) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) return;
            if (round == kRounds)
                for (size_t sent = 0; sent < kFileSize; sent += chunk.size())
                    if (::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
            ::close(connection);
        }
    });
    netnslab::runIn(lab.client(), [&] {
        sockaddr_in box{};
        box.sin_family = AF_INET;
        box.sin_port = htons(5001);
        inet_pton(AF_INET, netnslab::kBoxIp, &box.sin_addr);
        std::vector<char> buffer(256 * 1024);
        for (int round = 0; round <= kRounds; ++round) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const auto start = Clock::now();
            if (::connect(fd, reinterpret_cast<sockaddr*>(&box), sizeof box) != 0) {
                figures.ok = false;
                ::close(fd);
                return;
            }
            if (round < kRounds) {
                figures.setupMs.push_back(Milliseconds(Clock::now() - start));
            } else {
                size_t received = 0;
                const auto begin = Clock::now();
                for (ssize_t got; (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) received += static_cast<size_t>(got);
                const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
                figures.megabytesPerSecond.push_back(static_cast<double>(received) / seconds / 1e6);
                figures.ok = received == kFileSize;
            }
            ::close(fd);
        }
    });
    sender.join();
    ::close(listener);
    return figures;
}

double TimedDownload(netnslab::TunnelNatWorld& world, bool onBox, size_t bytes, bool* equal) {
    const auto begin = Clock::now();
    *equal = onBox ? world.DownloadBlobOnBox() : world.DownloadBlob();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return static_cast<double>(bytes) / seconds / 1e6;
}

// The file comes from a server of the box's that sends it from memory. After the last set-up
// round, downloads through the tunnel alternate with downloads straight from that server inside
// the box's namespace (which goes first swaps every pair), so both sides of each quotient meet
// the same machine.
Figures Tunnel(netnslab::TunnelWorldOptions options, const std::string& file) {
    Figures figures;
    options.blob = file;
    netnslab::TunnelNatWorld world(options);
    if (!world.ready()) {
        figures.ok = false;
        return figures;
    }
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        if (world.Connect(kRaceTimeoutMs) != 0) {
            figures.ok = false;
            return figures;
        }
        figures.setupMs.push_back(Milliseconds(Clock::now() - start));
        figures.type = world.Info().m_nP2PType;
        if (round == kRounds - 1) {
            for (int pair = 0; pair < kDownloadPairs && figures.ok; ++pair) {
                bool tunnelEqual = false;
                bool localEqual = false;
                double tunnel = 0;
                double local = 0;
                if (pair % 2 == 0) {
                    tunnel = TimedDownload(world, false, file.size(), &tunnelEqual);
                    local = TimedDownload(world, true, file.size(), &localEqual);
                } else {
                    local = TimedDownload(world, true, file.size(), &localEqual);
                    tunnel = TimedDownload(world, false, file.size(), &tunnelEqual);
                }
                figures.ok = tunnelEqual && localEqual;
                figures.megabytesPerSecond.push_back(tunnel);
                figures.boxLocalMegabytesPerSecond.push_back(local);
                figures.ratios.push_back(tunnel / local);
            }
        }
        world.Disconnect();
        if (!figures.ok) return figures;
    }
    return figures;
}

}  // namespace

int main() {
    const std::string reason = netnslab::NatLab::unavailableReason();
    if (!reason.empty()) {
        std::printf("netns tunnel bench skipped: %s\n", reason.c_str());
        return 0;
    }
    std::string file(kFileSize, '\0');
    std::mt19937_64 generator(7);
    for (char& byte : file) byte = static_cast<char>(generator());

    std::printf("Tunnel across network namespaces: client behind port-keeping MASQUERADE; box routed (plain\n"
                "TCP, direct) or behind port-keeping MASQUERADE (punch, relay). Set-up: the start call until\n"
                "the tunnel is usable (plain TCP: connect), %d rounds. Download: %zu MiB through the mapped port\n"
                "over HTTP from a server of the box's that sends it from memory (plain TCP: the same bytes on one\n"
                "connection, one download). Each method: %d downloads, each paired with one of the same bytes\n"
                "from that server inside the box's namespace, no tunnel (box local), in the same world, the\n"
                "order swapped every pair; medians, and the range of the pairs' quotients. TCP in every\n"
                "namespace: reno, the lab's own, whatever the host's default.\n\n",
                kRounds, kFileSize >> 20, kDownloadPairs);
    const double loadBefore = LoadAverage();
    std::printf("%-10s  %4s  %9s %9s %9s  %10s  %10s  %10s  %11s\n", "method", "type", "median ms", "min ms", "max ms",
                "MB/s", "box local", "/box local", "range");
    Print("plain TCP", PlainTcp());
    Print("direct", Tunnel({SiteMode::Masquerade, SiteMode::Routed, 1 | 8, true}, file));
    Print("tcp punch", Tunnel({SiteMode::Masquerade, SiteMode::Masquerade, 2 | 8, false}, file));
    Print("relay", Tunnel({SiteMode::Masquerade, SiteMode::Masquerade, 8, false}, file));
    std::printf("\nload average (1 min) before / after: %.1f / %.1f on %ld cores\n", loadBefore, LoadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}
