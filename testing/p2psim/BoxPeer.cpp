/*
 * Keeps the box registered with the rendezvous server and starts a worker for each client
 * announced there. The worker tries a TCP punch, a direct accept and a UDP punch in that order,
 * each only when configured and when the earlier ones gave no connection, then hands the result,
 * valid or not, to the client's BoxTunnel together with the server link. mutex_ guards the faults
 * and the set of tunnels, which several threads use; counters go through stats_, which has a lock
 * of its own.
 */
#include "BoxPeer.h"

#include "Bytes.h"
#include "BoxTcpPunch.h"
#include "BoxTunnel.h"
#include "BoxKcpLink.h"
#include "BoxUdpPunch.h"
#include "Commands.h"
#include "Frame.h"
#include "PeerLink.h"
#include "Socket.h"

#include <sys/socket.h>

namespace p2psim {

namespace {
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
constexpr int32_t kDirectRegister = 920;      // ours: where the box listens for one client
constexpr int32_t kDirectIntroduction = 921;  // ours: the client's listened addresses
constexpr int32_t kTcpPunchBit = 2;
}  // namespace

BoxPeer::BoxPeer(BoxPeerConfig config) : config_(std::move(config)) {}

// The workers' lambdas use this object, so they are stopped before its members are destroyed.
BoxPeer::~BoxPeer()
{
    stop();
}

void BoxPeer::start()
{
    workers_.spawn([this] { registrationLoop(); });
}

void BoxPeer::stop()
{
    workers_.stop();
}

void BoxPeer::setFaults(const BoxPeerFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

BoxPeerFaults BoxPeer::faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

// drop is called with mutex_ held, so it must not call back into faults(), which takes the same
// mutex. Dropped tunnels stay in the set until their own workers erase them.
void BoxPeer::dropTunnels()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &tunnel : tunnels_)
        tunnel->drop();
}

void BoxPeer::registrationLoop()
{
    // Built once, since the config is const: text fields of 128 and 32 bytes and two 32-bit
    // values, 168 bytes sent anew on every reconnect.
    std::string registration;
    appendField(registration, config_.sessionId, 128);
    appendField(registration, config_.version, 32);
    appendLe32(registration, static_cast<uint32_t>(config_.interfaceCount));
    appendLe32(registration, static_cast<uint32_t>(config_.mask));

    while (!workers_.stopping()) {
        UniqueFd connection = connectTcp(config_.serverHost, config_.rendezvousPort);
        if (connection.valid()) {
            TrackedFd fd(workers_, connection.release());
            auto link = std::make_shared<PeerLink>(fd.get());
            Frame frame;
            if (fd.valid() && link->send(cmd::kHostRegister, registration) &&
                readFrame(fd.get(), frame, std::chrono::milliseconds(kAnswerTimeout)) == ReadResult::Frame &&
                frame.command == cmd::kHostRegisterRsp && frame.payload.size() >= 4 && readLe32(frame.payload, 0) == 0) {
                stats_.update([](BoxPeerStats &stats) { stats.registered = true; });
                // Other commands and short payloads are skipped; only a failed read ends the
                // registration, after which the outer loop reconnects.
                while (readFrame(fd.get(), frame) == ReadResult::Frame) {
                    if (frame.command != cmd::kClientArrived || frame.payload.size() < kClientArrivedSize)
                        continue;
                    const std::string key = readField(frame.payload, 0, 257);
                    // The client's mask (0: not described; then the client's start fails anyway).
                    const int32_t clientMask = frame.payload.size() >= kClientArrivedWithMaskSize
                                                   ? static_cast<int32_t>(readLe32(frame.payload, kClientArrivedSize))
                                                   : -1;
                    stats_.update([](BoxPeerStats &stats) { ++stats.clientsAnnounced; });
                    auto tunnel = std::make_shared<BoxTunnel>(workers_, config_, stats_, [this] { return faults(); });
                    {
                        // Inserted before the worker starts, so that its erase cannot come first
                        // and dropTunnels also reaches a tunnel whose connection is still being
                        // made.
                        std::lock_guard<std::mutex> lock(mutex_);
                        tunnels_.insert(tunnel);
                    }
                    // Making a connection can take seconds, so it happens on the client's own
                    // worker and this loop stays free for the next announcement. The captured
                    // shared pointers keep the tunnel and link alive past this pass.
                    workers_.spawn([this, tunnel, key, link, clientMask] {
                        UniqueFd connection;
                        // The bit must be set in both masks: box mask 7 with client mask 5 gives 0
                        // and skips the punch, with client mask 6 it gives 2. The fallback of -1
                        // has every bit set, so the box's mask alone decides.
                        if ((config_.mask & clientMask & kTcpPunchBit) && !config_.tcpPunch.first.host.empty()) {
                            connection = BoxTcpPunch(workers_, config_, stats_).run(key);
                            if (connection.valid())
                                stats_.update([](BoxPeerStats &stats) { ++stats.punchedConnections; });
                        }
                        if (!connection.valid() && !config_.directHost.empty())
                            connection = acceptDirect(key);
                        if (!connection.valid() && !config_.udpHost.empty())
                            connection = punchUdp(key);
                        tunnel->run(key, link, std::move(connection));
                        // Taken only after run has returned; holding it during the run would block
                        // dropTunnels and faults().
                        std::lock_guard<std::mutex> lock(mutex_);
                        tunnels_.erase(tunnel);
                    });
                }
                stats_.update([](BoxPeerStats &stats) { stats.registered = false; });
            }
            // Client workers may still hold the link, so it is detached before fd goes out of
            // scope.
            link->detach();
        }
        workers_.sleepFor(kRetryPause);
    }
}

