// The reduced TCP engine between two connections over a simulated datagram link that runs on a
// virtual millisecond clock, so that timers of seconds and minutes are checked exactly and fast.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "p2p/TcpEngine.h"

using namespace p2p::tcpengine;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        value = value * 16 + static_cast<unsigned>(v);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

std::uint32_t Seq(const Bytes& s) { return (std::uint32_t(s[0]) << 24) | (s[1] << 16) | (s[2] << 8) | s[3]; }
std::uint8_t Flags(const Bytes& s) { return s[9] & 0x3F; }
std::uint16_t Window(const Bytes& s) { return static_cast<std::uint16_t>((s[10] << 8) | s[11]); }
size_t DataLength(const Bytes& s) { return s.size() - (s[8] >> 4) * 4u; }

// Independent RFC 1071 check of a captured segment: summing it with its checksum gives 0xFFFF.
bool ChecksumOk(const Bytes& s) {
    std::uint32_t sum = 6u + static_cast<std::uint32_t>(s.size());
    for (size_t i = 0; i < s.size(); i += 2) sum += (s[i] << 8) | (i + 1 < s.size() ? s[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10;

class Link;

struct Side {
    Link* link = nullptr;
    int index = 0;
    TcpPcbPtr pcb{tcp_new()};
    struct Sent {
        std::uint64_t at;
        Bytes bytes;
    };
    std::vector<Sent> sent;
    std::string received;
    std::vector<size_t> recvChainLengths;  // buffers per recv call
    int endOfData = 0;
    std::vector<err_t> errors;
    std::uint64_t errorAt = 0;
    int connected = 0;
    int accepted = 0;
    bool takeData = true;       // false: keep received bytes unacknowledged (the window closes)
    bool closeOnEnd = true;     // answer the peer's FIN with our own close
    size_t untaken = 0;
    std::string toWrite;        // written as the send buffer allows
    size_t written = 0;

    TcpPcb* get() { return pcb.get(); }
    void Pump() {
        while (written < toWrite.size() && tcp_state(get()) != TcpState::Closed) {
            std::uint32_t n = static_cast<std::uint32_t>(std::min<size_t>(toWrite.size() - written, 1024));
            if (n > tcp_sndbuf(get())) n = tcp_sndbuf(get());
            if (n == 0) break;
            if (tcp_write(get(), toWrite.data() + written, n) != kErrOk) break;
            written += n;
        }
    }
    void TakeAll() {
        while (untaken > 0) {
            const std::uint16_t n = static_cast<std::uint16_t>(std::min<size_t>(untaken, 0xFFFF));
            tcp_recved(get(), n);
            untaken -= n;
        }
    }
    std::vector<Bytes> Payloads() const {
        std::vector<Bytes> out;
        for (const auto& s : sent)
            if (DataLength(s.bytes) > 0) out.push_back(s.bytes);
        return out;
    }
};

class Link {
public:
    Link() {
        for (int i = 0; i < 2; ++i) {
            side[i].link = this;
            side[i].index = i;
            TcpPcb* pcb = side[i].get();
            tcp_arg(pcb, &side[i]);
            tcp_set_output(pcb, &Link::Output);
            tcp_recv(pcb, &Link::Recv);
            tcp_sent(pcb, &Link::SentCb);
            tcp_err(pcb, &Link::Err);
            tcp_nagle_disable(pcb);
        }
    }

    // Side 0 opens actively, side 1 listens.
    void Open() {
        ASSERT_EQ(kErrOk, tcp_listen(side[1].get(), &Link::Accept));
        ASSERT_EQ(kErrOk, tcp_connect(side[0].get(), &Link::Connected));
    }
    bool Established() { return RunUntil([&] { return side[0].connected == 1 && side[1].accepted == 1; }, 1000); }

    void Step() {
        ++now;
        while (!inFlight.empty() && inFlight.begin()->first <= now) {
            auto node = inFlight.begin();
            const int to = node->second.first;
            Bytes bytes = std::move(node->second.second);
            inFlight.erase(node);
            Pbuf* p = pbuf_alloc(static_cast<std::uint16_t>(bytes.size()));
            std::memcpy(p->payload, bytes.data(), bytes.size());
            tcp_input(side[to].get(), p);
        }
        for (auto& s : side) {
            s.Pump();
            tcp_tick(s.get());
        }
    }
    void RunFor(std::uint64_t ms) {
        for (std::uint64_t i = 0; i < ms; ++i) Step();
    }
    bool RunUntil(const std::function<bool()>& done, std::uint64_t limitMs) {
        for (std::uint64_t i = 0; i < limitMs; ++i) {
            if (done()) return true;
            Step();
        }
        return done();
    }
    // Queues a crafted datagram to side `to`.
    void Inject(int to, const Bytes& bytes) { inFlight.emplace(now + 1, std::make_pair(to, bytes)); }

    Side side[2];
    std::uint64_t now = 0;
    std::uint64_t delayMs = 0;
    // Return true to lose the datagram (from, bytes).
    std::function<bool(int, const Bytes&)> lose;
    // Return a delay for this datagram instead of delayMs (reordering), or -1.
    std::function<long(int, const Bytes&)> delayFor;
    std::multimap<std::uint64_t, std::pair<int, Bytes>> inFlight;

private:
    static err_t Output(void* arg, TcpPcb*, Pbuf* segment) {
        auto* s = static_cast<Side*>(arg);
        Bytes bytes(segment->tot_len);
        pbuf_copy_partial(segment, bytes.data(), segment->tot_len, 0);
        s->sent.push_back({s->link->now, bytes});
        Link* l = s->link;
        if (l->lose && l->lose(s->index, bytes)) return kErrOk;
        long delay = l->delayFor ? l->delayFor(s->index, bytes) : -1;
        if (delay < 0) delay = static_cast<long>(l->delayMs);
        l->inFlight.emplace(l->now + static_cast<std::uint64_t>(delay), std::make_pair(1 - s->index, bytes));
        return kErrOk;
    }
    static err_t Recv(void* arg, TcpPcb* pcb, Pbuf* p, err_t) {
        auto* s = static_cast<Side*>(arg);
        if (p == nullptr) {
            ++s->endOfData;
            if (s->closeOnEnd) tcp_close(pcb);
            return kErrOk;
        }
        s->recvChainLengths.push_back(0);
        for (Pbuf* q = p; q != nullptr; q = q->next) {
            s->received.append(reinterpret_cast<const char*>(q->payload), q->len);
            ++s->recvChainLengths.back();
            if (s->takeData) tcp_recved(pcb, q->len);
            else s->untaken += q->len;
        }
        pbuf_free(p);
        return kErrOk;
    }
    static err_t SentCb(void* arg, TcpPcb*, std::uint16_t) {
        static_cast<Side*>(arg)->Pump();
        return kErrOk;
    }
    static void Err(void* arg, err_t err) {
        auto* s = static_cast<Side*>(arg);
        s->errors.push_back(err);
        s->errorAt = s->link->now;
    }
    static err_t Connected(void* arg, TcpPcb*, err_t) {
        ++static_cast<Side*>(arg)->connected;
        return kErrOk;
    }
    static err_t Accept(void* arg, TcpPcb*, err_t) {
        ++static_cast<Side*>(arg)->accepted;
        return kErrOk;
    }

public:
    friend struct Side;
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

}  // namespace

// Golden bytes: the opener queues its SYN at ISS - 1 (6509) and sends next at ISS (6510); data
// offset 6, SYN, window 61888 (192960 & 0xFFFF), checksum, MSS 536, NOP, window scale 6. The listener
// answers from its ISS, 6510, likewise; the final ACK announces 192960 >> 6 = 3015.
TEST(TcpEngine, HandshakeBytesAndValues) {
    Link link;
    link.Open();
    ASSERT_TRUE(link.Established());
    ASSERT_GE(link.side[0].sent.size(), 2u);
    ASSERT_GE(link.side[1].sent.size(), 1u);
    EXPECT_EQ(FromHex("00 00 19 6d 00 00 00 00 60 02 f1 c0 8c 8c 00 00 02 04 02 18 01 03 03 06"), link.side[0].sent[0].bytes);
    EXPECT_EQ(FromHex("00 00 19 6e 00 00 19 6e 60 12 f1 c0 73 0d 00 00 02 04 02 18 01 03 03 06"), link.side[1].sent[0].bytes);
    EXPECT_EQ(FromHex("00 00 19 6e 00 00 19 6f 40 10 0b c7 81 35 00 00"), link.side[0].sent[1].bytes);
    EXPECT_EQ(TcpState::Established, tcp_state(link.side[0].get()));
    EXPECT_EQ(TcpState::Established, tcp_state(link.side[1].get()));
    EXPECT_EQ(kTcpPeerMss, tcp_mss(link.side[0].get()));
    EXPECT_EQ(kTcpPeerMss, tcp_mss(link.side[1].get()));

    // Later segments announce the scaled window, and every segment carries a valid checksum.
    link.side[1].toWrite = "hello";
    link.RunFor(20);
    ASSERT_EQ("hello", link.side[0].received);
    for (const auto& side : link.side) {
        for (const auto& s : side.sent) {
            EXPECT_TRUE(ChecksumOk(s.bytes));
            if (!(Flags(s.bytes) & kSyn)) { EXPECT_EQ(16u, s.bytes.size() - DataLength(s.bytes)); }
        }
    }
    EXPECT_EQ(3015, Window(link.side[1].sent.back().bytes));
}

TEST(TcpEngine, SynAckWithoutScaleOptionWhenTheSynHadNone) {
    Link link;
    ASSERT_EQ(kErrOk, tcp_listen(link.side[1].get(), [](void*, TcpPcb*, err_t) -> err_t { return kErrOk; }));
    // SYN seq 1000 with only an MSS option of 9000.
    link.Inject(1, FromHex("00 00 03 e8 00 00 00 00 50 02 ff ff 00 00 00 00 02 04 23 28"));
    link.RunFor(2);
    ASSERT_EQ(1u, link.side[1].sent.size());
    const Bytes& synAck = link.side[1].sent[0].bytes;
    EXPECT_EQ(20u, synAck.size());
    EXPECT_EQ(0x50, synAck[8]);
    EXPECT_EQ(kSyn | kAck, Flags(synAck));
    EXPECT_EQ(FromHex("02 04 02 18"), Bytes(synAck.begin() + 16, synAck.end()));

    // The ACK completes the handshake; segments to a peer that announced 9000 carry at most 1420.
    link.Inject(1, FromHex("00 00 03 e9 00 00 19 6f 40 10 ff ff 00 00 00 00"));
    link.RunFor(2);
    ASSERT_EQ(TcpState::Established, tcp_state(link.side[1].get()));
    EXPECT_EQ(kTcpPeerMss, tcp_mss(link.side[1].get()));
    const std::string data = Pattern(5000);
    ASSERT_EQ(kErrOk, tcp_write(link.side[1].get(), data.data(), 5000));
    ASSERT_EQ(kErrOk, tcp_output(link.side[1].get()));
    size_t total = 0;
    for (const auto& s : link.side[1].Payloads()) {
        EXPECT_LE(DataLength(s), 1420u);
        total += DataLength(s);
    }
    EXPECT_GT(total, 0u);
}

TEST(TcpEngine, WritesAreSegmentedAndBoundedByTheSendBuffer) {
    Link link;
    link.Open();
    ASSERT_TRUE(link.Established());
    TcpPcb* a = link.side[0].get();
    const size_t before = link.side[0].sent.size();
    const std::string kilobyte = Pattern(1024);
    ASSERT_EQ(kTcpWindow, tcp_sndbuf(a));
    ASSERT_EQ(kErrOk, tcp_write(a, kilobyte.data(), 1024));
    ASSERT_EQ(kErrOk, tcp_output(a));
    ASSERT_EQ(before + 1, link.side[0].sent.size());
    const Bytes& seg = link.side[0].sent.back().bytes;
    EXPECT_EQ(1024u, DataLength(seg));
    EXPECT_EQ(kPsh | kAck, Flags(seg));
    EXPECT_EQ(kTcpWindow - 1024, tcp_sndbuf(a));

    // More than the free send buffer: refused whole, nothing queued.
    const std::string big = Pattern(kTcpWindow);
    const std::uint16_t queued = tcp_sndqueuelen(a);
    EXPECT_EQ(kErrMem, tcp_write(a, big.data(), static_cast<std::uint32_t>(big.size())));
    EXPECT_EQ(queued, tcp_sndqueuelen(a));
    EXPECT_EQ(kTcpWindow - 1024, tcp_sndbuf(a));
    link.RunFor(10);
    EXPECT_EQ(kilobyte, link.side[1].received);

    // Writes are refused outside the connected states.
    Side idle;
    EXPECT_EQ(kErrConn, tcp_write(idle.get(), "x", 1));
}

TEST(TcpEngine, SynIsRepeatedEveryThreeSecondsAndGivenUpAfterTheSixth) {
    Link link;
    link.lose = [](int, const Bytes&) { return true; };
    ASSERT_EQ(kErrOk, tcp_connect(link.side[0].get(), [](void*, TcpPcb*, err_t) -> err_t { return kErrOk; }));
    link.RunFor(25000);
    const auto& sent = link.side[0].sent;
    ASSERT_EQ(7u, sent.size());  // the SYN and six repetitions
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(kSyn, Flags(sent[i].bytes));
        EXPECT_EQ(24u, sent[i].bytes.size());
        // 3 s apart, to the 2 ms resolution of the slow timer.
        if (i > 0) { EXPECT_NEAR(3000.0, static_cast<double>(sent[i].at - sent[i - 1].at), 2.0) << i; }
    }
    ASSERT_EQ(1u, link.side[0].errors.size());
    EXPECT_EQ(kErrAbort, link.side[0].errors[0]);
    EXPECT_EQ(sent.back().at + 2, link.side[0].errorAt);
    EXPECT_EQ(TcpState::Closed, tcp_state(link.side[0].get()));
}

TEST(TcpEngine, DataRetransmissionsBackOffAndGiveUpAfterTheSixth) {
    Link link;
    link.delayMs = 10;
    link.Open();
    ASSERT_TRUE(link.Established());
    // Some traffic first so that the time-out comes from measured round trips.
    link.side[0].toWrite = Pattern(200000);
    ASSERT_TRUE(link.RunUntil([&] { return link.side[1].received.size() == 200000; }, 20000));
    link.RunFor(100);
    link.lose = [](int from, const Bytes&) { return from == 0; };
    const size_t before = link.side[0].sent.size();
    const std::string more = Pattern(100);
    ASSERT_EQ(kErrOk, tcp_write(link.side[0].get(), more.data(), 100));
    ASSERT_EQ(kErrOk, tcp_output(link.side[0].get()));
    link.RunFor(200000);
    std::vector<std::uint64_t> at;
    for (size_t i = before; i < link.side[0].sent.size(); ++i) {
        const Bytes& s = link.side[0].sent[i].bytes;
        if (DataLength(s) == 100) at.push_back(link.side[0].sent[i].at);
    }
    ASSERT_EQ(7u, at.size());  // first send and six retransmissions
    const std::uint64_t first = at[1] - at[0];
    EXPECT_GT(first, 0u);
    for (size_t i = 2; i < at.size(); ++i) {
        // The time-out doubles with every attempt (2 ms slow-tick resolution).
        const std::uint64_t expected = first << (i - 1);
        EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(at[i] - at[i - 1]), 4.0 * (1 << (i - 1))) << i;
    }
    ASSERT_EQ(1u, link.side[0].errors.size());
    EXPECT_EQ(kErrAbort, link.side[0].errors[0]);
    EXPECT_EQ(TcpState::Closed, tcp_state(link.side[0].get()));
}

TEST(TcpEngine, ZeroWindowIsProbedWithGrowingPauses) {
    Link link;
    link.Open();
    ASSERT_TRUE(link.Established());
    // The peer's own answers are lost; the test speaks for it with a zero window.
    link.lose = [](int from, const Bytes&) { return from == 1; };
    const std::string data = Pattern(8000);
    ASSERT_EQ(kErrOk, tcp_write(link.side[0].get(), data.data(), 3000));
    ASSERT_EQ(kErrOk, tcp_output(link.side[0].get()));
    link.RunFor(5);
    const Bytes last = link.side[0].Payloads().back();
    const std::uint32_t acknowledged = Seq(last) + static_cast<std::uint32_t>(DataLength(last));
    const std::uint32_t peerSeq = Seq(link.side[1].sent.back().bytes);
    Bytes zeroWindow = FromHex("00 00 00 00 00 00 00 00 40 10 00 00 00 00 00 00");
    for (int i = 0; i < 4; ++i) {
        zeroWindow[i] = static_cast<std::uint8_t>(peerSeq >> (24 - 8 * i));
        zeroWindow[4 + i] = static_cast<std::uint8_t>(acknowledged >> (24 - 8 * i));
    }
    link.Inject(0, zeroWindow);
    link.RunFor(1);
    const std::uint64_t closedAt = link.now;
    ASSERT_EQ(kErrOk, tcp_write(link.side[0].get(), data.data() + 3000, 5000));
    const size_t before = link.side[0].sent.size();
    link.RunFor(2000);

    // Probes carry one byte at the first unsent sequence number, 6 ms after the window closed,
    // then 12, 24, ... up to 240 ms apart.
    std::vector<std::uint64_t> probes;
    for (size_t i = before; i < link.side[0].sent.size(); ++i) {
        const Bytes& s = link.side[0].sent[i].bytes;
        ASSERT_EQ(1u, DataLength(s));
        EXPECT_EQ(acknowledged, Seq(s));
        probes.push_back(link.side[0].sent[i].at);
    }
    ASSERT_GE(probes.size(), 9u);
    EXPECT_NEAR(6.0, static_cast<double>(probes[0] - closedAt), 2.0);
    const std::uint64_t expected[] = {12, 24, 48, 96, 192, 240, 240, 240};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(expected[i], probes[i + 1] - probes[i]) << i;

    // The peer answers again with its open window: everything arrives, in order.
    link.lose = nullptr;
    ASSERT_TRUE(link.RunUntil([&] { return link.side[1].received.size() >= data.size(); }, 5000));
    EXPECT_EQ(data, link.side[1].received);
}

TEST(TcpEngine, OutOfOrderSegmentIsAcknowledgedAtOnceAndDeliveredWithTheMissingOne) {
    Link link;
    link.Open();
    ASSERT_TRUE(link.Established());
    // Hold the first data segment back for 50 ms.
    bool held = false;
    link.delayFor = [&](int from, const Bytes& s) -> long {
        if (from == 0 && DataLength(s) > 0 && !held) {
            held = true;
            return 50;
        }
        return -1;
    };
    const std::string data = Pattern(2000);
    ASSERT_EQ(kErrOk, tcp_write(link.side[0].get(), data.data(), 1000));
    ASSERT_EQ(kErrOk, tcp_output(link.side[0].get()));
    ASSERT_EQ(kErrOk, tcp_write(link.side[0].get(), data.data() + 1000, 1000));
    ASSERT_EQ(kErrOk, tcp_output(link.side[0].get()));
    const size_t acksBefore = link.side[1].sent.size();
    link.RunFor(2);
    // The second segment came first: an immediate duplicate ACK, nothing delivered yet.
    ASSERT_EQ(acksBefore + 1, link.side[1].sent.size());
    EXPECT_EQ(Seq(link.side[0].sent[link.side[0].sent.size() - 2].bytes),
              (std::uint32_t(link.side[1].sent.back().bytes[4]) << 24 | link.side[1].sent.back().bytes[5] << 16 |
               link.side[1].sent.back().bytes[6] << 8 | link.side[1].sent.back().bytes[7]));
    EXPECT_TRUE(link.side[1].received.empty());
    link.RunFor(60);
    EXPECT_EQ(data, link.side[1].received);
    ASSERT_EQ(1u, link.side[1].recvChainLengths.size());
    EXPECT_EQ(2u, link.side[1].recvChainLengths[0]);
}

TEST(TcpEngine, MalformedDatagramsChangeNothing) {
    Link link;
    link.Open();
    ASSERT_TRUE(link.Established());
    link.RunFor(10);
    const size_t sentBefore = link.side[1].sent.size();
    // 10 bytes; then 20 bytes whose data offset says 8 words (32 bytes).
    link.Inject(1, FromHex("00 00 19 6f 00 00 19 6f 40 10"));
    link.Inject(1, FromHex("00 00 19 6f 00 00 19 6f 80 10 0b c7 00 00 00 00 41 42 43 44"));
    link.RunFor(10);
    EXPECT_EQ(sentBefore, link.side[1].sent.size());
    EXPECT_TRUE(link.side[1].received.empty());
    EXPECT_TRUE(link.side[1].errors.empty());
    EXPECT_EQ(TcpState::Established, tcp_state(link.side[1].get()));
    // An option that runs past the header is not read past it.
    link.Inject(1, FromHex("00 00 19 6f 00 00 19 6f 50 10 0b c7 00 00 00 00 02 04 05"));
    link.RunFor(10);
    EXPECT_EQ(TcpState::Established, tcp_state(link.side[1].get()));
}

struct CloseCase {
    const char* name;
    bool activeCloses;    // side 0 closes first
    bool passiveCloses;   // side 1 answers the FIN with its own close
    bool simultaneous;    // both close in the same millisecond
    TcpState activeAfter;
    TcpState passiveAfter;
};

class TcpEngineClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(TcpEngineClose, States) {
    const CloseCase& c = GetParam();
    Link link;
    link.delayMs = 5;
    link.Open();
    ASSERT_TRUE(link.Established());
    link.side[1].closeOnEnd = c.passiveCloses;
    link.side[0].closeOnEnd = true;
    // Data after our own close would be refused, so the simultaneous close carries none.
    const std::string data = c.simultaneous ? "" : "bye";
    if (!data.empty()) { ASSERT_EQ(kErrOk, tcp_write(link.side[0].get(), data.data(), 3)); }
    tcp_close(link.side[0].get());
    if (c.simultaneous) tcp_close(link.side[1].get());
    EXPECT_EQ(TcpState::FinWait1, tcp_state(link.side[0].get()));
    link.RunFor(200);
    EXPECT_EQ(data, link.side[1].received);
    EXPECT_EQ(c.activeAfter, tcp_state(link.side[0].get())) << TcpStateName(tcp_state(link.side[0].get()));
    EXPECT_EQ(c.passiveAfter, tcp_state(link.side[1].get())) << TcpStateName(tcp_state(link.side[1].get()));
    EXPECT_EQ(1, link.side[1].endOfData);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpEngineClose,
    ::testing::Values(CloseCase{"ActiveThenPassive", true, true, false, TcpState::TimeWait, TcpState::Closed},
                      CloseCase{"PeerKeepsItsSideOpen", true, false, false, TcpState::FinWait2, TcpState::CloseWait},
                      CloseCase{"Simultaneous", true, true, true, TcpState::TimeWait, TcpState::TimeWait}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST(TcpEngine, TimeWaitEndsAfter120Seconds) {
    Link link;
    link.Open();
    ASSERT_TRUE(link.Established());
    tcp_close(link.side[0].get());
    link.RunFor(100);
    ASSERT_EQ(TcpState::TimeWait, tcp_state(link.side[0].get()));
    const std::uint64_t since = link.now;
    ASSERT_TRUE(link.RunUntil([&] { return tcp_state(link.side[0].get()) == TcpState::Closed; }, 130000));
    EXPECT_NEAR(120000.0, static_cast<double>(link.now - since), 200.0);
    ASSERT_EQ(1u, link.side[0].errors.size());
    EXPECT_EQ(kErrAbort, link.side[0].errors[0]);
}

TEST(TcpEngine, FinWait2GivesUpAfter20SecondsOfSilence) {
    Link link;
    link.Open();
    ASSERT_TRUE(link.Established());
    link.side[1].closeOnEnd = false;
    tcp_close(link.side[0].get());
    link.RunFor(50);
    ASSERT_EQ(TcpState::FinWait2, tcp_state(link.side[0].get()));
    const std::uint64_t since = link.now;
    ASSERT_TRUE(link.RunUntil([&] { return !link.side[0].errors.empty(); }, 25000));
    EXPECT_NEAR(20000.0, static_cast<double>(link.now - since), 100.0);
    EXPECT_EQ(kErrAbort, link.side[0].errors[0]);
    EXPECT_EQ(TcpState::Closed, tcp_state(link.side[0].get()));
}

TEST(TcpEngine, SynRcvdGivesUpAfter20SecondsOfSilence) {
    Link link;
    // Only the first SYN gets through; the listener's SYN+ACKs are lost.
    int fromActive = 0;
    link.lose = [&](int from, const Bytes&) { return from == 1 || ++fromActive > 1; };
    link.Open();
    link.RunFor(5);
    ASSERT_EQ(TcpState::SynRcvd, tcp_state(link.side[1].get()));
    ASSERT_TRUE(link.RunUntil([&] { return !link.side[1].errors.empty(); }, 30000));
    EXPECT_NEAR(20000.0, static_cast<double>(link.now), 100.0);
    EXPECT_EQ(kErrAbort, link.side[1].errors[0]);
    EXPECT_EQ(0, link.side[1].accepted);
}

TEST(TcpEngine, LossyLinkDeliversEverythingInOrder) {
    Link link;
    link.delayMs = 3;
    std::uint32_t x = 12345;
    auto rnd = [&] {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % 100;
    };
    link.lose = [&](int, const Bytes&) { return rnd() < 5; };
    link.delayFor = [&](int, const Bytes&) -> long { return rnd() < 5 ? 9 : -1; };
    link.Open();
    ASSERT_TRUE(link.RunUntil([&] { return link.side[0].connected == 1 && link.side[1].accepted == 1; }, 60000));
    const std::string a = Pattern(3 * 1024 * 1024);
    const std::string b = Pattern(1024 * 1024 + 7);
    link.side[0].toWrite = a;
    link.side[1].toWrite = b;
    ASSERT_TRUE(link.RunUntil(
        [&] { return link.side[1].received.size() >= a.size() && link.side[0].received.size() >= b.size(); }, 600000));
    EXPECT_TRUE(link.side[1].received == a);
    EXPECT_TRUE(link.side[0].received == b);
    EXPECT_TRUE(link.side[0].errors.empty());
    EXPECT_TRUE(link.side[1].errors.empty());
}

namespace {

// A hand-driven peer for one engine connection: the test writes the peer's segments byte by byte,
// so that it can send what no well-behaved engine would (floods of tiny segments past a gap).
class RawPeer {
public:
    RawPeer() {
        TcpPcb* pcb = engine.get();
        tcp_arg(pcb, this);
        tcp_set_output(pcb, &RawPeer::Output);
        tcp_recv(pcb, &RawPeer::Recv);
        tcp_err(pcb, &RawPeer::Err);
        tcp_nagle_disable(pcb);
    }

    // Opens the engine's side passively with our SYN (MSS and window-scale options).
    bool Handshake() {
        if (tcp_listen(engine.get(), &RawPeer::Accept) != kErrOk) return false;
        Feed(Segment(iss, 0, kSyn, std::string(), FromHex("02 04 05 8c 01 03 03 06")));
        if (out.empty() || Flags(out.back()) != (kSyn | kAck)) return false;
        engineNext = Seq(out.back()) + 1;
        next = iss + 1;
        Feed(Segment(next, engineNext, kAck, std::string()));
        return accepted == 1 && tcp_state(engine.get()) == TcpState::Established;
    }

    Bytes Segment(std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, const std::string& data,
                  const Bytes& options = Bytes()) const {
        Bytes s(16 + options.size() + data.size(), 0);
        for (int i = 0; i < 4; ++i) {
            s[i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
            s[4 + i] = static_cast<std::uint8_t>(ack >> (24 - 8 * i));
        }
        s[8] = static_cast<std::uint8_t>(((16 + options.size()) / 4) << 4);
        s[9] = flags;
        s[10] = 0xFF;
        s[11] = 0xFF;
        std::copy(options.begin(), options.end(), s.begin() + 16);
        std::copy(data.begin(), data.end(), s.begin() + 16 + static_cast<long>(options.size()));
        return s;
    }
    // Data at offset `at` of our stream (0 = the first byte after the handshake).
    void Data(std::uint32_t at, const std::string& data) { Feed(Segment(next + at, engineNext, kAck, data)); }
    void Feed(const Bytes& s) {
        Pbuf* p = pbuf_alloc(static_cast<std::uint16_t>(s.size()));
        std::memcpy(p->payload, s.data(), s.size());
        tcp_input(engine.get(), p);
    }
    void Tick(int ms) {
        for (int i = 0; i < ms; ++i) tcp_tick(engine.get());
    }
    // The last acknowledgement number the engine sent.
    std::uint32_t LastAck() const {
        const Bytes& s = out.back();
        return (std::uint32_t(s[4]) << 24) | (s[5] << 16) | (s[6] << 8) | s[7];
    }

    TcpPcbPtr engine{tcp_new()};
    bool keepOutput = true;  // false: the engine's segments are counted, not kept
    std::vector<Bytes> out;
    size_t outCount = 0;
    std::string received;
    std::vector<err_t> errors;
    int accepted = 0;
    std::uint32_t iss = 100000;
    std::uint32_t next = 0;
    std::uint32_t engineNext = 0;

private:
    static err_t Output(void* arg, TcpPcb*, Pbuf* segment) {
        auto* self = static_cast<RawPeer*>(arg);
        ++self->outCount;
        if (self->keepOutput || self->out.empty()) {
            Bytes bytes(segment->tot_len);
            pbuf_copy_partial(segment, bytes.data(), segment->tot_len, 0);
            if (self->keepOutput) self->out.push_back(std::move(bytes));
            else self->out.back() = std::move(bytes);
        } else {
            pbuf_copy_partial(segment, self->out.back().data(), 16, 0);  // the header is enough
        }
        return kErrOk;
    }
    static err_t Recv(void* arg, TcpPcb* pcb, Pbuf* p, err_t) {
        auto* self = static_cast<RawPeer*>(arg);
        if (p == nullptr) return kErrOk;
        for (Pbuf* q = p; q != nullptr; q = q->next) {
            self->received.append(reinterpret_cast<const char*>(q->payload), q->len);
            tcp_recved(pcb, q->len);
        }
        pbuf_free(p);
        return kErrOk;
    }
    static void Err(void* arg, err_t err) { static_cast<RawPeer*>(arg)->errors.push_back(err); }
    static err_t Accept(void* arg, TcpPcb*, err_t) {
        ++static_cast<RawPeer*>(arg)->accepted;
        return kErrOk;
    }
};

size_t HeapInUse() { return mallinfo2().uordblks; }

struct FloodCase {
    const char* name;
    std::uint32_t segments;
    std::uint32_t segmentBytes;
    bool rising;
};

class TcpEngineFlood : public ::testing::TestWithParam<FloodCase> {};

}  // namespace

// A peer sends many segments past a gap it leaves open. The queue that holds them stays within
// its bounds whatever the order, every one is acknowledged at once, and once the gap is filled and
// the rest sent again everything arrives in order on a connection that works as before.
TEST_P(TcpEngineFlood, OutOfOrderQueueStaysBounded) {
    const FloodCase& c = GetParam();
    RawPeer peer;
    ASSERT_TRUE(peer.Handshake());
    const std::string data = Pattern(static_cast<size_t>(c.segments + 1) * c.segmentBytes);
    auto piece = [&](std::uint32_t i) { return data.substr(static_cast<size_t>(i) * c.segmentBytes, c.segmentBytes); };

    peer.keepOutput = false;
    const size_t heapBefore = HeapInUse();
    const size_t acksBefore = peer.outCount;
    for (std::uint32_t k = 0; k < c.segments; ++k) {
        const std::uint32_t i = c.rising ? 1 + k : c.segments - k;  // segment 0 is the gap
        peer.Data(i * c.segmentBytes, piece(i));
    }
    const size_t heapGrowth = HeapInUse() - heapBefore;
    EXPECT_EQ(acksBefore + c.segments, peer.outCount);
    EXPECT_EQ(peer.next, peer.LastAck());
    // Half the receive window, and some room for the allocator's own bookkeeping.
    EXPECT_LE(heapGrowth, size_t(kTcpWindow / 2 + 16 * 1024));
    EXPECT_TRUE(peer.received.empty());

    // The gap arrives: what the queue kept follows it at once, in order.
    peer.keepOutput = true;
    peer.Data(0, piece(0));
    ASSERT_GE(peer.received.size(), c.segmentBytes);
    EXPECT_EQ(data.substr(0, peer.received.size()), peer.received);
    // The sender's retransmission brings the rest, and the reader takes it all.
    for (std::uint32_t i = static_cast<std::uint32_t>(peer.received.size() / c.segmentBytes); i <= c.segments; ++i)
        peer.Data(i * c.segmentBytes, piece(i));
    peer.Tick(2);
    EXPECT_TRUE(peer.received == data);
    EXPECT_EQ(peer.next + data.size(), peer.LastAck());
    EXPECT_TRUE(peer.errors.empty());
    EXPECT_EQ(TcpState::Established, tcp_state(peer.engine.get()));
    // And the connection still carries data the other way.
    ASSERT_EQ(kErrOk, tcp_write(peer.engine.get(), "pong", 4));
    ASSERT_EQ(kErrOk, tcp_output(peer.engine.get()));
    EXPECT_EQ(4u, DataLength(peer.out.back()));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TcpEngineFlood,
    ::testing::Values(FloodCase{"OneByteRising", 100000, 1, true}, FloodCase{"OneByteFalling", 100000, 1, false},
                      FloodCase{"KilobyteRising", 180, 1000, true}, FloodCase{"KilobyteFalling", 180, 1000, false}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// The queue is cleared when it makes no progress for 6 x rto, also while the peer keeps sending
// past the gap; and, as always, when the peer falls silent.
TEST(TcpEngine, OutOfOrderQueueWithoutProgressIsDropped) {
    for (bool peerKeepsSending : {false, true}) {
        SCOPED_TRACE(peerKeepsSending ? "peer keeps sending" : "peer silent");
        RawPeer peer;
        ASSERT_TRUE(peer.Handshake());
        peer.Data(1, "b");
        // rto is 1500 slow ticks (3 s) before any measurement: 6 x rto = 18 s.
        for (int ms = 0; ms < 18100; ms += 10) {
            if (peerKeepsSending) peer.Data(5, "f");
            peer.Tick(10);
        }
        peer.Data(0, "a");
        EXPECT_EQ("a", peer.received);
        // Just before the limit the queue is still there.
        RawPeer early;
        ASSERT_TRUE(early.Handshake());
        early.Data(1, "b");
        for (int ms = 0; ms < 17000; ms += 10) {
            if (peerKeepsSending) early.Data(5, "f");
            early.Tick(10);
        }
        early.Data(0, "a");
        EXPECT_EQ("ab", early.received);
    }
}

// A round trip longer than the estimator's 16-bit fields hold (a peer that answers after 66 s)
// must not turn the retransmission time-out negative: the connection keeps its pace instead of
// retransmitting on every tick and giving up at once.
TEST(TcpEngine, RoundTripBeyondTheEstimatorsRangeKeepsAPositiveTimeout) {
    RawPeer peer;
    ASSERT_TRUE(peer.Handshake());
    peer.Tick(10);
    auto dataSegments = [&] {
        size_t n = 0;
        for (const Bytes& s : peer.out) n += DataLength(s) > 0;
        return n;
    };
    ASSERT_EQ(kErrOk, tcp_write(peer.engine.get(), "a", 1));
    ASSERT_EQ(kErrOk, tcp_output(peer.engine.get()));
    // Unanswered: sent again after 3, 9, 21, 45 and 93 s; the last one is measured, answered 65 s
    // later (32,500 slow ticks: the deviation term then overflows 16 bits).
    for (int ms = 0; ms < 100000 && dataSegments() < 6; ++ms) peer.Tick(1);
    ASSERT_EQ(6u, dataSegments());
    peer.Tick(65000);
    ASSERT_EQ(6u, dataSegments());
    peer.Feed(peer.Segment(peer.next, peer.engineNext + 1, kAck, std::string()));
    ASSERT_TRUE(peer.errors.empty());

    ASSERT_EQ(kErrOk, tcp_write(peer.engine.get(), "b", 1));
    ASSERT_EQ(kErrOk, tcp_output(peer.engine.get()));
    peer.Tick(70000);
    EXPECT_TRUE(peer.errors.empty());
    EXPECT_EQ(TcpState::Established, tcp_state(peer.engine.get()));
    EXPECT_LE(dataSegments(), 6u + 2u);
}
