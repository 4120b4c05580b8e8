// Internals of the reduced TCP engine shared by its source files (tcp, pbuf, tcp_in, tcp_out).
#pragma once

#include <cstdint>
#include <climits>

#include "p2p/TcpEngine.h"

namespace p2p {
namespace tcpengine {

// Segment header flags.
constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpRst = 0x04;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpAck = 0x10;
constexpr std::uint8_t kTcpUrg = 0x20;
constexpr std::uint8_t kTcpFlagsMask = 0x3F;

// Connection flags.
constexpr std::uint16_t kTfAckDelay = 0x0001;
constexpr std::uint16_t kTfAckNow = 0x0002;
constexpr std::uint16_t kTfInFastRecovery = 0x0004;
constexpr std::uint16_t kTfRxClosed = 0x0010;
constexpr std::uint16_t kTfFin = 0x0020;
constexpr std::uint16_t kTfNoDelay = 0x0040;
constexpr std::uint16_t kTfNagleMemErr = 0x0080;
constexpr std::uint16_t kTfWndScale = 0x0100;

// Segment option flags.
constexpr std::uint8_t kSegOptMss = 0x01;
constexpr std::uint8_t kSegOptWndScale = 0x08;
inline std::uint8_t SegOptionLength(std::uint8_t optflags) {
    return static_cast<std::uint8_t>(((optflags & kSegOptMss) ? 4 : 0) + ((optflags & kSegOptWndScale) ? 4 : 0));
}
constexpr std::uint8_t kMaxOptionLength = 8;

// Receive result flags of one arriving segment.
constexpr std::uint8_t kRecvReset = 0x08;
constexpr std::uint8_t kRecvClosed = 0x10;
constexpr std::uint8_t kRecvGotFin = 0x20;

// Timer values, in slow ticks (2 ms) unless named otherwise.
constexpr std::int16_t kInitialRto = 1500;
constexpr std::uint8_t kMaxRetransmissions = 6;
constexpr std::uint8_t kMaxSynRetransmissions = 6;
constexpr std::uint32_t kFinWait2Timeout = 10000;
constexpr std::uint32_t kSynRcvdTimeout = 10000;
constexpr std::uint32_t kTwoMslTimeout = 60000;
constexpr std::uint32_t kOutOfOrderTimeoutRtos = 6;
// The out-of-order queue is bounded well inside the receive window, so that a peer sending many
// small segments past a gap cannot grow it with the window: in segments, and in bytes of memory
// held (buffers and records, not only the data, since a trimmed segment keeps its whole datagram).
constexpr std::uint16_t kOutOfOrderMaxSegments = 256;
constexpr std::uint32_t kOutOfOrderMaxBytes = kTcpWindow / 2;
constexpr std::uint32_t kWindowUpdateThreshold = kTcpWindow / 4;  // 48240
constexpr std::uint16_t kOversize = kTcpAnnouncedMss;
constexpr std::uint32_t kKeepIdleMs = 7200000;
constexpr std::uint32_t kInitialSsthresh = 5360;

// Header room reserved in front of the payload of a segment buffer.
constexpr std::uint16_t kSegmentHeaderRoom = kTcpHeaderLength + kMaxOptionLength;

// The retransmission time-out from the smoothed RTT and its deviation. The estimator's fields are
// 16-bit: the sum is kept inside them instead of wrapping to a negative time-out, which would
// retransmit on every tick and give the connection up within milliseconds.
inline std::int16_t RtoFromEstimate(std::int16_t sa, std::int16_t sv) {
    const std::int32_t rto = static_cast<std::int32_t>(sa >> 3) + sv;
    return static_cast<std::int16_t>(rto > INT16_MAX ? INT16_MAX : rto < 0 ? 0 : rto);
}
inline std::int16_t ClampEstimate(std::int32_t value) {
    return static_cast<std::int16_t>(value > INT16_MAX ? INT16_MAX : value < 0 ? 0 : value);
}

// Sequence-space comparisons (modulo 2^32).
inline bool SeqLt(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }
inline bool SeqLeq(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }
inline bool SeqGt(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }
inline bool SeqGeq(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }
inline bool SeqBetween(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return SeqGeq(a, b) && SeqLeq(a, c); }

// Big-endian field access on header bytes.
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t Get32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Header field offsets.
constexpr size_t kHdrSeq = 0;
constexpr size_t kHdrAck = 4;
constexpr size_t kHdrOffsetFlags = 8;
constexpr size_t kHdrWnd = 10;
constexpr size_t kHdrChecksum = 12;
constexpr size_t kHdrUrgent = 14;

inline std::uint32_t HdrSeq(const std::uint8_t* h) { return Get32(h + kHdrSeq); }
inline void HdrSetSeq(std::uint8_t* h, std::uint32_t v) { Put32(h + kHdrSeq, v); }
inline std::uint8_t HdrFlags(const std::uint8_t* h) { return h[kHdrOffsetFlags + 1] & kTcpFlagsMask; }
inline void HdrSetFlags(std::uint8_t* h, std::uint8_t flags) {
    h[kHdrOffsetFlags + 1] = static_cast<std::uint8_t>((h[kHdrOffsetFlags + 1] & ~kTcpFlagsMask) | (flags & kTcpFlagsMask));
}
inline void HdrAddFlags(std::uint8_t* h, std::uint8_t flags) { HdrSetFlags(h, HdrFlags(h) | flags); }
// Header length in bytes from the data offset (top 4 bits).
inline size_t HdrLength(const std::uint8_t* h) { return static_cast<size_t>(h[kHdrOffsetFlags] >> 4) * 4; }

// pbuf internals.
enum PbufType : std::uint8_t { kPbufRam = 0 };
// One buffer with `room` bytes reserved in front of `length` payload bytes.
Pbuf* pbuf_alloc_with_room(std::uint16_t room, std::uint16_t length);
// Moves the payload start back (delta > 0, into the reserved room) or forward (delta < 0) in the
// first buffer; false (nothing changed) when that leaves the buffer.
bool pbuf_header(Pbuf* p, std::int32_t delta);
// Shrinks the chain to newLength bytes, freeing buffers that are no longer needed.
void pbuf_realloc(Pbuf* p, std::uint16_t newLength);
std::uint16_t pbuf_clen(const Pbuf* p);
void pbuf_ref(Pbuf* p);
// Appends tail to head (tail's reference moves to head). tot_len adds up modulo 2^16 like the
// 16-bit field it is; pbuf_split_64k repairs chains longer than that.
void pbuf_cat(Pbuf* head, Pbuf* tail);
// Splits a chain whose total length may exceed 65535 bytes into a first part that does not, and
// the rest (null when nothing is left).
void pbuf_split_64k(Pbuf* p, Pbuf** rest);

// A segment: its buffer chain (payload pointing at the data, or at the header once sent), the data
// length without options, the option flags and the header inside the first buffer.
struct TcpSeg {
    TcpSeg* next;
    Pbuf* p;
    std::uint16_t len;
    std::uint8_t flags;
    std::uint8_t* tcphdr;
    // Memory this segment holds while on the out-of-order queue (record and buffers); fixed when
    // it is queued, so trimming it later does not change the queue's count.
    std::uint32_t charge;
};
inline std::uint32_t SegTcpLen(const TcpSeg* seg) {
    return seg->len + ((HdrFlags(seg->tcphdr) & (kTcpFin | kTcpSyn)) ? 1u : 0u);
}
inline std::uint32_t SegSeq(const TcpSeg* seg) { return HdrSeq(seg->tcphdr); }

struct TcpPcb {
    // identity
    std::uint8_t so_options = 0;
    void* callback_arg = nullptr;
    tcp_accept_fn accept = nullptr;

