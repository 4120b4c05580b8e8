// Connection records of the TCP engine: creation, opening, closing, the receive window and the
// timers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tcp_priv.h"

namespace p2p {
namespace tcpengine {
namespace {

// Slow ticks between window probes, by back-off index - 1.
constexpr std::uint8_t kPersistBackoff[] = {3, 6, 12, 24, 48, 96, 120};
// Retransmission time-out shifts by retransmission count.
constexpr std::uint8_t kBackoff[] = {1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7};

// Gives back every buffer the record still holds and calls no callback. Runs only when no engine
// call is using the record: from tcp_release at busy 0, or from the last PcbCallGuard.
void FreePcb(TcpPcb* pcb) {
    tcp_segs_free(pcb->unsent);
    tcp_segs_free(pcb->unacked);
    tcp_ooseq_free(pcb);
    if (pcb->refused_data != nullptr) pbuf_free(pcb->refused_data);
    if (pcb->recv_data != nullptr) pbuf_free(pcb->recv_data);
    if (pcb->inseg.p != nullptr) pbuf_free(pcb->inseg.p);
    delete pcb;
}

// Gives the connection up after its timers ran out: queues emptied, CLOSED, err once.
void GiveUp(TcpPcb* pcb) {
    // Callback and argument are read first and called last, so the owner finds the record already
    // in CLOSED with empty queues and may release it from there.
    tcp_err_fn errf = pcb->errf;
    void* arg = pcb->callback_arg;
    tcp_pcb_remove(pcb);
    if (errf != nullptr) errf(arg, kErrAbort);
}

void FastTimer(TcpPcb* pcb) {
    if (pcb->state == TcpState::Closed || pcb->state == TcpState::Listen || pcb->state == TcpState::TimeWait) return;
    if (pcb->flags & kTfAckDelay) {
        tcp_ack_now(pcb);
        // A failed ACK leaves both flags set for the next tick.
        tcp_output(pcb);
    }
    if (pcb->refused_data != nullptr) tcp_process_refused_data(pcb);
}

// Runs on every second tcp_tick, so pcb->ticks and the time-outs compared with it count steps of 2
// ms. The checks below only set remove; the record is given up at one place near the end, so err
// is called once.
void SlowTimer(TcpPcb* pcb) {
    ++pcb->ticks;
    if (pcb->state == TcpState::Closed || pcb->state == TcpState::Listen) return;
    if (pcb->state == TcpState::TimeWait) {
        // The end of TIME_WAIT also goes through GiveUp, so an owner that closed in good order
        // still gets kErrAbort from its err callback.
        if (pcb->ticks - pcb->tmr > kTwoMslTimeout) GiveUp(pcb);
        return;
    }

    bool remove = false;
    if (pcb->state == TcpState::SynSent && pcb->nrtx >= kMaxSynRetransmissions) {
        remove = true;
    } else if (pcb->nrtx >= kMaxRetransmissions) {
        remove = true;
    } else if (pcb->persist_backoff > 0) {
        // A zero window: probe it instead of retransmitting.
        const std::uint8_t due = kPersistBackoff[pcb->persist_backoff - 1];
        // The count stops at due, so a probe that fails is tried again on the next slow tick.
        // After each success the wait moves one step along the table, from 3 slow ticks (6 ms) up
        // to 120 (240 ms), where it stays.
        if (pcb->persist_cnt < due) ++pcb->persist_cnt;
        if (pcb->persist_cnt >= due && tcp_zero_window_probe(pcb) == kErrOk) {
            pcb->persist_cnt = 0;
            if (pcb->persist_backoff < sizeof(kPersistBackoff)) ++pcb->persist_backoff;
        }
    } else {
        // A negative rtime means the timer is stopped. The upper bound keeps the 16-bit count from
        // wrapping to negative, which would read as stopped.
        if (pcb->rtime >= 0 && pcb->rtime < INT16_MAX) ++pcb->rtime;
        if (pcb->unacked != nullptr && pcb->rtime >= pcb->rto) {
            // SYN_SENT keeps its time-out as it is. Other states shift the estimate by the
            // retransmission count: an estimate of 300 becomes 4800 at nrtx 3 (shift 4), while at
            // nrtx 6 (shift 7) 38400 is clamped to 32767.
            if (pcb->state != TcpState::SynSent) {
                const size_t index = pcb->nrtx < sizeof(kBackoff) ? pcb->nrtx : sizeof(kBackoff) - 1;
                // Clamped: a shifted time-out that wrapped the 16-bit field would turn negative and
                // retransmit on every tick.
                const std::int32_t rto = static_cast<std::int32_t>(RtoFromEstimate(pcb->sa, pcb->sv)) << kBackoff[index];
                pcb->rto = static_cast<std::int16_t>(rto > INT16_MAX ? INT16_MAX : rto);
            }
            pcb->rtime = 0;
            // A time-out is taken as congestion: the threshold falls to half the usable window,
            // but not below two segments, and sending restarts from one segment. With an MSS of
            // 1420, a window of 10000 gives 5000, and one of 2000 gives 2840 instead of 1000.
            const std::uint32_t effective = pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd;
            pcb->ssthresh = effective >> 1;
            if (pcb->ssthresh < static_cast<std::uint32_t>(pcb->mss) * 2) pcb->ssthresh = static_cast<std::uint32_t>(pcb->mss) * 2;
            pcb->cwnd = pcb->mss;
            tcp_rexmit_rto(pcb);
            // The owner released the record from a callback during the retransmission. The guard
            // in tcp_tick frees it, so the remaining timers must not act on it.
            if (pcb->release_pending) return;
        }
    }

    // Only a connection that tcp_close marked with kTfRxClosed is timed here.
    if (pcb->state == TcpState::FinWait2 && (pcb->flags & kTfRxClosed) &&
        pcb->ticks - pcb->tmr > kFinWait2Timeout)
        remove = true;
    // Counted from the queue's last progress, not from the last arriving segment: a peer that
    // keeps sending past a gap it never fills must not keep the queue forever. (A connection
    // without any arriving segment makes no progress either, so silence still clears it.)
    if (pcb->ooseq != nullptr &&
        pcb->ticks - pcb->ooseq_progress >= static_cast<std::uint32_t>(pcb->rto) * kOutOfOrderTimeoutRtos) {
        // The sender has had no acknowledgement for data past the gap, so it still holds these
        // bytes and sends them again.
        tcp_ooseq_free(pcb);
    }
    if (pcb->state == TcpState::SynRcvd && pcb->ticks - pcb->tmr > kSynRcvdTimeout) remove = true;
    if (pcb->state == TcpState::LastAck && pcb->ticks - pcb->tmr > kTwoMslTimeout) remove = true;

    if (remove) {
        GiveUp(pcb);
        return;
    }
    ++pcb->polltmr;
    // This periodic call sends data that was queued by tcp_write without a tcp_output after it.
    if (pcb->polltmr >= pcb->pollinterval) {
        pcb->polltmr = 0;
        tcp_output(pcb);
    }
}

}  // namespace

void EngineAssertFailed(const char* condition, int line, const char* file) {
    std::printf("Assertion \"%s\" failed at line %d in %s\n", condition, line, file);
    // abort need not flush stdio buffers, so the message could be lost without this.
    std::fflush(stdout);
    std::abort();
}

// Guards nest, and only the outermost one frees. If a recv callback run by tcp_tick calls
// tcp_recved, busy is 2; a release at that point only sets release_pending, and the record goes
// when tcp_tick's own guard brings busy to 0. An entry point must therefore not touch the record
// after its guard ends.
PcbCallGuard::~PcbCallGuard() {
    if (--pcb_->busy == 0 && pcb_->release_pending) FreePcb(pcb_);
}

const char* TcpStateName(TcpState state) {
    switch (state) {
    case TcpState::Closed: return "CLOSED";
    case TcpState::Listen: return "LISTEN";
    case TcpState::SynSent: return "SYN_SENT";
    case TcpState::SynRcvd: return "SYN_RCVD";
    case TcpState::Established: return "ESTABLISHED";
    case TcpState::FinWait1: return "FIN_WAIT_1";
    case TcpState::FinWait2: return "FIN_WAIT_2";
    case TcpState::CloseWait: return "CLOSE_WAIT";
    case TcpState::Closing: return "CLOSING";
    case TcpState::LastAck: return "LAST_ACK";
    case TcpState::TimeWait: return "TIME_WAIT";
    }
    // Reached only by a number cast to TcpState that matches no enumerator.
    return "?";
}

std::uint32_t tcp_next_iss(const TcpPcb* pcb) {
    // Every connection starts at the same number: the first ISS advanced by the connection's own
    // clock, which reads zero when a connection opens. Kept per connection so that connections on
    // different threads share nothing.
    return kTcpFirstIss + pcb->ticks;
}

TcpPcb* tcp_new() {
    auto* pcb = new (std::nothrow) TcpPcb();
    if (pcb == nullptr) return nullptr;
    pcb->snd_buf = kTcpWindow;
    pcb->rcv_wnd = kTcpWindow;
    pcb->rcv_ann_wnd = kTcpWindow;
    pcb->mss = kTcpAnnouncedMss;
    pcb->rto = kInitialRto;
    pcb->sv = kInitialRto;
    // Stopped: SlowTimer counts rtime only from 0 upwards.
    pcb->rtime = -1;
    pcb->cwnd = 1;
    const std::uint32_t iss = tcp_next_iss(pcb);
    pcb->snd_wl2 = iss;
    pcb->snd_nxt = iss;
    pcb->lastack = iss;
    pcb->snd_lbb = iss;
    pcb->tmr = pcb->ticks;
    pcb->keep_idle = kKeepIdleMs;
    // Until the owner sets its own callback, arriving data is discarded with the window reopened,
    // and the peer's end of data is answered by closing.
    pcb->recv = tcp_recv_null;
    return pcb;
}

// Sends no FIN and reports nothing to err. The callbacks are cleared first, so an engine call that
// is still running cannot reach an owner that may be gone by then.
void tcp_release(TcpPcb* pcb) {
    if (pcb == nullptr) return;
    pcb->callback_arg = nullptr;
    pcb->recv = tcp_recv_null;
    pcb->sent = nullptr;
    pcb->connected = nullptr;
    pcb->accept = nullptr;
    pcb->errf = nullptr;
    pcb->output = nullptr;
    // An engine call further up the stack still uses the record, so its guard does the freeing.
    if (pcb->busy > 0) {
        pcb->release_pending = true;
        return;
    }
    FreePcb(pcb);
}

void tcp_arg(TcpPcb* pcb, void* arg) { pcb->callback_arg = arg; }
// The receive, sent and error callbacks must be set before tcp_listen, since these setters assert
// that the state is not LISTEN. The listening record becomes the connection itself and keeps them.
void tcp_recv(TcpPcb* pcb, tcp_recv_fn recv) {
    TCP_ENGINE_ASSERT(pcb->state != TcpState::Listen);
    pcb->recv = recv != nullptr ? recv : tcp_recv_null;
}
void tcp_sent(TcpPcb* pcb, tcp_sent_fn sent) {
    TCP_ENGINE_ASSERT(pcb->state != TcpState::Listen);
    pcb->sent = sent;
}
void tcp_err(TcpPcb* pcb, tcp_err_fn err) {
    TCP_ENGINE_ASSERT(pcb->state != TcpState::Listen);
    pcb->errf = err;
}
void tcp_set_output(TcpPcb* pcb, tcp_output_fn output) { pcb->output = output; }
void tcp_nagle_disable(TcpPcb* pcb) { pcb->flags |= kTfNoDelay; }

TcpState tcp_state(const TcpPcb* pcb) { return pcb->state; }
std::uint32_t tcp_sndbuf(const TcpPcb* pcb) { return pcb->snd_buf; }
std::uint16_t tcp_sndqueuelen(const TcpPcb* pcb) { return pcb->snd_queuelen; }
std::uint16_t tcp_mss(const TcpPcb* pcb) { return pcb->mss; }

err_t tcp_connect(TcpPcb* pcb, tcp_connected_fn connected) {
    TCP_ENGINE_ASSERT(pcb->state == TcpState::Closed);
    PcbCallGuard guard(pcb);
    const std::uint32_t iss = tcp_next_iss(pcb);
    pcb->rcv_nxt = 0;
    pcb->snd_nxt = iss;
    // With ticks at 0 the ISS is 6510, so snd_nxt is 6510 while lastack, snd_wl2 and snd_lbb are
    // 6509. The difference of one is the sequence number a SYN takes up.
    pcb->lastack = iss - 1;
    pcb->snd_wl2 = iss - 1;
    pcb->snd_lbb = iss - 1;
    pcb->rcv_wnd = kTcpWindow;
    pcb->rcv_ann_wnd = kTcpWindow;
    pcb->rcv_ann_right_edge = pcb->rcv_nxt;
    pcb->snd_wnd = kTcpWindow;
    pcb->mss = kTcpAnnouncedMss;
    pcb->cwnd = 1;
    pcb->ssthresh = kInitialSsthresh;
    pcb->connected = connected;
    const err_t ret = tcp_enqueue_flags(pcb, kTcpSyn);
    // When the SYN cannot be queued the record stays CLOSED and the caller gets the error. The
    // result of tcp_output is not passed on: kErrOk means queued, not sent.
    if (ret == kErrOk) {
        pcb->state = TcpState::SynSent;
        tcp_output(pcb);
    }
    return ret;
}

err_t tcp_listen(TcpPcb* pcb, tcp_accept_fn accept) {
    TCP_ENGINE_ASSERT(pcb->state == TcpState::Closed);
    pcb->state = TcpState::Listen;
    pcb->accept = accept;
    return kErrOk;
}

// Announces more window only once the right edge can move by a full step, which avoids offering
// the peer tiny windows; returns how far it moved, or 0. Example with MSS 1420: edge 193960,
// rcv_nxt 3000, rcv_wnd 190960. When the application takes 1000 bytes the new edge, 194960, is
// short of 195380, so 190960 stays announced. When it takes 2000 the edge reaches 195960, all
// 192960 are announced and 2000 is returned.
std::uint32_t tcp_update_rcv_ann_wnd(TcpPcb* pcb) {
    const std::uint32_t newRightEdge = pcb->rcv_nxt + pcb->rcv_wnd;
    const std::uint32_t step = std::min<std::uint32_t>(kTcpWindow / 2, pcb->mss);
    if (SeqGeq(newRightEdge, pcb->rcv_ann_right_edge + step)) {
        pcb->rcv_ann_wnd = pcb->rcv_wnd;
        return newRightEdge - pcb->rcv_ann_right_edge;
    }
    if (SeqGt(pcb->rcv_nxt, pcb->rcv_ann_right_edge)) {
        // The peer sent beyond what we announced but within the real window.
        pcb->rcv_ann_wnd = 0;
    } else {
        // An edge once announced is not pulled back; the window shrinks only as rcv_nxt advances
        // towards it.
        pcb->rcv_ann_wnd = pcb->rcv_ann_right_edge - pcb->rcv_nxt;
    }
    return 0;
}

void tcp_recved(TcpPcb* pcb, std::uint16_t length) {
    TCP_ENGINE_ASSERT(pcb->state != TcpState::Listen);
    if (length == 0) return;
    PcbCallGuard guard(pcb);
    pcb->rcv_wnd += length;
    // Reporting more bytes than were received cannot open the window beyond its full size.
    if (pcb->rcv_wnd > kTcpWindow) {
        pcb->rcv_wnd = kTcpWindow;
    } else if (pcb->rcv_wnd == 0) {
        // Only a FIN's sequence number, which the engine itself counts, can wrap the window.
        TCP_ENGINE_ASSERT(pcb->state == TcpState::CloseWait || pcb->state == TcpState::LastAck);
        pcb->rcv_wnd = kTcpWindow;
    }
    const std::uint32_t inflation = tcp_update_rcv_ann_wnd(pcb);
    // Smaller gains wait for a later segment to carry them, so that many short reads do not each
    // cause an ACK.
    if (inflation >= kWindowUpdateThreshold) {
        tcp_ack_now(pcb);
        tcp_output(pcb);
    }
}

void tcp_seg_free(TcpSeg* seg) {
    if (seg == nullptr) return;
    if (seg->p != nullptr) pbuf_free(seg->p);
    delete seg;
}

void tcp_segs_free(TcpSeg* seg) {
    while (seg != nullptr) {
        TcpSeg* next = seg->next;
        tcp_seg_free(seg);
        seg = next;
    }
}

// Shares the data by taking another reference instead of copying bytes. The copy's next still
// points to the original's successor until the caller relinks it.
TcpSeg* tcp_seg_copy(const TcpSeg* seg) {
    auto* copy = new (std::nothrow) TcpSeg(*seg);
    if (copy == nullptr) return nullptr;
    pbuf_ref(copy->p);
    return copy;
}

// The tail pointer and both counters go with the list; left as they were, they would describe
// freed segments and use up the queue's limits.
void tcp_ooseq_free(TcpPcb* pcb) {
    tcp_segs_free(pcb->ooseq);
    pcb->ooseq = nullptr;
    pcb->ooseq_tail = nullptr;
    pcb->ooseq_segments = 0;
    pcb->ooseq_bytes = 0;
}

// Does nothing in CLOSED or LISTEN, so it has to run before the state is changed, as
// tcp_pcb_remove does. It leaves the state alone and does not call err.
void tcp_pcb_purge(TcpPcb* pcb) {
    if (pcb->state == TcpState::Closed || pcb->state == TcpState::Listen) return;
    if (pcb->refused_data != nullptr) {
        pbuf_free(pcb->refused_data);
        pcb->refused_data = nullptr;
    }
    tcp_ooseq_free(pcb);
    // The retransmission timer would expect data on the unacked queue.
    pcb->rtime = -1;
    tcp_segs_free(pcb->unsent);
    tcp_segs_free(pcb->unacked);
    pcb->unsent = nullptr;
    pcb->unacked = nullptr;
    pcb->unsent_oversize = 0;
    pcb->snd_queuelen = 0;
}

// Clears pending ACKs and the window probe as well, so no timer work is left over. The callbacks
// stay set and the owner still has to release the record.
void tcp_pcb_remove(TcpPcb* pcb) {
    tcp_pcb_purge(pcb);
    pcb->state = TcpState::Closed;
    pcb->flags &= static_cast<std::uint16_t>(~(kTfAckDelay | kTfAckNow));
    pcb->persist_backoff = 0;
}

void tcp_abandon(TcpPcb* pcb) {
    TCP_ENGINE_ASSERT(pcb->state != TcpState::Listen);
    // The connection had already ended, so err is not called for it.
    if (pcb->state == TcpState::TimeWait) {
        tcp_pcb_remove(pcb);
        return;
    }
    tcp_err_fn errf = pcb->errf;
    void* arg = pcb->callback_arg;
    tcp_segs_free(pcb->unacked);
    tcp_segs_free(pcb->unsent);
    tcp_ooseq_free(pcb);
    pcb->unacked = pcb->unsent = nullptr;
    if (pcb->refused_data != nullptr) {
        pbuf_free(pcb->refused_data);
        pcb->refused_data = nullptr;
    }
    pcb->snd_queuelen = 0;
    pcb->unsent_oversize = 0;
    pcb->rtime = -1;
    pcb->persist_backoff = 0;
    // CLOSED is set before err runs, so the callback sees a finished connection.
    pcb->state = TcpState::Closed;
    if (errf != nullptr) errf(arg, kErrAbort);
}

void tcp_abort(TcpPcb* pcb) {
    // Keeps the record allocated if the err callback releases it.
    PcbCallGuard guard(pcb);
    tcp_abandon(pcb);
}

err_t tcp_close(TcpPcb* pcb) {
    PcbCallGuard guard(pcb);
    if (pcb->state != TcpState::Listen) pcb->flags |= kTfRxClosed;

    // The window is below its full size while received bytes have not been reported through
    // tcp_recved. With 500 bytes outstanding it is 192460, and closing then discards unsent data
    // too and sends no FIN. An owner that wants its last writes delivered must report all received
    // bytes first.
    if ((pcb->state == TcpState::Established || pcb->state == TcpState::CloseWait) &&
        (pcb->refused_data != nullptr || pcb->rcv_wnd != kTcpWindow)) {
        // Data the application never took: where TCP would reset, the engine just drops the
        // connection; the peer finds out through its own retransmission limit.
        tcp_pcb_purge(pcb);
        if (pcb->state == TcpState::Established) {
            pcb->state = TcpState::TimeWait;
        } else if (pcb->processing_input || pcb->busy > 1) {
            pcb->recv_flags |= kRecvClosed;
            pcb->state = TcpState::Closed;
        } else {
            pcb->state = TcpState::Closed;
        }
        return kErrOk;
    }

    err_t err = kErrOk;
    bool output = true;
    switch (pcb->state) {
    // No handshake has completed, so there is no FIN to send, and err is not called.
    case TcpState::Closed:
    case TcpState::Listen:
    case TcpState::SynSent:
        // The record stays with its owner; only its queues go.
        tcp_pcb_remove(pcb);
        pcb->state = TcpState::Closed;
        output = false;
        break;
    case TcpState::SynRcvd:
    case TcpState::Established:
        err = tcp_send_fin(pcb);
        // The state moves only once the FIN is queued. On an error the connection stays as it was
        // and the owner can call tcp_close again.
        if (err == kErrOk) pcb->state = TcpState::FinWait1;
        break;
    case TcpState::CloseWait:
        err = tcp_send_fin(pcb);
        // The peer's FIN has already arrived, so only the acknowledgement of ours is awaited.
        if (err == kErrOk) pcb->state = TcpState::LastAck;
        break;
    // Already closing: a repeated call returns kErrOk and sends no second FIN.
    default:
        output = false;
        break;
    }
    if (output && err == kErrOk) tcp_output(pcb);
    return err;
}

err_t tcp_recv_null(void*, TcpPcb* pcb, Pbuf* p, err_t err) {
    if (p != nullptr) {
        // The length is read from the buffer, so this has to come before the free.
        tcp_recved(pcb, p->tot_len);
        pbuf_free(p);
    } else if (err == kErrOk) {
        return tcp_close(pcb);
    }
    return kErrOk;
}

err_t tcp_event_recv(TcpPcb* pcb, Pbuf* p, err_t err) {
    tcp_recv_fn recv = pcb->recv != nullptr ? pcb->recv : tcp_recv_null;
    return recv(pcb->callback_arg, pcb, p, err);
}

err_t tcp_process_refused_data(TcpPcb* pcb) {
    const std::uint8_t refusedFlags = pcb->refused_data->flags;
    Pbuf* refused = pcb->refused_data;
    // Cleared before the callback runs: a tcp_close or tcp_abort made from inside it would
    // otherwise free the chain the callback is holding. The flags were read earlier because a
    // callback that accepts the chain may free it.
    pcb->refused_data = nullptr;
    const err_t err = tcp_event_recv(pcb, refused, kErrOk);
    if (err == kErrOk) {
        if (refusedFlags & kPbufFlagTcpFin) {
            // The application does not call tcp_recved for the FIN's sequence number.
            if (pcb->rcv_wnd != kTcpWindow) ++pcb->rcv_wnd;
            // The FIN arrived with the refused data, so the end of data is reported only after
            // that data was taken.
            if (tcp_event_recv(pcb, nullptr, kErrOk) == kErrAbort) return kErrAbort;
        }
        return kErrOk;
    }
    // The record was released or aborted, so the chain is not put back.
    if (err == kErrAbort) return kErrAbort;
    // Refused again: the chain returns to its place and FastTimer offers it on the next tick.
    pcb->refused_data = refused;
    return kErrInProgress;
}

// Turns the 16-bit header field into bytes: with a scale of 6, a field of 3015 means 192960.
std::uint32_t tcp_window_scaled(const TcpPcb* pcb, std::uint16_t wnd) {
    return static_cast<std::uint32_t>(wnd) << pcb->snd_scale;
}

void tcp_tick(TcpPcb* pcb) {
    PcbCallGuard guard(pcb);
    FastTimer(pcb);
    // A callback in FastTimer may have released the record; the guard then frees it on return.
    if (pcb->release_pending) return;
    // Odd counts run the slow timer, so starting from 0 it runs on the first tick, the third and
    // so on.
    if (++pcb->tick_divider & 1) SlowTimer(pcb);
}

}  // namespace tcpengine
}  // namespace p2p
