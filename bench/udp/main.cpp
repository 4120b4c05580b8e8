// Goodput and 1 KiB request latency through (a) the reduced TCP engine, (b) KCP and (c) kernel TCP
// over the same lossy path, at 0, 1 and 5 % loss with 20 and 50 ms of delay each way, in one run.
//
// TESSARO_BENCH_UDP_MIB (100) sets the transfer size, TESSARO_BENCH_UDP_CAP_S (60) the time limit
// of one transfer, TESSARO_BENCH_UDP_REQUESTS (50) the round trips per case, and
// TESSARO_BENCH_UDP_CASES ("20/1,50/5": delay/loss pairs) runs only the cases listed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TransportBench.h"
#include "p2p/TcpEngine.h"

namespace {

// Runs the delay and loss combinations one after another and prints a block of rows for each.
// Environment variables set the sizes and limits and can narrow the list of cases. Within a case
// the transports run in sequence with the same loss profile, and the kernel's rate becomes the
// yardstick for the other rows.
long FromEnvironment(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text after the number, zero and negative values all give the fallback, so "10x" or "0" acts
    // as if the variable were not set.
    return (*end == '\0' && value > 0) ? value : fallback;
}

void PrintRow(const char* name, const udpbench::Figures& f, double kernelMBps) {
    // A note replaces the row only when no bytes arrived. If goodput worked but the round trips
    // had no connection, the row still prints, with 0.0 ms latencies.
    if (!f.note.empty() && f.bytes == 0) {
        std::printf("  %-16s %s\n", name, f.note.c_str());
        return;
    }
    std::printf("  %-16s %8.2f MB/s%s  %7.1f ms p50  %7.1f ms p99", name, f.megabytesPerSecond(),
                f.capped ? "*" : " ", f.p50Ms, f.p99Ms);
    if (kernelMBps > 0) std::printf("   %5.2f x kernel TCP", f.megabytesPerSecond() / kernelMBps);
    std::printf("\n");
}

bool Selected(unsigned delay, double loss) {
    const char* cases = std::getenv("TESSARO_BENCH_UDP_CASES");
    if (cases == nullptr || *cases == '\0') return true;
    // Commas around both strings make the match exact: 20/1 is found in "20/1,50/5" but not in
    // "120/1" or "20/10". A space after a comma in the list prevents a match.
    const std::string wanted = "," + std::string(cases) + ",";
    const std::string item = "," + std::to_string(delay) + "/" + std::to_string(static_cast<int>(loss)) + ",";
    return wanted.find(item) != std::string::npos;
}

}  // namespace

int main() {
    udpbench::BenchOptions options;
    // Shifting by 20 turns MiB into bytes: 100 becomes 104,857,600.
    options.bytes = static_cast<size_t>(FromEnvironment("TESSARO_BENCH_UDP_MIB", 100)) << 20;
    options.cap = std::chrono::seconds(FromEnvironment("TESSARO_BENCH_UDP_CAP_S", 60));
    options.requests = static_cast<int>(FromEnvironment("TESSARO_BENCH_UDP_REQUESTS", 50));

    std::printf("UDP transports over a lossy path: %zu MiB one way (cap %lld s), %d round trips of 1 KiB\n",
                options.bytes >> 20, static_cast<long long>(options.cap.count()), options.requests);
    std::printf("delay is added in each direction (round trip = 2 x delay); * = cap reached, rate over what arrived\n");
    std::printf("ceiling (a): fixed window %u bytes / round trip; (b): 128 segments x 1376 bytes / round trip\n\n",
                p2p::tcpengine::kTcpWindow);

    const unsigned delays[] = {20, 50};
    const double losses[] = {0, 1, 5};
    for (unsigned delay : delays) {
        for (double loss : losses) {
            if (!Selected(delay, loss)) continue;
            p2psim::LossProfile profile;
            profile.delayMs = delay;
            profile.lossPercent = loss;
            // Each case gets its own repeatable seed, 20001 for 20 ms and 1 %, shared by its
            // transports.
            profile.seed = 1000 * delay + static_cast<unsigned>(loss);
            // In seconds, both ways: 20 ms gives 0.04, so ceiling (b) is 176,128 bytes / 0.04 s,
            // or 4.40 MB/s.
            const double roundTrip = 2.0 * delay / 1000.0;
            std::printf("delay %u ms, loss %.0f %%   ceilings: (a) %.2f MB/s  (b) %.2f MB/s\n", delay, loss,
                        p2p::tcpengine::kTcpWindow / roundTrip / 1e6, 128.0 * 1376 / roundTrip / 1e6);
            // Shows the heading before the long measurements start, even when stdout is a pipe or
            // a file.
            std::fflush(stdout);
            const udpbench::Figures kernel = udpbench::MeasureKernelTcp(profile, options);
            const udpbench::Figures engine = udpbench::MeasureEngine(profile, options);
            const auto kcp = udpbench::MeasureKcp(profile, options);
            // A kernel run that left a note gives 0, which makes PrintRow omit the comparison and
            // avoids dividing by zero.
            const double kernelMBps = kernel.note.empty() ? kernel.megabytesPerSecond() : 0;
            PrintRow("(a) engine", engine, kernelMBps);
            if (kcp) {
                PrintRow("(b) KCP", *kcp, kernelMBps);
            } else {
                std::printf("  %-16s (not measured yet)\n", "(b) KCP");
            }
            // Passes 0 because the kernel row is the reference itself.
            PrintRow("(c) kernel TCP", kernel, 0);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
