// The lossy path the transport tests and benchmarks rely on: what it drops, duplicates, delays
// and reorders, and the UDP relay that carries it.
#include <gtest/gtest.h>

#include <p2psim/LossyLink.h>
#include <p2psim/LossyUdpRelay.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

using namespace p2psim;
using Clock = LossyLink::Clock;
using std::chrono::milliseconds;

namespace {

struct Out {
    int direction;
    std::string packet;
    Clock::time_point at;
};

// Submits n numbered packets 1 ms apart in direction 0 and drains everything.
std::vector<Out> SubmitAndDrain(const LossProfile& profile, int n, LossyLink* link) {
    std::vector<Out> out;
    // Only the starting point comes from the real clock. Later times are computed and passed in,
    // so seconds of traffic are played through without sleeping.
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) link->submit(0, std::to_string(i), start + milliseconds(i));
    // The last packet goes in at n - 1 ms and may be held for the delay plus the reorder time, so
    // the loop runs past that. With n = 20000, no delay and 5 ms of reordering it ends at 20006
    // ms. If it stopped earlier, packets would stay in the link and the caller's counts would not
    // match.
    for (auto t = start; t <= start + milliseconds(n + profile.delayMs + profile.reorderMs + 1); t += milliseconds(1))
        link->release(t, [&](int d, const std::string& p) { out.push_back({d, p, t}); });
    return out;
}

}  // namespace

TEST(LossyLink, DelaysEveryPacketAndKeepsOrderWithoutReordering) {
    LossProfile profile;
    profile.delayMs = 20;
    LossyLink link(profile);
    const auto start = Clock::now();
    link.submit(1, "a", start);
    link.submit(1, "b", start);
    ASSERT_TRUE(link.nextDue().has_value());
    // nextDue only looks: the packets are still there for the releases below. The check before it
    // matters, because reading an empty optional is undefined.
    EXPECT_EQ(start + milliseconds(20), *link.nextDue());
    std::vector<std::string> out;
    // One millisecond early nothing may leave; at exactly 20 ms, in the next call, both must. The
    // due time itself counts as due.
    link.release(start + milliseconds(19), [&](int, const std::string& p) { out.push_back(p); });
    EXPECT_TRUE(out.empty());
    link.release(start + milliseconds(20), [&](int d, const std::string& p) {
        EXPECT_EQ(1, d);
        out.push_back(p);
    });
    // Both packets are due at the same instant, so the time alone does not order them; the link
    // has to keep the order of submission.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), out);
    EXPECT_FALSE(link.nextDue().has_value());
}

// Percentages from 0 to 100, as LossProfile takes them; the test divides by 100 to compare them
// with shares.
struct Rates {
    double loss, duplicate, reorder;
};

class LossyLinkRates : public ::testing::TestWithParam<Rates> {};

TEST_P(LossyLinkRates, FollowThePercentages) {
    LossProfile profile;
    profile.lossPercent = GetParam().loss;
    profile.duplicatePercent = GetParam().duplicate;
    profile.reorderPercent = GetParam().reorder;
    // Packets are submitted 1 ms apart, so one held back by 5 ms is passed by some that came after
    // it. A hold shorter than the spacing would change no order.
    profile.reorderMs = 5;
    // A fixed seed gives the same drops on each run, so the tolerances below cannot fail now and
    // then.
    profile.seed = 42;
    LossyLink link(profile);
    // Enough packets for a tolerance of 0.01: at 5 % loss the standard deviation of the share is
    // about 0.0015.
    constexpr int kPackets = 20000;
    const auto out = SubmitAndDrain(profile, kPackets, &link);
    const auto& c = link.counts();
    EXPECT_EQ(static_cast<uint64_t>(kPackets), c.in);
    EXPECT_NEAR(GetParam().loss / 100, static_cast<double>(c.dropped) / kPackets, 0.01);
    // A dropped packet never leaves and a duplicated one leaves twice. With 100 % duplication that
    // is 20000 - 0 + 20000 = 40000.
    EXPECT_EQ(c.in - c.dropped + c.duplicated, c.out);
    EXPECT_EQ(c.out, out.size());
    const double survivors = static_cast<double>(c.in - c.dropped);
    // At 100 % loss nothing survives and the shares below would divide by zero. They are taken of
    // the survivors, because a dropped packet is neither doubled nor held back.
    if (survivors > 0) {
        EXPECT_NEAR(GetParam().duplicate / 100, static_cast<double>(c.duplicated) / survivors, 0.01);
        EXPECT_NEAR(GetParam().reorder / 100, static_cast<double>(c.reordered) / survivors, 0.01);
    }
    // Reordered packets are overtaken: some packet leaves before one that was submitted earlier.
    int inversions = 0;
    // Compares neighbours with a strict "less than", so the two copies of a duplicated packet,
    // which have the same number, do not count as an inversion.
    for (size_t i = 1; i < out.size(); ++i)
        if (std::stoi(out[i].packet) < std::stoi(out[i - 1].packet)) ++inversions;
    // At 100 % there may be no packet left that is not held back, and so none to do the
    // overtaking; an inversion is only required in between.
    if (GetParam().reorder > 0 && GetParam().reorder < 100) { EXPECT_GT(inversions, 0); }
    if (GetParam().reorder == 0) { EXPECT_EQ(0, inversions); }
}

