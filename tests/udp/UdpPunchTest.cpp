// UDP hole punching against raw peers that play the NAT-detection servers, the shunt server and
// the box: the records on the wire, the detection phases, the registration and its limits, the
// probe passes and the probe exchange.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../p2p/TestHex.h"
#include "UdpLoop.h"
#include "p2p/CSTUNUDP.h"
#include "p2p/KCPClient.h"

using namespace p2p;
using namespace udptest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Record pieces written from the layouts, independent of the library's encoder.
void Le32(std::vector<std::uint8_t>& out, std::int32_t value) { PutLe32(out, static_cast<std::uint32_t>(value)); }
// Writes the text and pads it with zeros to the field's full width, so "key" in a 255-byte field
// becomes 3 characters and 252 zeros. The text must be shorter than the field, which leaves at
// least one terminating zero. On a longer text the assertion records a failure and returns before
// anything is appended.
void Text(std::vector<std::uint8_t>& out, const std::string& text, size_t field) {
    ASSERT_LT(text.size(), field);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), field - text.size(), 0);
}
// Reads a field back as signed, so four 0xff bytes give -1, the value that stands for "unknown" in
// the detection records.
std::int32_t At32(const std::vector<std::uint8_t>& bytes, size_t offset) {
    return static_cast<std::int32_t>(GetLe32(bytes.data() + offset));
}
// Overwrites four bytes in place, low byte first, without changing the record's length. The record
// must already reach offset + 4.
void Set32(std::vector<std::uint8_t>& bytes, size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}
// Clears the whole field first, so that a shorter text leaves no tail of the one it replaces.
// There is no length check here: the text has to fit the field, with room for a zero if it is to
// be terminated.
void SetText(std::vector<std::uint8_t>& bytes, size_t offset, size_t field, const std::string& text) {
    std::fill(bytes.begin() + offset, bytes.begin() + offset + field, 0);
    std::copy(text.begin(), text.end(), bytes.begin() + offset);
}
// Stops at the first zero or at the field's end, so a field filled to its last byte does not run
// on into the next one.
std::string TextAt(const std::vector<std::uint8_t>& bytes, size_t offset, size_t field) {
    const char* p = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(p, strnlen(p, field));
}

// A NAT-detection answer: the request with the server's findings.
std::vector<std::uint8_t> NatAnswer(std::vector<std::uint8_t> request, int behind, int type, const std::string& ip, int port) {
    // The request comes in by value and goes back with just the type, the behind flag and the
    // public address and port replaced. Step, id, local address and server fields return as the
    // client sent them.
    Set32(request, 296, type);
    Set32(request, 300, behind);
    SetText(request, 308, 32, ip);
    Set32(request, 340, port);
    return request;
}

// Builds the 848-byte record used in both directions with the shunt server. The pieces add up to
// these offsets: own id 4, peer id 259, public address 514, value 548, count 556, types 560,
// addresses 592, last byte 847. The tests read these offsets directly, so a changed width here
// moves them too.
std::vector<std::uint8_t> ShuntRecord(std::int32_t command, const std::string& own, const std::string& peer,
                                      const std::string& publicAddress, std::int32_t value, std::int32_t count,
                                      const std::string& types, const std::string& addresses) {
    std::vector<std::uint8_t> out;
    Le32(out, command);
    Text(out, own, 255);
    Text(out, peer, 255);
    Text(out, publicAddress, 32);
    // Two zero bytes bring the offset from 546 to 548, a multiple of four, for the integers that
    // follow.
    out.push_back(0);
    out.push_back(0);
    Le32(out, value);
    Le32(out, 0);
    Le32(out, count);
    Text(out, types, 32);
    Text(out, addresses, 255);
    out.push_back(0);
    return out;
}

