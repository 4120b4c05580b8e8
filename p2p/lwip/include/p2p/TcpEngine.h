// TcpEngine: the reduced TCP that carries the tunnel over a punched UDP path.
//
// One connection record (TcpPcb) per datagram path. The engine has no IP layer, no ports and no
// connection table: the owner feeds every datagram of its socket to tcp_input, hands each outgoing
// segment (given to the output callback) to its socket as one datagram, and calls tcp_tick every
// millisecond. Segments carry a 16-byte header (the TCP header without the port fields), MSS and
// window-scale options on SYNs only, and an Internet checksum over {6, length} and the segment.
// Outgoing segments carry that checksum; arriving segments are not checked against it.
// The engine never sends a reset. Segments that arrive past a gap wait on an out-of-order queue
// bounded in segments and bytes well inside the receive window; what does not fit is dropped and
// comes again with the sender's retransmission.
//
// Threading: a connection is used on one thread only (its owner's event loop); connections share
// nothing.
//
// Lifetime: the owner creates the record with tcp_new and releases it with tcp_release (or holds it
// in a TcpPcbPtr). Closing, aborting or a failure leave the record in CLOSED; only tcp_release frees
// it. The owner may release a connection from inside one of its callbacks: the record then stays
// allocated until the engine call that ran the callback returns, and that callback must return
// kErrAbort (recv, sent, connected, accept) so that the engine stops touching the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace p2p {
namespace tcpengine {

using err_t = std::int8_t;
constexpr err_t kErrOk = 0;
constexpr err_t kErrMem = -1;          // out of memory, or the send buffer / queue is full
constexpr err_t kErrInProgress = -5;   // data refused earlier is still refused
constexpr err_t kErrConn = -11;        // not connected
constexpr err_t kErrAbort = -12;       // aborted: given up, timed out, or aborted by the owner
constexpr err_t kErrReset = -13;       // reset by the peer
constexpr err_t kErrClosed = -14;      // closed by the peer while our receive side was open
constexpr err_t kErrArg = -15;         // bad argument

enum class TcpState : std::int32_t {
    Closed = 0,
    Listen = 1,
    SynSent = 2,
    SynRcvd = 3,
    Established = 4,
    FinWait1 = 5,
    FinWait2 = 6,
    CloseWait = 7,
    Closing = 8,
    LastAck = 9,
    TimeWait = 10,
};
const char* TcpStateName(TcpState state);

// Engine values (the peer runs the same engine and relies on them).
constexpr std::uint32_t kTcpWindow = 192960;        // receive window and send buffer
constexpr std::uint16_t kTcpMaxQueuedBuffers = 4000;
constexpr std::uint16_t kTcpAnnouncedMss = 536;     // MSS option in our SYNs, and the MSS at start
constexpr std::uint16_t kTcpPeerMss = 1420;         // send MSS once the peer sent any MSS option
constexpr std::uint8_t kTcpWindowScale = 6;
constexpr std::uint32_t kTcpFirstIss = 6510;
constexpr size_t kTcpHeaderLength = 16;

// A buffer of a chain. Each buffer is one heap block: this header, reserved room for a segment
// header, then the bytes. tot_len is the length of this and all following buffers (16-bit, as
// the segment fields it describes).
struct Pbuf {
    Pbuf* next;
    std::uint8_t* payload;
    std::uint16_t tot_len;
    std::uint16_t len;
    std::uint8_t type;
    std::uint8_t flags;   // kPbufFlagPush, kPbufFlagTcpFin
    std::uint16_t ref;
    std::uint16_t capacity;  // bytes of the block behind this header
};
constexpr std::uint8_t kPbufFlagPush = 0x01;
constexpr std::uint8_t kPbufFlagTcpFin = 0x20;

// A single buffer of `length` bytes for an arriving datagram; null when memory is short.
Pbuf* pbuf_alloc(std::uint16_t length);
// Drops one reference to each buffer of the chain, freeing those that reach zero.
void pbuf_free(Pbuf* p);
// Copies up to len bytes from offset of the chain; returns the number copied.
std::uint16_t pbuf_copy_partial(const Pbuf* p, void* destination, std::uint16_t len, std::uint16_t offset);

struct PbufDeleter {
    void operator()(Pbuf* p) const { pbuf_free(p); }
};
using PbufPtr = std::unique_ptr<Pbuf, PbufDeleter>;

struct TcpPcb;

// recv: data (the chain becomes the callee's when it returns kErrOk), or null for the peer's end of
// data. Return kErrOk when taken, kErrAbort when the connection was released or aborted, anything
// else to refuse (the engine offers the chain again on every tick and arriving segment).
using tcp_recv_fn = err_t (*)(void* arg, TcpPcb* pcb, Pbuf* p, err_t err);
// sent: bytes newly acknowledged (at most 65535 a call).
using tcp_sent_fn = err_t (*)(void* arg, TcpPcb* pcb, std::uint16_t length);
using tcp_connected_fn = err_t (*)(void* arg, TcpPcb* pcb, err_t err);
using tcp_accept_fn = err_t (*)(void* arg, TcpPcb* pcb, err_t err);
// err: the connection is over (kErrAbort, kErrReset, kErrClosed); it stays in CLOSED.
using tcp_err_fn = void (*)(void* arg, err_t err);
// output: one complete segment (header, options, data) to send as one datagram. The engine keeps
// the chain; copy what you send. Return kErrOk when it went out.
using tcp_output_fn = err_t (*)(void* arg, TcpPcb* pcb, Pbuf* segment);

// A fresh CLOSED connection with the engine values; null when memory is short.
TcpPcb* tcp_new();
// Frees the record and everything it holds (deferred while one of its callbacks runs).
void tcp_release(TcpPcb* pcb);
struct TcpPcbDeleter {
    void operator()(TcpPcb* pcb) const { tcp_release(pcb); }
};
using TcpPcbPtr = std::unique_ptr<TcpPcb, TcpPcbDeleter>;

void tcp_arg(TcpPcb* pcb, void* arg);
void tcp_recv(TcpPcb* pcb, tcp_recv_fn recv);
void tcp_sent(TcpPcb* pcb, tcp_sent_fn sent);
void tcp_err(TcpPcb* pcb, tcp_err_fn err);
void tcp_set_output(TcpPcb* pcb, tcp_output_fn output);
void tcp_nagle_disable(TcpPcb* pcb);

// Active open from CLOSED: queues and sends the SYN; connected is called on the SYN+ACK.
err_t tcp_connect(TcpPcb* pcb, tcp_connected_fn connected);
// Passive open from CLOSED: the record itself becomes the connection when a SYN arrives, and
// accept is called once the handshake completes.
err_t tcp_listen(TcpPcb* pcb, tcp_accept_fn accept);

// Copies length bytes into segments (sent on the next tcp_output, tick or arriving segment).
// kErrConn outside SYN_SENT, SYN_RCVD, ESTABLISHED and CLOSE_WAIT; kErrMem (nothing queued) when
// length exceeds tcp_sndbuf or the buffer queue is full.
err_t tcp_write(TcpPcb* pcb, const void* data, std::uint32_t length);
// Sends what the send and congestion windows allow, and a due ACK.
err_t tcp_output(TcpPcb* pcb);
// The application has taken length bytes: the receive window reopens by that much.
void tcp_recved(TcpPcb* pcb, std::uint16_t length);
// Closes both directions: a FIN when connected; no further data is taken.
err_t tcp_close(TcpPcb* pcb);
// Drops the connection at once (no reset goes out); err gets kErrAbort.
void tcp_abort(TcpPcb* pcb);

// One arriving datagram; the engine takes the buffer.
void tcp_input(TcpPcb* pcb, Pbuf* datagram);
// The 1 ms clock: delayed ACKs and refused data every tick, the 2 ms timers every second tick.
void tcp_tick(TcpPcb* pcb);

TcpState tcp_state(const TcpPcb* pcb);
// Free bytes of the send buffer.
std::uint32_t tcp_sndbuf(const TcpPcb* pcb);
// Buffers queued for sending or awaiting acknowledgement.
std::uint16_t tcp_sndqueuelen(const TcpPcb* pcb);
// Current send MSS.
std::uint16_t tcp_mss(const TcpPcb* pcb);

}  // namespace tcpengine
}  // namespace p2p