INSTANTIATE_TEST_SUITE_P(Profiles, LossyLinkRates,
                         ::testing::Values(Rates{0, 0, 0}, Rates{5, 0, 0}, Rates{5, 5, 5}, Rates{100, 0, 0},
                                           Rates{0, 100, 0}, Rates{1, 1, 10}));

TEST(LossyUdpRelay, CarriesBothWaysAndIgnoresStrangersAtTheBack) {
    // The port stays 0 for bind, so the system picks a free one, and getsockname reads it back.
    // The returned UniqueFd owns the socket.
    auto bindUdp = [](uint16_t* port) {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &l);
        *port = ntohs(a.sin_port);
        return fd;
    };
    auto sendTo = [](int fd, uint16_t port, const std::string& text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    };
    // Gives an empty string on timeout or error, which is how the test below sees that nothing
    // arrived. The sender's port is stored only if the caller asks for it.
    auto receive = [](int fd, int timeoutMs, uint16_t* from) -> std::string {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return {};
        char buffer[2048];
        sockaddr_in a{};
        socklen_t l = sizeof a;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &l);
        if (from) *from = ntohs(a.sin_port);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };
    uint16_t nearPort = 0, targetPort = 0, strangerPort = 0;
    UniqueFd nearSide = bindUdp(&nearPort), target = bindUdp(&targetPort), stranger = bindUdp(&strangerPort);
    LossProfile profile;
    profile.delayMs = 30;
    // The relay is told only the target. It can learn the near side's address from nothing but
    // that side's first packet, so "ping" has to go before "pong".
    LossyUdpRelay relay("127.0.0.1", targetPort, profile);
    ASSERT_TRUE(relay.start());

    const auto sent = Clock::now();
    sendTo(nearSide.get(), relay.frontPort(), "ping");
    uint16_t from = 0;
    EXPECT_EQ("ping", receive(target.get(), 2000, &from));
    // Starts counting before the send and asks for 1 ms less than the 30 ms delay, which leaves
    // room for rounding in the timers.
    EXPECT_GE(Clock::now() - sent, milliseconds(29));
    // The target sees the relay's back port as the sender, and that is where its answer must go.
    EXPECT_EQ(relay.backPort(), from);

    // Sent before "pong" on purpose: if the relay passed it on, it would reach the near side first
    // and the next receive would return it.
    sendTo(stranger.get(), relay.backPort(), "not from the target");
    sendTo(target.get(), relay.backPort(), "pong");
    EXPECT_EQ("pong", receive(nearSide.get(), 2000, &from));
    EXPECT_EQ(relay.frontPort(), from);
    // Waits 100 ms, well over the 30 ms delay, so a stranger's packet that was merely held up
    // would still show.
    EXPECT_EQ("", receive(nearSide.get(), 100, nullptr));
    relay.stop();
    // Just "ping" and "pong" were sent on; the stranger's packet does not count as output. The
    // relay is stopped first, so the counts no longer move.
    EXPECT_EQ(2u, relay.counts().out);
}