// Receives with the TTL each datagram arrived with (loopback does not decrement it).
class TtlReceiver {
public:
    // The time is on the steady clock, converted from the system's stamp when there is one. The
    // TTL stays -1 if the datagram brought no TTL message.
    struct Arrival {
        Clock::time_point at;
        int ttl;
        std::string bytes;
    };
    // Binds to port 0 and asks the system which port it chose. The reading thread starts last, in
    // the constructor's body, when the descriptor and port are set and the mutex and list declared
    // after the thread already exist.
    explicit TtlReceiver(const std::string& ip) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters: the flag ends the loop, the join waits for the thread to leave it, and
    // after that the descriptor can be closed with nobody still polling it.
    ~TtlReceiver() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    // Returns a copy taken under the lock, because the reading thread may append while the test
    // looks at the result.
    std::vector<Arrival> Arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Waits at most 20 ms at a time, so the stop flag is looked at again soon even when no
            // datagram comes. A timeout or an error goes back to the top of the loop.
            if (::poll(&p, 1, 20) != 1) continue;
            char data[2048];
            char control[256];
            iovec io{data, sizeof data};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            // The kernel writes the TTL and the time stamp here as control messages. recvmsg
            // updates this length to what was filled in, and the loop below walks that much.
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(fd_, &message, 0);
            if (got < 0) continue;
            int ttl = -1;
            // When the datagram reached the socket, as the system stamped it: on a busy machine this
            // thread may wake late and read datagrams that came apart one right after the other.
            Clock::time_point at = Clock::now();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp{};
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    const auto arrived = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
                    // The stamp is wall-clock time and cannot be compared with the steady clock
                    // directly. Its age is taken on the wall clock and subtracted from the steady
                    // time: a datagram stamped 30 ms ago gets a steady time about 30 ms before
                    // now.
                    at -= std::chrono::duration_cast<Clock::duration>(std::chrono::system_clock::now() - arrived);
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            arrivals_.push_back({at, ttl, std::string(data, static_cast<size_t>(got))});
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
};

// Plays the servers on loopback addresses, all on the one loop that the client under test also
// uses. A test installs its answers in onReceive first, then calls StartMethod and turns the loop
// until the awaited datagrams or state appear. Nothing moves between calls to RunUntil or RunFor.
class UdpPunchTest : public LoopFixture {
protected:
    static constexpr const char* kFirstServer = "127.0.0.2";
    static constexpr const char* kSecondServer = "127.0.0.3";

