// Feeds arbitrary segments into a live connection of the reduced TCP engine, interleaved with
// clock ticks, application writes, reads that stop and resume, and closes, as the peer at the far
// end of a punched UDP path could send them. Each input starts from a fresh connection.
//
// Input: one byte of set-up (how the connection starts), then records of
//   [op][length][bytes...]: op & 3 = 0 a datagram, 1 ticks, 2 a write, 3 a reader action.
// A datagram record with op & 0x10 has its sequence and acknowledgement numbers rewritten near the
// connection's current ones, so that most such segments land inside the window.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "p2p/TcpEngine.h"

using namespace p2p::tcpengine;

namespace {

struct Peer {
    TcpPcbPtr pcb{tcp_new()};
    std::uint32_t engineAck = 0;   // the last acknowledgement number the engine sent
    std::uint32_t engineNext = 0;  // one past the highest sequence number the engine sent
    bool gone = false;
    bool refuse = false;           // the reader does not take data
    size_t untaken = 0;
};

std::uint32_t Get32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

err_t Output(void* arg, TcpPcb*, Pbuf* segment) {
    auto* peer = static_cast<Peer*>(arg);
    std::uint8_t header[16];
    if (pbuf_copy_partial(segment, header, sizeof(header), 0) == sizeof(header)) {
        peer->engineAck = Get32(header + 4);
        const std::uint32_t headerLength = (header[8] >> 4) * 4u;
        // SYN and FIN take a sequence number each: without them the set-up's ACK would acknowledge
        // one short of the SYN-ACK and the connection would never be established.
        const std::uint32_t control = (header[9] & 0x03) ? 1u : 0u;
        const std::uint32_t end = Get32(header) + control +
                                  (segment->tot_len > headerLength ? segment->tot_len - headerLength : 0);
        if (static_cast<std::int32_t>(end - peer->engineNext) > 0) peer->engineNext = end;
    }
    return kErrOk;
}

err_t Recv(void* arg, TcpPcb* pcb, Pbuf* p, err_t) {
    auto* peer = static_cast<Peer*>(arg);
    if (p == nullptr) return kErrOk;
    if (peer->refuse) return kErrMem;
    std::uint8_t sink[256];
    for (Pbuf* q = p; q != nullptr; q = q->next) {
        for (std::uint16_t off = 0; off < q->len; off += sizeof(sink))
            pbuf_copy_partial(q, sink, sizeof(sink), off);
    }
    peer->untaken += p->tot_len;
    pbuf_free(p);
    (void)pcb;
    return kErrOk;
}

void Err(void* arg, err_t) { static_cast<Peer*>(arg)->gone = true; }
err_t Accept(void*, TcpPcb*, err_t) { return kErrOk; }
err_t Connected(void*, TcpPcb*, err_t) { return kErrOk; }

void Feed(Peer& peer, const std::uint8_t* bytes, size_t length) {
    if (length == 0 || length > 0xFFFF) return;
    Pbuf* p = pbuf_alloc(static_cast<std::uint16_t>(length));
    if (p == nullptr) return;
    std::memcpy(p->payload, bytes, length);
    tcp_input(peer.pcb.get(), p);
}

// A segment from the peer with the given numbers, flags and options (no data).
std::vector<std::uint8_t> Segment(std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, bool synOptions) {
    std::vector<std::uint8_t> s(synOptions ? 24 : 16, 0);
    Put32(s.data(), seq);
    Put32(s.data() + 4, ack);
    s[8] = std::uint8_t((s.size() / 4) << 4);
    s[9] = flags;
    s[10] = 0xFF;
    s[11] = 0xFF;
    if (synOptions) {
        const std::uint8_t options[] = {2, 4, 5, 0x8C, 1, 3, 3, 6};
        std::memcpy(s.data() + 16, options, sizeof(options));
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Peer peer;
    TcpPcb* pcb = peer.pcb.get();
    if (pcb == nullptr) return 0;
    tcp_arg(pcb, &peer);
    tcp_set_output(pcb, &Output);
    tcp_recv(pcb, &Recv);
    tcp_err(pcb, &Err);
    tcp_nagle_disable(pcb);

    const std::uint32_t peerIss = 0x10000;
    std::uint32_t peerNext = peerIss + 1;
    switch (data[0] % 3) {
    case 0: {
        // Established by the usual passive open.
        tcp_listen(pcb, &Accept);
        const auto syn = Segment(peerIss, 0, 0x02, true);
        Feed(peer, syn.data(), syn.size());
        const auto ack = Segment(peerNext, peer.engineNext, 0x10, false);
        Feed(peer, ack.data(), ack.size());
        break;
    }
    case 1:
        tcp_listen(pcb, &Accept);
        break;
    default:
        tcp_connect(pcb, &Connected);
        break;
    }
    ++data;
    --size;

    size_t i = 0;
    while (i + 2 <= size && !peer.gone) {
        const std::uint8_t op = data[i];
        size_t length = data[i + 1];
        if (op & 0x80) length *= 64;  // room for full-size segments
        i += 2;
        if (length > size - i) length = size - i;
        const std::uint8_t* bytes = data + i;
        i += length;
        switch (op & 3) {
        case 0: {
            std::vector<std::uint8_t> segment(bytes, bytes + length);
            if ((op & 0x10) && segment.size() >= 16) {
                const std::int16_t seqOffset = static_cast<std::int16_t>((segment[0] << 8) | segment[1]);
                const std::int8_t ackOffset = static_cast<std::int8_t>(segment[4]);
                Put32(segment.data(), peer.engineAck + static_cast<std::uint32_t>(seqOffset));
                Put32(segment.data() + 4, peer.engineNext + static_cast<std::uint32_t>(ackOffset));
            }
            Feed(peer, segment.data(), segment.size());
            break;
        }
        case 1: {
            const int ticks = length == 0 ? 1 : bytes[0] * (op & 0x40 ? 64 : 1);
            for (int t = 0; t < ticks && !peer.gone; ++t) tcp_tick(pcb);
            break;
        }
        case 2: {
            const TcpState state = tcp_state(pcb);
            if (state == TcpState::Established || state == TcpState::CloseWait || state == TcpState::SynSent ||
                state == TcpState::SynRcvd) {
                std::uint32_t n = static_cast<std::uint32_t>(length) * 37;
                if (n > tcp_sndbuf(pcb)) n = tcp_sndbuf(pcb);
                static std::uint8_t zeros[kTcpWindow];
                if (n > 0) tcp_write(pcb, zeros, n);
                tcp_output(pcb);
            }
            break;
        }
        default: {
            const std::uint8_t action = length > 0 ? bytes[0] : 0;
            switch (action % 4) {
            case 0:
                peer.refuse = !peer.refuse;
                break;
            case 1:
                while (peer.untaken > 0) {
                    const std::uint16_t n = static_cast<std::uint16_t>(peer.untaken > 0xFFFF ? 0xFFFF : peer.untaken);
                    tcp_recved(pcb, n);
                    peer.untaken -= n;
                }
                break;
            case 2:
                tcp_close(pcb);
                break;
            default:
                if (tcp_state(pcb) != TcpState::Listen && tcp_state(pcb) != TcpState::Closed) tcp_abort(pcb);
                break;
            }
            break;
        }
        }
    }
    (void)peerNext;
    return 0;
}
