// Goodput and request latency of the tunnel's datagram transports and of kernel TCP over the same
// lossy path, in one run.
#pragma once

#include <p2psim/LossyLink.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace udpbench {

struct BenchOptions {
    size_t bytes = 100u << 20;                         // one-way transfer per case
    std::chrono::seconds cap{60};                      // a case stops here and reports what arrived
    int requests = 50;                                 // 1 KiB request/response round trips per case
};

struct Figures {
    size_t bytes = 0;        // delivered within the cap
    double seconds = 0;
    bool capped = false;     // the cap ended the transfer before all bytes arrived
    double p50Ms = 0;        // 1 KiB request, 1 KiB answer
    double p99Ms = 0;
    std::string note;        // why a figure is missing
    double megabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0; }
};

// (a) LWTCPClient over the reduced TCP engine, against p2psim's engine end, through the lossy UDP
// relay on 127.0.0.1.
Figures MeasureEngine(const p2psim::LossProfile& profile, const BenchOptions& options);

// (b) KCPClient against the box's KCP end through the same relay. Returns nothing until the KCP
// transport exists; its file is the place to add it.
std::optional<Figures> MeasureKcp(const p2psim::LossProfile& profile, const BenchOptions& options);

// (c) Kernel TCP between two network namespaces whose tun devices are joined by the same lossy
// path (needs root); a note says why when it cannot run.
Figures MeasureKernelTcp(const p2psim::LossProfile& profile, const BenchOptions& options);

// p50 and p99 of a list of round trips in milliseconds.
void Percentiles(std::vector<double> samples, double* p50, double* p99);

}  // namespace udpbench