    void SetUp() override {
        LoopFixture::SetUp();
        // Both detection servers on one set of port numbers, as the client expects.
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Drops the sockets of a failed attempt before new ones are made, so the next round
            // starts with six empty slots.
            for (auto& peer : nat) peer.reset();
            for (int i = 0; i < 3; ++i) nat[i] = std::make_unique<RawPeer>(&loop, kFirstServer);
            bool bound = true;
            for (int i = 0; i < 3; ++i) {
                // The system picks the first server's ports, and the second server asks for the
                // same numbers on its own address. One of them may be taken there, in which case
                // the whole set is drawn again.
                nat[3 + i] = std::make_unique<RawPeer>(&loop, kSecondServer, nat[i]->Address().Port());
                bound = bound && nat[3 + i]->Bound();
            }
            if (bound) break;
        }
        // The shunt server shares the first detection server's address and differs by port alone,
        // which is why StartMethod passes kFirstServer twice.
        shunt = std::make_unique<RawPeer>(&loop, kFirstServer);
        ports.natMain = nat[0]->Address().Port();
        ports.natProbeA = nat[1]->Address().Port();
        ports.natProbeB = nat[2]->Address().Port();
        ports.shunt = shunt->Address().Port();
    }
    // TearDown has this run while the loop still exists. The objects hold sockets on the loop, so
    // they are released here and not left to the fixture's destructor, which runs later.
    void CleanUp() override {
        method.reset();
        offered.clear();
        for (auto& peer : nat) peer.reset();
        shunt.reset();
        box.reset();
    }

    // The first server answers every request from these local addresses with "not behind".
    void AnswerNotBehind(const std::vector<std::string>& fromLocal, const std::vector<int>& types = {},
                         const std::vector<std::string>& publicIps = {}) {
        // The lists are captured by value because the handler runs long after this call has
        // returned.
        nat[0]->onReceive = [this, fromLocal, types, publicIps](const Datagram& d) {
            for (size_t i = 0; i < fromLocal.size(); ++i) {
                // A request from an address that is not listed gets no answer, which is how a test
                // makes one interface stay silent.
                if (d.from.Ip() != fromLocal[i]) continue;
                // Missing entries fall back to type 0 and to the address and port the request came
                // from. With a public address given, the port is 40004 plus the index, so the
                // second interface gets 40005.
                const int type = i < types.size() ? types[i] : 0;
                const std::string ip = i < publicIps.size() ? publicIps[i] : d.from.Ip();
                const int port = i < publicIps.size() ? 40004 + static_cast<int>(i) : d.from.Port();
                nat[0]->SendTo(d.from, NatAnswer(d.bytes, 0, type, ip, port));
            }
        };
    }

    // Creates the client and starts detection on the given local addresses; handlers and
    // keepOffers should be set by the time the loop runs.
    void StartMethod(const std::vector<std::string>& locals) {
        method = std::make_unique<CSTUNUDP>(&loop);
        method->SetCandidateCallback([this](std::unique_ptr<BaseReliableClient> client, int type) {
            // The type is recorded before the decision, so a test can wait for an offer whether it
            // is kept or declined. On false the client is not moved out and is destroyed with the
            // parameter.
            offeredTypes.push_back(type);
            if (!keepOffers) return false;
            offered.push_back(std::move(client));
            return true;
        });
        method->SetRole(0);
        method->Start(kFirstServer, kSecondServer, kFirstServer, "key", ports, locals);
    }

    // Picks out the registrations by their length of 848 bytes, in order of arrival, since other
    // datagrams may reach the same socket.
    std::vector<Datagram> Registrations() const {
        std::vector<Datagram> out;
        for (const auto& d : shunt->received)
            if (d.bytes.size() == 848) out.push_back(d);
        return out;
    }

    // Slots 0 to 2 are the first server's main port and two probe ports. Slots 3 to 5 are the
    // second server on the same numbers, so nat[i] and nat[3 + i] share a port.
    std::unique_ptr<RawPeer> nat[6];
    std::unique_ptr<RawPeer> shunt;
    std::unique_ptr<RawPeer> box;
    UdpServerPorts ports;
    std::unique_ptr<CSTUNUDP> method;
    std::vector<std::unique_ptr<BaseReliableClient>> offered;
    std::vector<int> offeredTypes;
    bool keepOffers = true;
};

// No handler is installed, so the request goes unanswered and its repeats can be compared with one
// hand-built record.
TEST_F(UdpPunchTest, DetectionRequestIsTheRecordByteForByteSentThreeTimes) {
    StartMethod({"127.0.0.4"});
    ASSERT_TRUE(RunUntil([&] { return nat[0]->received.size() == 3; }, 2s));
    // The client chooses its local port itself, so the expected record can be completed only after
    // the start.
    const int localPort = method->Interfaces()[0].localPort;
    EXPECT_GE(localPort, 8192);
    EXPECT_LE(localPort, 65534);
    EXPECT_EQ("127.0.0.4:" + std::to_string(localPort), nat[0]->received[0].from.ToString());

    std::vector<std::uint8_t> golden;
    Le32(golden, 1);                       // 0: step
    Text(golden, "key_00", 255);           // 4: id
    Text(golden, "127.0.0.4", 33);         // 259: local address
    Le32(golden, localPort);               // 292: local port
    Le32(golden, -1);                      // 296: NAT type
    Le32(golden, -1);                      // 300: behind
    Le32(golden, -1);                      // 304
    golden.insert(golden.end(), 32, 0);    // 308: public address
    Le32(golden, -1);                      // 340: public port
    Le32(golden, ports.natMain);           // 344
    Text(golden, kFirstServer, 32);        // 348
    Text(golden, kSecondServer, 32);       // 380
    Le32(golden, ports.natProbeA);         // 412
    Le32(golden, ports.natProbeB);         // 416
    ASSERT_EQ(420u, golden.size());
    for (const auto& d : nat[0]->received) EXPECT_EQ(ToHex(golden), ToHex(d.bytes));
    // Runs on after the third request, so that a fourth one, or a probe to another port, would
    // show up.
    RunFor(100ms);
    EXPECT_EQ(3u, nat[0]->received.size());
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(nat[i]->received.empty());
}

