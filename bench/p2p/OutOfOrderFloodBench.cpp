// Time the reduced TCP engine spends on 100,000 one-byte segments that arrive past a gap, in
// rising and in falling order, beside the same segments arriving in order (the baseline), on one
// connection each, on this thread's CPU clock. A peer at the far end of a UDP path chooses the
// order; the engine's time must not depend on it.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "p2p/TcpEngine.h"

using namespace p2p::tcpengine;

namespace {

constexpr std::uint32_t kSegments = 100000;

std::uint32_t Get32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

struct Peer {
    TcpPcbPtr pcb{tcp_new()};
    std::uint32_t lastSeq = 0;
    std::uint32_t lastAck = 0;
    size_t received = 0;
};

err_t Output(void* arg, TcpPcb*, Pbuf* segment) {
    std::uint8_t h[16];
    pbuf_copy_partial(segment, h, 16, 0);
    static_cast<Peer*>(arg)->lastSeq = Get32(h);
    static_cast<Peer*>(arg)->lastAck = Get32(h + 4);
    return kErrOk;
}
err_t Recv(void* arg, TcpPcb* pcb, Pbuf* p, err_t) {
    if (p == nullptr) return kErrOk;
    static_cast<Peer*>(arg)->received += p->tot_len;
    for (Pbuf* q = p; q != nullptr; q = q->next) tcp_recved(pcb, q->len);
    pbuf_free(p);
    return kErrOk;
}
err_t Accept(void*, TcpPcb*, err_t) { return kErrOk; }

void Feed(Peer& peer, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, size_t dataLength, bool options = false) {
    const size_t header = options ? 24 : 16;
    Pbuf* p = pbuf_alloc(static_cast<std::uint16_t>(header + dataLength));
    std::uint8_t* s = p->payload;
    std::memset(s, 0, header + dataLength);
    for (int i = 0; i < 4; ++i) {
        s[i] = std::uint8_t(seq >> (24 - 8 * i));
        s[4 + i] = std::uint8_t(ack >> (24 - 8 * i));
    }
    s[8] = std::uint8_t((header / 4) << 4);
    s[9] = flags;
    s[10] = s[11] = 0xFF;
    if (options) {
        const std::uint8_t o[] = {2, 4, 5, 0x8C, 1, 3, 3, 6};
        std::memcpy(s + 16, o, sizeof(o));
    }
    tcp_input(peer.pcb.get(), p);
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

enum class Order { InOrder, Rising, Falling };

// One run: a fresh connection, the flood, then the gap; returns the CPU time of the flood.
double Run(Order order) {
    Peer peer;
    TcpPcb* pcb = peer.pcb.get();
    tcp_arg(pcb, &peer);
    tcp_set_output(pcb, &Output);
    tcp_recv(pcb, &Recv);
    tcp_nagle_disable(pcb);
    tcp_listen(pcb, &Accept);
    const std::uint32_t iss = 1000;
    Feed(peer, iss, 0, 0x02, 0, true);
    const std::uint32_t engineNext = peer.lastSeq + 1;
    const std::uint32_t next = iss + 1;
    Feed(peer, next, engineNext, 0x10, 0);

    const double start = ThreadCpuMs();
    for (std::uint32_t k = 0; k < kSegments; ++k) {
        std::uint32_t i = 0;
        switch (order) {
        case Order::InOrder: i = k; break;
        case Order::Rising: i = 1 + k; break;
        case Order::Falling: i = kSegments - k; break;
        }
        Feed(peer, next + i, engineNext, 0x10, 1);
    }
    const double elapsed = ThreadCpuMs() - start;
    if (order != Order::InOrder) Feed(peer, next, engineNext, 0x10, 1);
    if (tcp_state(pcb) != TcpState::Established) std::fprintf(stderr, "connection lost\n");
    return elapsed;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> inOrder, rising, falling;
    for (int round = 0; round < 7; ++round) {
        inOrder.push_back(Run(Order::InOrder));
        rising.push_back(Run(Order::Rising));
        falling.push_back(Run(Order::Falling));
    }
    const double base = Median(inOrder), r = Median(rising), f = Median(falling);
    std::printf("%u one-byte segments into one engine connection, median of 7 runs, thread CPU time\n", kSegments);
    std::printf("  in order (baseline)            %8.1f ms\n", base);
    std::printf("  past a gap, rising order       %8.1f ms  (%.2f x baseline)\n", r, r / base);
    std::printf("  past a gap, falling order      %8.1f ms  (%.2f x baseline)\n", f, f / base);
    std::printf("  rising / falling: %.2f\n", r / f);
    return 0;
}
