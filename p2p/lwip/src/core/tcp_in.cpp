// Receiving side of the TCP engine: checking and parsing an arriving segment, the state machine,
// acknowledgement and window processing, in-order delivery and the out-of-order queue.
#include <new>

#include "tcp_priv.h"

namespace p2p {
namespace tcpengine {
namespace {

// Handles one arriving TCP segment for a connection, from raw header to application callbacks.
// tcp_input checks the header, stores its fields and the payload in scratch members of the pcb,
// and picks a path by state: short handlers for TimeWait and Listen, otherwise Process, which
// calls Receive for acknowledgements and data. Results gather in recv_data, recv_flags and acked;
// Deliver turns them into callbacks afterwards, and tcp_output runs last. Those scratch members
// have meaning only within one call. Callbacks can end the connection, so kErrAbort and
// release_pending must be tested before going on with the pcb.
std::uint32_t InitialCwnd(const TcpPcb* pcb) {
    const std::uint32_t mss = pcb->mss;
    // With an mss of 1420 this picks 4380 over 2840, and since 4 * 1420 = 5680 is larger still,
    // the window starts at 4380 bytes. Below an mss of 1095 the four-segment limit decides
    // instead.
    const std::uint32_t twoMss = 2 * mss > 4380 ? 2 * mss : 4380;
    return 4 * mss < twoMss ? 4 * mss : twoMss;
}

std::uint8_t* InOptions(TcpPcb* pcb) { return pcb->in_hdr + kTcpHeaderLength; }

// Options of the arriving segment; every byte read lies inside the header the datagram holds.
void ParseOptions(TcpPcb* pcb) {
    const std::uint16_t optlen = pcb->in_optlen;
    if (optlen == 0) return;
    const std::uint8_t* opts = InOptions(pcb);
    std::uint16_t idx = 0;
    while (idx < optlen) {
        // After this read idx stands on the length byte, so idx - 1 in the checks below is where
        // the option starts.
        const std::uint8_t kind = opts[idx++];
        switch (kind) {
        case 0:
            return;
        case 1:
            break;
        case 2:
            // The whole option must fit: with optlen 4 and the kind at index 0, 0 + 4 > 4 is false
            // and it is accepted; one byte fewer and parsing stops.
            if (idx >= optlen || opts[idx] != 4 || idx - 1 + 4 > optlen) return;
            // Whatever the peer announces, segments to it carry up to 1420 bytes.
            pcb->mss = kTcpPeerMss;
            idx = static_cast<std::uint16_t>(idx + 3);
            break;
        case 3:
            if (idx >= optlen || opts[idx] != 3 || idx - 1 + 3 > optlen) return;
            // Scaling is taken from a SYN only, and only once, because kTfWndScale blocks a second
            // pass. Later segments cannot change the shift or reset the receive window.
            if ((pcb->in_flags & kTcpSyn) && !(pcb->flags & kTfWndScale)) {
                const std::uint8_t shift = opts[idx + 1];
                // 14 is the largest shift that TCP window scaling allows; larger values are
                // lowered to it rather than rejected.
                pcb->snd_scale = shift > 14 ? 14 : shift;
                pcb->rcv_scale = kTcpWindowScale;
                pcb->flags |= kTfWndScale;
                // Resets the receive window to its full size, which is right only because no data
                // has been counted against it during the handshake.
                pcb->rcv_wnd = pcb->rcv_ann_wnd = kTcpWindow;
            }
            idx = static_cast<std::uint16_t>(idx + 2);
            break;
        default: {
            if (idx >= optlen) return;
            const std::uint8_t length = opts[idx];
            // The length counts the kind and length bytes too. A length of 0 would put idx back on
            // the same kind and loop forever.
            if (length < 2) return;
            // A length running past the end needs no check of its own: idx then reaches optlen or
            // more and the loop ends.
            idx = static_cast<std::uint16_t>(idx - 1 + length);
            break;
        }
        }
    }
}

// Memory a queued segment holds: its record and every buffer of its chain, whole.
std::uint32_t SegCharge(const TcpSeg* seg) {
    std::uint32_t charge = sizeof(TcpSeg);
    // Counts capacity rather than len, so a few bytes in a large buffer are charged at what they
    // really occupy.
    for (const Pbuf* q = seg->p; q != nullptr; q = q->next) charge += sizeof(Pbuf) + q->capacity;
    return charge;
}

// Takes seg, already unlinked, off the out-of-order queue's counts and frees it.
void OutOfOrderFree(TcpPcb* pcb, TcpSeg* seg) {
    TCP_ENGINE_ASSERT(pcb->ooseq_segments > 0 && pcb->ooseq_bytes >= seg->charge);
    --pcb->ooseq_segments;
    pcb->ooseq_bytes -= seg->charge;
    tcp_seg_free(seg);
}

// Inserts cseg (a copy of the arriving segment, already linked after its predecessor) before next
// in the out-of-order queue, freeing what it covers and trimming it to what follows.
void OutOfOrderInsert(TcpPcb* pcb, TcpSeg* cseg, TcpSeg* next) {
    // Has the same value as the seqno the queueing code works with, as Receive changes the two
    // together.
    const std::uint32_t seqno = pcb->in_seqno;
    ++pcb->ooseq_segments;
    pcb->ooseq_bytes += cseg->charge;
    // A FIN ends the stream, so nothing queued behind this segment can still be of use.
    if (HdrFlags(cseg->tcphdr) & kTcpFin) {
        while (next != nullptr) {
            TcpSeg* old = next;
            next = next->next;
            OutOfOrderFree(pcb, old);
        }
    } else {
        // Frees segments that end no later than the new one. With the new one at 1000 and 500
        // long, a segment at 1200 of length 300 ends at 1500 and goes. A FIN it carried moves to
        // the new segment, or the end of the stream would be lost.
        while (next != nullptr && SeqGeq(seqno + cseg->len, SegSeq(next) + next->len)) {
            if (HdrFlags(next->tcphdr) & kTcpFin) HdrAddFlags(cseg->tcphdr, kTcpFin);
            TcpSeg* old = next;
            next = next->next;
            OutOfOrderFree(pcb, old);
        }
        // On a partial overlap the new segment gives way: 1000 to 1500 against a follower at 1400
        // leaves it 400 bytes.
        if (next != nullptr && SeqGt(seqno + cseg->len, SegSeq(next))) {
            cseg->len = static_cast<std::uint16_t>(SegSeq(next) - seqno);
            pbuf_realloc(cseg->p, cseg->len);
        }
    }
    cseg->next = next;
    // The old tail may have been among the segments just freed, so ooseq_tail has to be set again
    // whenever nothing follows.
    if (next == nullptr) pcb->ooseq_tail = cseg;
}

// A copy of the arriving segment for the out-of-order queue, or null when it does not fit the
// queue's bounds (it is dropped as a full router queue would drop it; the sender sends it again)
// or memory is short.
TcpSeg* OutOfOrderCopy(TcpPcb* pcb) {
    const std::uint32_t charge = SegCharge(&pcb->inseg);
    // The limits are tested before covered segments are freed, so a full queue also refuses a
    // segment that would have replaced others.
    if (pcb->ooseq_segments >= kOutOfOrderMaxSegments || pcb->ooseq_bytes + charge > kOutOfOrderMaxBytes)
        return nullptr;
    TcpSeg* cseg = tcp_seg_copy(&pcb->inseg);
    // The charge is fixed here and never recomputed. Later trimming, or handing the buffer to the
    // application, changes the chain, and OutOfOrderFree must subtract exactly what was added.
    if (cseg != nullptr) cseg->charge = charge;
    return cseg;
}

// Queues the arriving segment, which begins after next expected, in sequence order: of two with
// an equal start the longer stays, overlaps are trimmed, segments it covers are removed, and the
// last segment is trimmed to the receive window.
void OutOfOrderQueue(TcpPcb* pcb, std::uint32_t seqno, std::uint32_t tcplen) {
    TcpSeg& inseg = pcb->inseg;
    if (pcb->ooseq == nullptr) {
        TcpSeg* cseg = OutOfOrderCopy(pcb);
        if (cseg == nullptr) return;
        pcb->ooseq = cseg;
        // Stamped when the queue starts, and again in Receive whenever in-order data moves rcv_nxt
        // on.
        pcb->ooseq_progress = pcb->ticks;
        OutOfOrderInsert(pcb, cseg, nullptr);
        return;
    }

    TcpSeg* last = pcb->ooseq_tail;
    TCP_ENGINE_ASSERT(last != nullptr && last->next == nullptr);
    if (SeqGt(seqno, SegSeq(last))) {
        // Starts after the last queued segment: appended without walking the queue.
        if (HdrFlags(last->tcphdr) & kTcpFin) return;  // it already holds everything
        TcpSeg* cseg = OutOfOrderCopy(pcb);
        if (cseg == nullptr) return;
        // The last segment is cut only once the copy exists; had the copy failed, the cut bytes
        // would have been lost for nothing. With last at 1000 and 500 long and a new start of
        // 1400, it keeps 400 bytes.
        if (SeqGt(SegSeq(last) + last->len, seqno)) {
            last->len = static_cast<std::uint16_t>(seqno - SegSeq(last));
            pbuf_realloc(last->p, last->len);
        }
        last->next = cseg;
        OutOfOrderInsert(pcb, cseg, nullptr);
        // With rcv_nxt 1000 and a window of 4000 the edge is 5000, so a 500-byte segment at 4800
        // keeps 200 bytes. Its FIN lies beyond the edge and is cleared; the peer has to send it
        // again.
        if (SeqGt(seqno + tcplen, pcb->rcv_nxt + pcb->rcv_wnd)) {
            if (HdrFlags(cseg->tcphdr) & kTcpFin) HdrSetFlags(cseg->tcphdr, HdrFlags(cseg->tcphdr) & ~kTcpFin);
            cseg->len = static_cast<std::uint16_t>(pcb->rcv_nxt + pcb->rcv_wnd - seqno);
            pbuf_realloc(cseg->p, cseg->len);
        }
        return;
    }

    TcpSeg* prev = nullptr;
    // Starts beyond the tail were handled above, so in this sorted queue the walk meets a start at
    // or after seqno and returns from inside the loop.
    for (TcpSeg* next = pcb->ooseq; next != nullptr; next = next->next) {
        if (seqno == SegSeq(next)) {
            // Same start: keep the longer one.
            if (inseg.len > next->len) {
                TcpSeg* cseg = OutOfOrderCopy(pcb);
                if (cseg != nullptr) {
                    if (prev != nullptr) {
                        prev->next = cseg;
                    } else {
                        pcb->ooseq = cseg;
                    }
                    // The shorter segment is passed as next, not skipped: the insertion finds it
                    // covered, takes over its FIN, and frees it with the counts kept right.
                    OutOfOrderInsert(pcb, cseg, next);
                }
            }
            return;
        }
        if (prev == nullptr) {
            if (SeqLt(seqno, SegSeq(next))) {
                TcpSeg* cseg = OutOfOrderCopy(pcb);
                if (cseg != nullptr) {
                    pcb->ooseq = cseg;
                    OutOfOrderInsert(pcb, cseg, next);
                }
                return;
            }
        } else if (SeqBetween(seqno, SegSeq(prev) + 1, SegSeq(next) - 1)) {
            TcpSeg* cseg = OutOfOrderCopy(pcb);
            if (cseg != nullptr) {
                // The predecessor gives up the overlap: at 1000 with 500 bytes and a new start of
                // 1200 it keeps 200. As above, this waits until the copy has succeeded.
                if (SeqGt(SegSeq(prev) + prev->len, seqno)) {
                    prev->len = static_cast<std::uint16_t>(seqno - SegSeq(prev));
                    pbuf_realloc(prev->p, prev->len);
                }
                prev->next = cseg;
                OutOfOrderInsert(pcb, cseg, next);
            }
            return;
        }
        prev = next;
    }
}

// Front-trims the arriving segment's data by off bytes.
void TrimFront(TcpPcb* pcb, std::uint32_t off) {
    Pbuf* p = pcb->inseg.p;
    if (off > p->tot_len) off = p->tot_len;  // a FIN past the data is the most that can remain
    const std::uint16_t newTotal = static_cast<std::uint16_t>(p->tot_len - off);
    Pbuf* q = p;
    // Buffers wholly inside the trimmed part stay in the chain with length 0. For buffers of 100
    // and 200 bytes and off 150, the first is emptied, off becomes 50, and the second is advanced
    // by 50. An emptied buffer gets the new total because everything left lies behind it.
    while (q->len < off) {
        off -= q->len;
        q->tot_len = newTotal;
        q->len = 0;
        q = q->next;
    }
    pbuf_header(q, -static_cast<std::int32_t>(off));
    if (q != p) {
        // The first buffer keeps the header; its payload moves to the data of a later buffer.
        p->payload = q->payload;
    }
}

// Works in two halves. The first uses the acknowledgement to update the send window, congestion
// state, send queues and round-trip estimate; the second places the data and leaves it in
// recv_data and recv_flags for Process and Deliver. Process must set the state to Established
// before calling it from the handshake.
void Receive(TcpPcb* pcb) {
    TCP_ENGINE_ASSERT(pcb->state >= TcpState::Established);
    const std::uint8_t flags = pcb->in_flags;
    std::uint32_t seqno = pcb->in_seqno;
    const std::uint32_t ackno = pcb->in_ackno;

    if (flags & kTcpAck) {
        // Taken before the window update below, so that the duplicate test can tell whether this
        // segment moved the right edge.
        const std::uint32_t rightEdge = pcb->snd_wnd + pcb->snd_wl2;
        const std::uint32_t segmentWindow = tcp_window_scaled(pcb, pcb->in_wnd);

        // Accepts a window only from newer information: a later sequence number, the same one with
        // a later acknowledgement, or the same acknowledgement with a larger window. An old
        // segment arriving late thus cannot shrink the window.
        if (SeqLt(pcb->snd_wl1, seqno) || (pcb->snd_wl1 == seqno && SeqLt(pcb->snd_wl2, ackno)) ||
            (pcb->snd_wl2 == ackno && segmentWindow > pcb->snd_wnd)) {
            pcb->snd_wnd = segmentWindow;
            if (pcb->snd_wnd_max < pcb->snd_wnd) pcb->snd_wnd_max = pcb->snd_wnd;
            pcb->snd_wl1 = seqno;
            pcb->snd_wl2 = ackno;
            if (pcb->snd_wnd == 0) {
                // A backoff of 0 means probing is off. A repeated zero window leaves a running
                // backoff alone instead of starting it over.
                if (pcb->persist_backoff == 0) {
                    pcb->persist_cnt = 0;
                    pcb->persist_backoff = 1;
                }
            } else if (pcb->persist_backoff > 0) {
                pcb->persist_backoff = 0;
            }
        }

        bool foundDupack = false;
        if (SeqLeq(ackno, pcb->lastack)) {
            // A duplicate carries no data, leaves the window edge where it was, repeats lastack,
            // and arrives while the retransmission timer runs (rtime is -1 when nothing is
            // outstanding). Anything else says nothing about a lost segment.
            if (pcb->in_tcplen == 0 && pcb->snd_wl2 + pcb->snd_wnd == rightEdge && pcb->rtime >= 0 &&
                pcb->lastack == ackno) {
                foundDupack = true;
                if (pcb->dupacks < 0xFF) ++pcb->dupacks;
                // The third duplicate triggers the fast retransmission. Further ones each show
                // that a segment has left the network, so the window grows by one mss; the
                // comparison skips the step if the sum would wrap.
                if (pcb->dupacks > 3) {
                    if (pcb->cwnd + pcb->mss > pcb->cwnd) pcb->cwnd += pcb->mss;
                } else if (pcb->dupacks == 3) {
                    tcp_rexmit_fast(pcb);
                }
            }
            // Duplicates have to be consecutive, so any other old acknowledgement starts the count
            // again.
            if (!foundDupack) pcb->dupacks = 0;
        } else if (SeqBetween(ackno, pcb->lastack + 1, pcb->snd_nxt)) {
            // New data acknowledged ends fast recovery, and the window inflated by duplicates
            // falls back to ssthresh.
            if (pcb->flags & kTfInFastRecovery) {
                pcb->flags &= static_cast<std::uint16_t>(~kTfInFastRecovery);
                pcb->cwnd = pcb->ssthresh;
            }
            pcb->nrtx = 0;
            pcb->rto = RtoFromEstimate(pcb->sa, pcb->sv);
            pcb->dupacks = 0;
            // Unsigned subtraction gives the right count across the wrap: from 0xFFFFFFF0 to 0x10
            // is 32. Deliver later reports this number to the application.
            pcb->acked = ackno - pcb->lastack;
            pcb->snd_buf += pcb->acked;
            pcb->lastack = ackno;

            if (pcb->cwnd < pcb->ssthresh) {
                if (pcb->cwnd + pcb->mss > pcb->cwnd) pcb->cwnd += pcb->mss;
            } else {
                // Past ssthresh growth is about one mss per window: with mss 1420 and cwnd 14200
                // an acknowledgement adds 2016400 / 14200 = 142 bytes.
                const std::uint32_t grown = pcb->cwnd + static_cast<std::uint32_t>(pcb->mss) * pcb->mss / pcb->cwnd;
                if (grown > pcb->cwnd) pcb->cwnd = grown;
            }

            // Only segments acknowledged to their end are freed; one covering 1000 to 1500 stays
            // whole when 1400 is acknowledged.
            while (pcb->unacked != nullptr && SeqLeq(SegSeq(pcb->unacked) + SegTcpLen(pcb->unacked), ackno)) {
                TcpSeg* next = pcb->unacked;
                pcb->unacked = next->next;
                // snd_queuelen counts buffers, not segments, so the chain must be measured before
                // it is freed.
                const std::uint16_t clen = pbuf_clen(next->p);
                TCP_ENGINE_ASSERT(pcb->snd_queuelen >= clen);
                pcb->snd_queuelen = static_cast<std::uint16_t>(pcb->snd_queuelen - clen);
                tcp_seg_free(next);
            }
            // Restarts the timer for what is still outstanding, or stops it with -1.
            pcb->rtime = pcb->unacked == nullptr ? -1 : 0;
            pcb->polltmr = 0;
        } else {
            // Acknowledges what we never sent.
            tcp_send_empty_ack(pcb);
        }

        // After a retransmission timeout the unacked segments sit on the unsent queue again.
        while (pcb->unsent != nullptr &&
               SeqBetween(ackno, SegSeq(pcb->unsent) + SegTcpLen(pcb->unsent), pcb->snd_nxt)) {
            TcpSeg* next = pcb->unsent;
            pcb->unsent = next->next;
            if (pcb->unsent == nullptr) pcb->unsent_oversize = 0;
            const std::uint16_t clen = pbuf_clen(next->p);
            TCP_ENGINE_ASSERT(pcb->snd_queuelen >= clen);
            pcb->snd_queuelen = static_cast<std::uint16_t>(pcb->snd_queuelen - clen);
            tcp_seg_free(next);
        }

        // One segment is timed at a time, and rttest 0 means none is. The sample counts once an
        // acknowledgement passes rtseq.
        if (pcb->rttest != 0 && SeqLt(pcb->rtseq, ackno)) {
            // A round trip longer than the 16-bit fields hold (over 65 s) counts as their maximum.
            const std::uint32_t measured = pcb->ticks - pcb->rttest;
            std::int32_t m = measured > INT16_MAX ? INT16_MAX : static_cast<std::int32_t>(measured);
            // sa holds eight times the mean and sv four times the deviation, so the shifts do the
            // averaging. With sa 80, sv 8 and a sample of 18, m is 8 and sa becomes 88; then m is
            // 8 - 2 = 6 and sv becomes 14.
            m -= pcb->sa >> 3;
            pcb->sa = ClampEstimate(pcb->sa + m);
            if (m < 0) m = -m;
            m -= pcb->sv >> 2;
            pcb->sv = ClampEstimate(pcb->sv + m);
            pcb->rto = RtoFromEstimate(pcb->sa, pcb->sv);
            pcb->rttest = 0;
        }
    }

    TcpSeg& inseg = pcb->inseg;
    // Depends on the order of the state values: from CloseWait on, no further data is taken and
    // only the acknowledgement half above has effect.
    if (pcb->in_tcplen > 0 && pcb->state < TcpState::CloseWait) {
        std::uint32_t tcplen = pcb->in_tcplen;
        // The segment starts in data already taken but reaches past it. With rcv_nxt 1200 and 500
        // bytes at 1000, off is 200, and 300 bytes remain starting at 1200. A SYN held the first
        // number, so it goes with the trimmed part.
        if (SeqBetween(pcb->rcv_nxt, seqno + 1, seqno + tcplen - 1)) {
            const std::uint32_t off = pcb->rcv_nxt - seqno;
            TrimFront(pcb, off);
            inseg.len = static_cast<std::uint16_t>(inseg.len - off);
            if (HdrFlags(inseg.tcphdr) & kTcpSyn) HdrSetFlags(inseg.tcphdr, HdrFlags(inseg.tcphdr) & ~kTcpSyn);
            seqno = pcb->rcv_nxt;
            pcb->in_seqno = seqno;
            HdrSetSeq(inseg.tcphdr, seqno);
        } else if (SeqLt(seqno, pcb->rcv_nxt)) {
            // A duplicate of something already taken.
            tcp_ack_now(pcb);
        }

        if (SeqBetween(seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd - 1)) {
            if (pcb->rcv_nxt == seqno) {
                // Computed again because the front trim may have shortened the segment.
                tcplen = SegTcpLen(&inseg);
                if (tcplen > pcb->rcv_wnd) {
                    // The peer overran our window: keep what fits.
                    if (HdrFlags(inseg.tcphdr) & kTcpFin) HdrSetFlags(inseg.tcphdr, HdrFlags(inseg.tcphdr) & ~kTcpFin);
                    // The window can exceed 16 bits but len cannot. A SYN uses one number of the
                    // window, so with 1000 left only 999 bytes of data fit.
                    inseg.len = static_cast<std::uint16_t>(pcb->rcv_wnd > 0xFFFF ? 0xFFFF : pcb->rcv_wnd);
                    if (HdrFlags(inseg.tcphdr) & kTcpSyn) inseg.len = static_cast<std::uint16_t>(inseg.len - 1);
                    pbuf_realloc(inseg.p, inseg.len);
                    tcplen = SegTcpLen(&inseg);
                }
                if (pcb->ooseq != nullptr) {
                    if (HdrFlags(inseg.tcphdr) & kTcpFin) {
                        // An in-order FIN: everything queued out of order must have come in order.
                        tcp_ooseq_free(pcb);
                    } else {
                        TcpSeg* next = pcb->ooseq;
                        // Queued segments the new data covers are dropped, and a FIN among them is
                        // carried over so that the end of the stream is still seen.
                        while (next != nullptr && SeqGeq(seqno + tcplen, SegSeq(next) + next->len)) {
                            if ((HdrFlags(next->tcphdr) & kTcpFin) != 0 && (HdrFlags(inseg.tcphdr) & kTcpSyn) == 0) {
                                HdrAddFlags(inseg.tcphdr, kTcpFin);
                                tcplen = SegTcpLen(&inseg);
                            }
                            TcpSeg* prev = next;
                            next = next->next;
                            OutOfOrderFree(pcb, prev);
                        }
                        // Stops the new data where the queued segment begins: 500 bytes at 1000
                        // with a follower at 1300 become 300. rcv_nxt is then 1300, and the loop
                        // further down takes the follower at once.
                        if (next != nullptr && SeqGt(seqno + tcplen, SegSeq(next))) {
                            inseg.len = static_cast<std::uint16_t>(SegSeq(next) - seqno);
                            if (HdrFlags(inseg.tcphdr) & kTcpSyn) inseg.len = static_cast<std::uint16_t>(inseg.len - 1);
                            pbuf_realloc(inseg.p, inseg.len);
                            tcplen = SegTcpLen(&inseg);
                        }
                        pcb->ooseq = next;
                        if (next == nullptr) pcb->ooseq_tail = nullptr;
                    }
                }

                pcb->rcv_nxt = seqno + tcplen;
                pcb->ooseq_progress = pcb->ticks;
                TCP_ENGINE_ASSERT(pcb->rcv_wnd >= tcplen);
                // A FIN is counted here as well; Deliver gives that one number back.
                pcb->rcv_wnd -= tcplen;
                tcp_update_rcv_ann_wnd(pcb);

                // The buffer changes owner, and clearing inseg.p keeps tcp_input from freeing it a
                // second time. A bare FIN has no data, so its buffer stays behind and is freed
                // there.
                if (inseg.p->tot_len > 0) {
                    pcb->recv_data = inseg.p;
                    inseg.p = nullptr;
                }
                if (HdrFlags(inseg.tcphdr) & kTcpFin) pcb->recv_flags |= kRecvGotFin;

                // The gap is closed, so queued segments that now continue the stream are joined to
                // recv_data until the next gap.
                while (pcb->ooseq != nullptr && SegSeq(pcb->ooseq) == pcb->rcv_nxt) {
                    TcpSeg* cseg = pcb->ooseq;
                    const std::uint32_t clen = SegTcpLen(cseg);
                    if (pcb->rcv_wnd < clen) break;  // cannot happen: the queue is trimmed to the window
                    pcb->rcv_nxt += clen;
                    pcb->rcv_wnd -= clen;
                    tcp_update_rcv_ann_wnd(pcb);
                    if (cseg->p->tot_len > 0) {
                        if (pcb->recv_data != nullptr) {
                            pbuf_cat(pcb->recv_data, cseg->p);
                        } else {
                            pcb->recv_data = cseg->p;
                        }
                        cseg->p = nullptr;
                    }
                    if (HdrFlags(cseg->tcphdr) & kTcpFin) {
                        pcb->recv_flags |= kRecvGotFin;
                        // Only Established is moved on here. The closing states choose their
                        // successor in Process from kRecvGotFin.
                        if (pcb->state == TcpState::Established) pcb->state = TcpState::CloseWait;
                    }
                    pcb->ooseq = cseg->next;
                    if (pcb->ooseq == nullptr) pcb->ooseq_tail = nullptr;
                    // The header lives in the buffer that went on to the application.
                    cseg->tcphdr = nullptr;
                    OutOfOrderFree(pcb, cseg);
                }
                tcp_ack(pcb);
            } else {
                // Out of order: acknowledge at once so that the sender can retransmit quickly.
                tcp_send_empty_ack(pcb);
                OutOfOrderQueue(pcb, seqno, tcplen);
            }
        } else {
            // Outside the window.
            tcp_send_empty_ack(pcb);
        }
    } else if (!SeqBetween(seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd - 1)) {
        // Empty segments outside the window are acknowledged.
        tcp_ack_now(pcb);
    }
}

// Returns kErrAbort when a callback ended the connection, after which the caller delivers nothing.
// An accepted reset is passed on through recv_flags, which tcp_input reads to remove the pcb.
err_t Process(TcpPcb* pcb) {
    const std::uint8_t flags = pcb->in_flags;
    const std::uint32_t seqno = pcb->in_seqno;
    const std::uint32_t ackno = pcb->in_ackno;

    if (flags & kTcpRst) {
        bool acceptable;
        // Before the peer's numbers are known, a reset counts only if it acknowledges our SYN
        // exactly; later its sequence number must lie in the receive window. Other resets are
        // ignored.
        if (pcb->state == TcpState::SynSent) {
            acceptable = ackno == pcb->snd_nxt;
        } else {
            acceptable = SeqBetween(seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd);
        }
        if (!acceptable) return kErrOk;
        pcb->recv_flags |= kRecvReset;
        pcb->flags &= static_cast<std::uint16_t>(~kTfAckDelay);
        return kErrReset;
    }

    if ((flags & kTcpSyn) && pcb->state != TcpState::SynSent && pcb->state != TcpState::SynRcvd) {
        // A new connection attempt after the peer restarted: tell it where we are.
        tcp_ack_now(pcb);
        return kErrOk;
    }

    // Once the application has closed the receiving side, arriving segments no longer renew this
    // time.
    if ((pcb->flags & kTfRxClosed) == 0) pcb->tmr = pcb->ticks;
    pcb->keep_cnt_sent = 0;
    // Must precede the switch, since the window scale and mss set here are used for snd_wnd and
    // cwnd below.
    ParseOptions(pcb);

    switch (pcb->state) {
    case TcpState::SynSent:
        if ((flags & kTcpAck) && (flags & kTcpSyn) && ackno == pcb->lastack + 1) {
            // Gives back the sequence number our SYN used. Receive is not called in this state, so
            // the SYN's accounting is settled by hand here.
            pcb->snd_buf++;
            pcb->rcv_nxt = seqno + 1;
            pcb->rcv_ann_right_edge = pcb->rcv_nxt;
            pcb->lastack = ackno;
            pcb->snd_wnd = tcp_window_scaled(pcb, pcb->in_wnd);
            pcb->snd_wnd_max = pcb->snd_wnd;
            pcb->snd_wl1 = seqno - 1;  // forces the next window update
            pcb->state = TcpState::Established;
            pcb->ssthresh = 10u * pcb->mss;
            pcb->cwnd = InitialCwnd(pcb);
            TCP_ENGINE_ASSERT(pcb->snd_queuelen > 0);
            --pcb->snd_queuelen;
            TcpSeg* rseg = pcb->unacked;
            if (rseg == nullptr) {
                // The SYN's retransmission failed to go out and sits on the unsent queue.
                rseg = pcb->unsent;
                TCP_ENGINE_ASSERT(rseg != nullptr);
                pcb->unsent = rseg->next;
            } else {
                pcb->unacked = rseg->next;
            }
            tcp_seg_free(rseg);
            if (pcb->unacked == nullptr) {
                pcb->rtime = -1;
            } else {
                pcb->rtime = 0;
                pcb->nrtx = 0;
            }
            if (pcb->connected != nullptr) {
                const err_t err = pcb->connected(pcb->callback_arg, pcb, kErrOk);
                // The callback may have dropped the connection, in which case nothing more may be
                // sent for it.
                if (err == kErrAbort || pcb->release_pending) return kErrAbort;
            }
            tcp_ack_now(pcb);
        } else if (flags & kTcpAck) {
            // Where TCP would reset the half-open peer, send nothing; try the SYN again instead of
            // waiting for the time-out, within the usual retransmission limit.
            if (pcb->nrtx < kMaxSynRetransmissions) {
                // Restarts the timer so that the time-out is counted from this resend.
                pcb->rtime = 0;
                tcp_rexmit_rto(pcb);
            }
        }
        break;
    case TcpState::SynRcvd:
        if (flags & kTcpAck) {
            if (SeqBetween(ackno, pcb->lastack + 1, pcb->snd_nxt)) {
                // Set ahead of accept and Receive, which asserts a state of at least Established.
                pcb->state = TcpState::Established;
                // Without an accept callback this value stands, and the connection is abandoned
                // like one the application refused.
                err_t err = kErrArg;
                if (pcb->accept != nullptr) err = pcb->accept(pcb->callback_arg, pcb, kErrOk);
                if (err != kErrOk || pcb->release_pending) {
                    // After kErrAbort or a pending release the connection is already being torn
                    // down, so it must not be abandoned again.
                    if (err != kErrAbort && !pcb->release_pending) tcp_abandon(pcb);
                    return kErrAbort;
                }
                Receive(pcb);
                // The SYN's byte is not the application's.
                if (pcb->acked != 0) --pcb->acked;
                // Set after Receive, whose handling of the acknowledgement has already changed
                // cwnd.
                pcb->cwnd = InitialCwnd(pcb);
                if (pcb->recv_flags & kRecvGotFin) {
                    tcp_ack_now(pcb);
                    pcb->state = TcpState::CloseWait;
                }
            }
            // Otherwise TCP would reset; nothing is sent.
        } else if ((flags & kTcpSyn) && seqno == pcb->rcv_nxt - 1) {
            // The peer repeated its SYN: our SYN+ACK was lost.
            tcp_rexmit(pcb);
        }
        break;
    case TcpState::CloseWait:
    case TcpState::Established:
        Receive(pcb);
        if (pcb->recv_flags & kRecvGotFin) {
            tcp_ack_now(pcb);
            pcb->state = TcpState::CloseWait;
        }
        break;
    case TcpState::FinWait1:
        Receive(pcb);
        if (pcb->recv_flags & kRecvGotFin) {
            tcp_ack_now(pcb);
            // Our FIN is the last thing sent, so it is acknowledged when ackno reaches snd_nxt
            // with nothing left unsent. Both FINs done leads to TimeWait, the peer's alone to
            // Closing, ours alone to FinWait2.
            if ((flags & kTcpAck) && ackno == pcb->snd_nxt && pcb->unsent == nullptr) {
                tcp_pcb_purge(pcb);
                pcb->state = TcpState::TimeWait;
            } else {
                pcb->state = TcpState::Closing;
            }
        } else if ((flags & kTcpAck) && ackno == pcb->snd_nxt && pcb->unsent == nullptr) {
            pcb->state = TcpState::FinWait2;
        }
        break;
    case TcpState::FinWait2:
        Receive(pcb);
        if (pcb->recv_flags & kRecvGotFin) {
            tcp_ack_now(pcb);
            tcp_pcb_purge(pcb);
            pcb->state = TcpState::TimeWait;
        }
        break;
    case TcpState::Closing:
        Receive(pcb);
        if ((flags & kTcpAck) && ackno == pcb->snd_nxt && pcb->unsent == nullptr) {
            tcp_pcb_purge(pcb);
            pcb->state = TcpState::TimeWait;
        }
        break;
    case TcpState::LastAck:
        Receive(pcb);
        // Only sets a flag; Deliver removes the pcb after the last sent callbacks have run.
        if ((flags & kTcpAck) && ackno == pcb->snd_nxt && pcb->unsent == nullptr) pcb->recv_flags |= kRecvClosed;
        break;
    default:
        break;
    }
    return kErrOk;
}

void TimeWaitInput(TcpPcb* pcb) {
    const std::uint8_t flags = pcb->in_flags;
    if (flags & kTcpRst) return;
    if (flags & kTcpSyn) {
        // Where TCP would reset a SYN inside the window, nothing is sent.
        if (SeqBetween(pcb->in_seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd)) return;
    } else if (flags & kTcpFin) {
        // A repeated FIN suggests our last acknowledgement was lost, so the waiting time starts
        // again and the FIN is acknowledged below.
        pcb->tmr = pcb->ticks;
    }
    if (pcb->in_tcplen > 0) {
        pcb->flags |= kTfAckNow;
        tcp_output(pcb);
    }
}

// Turns the listening pcb itself into the connection instead of creating a new one, so it stops
// listening with the first SYN. Data carried in that SYN is not kept: rcv_nxt moves past the SYN
// alone and the peer has to send the data again.
void ListenInput(TcpPcb* pcb) {
    const std::uint8_t flags = pcb->in_flags;
    if (flags & kTcpRst) return;
    if (flags & kTcpAck) return;  // TCP would reset; nothing is sent
    if (!(flags & kTcpSyn)) return;
    pcb->state = TcpState::SynRcvd;
    pcb->rcv_nxt = pcb->in_seqno + 1;
    pcb->rcv_ann_right_edge = pcb->rcv_nxt;
    // One below the peer's first number, so its next segment counts as newer and its window is
    // accepted in Receive.
    pcb->snd_wl1 = pcb->in_seqno - 1;
    pcb->tmr = pcb->ticks;
    ParseOptions(pcb);
    pcb->snd_wnd = tcp_window_scaled(pcb, pcb->in_wnd);
    pcb->snd_wnd_max = pcb->snd_wnd;
    pcb->ssthresh = pcb->snd_wnd;
    if (tcp_enqueue_flags(pcb, kTcpSyn | kTcpAck) != kErrOk) {
        tcp_abandon(pcb);
        return;
    }
    tcp_output(pcb);
}

// Hands received data, the sent count and the end of data to the application after the state
// machine ran. False when the connection went away meanwhile.
bool Deliver(TcpPcb* pcb) {
    if (pcb->acked > 0) {
        std::uint32_t acked = pcb->acked;
        // Cleared before the callbacks run, so the same bytes cannot be reported twice.
        pcb->acked = 0;
        while (acked > 0) {
            // The callback takes a 16-bit count, so 150000 acknowledged bytes are reported as
            // 65535, 65535 and 18930.
            const std::uint16_t portion = static_cast<std::uint16_t>(acked > 0xFFFF ? 0xFFFF : acked);
            acked -= portion;
            if (pcb->sent != nullptr) {
                const err_t err = pcb->sent(pcb->callback_arg, pcb, portion);
                if (err == kErrAbort || pcb->release_pending) return false;
            }
        }
    }
    if (pcb->recv_flags & kRecvClosed) {
        if (!(pcb->flags & kTfRxClosed)) {
            // Copied out because the pcb must not be relied on once it is removed. The application
            // hears of this only if it had not closed the connection itself.
            tcp_err_fn errf = pcb->errf;
            void* arg = pcb->callback_arg;
            tcp_pcb_remove(pcb);
            if (errf != nullptr) errf(arg, kErrClosed);
        } else {
            tcp_pcb_remove(pcb);
        }
        return false;
    }
    while (pcb->recv_data != nullptr) {
        Pbuf* rest = nullptr;
        // Joined out-of-order data can outgrow what one callback may carry, so the chain is handed
        // over in pieces, with the remainder in rest.
        pbuf_split_64k(pcb->recv_data, &rest);
        Pbuf* data = pcb->recv_data;
        // Ownership goes with data from here; leaving the pointer set would let tcp_input free the
        // buffer again.
        pcb->recv_data = nullptr;
        if (pcb->flags & kTfRxClosed) {
            // Data after the application closed: where TCP would reset, the connection is dropped.
            pbuf_free(data);
            if (rest != nullptr) pbuf_free(rest);
            tcp_abandon(pcb);
            return false;
        }
        const err_t err = tcp_event_recv(pcb, data, kErrOk);
        if (err == kErrAbort || pcb->release_pending) {
            // At this point rest is held by this local pointer alone and would leak.
            if (rest != nullptr) pbuf_free(rest);
            return false;
        }
        if (err != kErrOk) {
            // The refused piece and the unsent remainder are joined again in order and kept for a
            // later attempt. Leaving the loop, not the function, lets a FIN still be noted below.
            if (rest != nullptr) pbuf_cat(data, rest);
            pcb->refused_data = data;
            break;
        }
        pcb->recv_data = rest;
    }
    if (pcb->recv_flags & kRecvGotFin) {
        if (pcb->refused_data != nullptr) {
            // The end of the stream must not overtake refused data, so the mark travels with the
            // buffer.
            pcb->refused_data->flags |= kPbufFlagTcpFin;
        } else {
            // Returns the number the FIN took from the window, as the application will never
            // consume it as data. A null buffer then announces the end of the stream.
            if (pcb->rcv_wnd != kTcpWindow) ++pcb->rcv_wnd;
            const err_t err = tcp_event_recv(pcb, nullptr, kErrOk);
            if (err == kErrAbort || pcb->release_pending) return false;
        }
    }
    return true;
}

}  // namespace

// Takes ownership of p on every path: it is freed here or handed on as received data.
void tcp_input(TcpPcb* pcb, Pbuf* p) {
    if (p == nullptr) return;
    // Covers the rest of the call, because the pcb is still read after callbacks that can end the
    // connection.
    PcbCallGuard guard(pcb);

    // Malformed datagrams are dropped: shorter than the header, or a header length outside
    // [16, datagram length]. The options must lie in the first buffer.
    if (p->len < kTcpHeaderLength) {
        pbuf_free(p);
        return;
    }
    std::uint8_t* hdr = p->payload;
    const size_t hdrlen = HdrLength(hdr);
    if (hdrlen < kTcpHeaderLength || hdrlen > p->tot_len || hdrlen > p->len) {
        pbuf_free(p);
        return;
    }
    if (pcb->state == TcpState::Closed) {
        pbuf_free(p);
        return;
    }
    // Hides the header so that tot_len counts data only; hdr keeps pointing at the header bytes.
    pbuf_header(p, -static_cast<std::int32_t>(hdrlen));

    pcb->in_hdr = hdr;
    pcb->in_optlen = static_cast<std::uint16_t>(hdrlen - kTcpHeaderLength);
    pcb->in_seqno = HdrSeq(hdr);
    pcb->in_ackno = Get32(hdr + kHdrAck);
    pcb->in_wnd = Get16(hdr + kHdrWnd);
    pcb->in_flags = HdrFlags(hdr);
    // Length in sequence numbers, where a FIN or SYN takes one: 100 data bytes with a FIN give
    // 101.
    pcb->in_tcplen = p->tot_len + ((pcb->in_flags & (kTcpFin | kTcpSyn)) ? 1u : 0u);

    if (pcb->state == TcpState::TimeWait) {
        TimeWaitInput(pcb);
        pbuf_free(p);
        return;
    }
    if (pcb->state == TcpState::Listen) {
        ListenInput(pcb);
        pbuf_free(p);
        return;
    }

    pcb->inseg.next = nullptr;
    pcb->inseg.len = p->tot_len;
    pcb->inseg.p = p;
    pcb->inseg.tcphdr = hdr;
    pcb->inseg.flags = 0;
    // Cleared for this segment, or Deliver would act on results left by an earlier one.
    pcb->recv_data = nullptr;
    pcb->recv_flags = 0;
    pcb->acked = 0;
    if (pcb->in_flags & kTcpPsh) p->flags |= kPbufFlagPush;

    bool carryOn = true;
    // Data the application refused earlier is offered first to keep the order. While it is still
    // refused, a segment that takes up sequence numbers is dropped for the peer to resend, but a
    // bare acknowledgement is processed.
    if (pcb->refused_data != nullptr) {
        const err_t err = tcp_process_refused_data(pcb);
        if (err == kErrAbort || pcb->release_pending ||
            (pcb->refused_data != nullptr && pcb->in_tcplen > 0)) {
            // Still full: a zero-window probe gets our unchanged next expected number.
            if (!pcb->release_pending && pcb->refused_data != nullptr && pcb->rcv_ann_wnd == 0)
                tcp_send_empty_ack(pcb);
            carryOn = false;
        }
    }

    if (carryOn) {
        pcb->processing_input = true;
        const err_t err = Process(pcb);
        // The flag around this call is down again before Deliver runs its callbacks and before the
        // final tcp_output.
        pcb->processing_input = false;
        if (err != kErrAbort && !pcb->release_pending) {
            if (pcb->recv_flags & kRecvReset) {
                // Saved before removal, so the application is told only after the pcb has been
                // taken down.
                tcp_err_fn errf = pcb->errf;
                void* arg = pcb->callback_arg;
                tcp_pcb_remove(pcb);
                if (errf != nullptr) errf(arg, kErrReset);
            } else if (Deliver(pcb)) {
                // Sending waits until here so that one pass covers the window just opened and
                // whatever the callbacks queued.
                tcp_output(pcb);
            }
        }
    }

    // Data is left here when processing ended before delivery, for instance after a callback
    // aborted.
    if (pcb->recv_data != nullptr) {
        pbuf_free(pcb->recv_data);
        pcb->recv_data = nullptr;
    }
    // Still set when the payload was not passed on, as with a bare acknowledgement or a segment
    // queued out of order as a copy.
    if (pcb->inseg.p != nullptr) {
        pbuf_free(pcb->inseg.p);
        pcb->inseg.p = nullptr;
    }
    // Both pointers lead into the datagram's buffer, which may be gone by now.
    pcb->inseg.tcphdr = nullptr;
    pcb->in_hdr = nullptr;
}

}  // namespace tcpengine
}  // namespace p2p