// Without a list of public addresses the answer repeats the sender's own address and port, hence
// the equal local and public ports below.
TEST_F(UdpPunchTest, NotBehindIsReportedAtOnceWithoutSecondPhase) {
    AnswerNotBehind({"127.0.0.4"});
    StartMethod({"127.0.0.4"});
    ASSERT_TRUE(RunUntil([&] { return !Registrations().empty(); }, 2s));
    const UdpInterface& entry = method->Interfaces()[0];
    EXPECT_EQ("127.0.0.4", entry.publicAddress);
    EXPECT_EQ(entry.localPort, entry.publicPort);
    EXPECT_EQ(0, entry.natType);
    // Three answers came for the three requests; only the first counted.
    EXPECT_EQ(1, method->ReportCount());
    // Silence on the other five sockets shows that the second phase was never entered.
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(nat[i]->received.empty()) << i;
}

// The main server answers twice without knowing the type: once to the first request and once to
// the first final. The second final is answered with type 3, which ends the exchange.
TEST_F(UdpPunchTest, SecondPhaseProbesEveryPortThenResendsTheFinalWhileTheTypeIsUnknown) {
    int finals = 0;
    nat[0]->onReceive = [&](const Datagram& d) {
        const int step = At32(d.bytes, 0);
        // The peer records a datagram before it calls this handler, so a size of 1 means the very
        // first request. The two repeats stay unanswered.
        if (step == 1 && d.bytes[4] != 0 && nat[0]->received.size() == 1) {
            nat[0]->SendTo(d.from, NatAnswer(d.bytes, 1, -1, "198.51.100.7", 50007));
        } else if (step == 0) {
            // The first final gets type -1 again and so has to be sent once more; the second gets
            // 3.
            ++finals;
            nat[0]->SendTo(d.from, NatAnswer(d.bytes, 1, finals == 1 ? -1 : 3, "198.51.100.7", 50007));
        }
    };
    StartMethod({"127.0.0.4"});
    ASSERT_TRUE(RunUntil([&] { return !Registrations().empty(); }, 2s));
    EXPECT_EQ(2, finals);
    // The answered record, three times to each probe port of both servers.
    for (int i : {1, 2, 4, 5}) {
        ASSERT_EQ(3u, nat[i]->received.size()) << i;
        // The probes carry the findings of the first answer, not the blank fields of the original
        // request.
        EXPECT_EQ("198.51.100.7", TextAt(nat[i]->received[0].bytes, 308, 32));
        EXPECT_EQ(1, At32(nat[i]->received[0].bytes, 300));
    }
    // Slot 3 is the second server's main port, which takes no part in the probing.
    EXPECT_TRUE(nat[3]->received.empty());
    const UdpInterface& entry = method->Interfaces()[0];
    EXPECT_EQ("198.51.100.7", entry.publicAddress);
    EXPECT_EQ(50007, entry.publicPort);
    EXPECT_EQ(3, entry.natType);
}

TEST_F(UdpPunchTest, OnlyTheSecondInterfaceAnswersWithinTheWait) {
    AnswerNotBehind({"127.0.0.5"});
    StartMethod({"127.0.0.4", "127.0.0.5"});
    RunFor(150ms);
    EXPECT_TRUE(Registrations().empty());  // waits for the first interface until 400 ms
    ASSERT_TRUE(RunUntil([&] { return !Registrations().empty(); }, 2s));
    const auto registration = Registrations()[0];
    EXPECT_EQ("127.0.0.5", registration.from.Ip());
    // The silent interface is left out of the address list, the type list and the count alike,
    // while it keeps its place, with type -1, in Interfaces().
    const std::string only = "127.0.0.5:" + std::to_string(method->Interfaces()[1].localPort) + ";";
    EXPECT_EQ(only, TextAt(registration.bytes, 592, 255));
    EXPECT_EQ("0:", TextAt(registration.bytes, 560, 32));
    EXPECT_EQ(1, At32(registration.bytes, 556));
    EXPECT_EQ(-1, method->Interfaces()[0].natType);
}