    // state
    TcpState state = TcpState::Closed;
    std::uint16_t flags = 0;

    // timers
    std::uint8_t polltmr = 0;
    std::uint8_t pollinterval = 0;
    std::uint32_t tmr = 0;  // last activity, in slow ticks

    // receiver
    std::uint32_t rcv_nxt = 0;
    std::uint32_t rcv_wnd = 0;
    std::uint32_t rcv_ann_wnd = 0;
    std::uint32_t rcv_ann_right_edge = 0;

    // retransmission
    std::int16_t rtime = -1;
    std::uint16_t mss = 0;
    std::uint32_t rttest = 0;
    std::uint32_t rtseq = 0;
    std::int16_t sa = 0;
    std::int16_t sv = 0;
    std::int16_t rto = 0;
    std::uint8_t nrtx = 0;
    std::uint8_t dupacks = 0;

    // sender
    std::uint32_t lastack = 0;
    std::uint32_t cwnd = 0;
    std::uint32_t ssthresh = 0;
    std::uint32_t snd_nxt = 0;
    std::uint32_t snd_wl1 = 0;
    std::uint32_t snd_wl2 = 0;
    std::uint32_t snd_lbb = 0;
    std::uint32_t snd_wnd = 0;
    std::uint32_t snd_wnd_max = 0;
    std::uint32_t acked = 0;
    std::uint32_t snd_buf = 0;
    std::uint16_t snd_queuelen = 0;
    std::uint16_t unsent_oversize = 0;

    // queues
    TcpSeg* unsent = nullptr;
    TcpSeg* unacked = nullptr;
    TcpSeg* ooseq = nullptr;
    Pbuf* refused_data = nullptr;
    // Out-of-order queue bookkeeping: its last segment (segments past a gap mostly arrive in
    // rising order and are appended there without a walk), its length in segments and in charged
    // bytes, and the slow tick of its last progress (created, or next expected moved on).
    TcpSeg* ooseq_tail = nullptr;
    std::uint16_t ooseq_segments = 0;
    std::uint32_t ooseq_bytes = 0;
    std::uint32_t ooseq_progress = 0;

