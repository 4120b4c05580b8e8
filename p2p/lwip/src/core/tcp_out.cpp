// Sending side of the TCP engine: queuing written bytes as segments, sending what the windows
// allow, empty ACKs, retransmissions and window probes.
#include <cstring>
#include <new>

#include "tcp_priv.h"

namespace p2p {
namespace tcpengine {
namespace {

// Moves segments between two queues held in the TcpPcb. tcp_write, tcp_enqueue_flags and
// tcp_send_fin number new bytes and flags from snd_lbb and place them on unsent; they send
// nothing, so a tcp_output call has to follow. tcp_output passes what the windows and Nagle permit
// to the output callback and shifts it to unacked. The tcp_rexmit functions move segments from
// unacked back to unsent, while empty ACKs and window probes are built separately and touch
// neither queue. A failed allocation or send is remembered in the connection flags, so that a
// later tcp_output tries again.
std::uint16_t Min16(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t m = a < b ? a : b;
    return static_cast<std::uint16_t>(m > 0xFFFF ? 0xFFFF : m);
}

// The window field of a segment. Scaled windows always fit; without an agreed scale the field is
// capped rather than cut to its low 16 bits, which could announce a tiny or zero window.
std::uint16_t WindowField(const TcpPcb* pcb) {
    // For example, an announced window of 65536 without a scale goes out as 65535; cutting it to
    // 16 bits would announce 0.
    const std::uint32_t scaled = pcb->rcv_ann_wnd >> pcb->rcv_scale;
    return static_cast<std::uint16_t>(scaled > 0xFFFF ? 0xFFFF : scaled);
}

// A segment over p (payload at options + data); the header goes in front of the payload.
TcpSeg* CreateSegment(TcpPcb* pcb, Pbuf* p, std::uint8_t hdrflags, std::uint32_t seqno, std::uint8_t optflags) {
    const std::uint8_t optlen = SegOptionLength(optflags);
    auto* seg = new (std::nothrow) TcpSeg();
    if (seg == nullptr) {
        // The buffer is consumed on failure too, so callers must not free p after a null result.
        pbuf_free(p);
        return nullptr;
    }
    seg->flags = optflags;
    seg->next = nullptr;
    seg->p = p;
    // p holds options plus data here, so a bare SYN or FIN ends up with len 0; SegTcpLen adds the
    // one sequence number it takes.
    seg->len = static_cast<std::uint16_t>(p->tot_len - optlen);
    if (!pbuf_header(p, static_cast<std::int32_t>(kTcpHeaderLength))) {
        tcp_seg_free(seg);
        return nullptr;
    }
    seg->tcphdr = p->payload;
    std::uint8_t* h = seg->tcphdr;
    HdrSetSeq(h, seqno);
    Put32(h + kHdrAck, 0);
    h[kHdrOffsetFlags] = static_cast<std::uint8_t>(((kTcpHeaderLength + optlen) / 4) << 4);
    h[kHdrOffsetFlags + 1] = hdrflags & kTcpFlagsMask;
    Put16(h + kHdrWnd, 0);
    Put16(h + kHdrChecksum, 0);
    Put16(h + kHdrUrgent, 0);
    (void)pcb;
    return seg;
}

// A buffer for length bytes; with Nagle on and more data likely to follow, room for up to
// kOversize more so that the next write can fill it in place.
Pbuf* PreallocSegmentBuffer(std::uint16_t room, std::uint16_t length, std::uint16_t maxLength, std::uint16_t* oversize,
                            const TcpPcb* pcb, bool firstSegment) {
    std::uint16_t alloc = length;
    // A first segment with nothing queued or in flight gets no spare room, since Nagle would not
    // hold it back for a later write to fill.
    if (length < maxLength && !(pcb->flags & kTfNoDelay) &&
        (!firstSegment || pcb->unsent != nullptr || pcb->unacked != nullptr)) {
        alloc = Min16(maxLength, static_cast<std::uint32_t>(length) + kOversize);
    }
    Pbuf* p = pbuf_alloc_with_room(room, alloc);
    if (p == nullptr) return nullptr;
    *oversize = static_cast<std::uint16_t>(alloc - length);
    // The spare bytes lie beyond len, so neither the checksum nor the output callback counts them
    // until tcp_write grows len.
    p->len = p->tot_len = length;
    return p;
}

// The header of a segment the engine builds on the spot (empty ACK, window probe).
Pbuf* AllocHeader(TcpPcb* pcb, std::uint16_t datalen, std::uint32_t seqno) {
    // No room is reserved because the header itself is the payload; any datalen bytes after it are
    // left for the caller to fill.
    Pbuf* p = pbuf_alloc_with_room(0, static_cast<std::uint16_t>(kTcpHeaderLength + datalen));
    if (p == nullptr) return nullptr;
    std::uint8_t* h = p->payload;
    HdrSetSeq(h, seqno);
    Put32(h + kHdrAck, pcb->rcv_nxt);
    h[kHdrOffsetFlags] = static_cast<std::uint8_t>((kTcpHeaderLength / 4) << 4);
    h[kHdrOffsetFlags + 1] = kTcpAck;
    Put16(h + kHdrWnd, WindowField(pcb));
    Put16(h + kHdrChecksum, 0);
    Put16(h + kHdrUrgent, 0);
    pcb->rcv_ann_right_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;
    return p;
}

// The checksum field is part of the summed bytes, so it is zeroed first; a retransmitted segment
// still carries its old value. The buffer stays with the caller: ACKs and probes free it
// afterwards, queued segments keep it.
err_t Emit(TcpPcb* pcb, Pbuf* segment) {
    Put16(segment->payload + kHdrChecksum, 0);
    Put16(segment->payload + kHdrChecksum, tcp_checksum(segment));
    if (pcb->output == nullptr) return kErrConn;
    return pcb->output(pcb->callback_arg, pcb, segment);
}

err_t OutputSegment(TcpSeg* seg, TcpPcb* pcb) {
    std::uint8_t* h = seg->tcphdr;
    // The ACK number and window are written at send time, not when the segment is queued, so a
    // retransmission also carries the current values.
    Put32(h + kHdrAck, pcb->rcv_nxt);
    if (seg->flags & kSegOptWndScale) {
        // The window of a segment carrying the scale option is never scaled: its low 16 bits.
        Put16(h + kHdrWnd, static_cast<std::uint16_t>(pcb->rcv_ann_wnd & 0xFFFF));
    } else {
        Put16(h + kHdrWnd, WindowField(pcb));
    }
    pcb->rcv_ann_right_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;

    std::uint8_t* opts = h + kTcpHeaderLength;
    // The options fill exactly the bytes that SegOptionLength reserved, 4 each. The window scale
    // option is only 3 bytes long, so a no-op byte (1) goes in front to keep the header a multiple
    // of 4.
    if (seg->flags & kSegOptMss) {
        opts[0] = 2;
        opts[1] = 4;
        Put16(opts + 2, kTcpAnnouncedMss);
        opts += 4;
    }
    if (seg->flags & kSegOptWndScale) {
        opts[0] = 1;
        opts[1] = 3;
        opts[2] = 3;
        opts[3] = kTcpWindowScale;
    }

    // A negative rtime means the retransmission timer is stopped. A timer already running is left
    // alone, so sending more data does not postpone the time-out.
    if (pcb->rtime < 0) pcb->rtime = 0;
    if (pcb->rttest == 0) {
        pcb->rttest = pcb->ticks;
        pcb->rtseq = SegSeq(seg);
    }

    // Once sent, the buffer starts at the header (it did at the data before the first send).
    const std::ptrdiff_t before = seg->tcphdr - seg->p->payload;
    if (before > 0) pbuf_header(seg->p, static_cast<std::int32_t>(before));
    return Emit(pcb, seg->p);
}

// Holds back a lone short segment while earlier data is unacknowledged. With an mss of 1000 and
// data in flight, a single queued 200-byte segment waits; it may go once it reaches 1000 bytes, a
// second segment is queued, or unacked empties. An exhausted send buffer or buffer count also
// releases it, since no further write could fill it up.
bool NagleAllowsOutput(const TcpPcb* pcb) {
    return pcb->unacked == nullptr || (pcb->flags & (kTfNoDelay | kTfInFastRecovery)) ||
           (pcb->unsent != nullptr && (pcb->unsent->next != nullptr || pcb->unsent->len >= pcb->mss)) ||
           pcb->snd_buf == 0 || pcb->snd_queuelen >= kTcpMaxQueuedBuffers;
}

}  // namespace

std::uint16_t tcp_checksum(const Pbuf* segment) {
    // RFC 1071 over the pseudo-header {protocol 6, segment length} and the segment.
    std::uint32_t sum = 6u + segment->tot_len;
    bool odd = false;
    std::uint8_t pending = 0;
    for (const Pbuf* q = segment; q != nullptr; q = q->next) {
        for (std::uint16_t i = 0; i < q->len; ++i) {
            // The odd state carries over from one buffer to the next, so a 16-bit word may
            // straddle two buffers of a chain.
            if (odd) {
                sum += static_cast<std::uint32_t>((pending << 8) | q->payload[i]);
            } else {
                pending = q->payload[i];
            }
            odd = !odd;
        }
        // A buffer whose tot_len equals its len is the last one of this segment, even if next is
        // set.
        if (q->tot_len == q->len) break;
    }
    // A last unpaired byte counts as the high half of a word. Bytes 01 02 03 give 6 + 3 + 0x0102 +
    // 0x0300 = 0x040B, and the result is 0xFBF4.
    if (odd) sum += static_cast<std::uint32_t>(pending << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// Copies the data in up to three stages and takes all of it or none. Example with mssLocal 1000, a
// last unsent segment of 700 bytes without options, 200 spare bytes and a write of 1500: 200 bytes
// go into the spare room, 100 into a chained buffer that completes the segment, and the rest into
// new segments of 1000 and 200 bytes starting at snd_lbb + 300 and snd_lbb + 1300.
err_t tcp_write(TcpPcb* pcb, const void* data, std::uint32_t length) {
    if (pcb->state != TcpState::Established && pcb->state != TcpState::CloseWait &&
        pcb->state != TcpState::SynSent && pcb->state != TcpState::SynRcvd)
        return kErrConn;
    if (length == 0) return kErrOk;
    if (data == nullptr) return kErrArg;
    // This check also keeps snd_buf from wrapping below zero at the commit. The flag makes the
    // next tcp_output ignore Nagle, so that queued data drains and frees space.
    if (length > pcb->snd_buf || pcb->snd_queuelen >= kTcpMaxQueuedBuffers) {
        pcb->flags |= kTfNagleMemErr;
        return kErrMem;
    }
    TCP_ENGINE_ASSERT(pcb->snd_queuelen != 0 || (pcb->unacked == nullptr && pcb->unsent == nullptr));

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // No segment larger than half the largest window the peer ever announced.
    std::uint16_t mssLocal = Min16(pcb->mss, pcb->snd_wnd_max / 2);
    // Half of a largest window of 0 or 1 is 0, which would cut the data into segments of zero
    // length.
    if (mssLocal == 0) mssLocal = pcb->mss;

    std::uint32_t pos = 0;
    std::uint32_t queuelen = pcb->snd_queuelen;
    std::uint16_t oversize = 0;
    std::uint16_t oversizeUsed = 0;
    TcpSeg* lastUnsent = nullptr;
    TcpSeg* seg = nullptr;
    TcpSeg* prevSeg = nullptr;
    TcpSeg* queue = nullptr;
    Pbuf* concat = nullptr;

    // Nothing changes in the record until every allocation succeeded.
    if (pcb->unsent != nullptr) {
        for (lastUnsent = pcb->unsent; lastUnsent->next != nullptr; lastUnsent = lastUnsent->next) {
        }
        const std::uint16_t used = static_cast<std::uint16_t>(lastUnsent->len + SegOptionLength(lastUnsent->flags));
        std::uint16_t space = mssLocal > used ? static_cast<std::uint16_t>(mssLocal - used) : 0;

        // 1: fill the spare room of the last unsent buffer.
        oversize = pcb->unsent_oversize;
        if (oversize > 0) {
            seg = lastUnsent;
            // Only the amount is settled here; the bytes are copied at the commit, so a later
            // allocation failure has nothing to undo.
            oversizeUsed = Min16(space, oversize < length ? oversize : length);
            pos += oversizeUsed;
            oversize = static_cast<std::uint16_t>(oversize - oversizeUsed);
            space = static_cast<std::uint16_t>(space - oversizeUsed);
        }
        // 2: chain a new buffer to the last unsent segment while it has room.
        if (pos < length && space > 0 && lastUnsent->len > 0) {
            const std::uint16_t seglen = Min16(space, length - pos);
            seg = lastUnsent;
            concat = PreallocSegmentBuffer(0, seglen, space, &oversize, pcb, true);
            if (concat == nullptr) goto memerr;
            std::memcpy(concat->payload, bytes + pos, seglen);
            pos += seglen;
            queuelen += pbuf_clen(concat);
        }
    }

    // 3: new segments.
    while (pos < length) {
        const std::uint16_t seglen = Min16(length - pos, mssLocal);
        Pbuf* p = PreallocSegmentBuffer(kSegmentHeaderRoom, seglen, mssLocal, &oversize, pcb, queue == nullptr);
        if (p == nullptr) goto memerr;
        std::memcpy(p->payload, bytes + pos, seglen);
        queuelen += pbuf_clen(p);
        // The limit counts buffers, not segments. This p belongs to no segment yet, so the cleanup
        // at memerr would miss it.
        if (queuelen > kTcpMaxQueuedBuffers) {
            pbuf_free(p);
            goto memerr;
        }
        seg = CreateSegment(pcb, p, 0, pcb->snd_lbb + pos, 0);
        if (seg == nullptr) goto memerr;
        if (queue == nullptr) {
            queue = seg;
        } else {
            prevSeg->next = seg;
        }
        prevSeg = seg;
        pos += seglen;
    }

    // Commit.
    if (oversizeUsed > 0) {
        // tot_len covers a buffer and those after it, so it grows in every buffer of the chain,
        // while the bytes go into the last one, which owns the spare room.
        for (Pbuf* p = lastUnsent->p; p != nullptr; p = p->next) {
            p->tot_len = static_cast<std::uint16_t>(p->tot_len + oversizeUsed);
            if (p->next == nullptr) {
                std::memcpy(p->payload + p->len, bytes, oversizeUsed);
                p->len = static_cast<std::uint16_t>(p->len + oversizeUsed);
            }
        }
        lastUnsent->len = static_cast<std::uint16_t>(lastUnsent->len + oversizeUsed);
    }
    // The value now describes the buffer that ends the unsent queue, because each new allocation
    // above overwrote it.
    pcb->unsent_oversize = oversize;
    if (concat != nullptr) {
        // The chain takes over the reference to concat, which must not be freed after this; its
        // own tot_len is still valid for the next line.
        pbuf_cat(lastUnsent->p, concat);
        lastUnsent->len = static_cast<std::uint16_t>(lastUnsent->len + concat->tot_len);
    }
    if (lastUnsent == nullptr) {
        pcb->unsent = queue;
    } else {
        lastUnsent->next = queue;
    }
    pcb->snd_lbb += length;
    pcb->snd_buf -= length;
    pcb->snd_queuelen = static_cast<std::uint16_t>(queuelen);
    // seg is the last segment that received data, so only the end of this write is marked with
    // PSH.
    if (seg != nullptr && seg->tcphdr != nullptr) HdrAddFlags(seg->tcphdr, kTcpPsh);
    return kErrOk;

memerr:
    pcb->flags |= kTfNagleMemErr;
    if (concat != nullptr) pbuf_free(concat);
    tcp_segs_free(queue);
    return kErrMem;
}

err_t tcp_enqueue_flags(TcpPcb* pcb, std::uint8_t flags) {
    TCP_ENGINE_ASSERT((flags & (kTcpSyn | kTcpFin)) != 0);
    // A FIN is exempt from the buffer limit, so a full queue does not block closing.
    if (pcb->snd_queuelen >= kTcpMaxQueuedBuffers && (flags & kTcpFin) == 0) {
        pcb->flags |= kTfNagleMemErr;
        return kErrMem;
    }
    std::uint8_t optflags = 0;
    if (flags & kTcpSyn) {
        optflags = kSegOptMss;
        // A SYN+ACK carries the scale option only when the peer's SYN did.
        if (pcb->state != TcpState::SynRcvd || (pcb->flags & kTfWndScale)) optflags |= kSegOptWndScale;
    }
    // SYN and FIN each take one byte of the send buffer.
    if (pcb->snd_buf == 0) {
        pcb->flags |= kTfNagleMemErr;
        return kErrMem;
    }
    Pbuf* p = pbuf_alloc_with_room(kSegmentHeaderRoom, SegOptionLength(optflags));
    if (p == nullptr) {
        pcb->flags |= kTfNagleMemErr;
        return kErrMem;
    }
    TcpSeg* seg = CreateSegment(pcb, p, flags, pcb->snd_lbb, optflags);
    if (seg == nullptr) {
        pcb->flags |= kTfNagleMemErr;
        return kErrMem;
    }
    if (pcb->unsent == nullptr) {
        pcb->unsent = seg;
    } else {
        TcpSeg* useg = pcb->unsent;
        while (useg->next != nullptr) useg = useg->next;
        useg->next = seg;
    }
    // The new tail has no spare room. A stale value would make the next tcp_write copy data into
    // the SYN or FIN buffer.
    pcb->unsent_oversize = 0;
    ++pcb->snd_lbb;
    --pcb->snd_buf;
    // With this flag set, tcp_output no longer lets Nagle hold back what remains.
    if (flags & kTcpFin) pcb->flags |= kTfFin;
    pcb->snd_queuelen = static_cast<std::uint16_t>(pcb->snd_queuelen + pbuf_clen(seg->p));
    return kErrOk;
}

err_t tcp_send_fin(TcpPcb* pcb) {
    if (pcb->unsent != nullptr) {
        TcpSeg* last = pcb->unsent;
        while (last->next != nullptr) last = last->next;
        // The FIN rides on the last unsent segment when that one carries no SYN, FIN or RST;
        // otherwise it gets a segment of its own.
        if ((HdrFlags(last->tcphdr) & (kTcpSyn | kTcpFin | kTcpRst)) == 0) {
            HdrAddFlags(last->tcphdr, kTcpFin);
            pcb->flags |= kTfFin;
            return kErrOk;
        }
    }
    return tcp_enqueue_flags(pcb, kTcpFin);
}

// The ACK is not queued and so never retransmitted. On failure both ACK flags are set, which makes
// a later tcp_output try again.
err_t tcp_send_empty_ack(TcpPcb* pcb) {
    Pbuf* p = AllocHeader(pcb, 0, pcb->snd_nxt);
    if (p == nullptr) {
        pcb->flags |= kTfAckDelay | kTfAckNow;
        return kErrMem;
    }
    const err_t err = Emit(pcb, p);
    pbuf_free(p);
    if (err != kErrOk) {
        pcb->flags |= kTfAckDelay | kTfAckNow;
    } else {
        pcb->flags &= static_cast<std::uint16_t>(~(kTfAckDelay | kTfAckNow));
    }
    return err;
}

err_t tcp_output(TcpPcb* pcb) {
    TCP_ENGINE_ASSERT(pcb->state != TcpState::Listen);
    // While the state machine runs, input processing sends at its end.
    if (pcb->processing_input) return kErrOk;
    if (pcb->state == TcpState::Closed) return kErrOk;

    const std::uint32_t wnd = pcb->snd_wnd < pcb->cwnd ? pcb->snd_wnd : pcb->cwnd;
    TcpSeg* seg = pcb->unsent;
    // The sum is how far past lastack the segment would reach. With lastack 1000, a 500-byte
    // segment at 3000 reaches 2500, so it needs a window of at least 2500. If it does not fit, no
    // data can carry the due ACK and an empty one goes out.
    if ((pcb->flags & kTfAckNow) && (seg == nullptr || SegSeq(seg) - pcb->lastack + seg->len > wnd))
        return tcp_send_empty_ack(pcb);

    TcpSeg* useg = pcb->unacked;
    if (useg != nullptr)
        while (useg->next != nullptr) useg = useg->next;

    while (seg != nullptr && SegSeq(seg) - pcb->lastack + seg->len <= wnd) {
        if (!NagleAllowsOutput(pcb) && (pcb->flags & (kTfNagleMemErr | kTfFin)) == 0) break;
        // In SYN_SENT nothing has arrived from the peer yet, so there is nothing to acknowledge.
        if (pcb->state != TcpState::SynSent) HdrAddFlags(seg->tcphdr, kTcpAck);
        const err_t err = OutputSegment(seg, pcb);
        // The segment is still at the head of unsent, so a later call sends it again, this time
        // without waiting for Nagle.
        if (err != kErrOk) {
            pcb->flags |= kTfNagleMemErr;
            return err;
        }
        pcb->unsent = seg->next;
        if (pcb->state != TcpState::SynSent) pcb->flags &= static_cast<std::uint16_t>(~(kTfAckDelay | kTfAckNow));
        const std::uint32_t next = SegSeq(seg) + SegTcpLen(seg);
        // snd_nxt only moves forward: with snd_nxt at 3000, resending bytes 1000 to 1499 leaves it
        // at 3000.
        if (SeqLt(pcb->snd_nxt, next)) pcb->snd_nxt = next;
        if (SegTcpLen(seg) > 0) {
            seg->next = nullptr;
            if (pcb->unacked == nullptr) {
                pcb->unacked = seg;
                useg = seg;
            } else if (SeqLt(SegSeq(seg), SegSeq(useg))) {
                // A retransmission goes back into its place; the queue stays in sequence order.
                TcpSeg** cur = &pcb->unacked;
                while (*cur != nullptr && SeqLt(SegSeq(*cur), SegSeq(seg))) cur = &(*cur)->next;
                // seg lands somewhere before useg, so useg remains the tail for later appends.
                seg->next = *cur;
                *cur = seg;
            } else {
                useg->next = seg;
                useg = seg;
            }
        } else {
            tcp_seg_free(seg);
        }
        seg = pcb->unsent;
    }
    // The spare room now belongs to a buffer already sent, and filling it would change data in
    // flight.
    if (pcb->unsent == nullptr) pcb->unsent_oversize = 0;
    pcb->flags &= static_cast<std::uint16_t>(~kTfNagleMemErr);
    return kErrOk;
}

// Puts the whole unacked queue in front of unsent and lets tcp_output resend as much as the
// windows allow. During input processing that call returns at once, and the segments wait on
// unsent.
void tcp_rexmit_rto(TcpPcb* pcb) {
    if (pcb->unacked == nullptr) return;
    TcpSeg* seg = pcb->unacked;
    while (seg->next != nullptr) seg = seg->next;
    seg->next = pcb->unsent;
    pcb->unsent = pcb->unacked;
    pcb->unacked = nullptr;
    if (pcb->nrtx < 0xFF) ++pcb->nrtx;
    // No RTT samples from retransmitted segments.
    pcb->rttest = 0;
    tcp_output(pcb);
}

// Requeues only the oldest unacknowledged segment, at its place in sequence order, and leaves the
// sending to a later tcp_output.
void tcp_rexmit(TcpPcb* pcb) {
    if (pcb->unacked == nullptr) return;
    TcpSeg* seg = pcb->unacked;
    pcb->unacked = seg->next;
    TcpSeg** cur = &pcb->unsent;
    while (*cur != nullptr && SeqLt(SegSeq(*cur), SegSeq(seg))) cur = &(*cur)->next;
    seg->next = *cur;
    *cur = seg;
    // The moved segment is now the tail, and unsent_oversize does not describe its buffer; a
    // leftover value could let tcp_write run past its end.
    if (seg->next == nullptr) pcb->unsent_oversize = 0;
    if (pcb->nrtx < 0xFF) ++pcb->nrtx;
    pcb->rttest = 0;
}

// Acts once per recovery, as the flag blocks repeats. With cwnd 20000, snd_wnd 16000 and mss 1000,
// ssthresh becomes 8000 and cwnd 11000. With an effective window of 3000, the floor of two
// segments lifts ssthresh from 1500 to 2000.
void tcp_rexmit_fast(TcpPcb* pcb) {
    if (pcb->unacked == nullptr || (pcb->flags & kTfInFastRecovery)) return;
    tcp_rexmit(pcb);
    const std::uint32_t effective = pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd;
    pcb->ssthresh = effective / 2;
    if (pcb->ssthresh < 2u * pcb->mss) pcb->ssthresh = 2u * pcb->mss;
    pcb->cwnd = pcb->ssthresh + 3u * pcb->mss;
    pcb->flags |= kTfInFastRecovery;
}

err_t tcp_zero_window_probe(TcpPcb* pcb) {
    TcpSeg* seg = pcb->unacked != nullptr ? pcb->unacked : pcb->unsent;
    if (seg == nullptr) return kErrOk;
    // A bare FIN has no data byte to probe with, so the FIN itself is sent as the probe.
    const bool isFin = (HdrFlags(seg->tcphdr) & kTcpFin) != 0 && seg->len == 0;
    // The probe is a separate copy; the segment stays in its queue and is still sent in full
    // later.
    Pbuf* p = AllocHeader(pcb, isFin ? 0 : 1, SegSeq(seg));
    if (p == nullptr) return kErrMem;
    if (isFin) {
        HdrSetFlags(p->payload, kTcpAck | kTcpFin);
    } else {
        // The first data byte: the segment's buffer starts at its header once sent, at its data
        // before.
        pbuf_copy_partial(seg->p, p->payload + kTcpHeaderLength, 1,
                          static_cast<std::uint16_t>(seg->p->tot_len - seg->len));
    }
    // The byte may be acknowledged without the window opening.
    const std::uint32_t next = SegSeq(seg) + 1;
    if (SeqLt(pcb->snd_nxt, next)) pcb->snd_nxt = next;
    const err_t err = Emit(pcb, p);
    pbuf_free(p);
    return err;
}

}  // namespace tcpengine
}  // namespace p2p