TEST_F(UdpPunchTest, NoAnswerWithinTheWaitEndsSilently) {
    StartMethod({"127.0.0.4"});
    // One second is well past the 400 ms wait, so a late registration would have arrived by now.
    RunFor(1000ms);
    EXPECT_TRUE(shunt->received.empty());
    EXPECT_TRUE(offeredTypes.empty());
}

// Two interfaces with different types and public addresses show the order of the lists: types
// "2:3:" and both addresses in the order of the local ones. The record's own public address is the
// first interface's.
TEST_F(UdpPunchTest, RegistrationRecordByteForByteAndItsTwelveSends) {
    AnswerNotBehind({"127.0.0.4", "127.0.0.5"}, {2, 3}, {"198.51.100.4", "198.51.100.5"});
    shunt->onReceive = [&](const Datagram& d) {
        if (d.bytes.size() == 848)
            shunt->SendTo(d.from, ShuntRecord(501, "key", "", "198.51.100.4", 77, 0, "", ""));
    };
    StartMethod({"127.0.0.4", "127.0.0.5"});
    ASSERT_TRUE(RunUntil([&] { return !Registrations().empty(); }, 2s));
    const auto golden =
        ShuntRecord(500, "key", "", "198.51.100.4", 0, 2, "2:3:", "198.51.100.4:40004;198.51.100.5:40005;");
    ASSERT_EQ(848u, golden.size());
    EXPECT_EQ(ToHex(golden), ToHex(Registrations()[0].bytes));
    EXPECT_EQ("127.0.0.4", Registrations()[0].from.Ip());

    // Leaves enough time for the whole series, so the exact count below also catches a thirteenth
    // send within it.
    RunFor(3000ms);
    const auto all = Registrations();
    ASSERT_EQ(12u, all.size());
    // Later registrations carry the server's value from its last answer.
    EXPECT_EQ(77, At32(all.back().bytes, 548));
    EXPECT_EQ(CUDPShuntClient::kWaitingForPeer, method->Shunt().GetState());
}

// Sixteen interfaces of type 10 overfill both lists. Entries are dropped whole where the next one
// would leave no room for the terminating zero.
TEST_F(UdpPunchTest, RegistrationListsStopShortOfTheirFields) {
    std::vector<std::string> locals;
    for (int i = 1; i <= 16; ++i) locals.push_back("127.0.1." + std::to_string(i));
    nat[0]->onReceive = [&](const Datagram& d) {
        nat[0]->SendTo(d.from, NatAnswer(d.bytes, 0, 10, d.from.Ip(), 40000));
    };
    StartMethod(locals);
    ASSERT_TRUE(RunUntil([&] { return !Registrations().empty(); }, 2s));
    const auto record = Registrations()[0].bytes;
    // "10:" ten times is 30 characters; an eleventh would reach 33.
    std::string types;
    for (int i = 0; i < 10; ++i) types += "10:";
    EXPECT_EQ(types, TextAt(record, 560, 32));
    // "127.0.1.N:40000;" is 16 or 17 characters: fifteen fit under 255 (the first nine short).
    std::string addresses;
    // Nine pieces of 16 characters make 144 and six of 17 make 102, together 246. The sixteenth
    // would bring 263, so the loop stops at fifteen.
    for (int i = 1; i <= 16; ++i) {
        const std::string piece = "127.0.1." + std::to_string(i) + ":40000;";
        if (addresses.size() + piece.size() >= 255) break;
        addresses += piece;
    }
    EXPECT_EQ(addresses, TextAt(record, 592, 255));
    // The count follows the fifteen addresses, not the ten types that fitted.
    EXPECT_EQ(15, At32(record, 556));
    // Byte 847 lies directly behind the address field (592 + 255) and must stay zero.
    EXPECT_EQ(0, record[847]);
}