    // callbacks
    tcp_sent_fn sent = nullptr;
    tcp_recv_fn recv = nullptr;
    tcp_connected_fn connected = nullptr;
    tcp_err_fn errf = nullptr;
    tcp_output_fn output = nullptr;

    // keep-alive and persist
    std::uint32_t keep_idle = 0;
    std::uint8_t persist_cnt = 0;
    std::uint8_t persist_backoff = 0;
    std::uint8_t keep_cnt_sent = 0;
    std::uint8_t snd_scale = 0;
    std::uint8_t rcv_scale = 0;

    // engine clock
    std::uint32_t ticks = 0;
    std::uint8_t tick_divider = 0;

    // input scratch: the arriving segment
    TcpSeg inseg{};
    std::uint8_t* in_hdr = nullptr;
    std::uint16_t in_optlen = 0;
    std::uint32_t in_seqno = 0;
    std::uint32_t in_ackno = 0;
    std::uint16_t in_wnd = 0;
    std::uint8_t in_flags = 0;
    std::uint32_t in_tcplen = 0;
    std::uint8_t recv_flags = 0;
    Pbuf* recv_data = nullptr;

    // Re-entrancy: engine calls running on this record, and whether the state machine is running
    // (output waits for the end of input processing then). release_pending: the owner released
    // the record inside a callback; it is freed when the outermost engine call returns.
    std::uint8_t busy = 0;
    bool processing_input = false;
    bool release_pending = false;
};

// Keeps the record alive across callbacks; frees it on the way out when released meanwhile.
class PcbCallGuard {
public:
    explicit PcbCallGuard(TcpPcb* pcb) : pcb_(pcb) { ++pcb_->busy; }
    ~PcbCallGuard();
    PcbCallGuard(const PcbCallGuard&) = delete;
    PcbCallGuard& operator=(const PcbCallGuard&) = delete;

private:
    TcpPcb* pcb_;
};

// Ends the process with the engine's assertion line: only for conditions no arriving segment can
// cause (calls in a wrong state, inconsistent queue counts).
[[noreturn]] void EngineAssertFailed(const char* condition, int line, const char* file);
#define TCP_ENGINE_ASSERT(cond) \
    do { \
        if (!(cond)) ::p2p::tcpengine::EngineAssertFailed(#cond, __LINE__, __FILE__); \
    } while (0)

// tcp
void tcp_seg_free(TcpSeg* seg);
void tcp_segs_free(TcpSeg* seg);
TcpSeg* tcp_seg_copy(const TcpSeg* seg);
// Frees the whole out-of-order queue and resets its bookkeeping.
void tcp_ooseq_free(TcpPcb* pcb);
// Empties all queues and stops the retransmission timer.
void tcp_pcb_purge(TcpPcb* pcb);
// Purges and moves to CLOSED (the record stays with its owner).
void tcp_pcb_remove(TcpPcb* pcb);
void tcp_abandon(TcpPcb* pcb);
std::uint32_t tcp_update_rcv_ann_wnd(TcpPcb* pcb);
std::uint32_t tcp_next_iss(const TcpPcb* pcb);
err_t tcp_recv_null(void* arg, TcpPcb* pcb, Pbuf* p, err_t err);
inline void tcp_ack_now(TcpPcb* pcb) { pcb->flags |= kTfAckNow; }
// Delayed ACK: the second segment in a row is acknowledged at once.
inline void tcp_ack(TcpPcb* pcb) {
    if (pcb->flags & kTfAckDelay) {
        pcb->flags &= static_cast<std::uint16_t>(~kTfAckDelay);
        pcb->flags |= kTfAckNow;
    } else {
        pcb->flags |= kTfAckDelay;
    }
}
err_t tcp_event_recv(TcpPcb* pcb, Pbuf* p, err_t err);
err_t tcp_process_refused_data(TcpPcb* pcb);
std::uint32_t tcp_window_scaled(const TcpPcb* pcb, std::uint16_t wnd);

// tcp_out
err_t tcp_enqueue_flags(TcpPcb* pcb, std::uint8_t flags);
err_t tcp_send_fin(TcpPcb* pcb);
err_t tcp_send_empty_ack(TcpPcb* pcb);
void tcp_rexmit_rto(TcpPcb* pcb);
void tcp_rexmit(TcpPcb* pcb);
void tcp_rexmit_fast(TcpPcb* pcb);
err_t tcp_zero_window_probe(TcpPcb* pcb);
std::uint16_t tcp_checksum(const Pbuf* segment);

}  // namespace tcpengine
}  // namespace p2p