// Listens on a port the system picks and announces it through the exchange. directWaitMs applies
// twice, first to the introduction and then afresh to the client's connect, so 3000 allows about 6
// seconds in all.
UniqueFd BoxPeer::acceptDirect(const std::string &key)
{
    UniqueFd listener = listenTcp(config_.directHost, 0);
    UniqueFd exchange = connectTcp(config_.serverHost, config_.rendezvousPort);
    if (!listener.valid() || !exchange.valid())
        return {};
    TrackedFd exchangeFd(workers_, exchange.release());
    const std::string listened = config_.directHost + ":" + std::to_string(localPort(listener.get()));
    Frame introduction;
    const auto wait = std::chrono::milliseconds(config_.directWaitMs);
    if (!exchangeFd.valid() || !sendFrame(exchangeFd.get(), kDirectRegister, key + ";" + config_.sessionId + ";" + listened + '\0') ||
        readFrame(exchangeFd.get(), introduction, wait) != ReadResult::Frame || introduction.command != kDirectIntroduction)
        return {};
    // "clientKey;ip:port;...": only the client's own addresses may connect in, or anyone who can
    // reach the listener could take the client's place in the tunnel.
    std::set<std::string> allowed;
    const std::string text = introduction.payload.substr(0, introduction.payload.find('\0'));
    // Skips the key before the first semicolon and keeps each address without its port:
    // "k;a:1;b:2" allows a and b. Ports are left out because the client may connect from a
    // different one.
    size_t begin = text.find(';');
    while (begin != std::string::npos) {
        const size_t end = text.find(';', begin + 1);
        const std::string field = text.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
        allowed.insert(field.substr(0, field.find(':')));
        begin = end;
    }
    TrackedFd listenFd(workers_, listener.release());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (listenFd.valid() && !workers_.stopping()) {
        // The deadline is fixed, so refused connections use up the wait rather than prolong it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || waitReadable(listenFd.get(), left) != 1)
            return {};
        UniqueFd accepted(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted.valid())
            continue;
        const std::string source = peerAddress(accepted.get());
        if (allowed.count(source.substr(0, source.find(':'))) == 0) {
            stats_.update([](BoxPeerStats &stats) { ++stats.directRefused; });
            continue;
        }
        setNoDelay(accepted.get());
        stats_.update([](BoxPeerStats &stats) { ++stats.directConnections; });
        return accepted;
    }
    return {};
}

// What comes back is the tunnel's end of a socket pair, not the UDP socket, so the tunnel sees an
// ordinary stream. udpPunched counts the finished probe exchange, even if the link then fails to
// start.
UniqueFd BoxPeer::punchUdp(const std::string &key)
{
    BoxUdpPunch::Result punched =
        BoxUdpPunch::run(config_.udpHost, {config_.udpShuntHost, config_.udpShuntPort}, config_.sessionId, key,
                         std::chrono::milliseconds(config_.udpWaitMs), [this] { return workers_.stopping(); });
    if (!punched.socket)
        return {};
    stats_.update([](BoxPeerStats &stats) { ++stats.udpPunched; });
    return BoxKcpLink::start(workers_, std::move(punched.socket), punched.peer,
                             std::chrono::milliseconds(config_.kcpSilenceMs));
}

}  // namespace p2psim