// Expects seven datagrams in all: three scouts with TTL 3, 4 and 5, then four normal probes with
// TTL 64.
TEST_F(UdpPunchTest, ProbePassesScoutWithLowTtlThenFourNormalPassesWithoutStallingTheLoop) {
    // Made before the client starts, because its port has to be in the address list that the shunt
    // server sends.
    TtlReceiver target("127.0.0.9");
    AnswerNotBehind({"127.0.0.4"});
    int registrations = 0;
    const std::string list = "127.0.0.9:" + std::to_string(target.Port()) + ";";
    shunt->onReceive = [&](const Datagram& d) {
        if (d.bytes.size() != 848) return;
        ++registrations;
        // A notice while still registering only moves the client to waiting; the next is taken.
        if (registrations <= 2) shunt->SendTo(d.from, ShuntRecord(-234, "key", "box", "127.0.0.4", 5, 1, "0:", list));
    };
    StartMethod({"127.0.0.4"});
    ASSERT_TRUE(RunUntil([&] { return registrations == 2; }, 2s));

    // The loop keeps turning while the passes run.
    Clock::time_point last = Clock::now();
    // A 10 ms timer measures the longest time between two of its ticks. Anything that blocks the
    // loop's thread shows up as a gap of that length.
    Clock::duration longestGap{};
    UvTimer watch(&loop);
    watch.SetCallback([&] {
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
    });
    watch.Start(10, 10);
    ASSERT_TRUE(RunUntil([&] { return target.Arrivals().size() >= 7; }, 8s));
    // Longer than the 800 ms between passes, so an unwanted further pass would still be counted.
    RunFor(1300ms);
    watch.Stop();

    const auto arrivals = target.Arrivals();
    ASSERT_EQ(7u, arrivals.size());
    // The length is given because the zero is part of the datagram; without it the string would
    // end after five characters.
    const std::string scout("SCOUT\0", 6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scout, arrivals[i].bytes);
        EXPECT_EQ(3 + i, arrivals[i].ttl);
    }
    EXPECT_GE(arrivals[1].at - arrivals[0].at, 40ms);
    EXPECT_GE(arrivals[2].at - arrivals[1].at, 40ms);
    for (int i = 3; i < 7; ++i) {
        EXPECT_EQ(std::string(20, 'A'), arrivals[i].bytes);
        EXPECT_EQ(64, arrivals[i].ttl);
    }
    // Starts at 4, so it compares normal passes with each other and makes no claim about the pause
    // after the last scout.
    for (int i = 4; i < 7; ++i) EXPECT_GE(arrivals[i].at - arrivals[i - 1].at, 800ms);
    // A pass that slept on the loop would hold it for a whole 800 ms pause; a busy machine may
    // delay a tick by a few hundred milliseconds without anything being wrong.
    EXPECT_LT(longestGap, 700ms);
    EXPECT_EQ(CUDPShuntClient::kProbing, method->Shunt().GetState());
    // The three scouts count as one pass, which makes five with the four normal ones.
    EXPECT_EQ(5, method->Shunt().ProbePassesDone());
}

class ProbeExchangeTest : public UdpPunchTest {
protected:
    // Runs detection and registration to the notice that lists the box at 127.0.0.9.
    void ReachProbing() {
        // The box is bound first, since its address and port go into the list.
        box = std::make_unique<RawPeer>(&loop, "127.0.0.9");
        AnswerNotBehind({"127.0.0.4"});
        const std::string list = box->Address().ToString() + ";";
        shunt->onReceive = [this, list](const Datagram& d) {
            if (d.bytes.size() == 848) shunt->SendTo(d.from, ShuntRecord(-234, "key", "box", "127.0.0.4", 5, 1, "0:", list));
        };
        StartMethod({"127.0.0.4"});
        ASSERT_TRUE(RunUntil([&] { return method->Shunt().GetState() == CUDPShuntClient::kProbing; }, 3s));
        // Detection, registration and probing share one local socket, so probes for the client are
        // sent to the port it used from the start.
        clientSocket = InetAddress("127.0.0.4", method->Interfaces()[0].localPort);
    }
    InetAddress clientSocket;
};

// The box is recognised by its IP address, not by the listed port, as a NAT may give it another
// one. The transport must then talk to the port the probe really came from.
TEST_F(ProbeExchangeTest, ProbeFromTheBoxOnAnotherPortIsAnsweredAndTheTransportOffered) {
    ReachProbing();
    // A stranger's probe selects nothing.
    RawPeer stranger(&loop, "127.0.0.10");
    stranger.SendTo(clientSocket, std::vector<std::uint8_t>(20, 'A'));
    RunFor(100ms);
    EXPECT_TRUE(offeredTypes.empty());
    // The client may send the stranger nothing at all or something else, but not the "B" that
    // accepts a probe.
    EXPECT_TRUE(stranger.received.empty() ||
                std::none_of(stranger.received.begin(), stranger.received.end(),
                             [](const Datagram& d) { return d.bytes == std::vector<std::uint8_t>(20, 'B'); }));

    // The listed box socket is still bound, so the system has to give this one a different port on
    // the same address.
    RawPeer boxOtherPort(&loop, "127.0.0.9");
    boxOtherPort.SendTo(clientSocket, std::vector<std::uint8_t>(20, 'A'));
    ASSERT_TRUE(RunUntil([&] { return !offeredTypes.empty(); }, 2s));
    EXPECT_EQ(std::vector<int>{4}, offeredTypes);
    ASSERT_EQ(1u, offered.size());
    EXPECT_NE(nullptr, dynamic_cast<KCPClient*>(offered[0].get()));
    EXPECT_EQ(boxOtherPort.Address().ToString(), offered[0]->GetPeerAddress().ToString());
    // The transport is handed over idle; reading is left for its new owner to start.
    EXPECT_FALSE(offered[0]->IsReading());
    EXPECT_TRUE(method->Succeeded());
    EXPECT_EQ(CUDPShuntClient::kDone, method->Shunt().GetState());
    ASSERT_TRUE(RunUntil([&] { return boxOtherPort.received.size() >= 3; }, 1s));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::vector<std::uint8_t>(20, 'B'), boxOtherPort.received[i].bytes);
    EXPECT_EQ(clientSocket.ToString(), boxOtherPort.received[0].from.ToString());
    // After success the interface no longer holds the socket, and no probe steps are left waiting
    // to run.
    EXPECT_EQ(nullptr, method->Interfaces()[0].socket.get());
    EXPECT_EQ(0u, method->PendingProbeSteps());
}

TEST_F(ProbeExchangeTest, ReplyProbeSucceedsAndADeclinedTransportIsClosedAtOnce) {
    ReachProbing();
    // Set before the loop turns again, so the offer that follows the probe is already declined.
    keepOffers = false;
    box->SendTo(clientSocket, std::vector<std::uint8_t>(20, 'B'));
    ASSERT_TRUE(RunUntil([&] { return !offeredTypes.empty(); }, 2s));
    EXPECT_TRUE(method->Succeeded());
    // The declined transport was destroyed: its close notice reaches the box.
    ASSERT_TRUE(RunUntil(
        [&] {
            // The length is tested first, which keeps the four-byte read at offset 24 inside the
            // datagram.
            return std::any_of(box->received.begin(), box->received.end(), [](const Datagram& d) {
                return d.bytes.size() == 28 && ToHex(d.bytes.data() + 24, 4) == "deadbebf";
            });
        },
        2s));
    // No "B" reply to a "B".
    EXPECT_TRUE(std::none_of(box->received.begin(), box->received.end(),
                             [](const Datagram& d) { return d.bytes == std::vector<std::uint8_t>(20, 'B'); }));
}

}  // namespace
