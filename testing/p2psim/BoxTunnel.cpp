#include "BoxTunnel.h"

#include "Bytes.h"
#include "Commands.h"
#include "Frame.h"
#include "KeyExchange.h"
#include "PieceRing.h"
#include "Socket.h"
#include "Workers.h"

#include <sys/socket.h>

#include <ctime>
#include <thread>
#include <vector>

namespace p2psim {

namespace {

constexpr auto kTunnelAnswerTimeout = std::chrono::seconds(30);
constexpr size_t kHeaderSize = 16;
constexpr uint16_t kFromService = 2;
constexpr uint16_t kTowardsService = 1;
// Close exchange: the side whose connection ended, the acknowledgement, the final step.
constexpr int32_t kTunnelCloseNotice = -4;
constexpr int32_t kCloseAck = -2;
constexpr int32_t kCloseFinal = -3;
constexpr size_t kReadChunk = 64 * 1024;
// Pieces between two stages of a forward: enough to ride over the stages' wake-ups, few enough to
// bound what a forward holds (2 MiB a lane). A wake-up can take as long as encrypting a piece
// (~50 us on a virtual machine); with four, the reader waited for a full lane while the other
// lane ran dry, each stage sleeping a third to a half of a download.
constexpr size_t kPiecesAhead = 16;
// Encrypting threads of one long answer: the cipher is the slowest stage by far, and two lanes
// take it below the relay's and the client's own cost per byte.
constexpr size_t kEncryptingLanes = 2;

double threadCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void putLe(char *at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

BoxTunnel::BoxTunnel(Workers &workers, const BoxPeerConfig &config, BoxStats &stats,
                     std::function<BoxPeerFaults()> faults)
    : workers_(workers), config_(config), stats_(stats), faults_(std::move(faults))
{
}

void BoxTunnel::drop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (link_)
        link_->drop();
}

void BoxTunnel::run(const std::string &key, const std::shared_ptr<PeerLink> &rendezvous, UniqueFd direct)
{
    const bool isDirect = direct.valid();
    std::string keyText = key;
    const BoxPeerFaults faults = faults_();
    if (faults.refuseTunnels) {
        rendezvous->send(cmd::kTunnelFailed, keyText);
        return;
    }
    UniqueFd connection = isDirect ? std::move(direct) : connectTcp(config_.serverHost, config_.relayPort);
    if (!connection.valid()) {
        rendezvous->send(cmd::kTunnelFailed, keyText);
        return;
    }
    TrackedFd fd(workers_, connection.release());
    if (!fd.valid())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link_ = std::make_shared<PeerLink>(fd.get());
    }

    Frame answer;
    const bool joined = isDirect || (sendFrame(fd.get(), cmd::kRelayConnect, keyText + '\0') &&
                        readFrame(fd.get(), answer, std::chrono::milliseconds(kTunnelAnswerTimeout)) == ReadResult::Frame &&
                        answer.command == cmd::kRelayConnectRsp);
    if (!joined || !keyExchange(fd.get(), faults)) {
        rendezvous->send(cmd::kTunnelFailed, keyText);
        link_->detach();
        return;
    }
    stats_.update([](BoxPeerStats &stats) {
        ++stats.tunnelsEstablished;
        ++stats.tunnelsActive;
    });
    if (faults.reportReady)
        rendezvous->send(cmd::kTunnelReady, keyText);

    auto self = shared_from_this();
    workers_.spawn([self] { self->aliveLoop(); });
    serve(fd.get());

    closeAll();
    link_->detach();
    stats_.update([](BoxPeerStats &stats) { --stats.tunnelsActive; });
}

bool BoxTunnel::keyExchange(int fd, const BoxPeerFaults &faults)
{
    using KeyRequest = BoxPeerFaults::KeyRequest;
    if (faults.keyRequestDelayMs > 0 && !workers_.sleepFor(std::chrono::milliseconds(faults.keyRequestDelayMs)))
        return false;
    if (faults.keyRequest == KeyRequest::Omit) {
        // Holds the connection without a word until the client gives up.
        Frame ignored;
        while (readFrame(fd, ignored) == ReadResult::Frame) {
        }
        return false;
    }
    BoxKeyExchange exchange(config_.modulus, config_.generator, config_.privateValue);
    std::string request = exchange.requestPayload();
    if (faults.keyRequest == KeyRequest::Short)
        request.resize(16);
    if (faults.keyRequest == KeyRequest::Chosen) {
        request.clear();
        appendLe64(request, static_cast<uint64_t>(faults.chosenRequest.modulus));
        appendLe64(request, static_cast<uint64_t>(faults.chosenRequest.generator));
        appendLe64(request, static_cast<uint64_t>(faults.chosenRequest.publicValue));
    }
    if (!link_->send(cmd::kKey, request))
        return false;

    Frame reply;
    for (;;) {
        if (readFrame(fd, reply, std::chrono::milliseconds(kTunnelAnswerTimeout)) != ReadResult::Frame)
            return false;
        if (reply.command == cmd::kKey && reply.payload.size() >= 8)
            break;
        stats_.update([](BoxPeerStats &stats) { ++stats.keyRepliesSkipped; });
    }
    // Any value: with a modulus above 2^31 the client's wrapping arithmetic gives negative ones.
    const auto clientPublic = static_cast<int64_t>(readLe64(reply.payload, 0));
    int64_t shared = exchange.sharedValue(clientPublic);
    if (faults.keyRequest == KeyRequest::WrongKey)
        shared ^= 1;
    cipher_.emplace(tunnelKeyFromShared(shared));
    stats_.update([clientPublic](BoxPeerStats &stats) { stats.lastClientPublic = clientPublic; });
    return true;
}

void BoxTunnel::serve(int fd)
{
    nameThisThread("box-tunnel");
    Frame frame;
    while (readFrame(fd, frame) == ReadResult::Frame) {
        switch (frame.command) {
        case cmd::kData:
            onData(frame.payload);
            break;
        case cmd::kAlive:
            stats_.update([](BoxPeerStats &stats) { ++stats.alivesReceived; });
            break;
        case cmd::kAccess:
            onAccess(frame.payload);
            break;
        default:
            break;
        }
    }
}

void BoxTunnel::aliveLoop()
{
    auto sleep = [this](int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !closedSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return closed_; });
    };
    if (!sleep(config_.firstAliveMs))
        return;
    do {
        if (!faults_().silent)
            link_->send(cmd::kAlive, {});
    } while (sleep(config_.aliveIntervalMs));
}

void BoxTunnel::onData(const std::string &payload)
{
    const auto arrived = std::chrono::steady_clock::now();
    stats_.update([](BoxPeerStats &stats) { ++stats.dataPacketsReceived; });
    std::optional<std::string> data;
    if (payload.size() == kHeaderSize)
        data.emplace();
    else if (payload.size() > kHeaderSize)
        data = cipher_->decrypt(payload.substr(kHeaderSize));
    if (!data) {
        stats_.update([](BoxPeerStats &stats) { ++stats.decodeFailures; });
        return;
    }
    const uint32_t requestId = readLe32(payload, 0);
    const auto sequence = static_cast<int32_t>(readLe32(payload, 4));
    const uint16_t type = readLe16(payload, 8);
    const uint16_t fromPort = readLe16(payload, 10);
    const uint16_t toPort = readLe16(payload, 12);
    // The box serves mappings the client made; it opens nothing on the client's side.
    if (type != kTowardsService)
        return;

    std::shared_ptr<Forward> forward;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = forwards_.find(requestId);
        if (found != forwards_.end())
            forward = found->second;
    }
    if (!forward) {
        // Data without a preceding access packet opens the connection all the same.
        if (sequence < 0)
            return;
        open(requestId, toPort, fromPort, arrived);
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = forwards_.find(requestId);
        if (found == forwards_.end())
            return;
        forward = found->second;
    }
    std::lock_guard<std::mutex> lock(forward->mutex);
    deliverLocked(forward, sequence, *data);
}

void BoxTunnel::onAccess(const std::string &payload)
{
    stats_.update([](BoxPeerStats &stats) { ++stats.accessPackets; });
    if (payload.size() < 8)
        return;
    const uint16_t listenPort = readLe16(payload, 0);
    const uint16_t remotePort = readLe16(payload, 2);
    const uint32_t requestId = readLe32(payload, 4);
    open(requestId, remotePort, listenPort, std::chrono::steady_clock::now());
}

void BoxTunnel::open(uint32_t requestId, uint16_t servicePort, uint16_t clientPort, ForwardTiming::Time opened)
{
    auto forward = std::make_shared<Forward>();
    forward->timing.opened = opened;
    forward->requestId = requestId;
    forward->servicePort = servicePort;
    forward->clientPort = clientPort;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || !forwards_.emplace(requestId, forward).second)
            return;
    }
    auto self = shared_from_this();
    if (!workers_.spawnReusing([self, forward] { self->runForward(forward); })) {
        std::lock_guard<std::mutex> lock(mutex_);
        forwards_.erase(requestId);
    }
}

void BoxTunnel::runForward(const std::shared_ptr<Forward> &forward)
{
    ForwardTiming timing = forward->timing;
    timing.started = std::chrono::steady_clock::now();
    nameThisThread("box-forward");
    // The thread may have served forwards before this one.
    const double cpuBefore = threadCpuSeconds();
    auto service = config_.services.find(forward->servicePort);
    UniqueFd connection;
    if (service != config_.services.end())
        connection = connectTcp(service->second.host, service->second.port);
    if (!connection.valid()) {
        // Tell the client its connection is over; the entry goes with the close exchange.
        stats_.update([](BoxPeerStats &stats) { ++stats.forwardsRefused; });
        std::lock_guard<std::mutex> lock(forward->mutex);
        forward->state = Forward::State::Closing;
        forward->waiting.clear();
        sendPiece(*forward, kTunnelCloseNotice, {});
        return;
    }
    TrackedFd fd(workers_, connection.release());
    timing.connected = std::chrono::steady_clock::now();
    stats_.update([](BoxPeerStats &stats) { ++stats.forwardsOpened; });
    {
        std::lock_guard<std::mutex> lock(forward->mutex);
        if (forward->state == Forward::State::Gone || !fd.valid())
            return;
        forward->fd = fd.get();
        forward->state = Forward::State::Open;
        // Everything that arrived while connecting, in order, close steps included.
        while (!forward->waiting.empty() && forward->state != Forward::State::Gone) {
            auto item = std::move(forward->waiting.front());
            forward->waiting.pop_front();
            deliverLocked(forward, item.first, item.second);
        }
    }

    // Short answers go out from this thread alone, without the hand-overs of the stages below;
    // a read that fills the whole buffer shows a long one.
    int32_t sequence = 0;
    bool longAnswer = false;
    {
        std::string buffer(kReadChunk, '\0');
        for (;;) {
            const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            const bool first = sequence == 0;
            if (first)
                timing.answered = std::chrono::steady_clock::now();
            sendPiece(*forward, sequence++, buffer.data(), static_cast<size_t>(got));
            if (first) {
                timing.sent = std::chrono::steady_clock::now();
                std::lock_guard<std::mutex> lock(forward->mutex);
                timing.requested = forward->timing.requested;
            }
            stats_.update([got, first, &timing](BoxPeerStats &stats) {
                stats.bytesFromService += static_cast<uint64_t>(got);
                if (!first)
                    return;
                if (stats.recentForwards.size() == BoxPeerStats::kRecentForwards)
                    stats.recentForwards.pop_front();
                stats.recentForwards.push_back(timing);
            });
            if (static_cast<size_t>(got) == buffer.size()) {
                longAnswer = true;
                break;
            }
        }
    }
    if (longAnswer)
        forwardInStages(fd.get(), *forward, sequence);

    {
        std::lock_guard<std::mutex> lock(forward->mutex);
        if (forward->state == Forward::State::Open) {
            forward->state = Forward::State::Closing;
            sendPiece(*forward, kTunnelCloseNotice, {});
        }
        forward->fd = -1;
    }
    addForwardCpu(ForwardPart::Encrypting, cpuBefore);
    stats_.update([](BoxPeerStats &stats) { ++stats.forwardsEnded; });
}

void BoxTunnel::deliverLocked(const std::shared_ptr<Forward> &forward, int32_t sequence, const std::string &data)
{
    switch (forward->state) {
    case Forward::State::Gone:
        return;
    case Forward::State::Connecting:
        forward->waiting.emplace_back(sequence, data);
        return;
    case Forward::State::Open:
    case Forward::State::Closing:
        break;
    }
    switch (sequence) {
    case kTunnelCloseNotice:
        sendPiece(*forward, kCloseAck, {});
        forward->state = Forward::State::Closing;
        break;
    case kCloseAck:
        sendPiece(*forward, kCloseFinal, {});
        finishLocked(forward);
        break;
    case kCloseFinal:
        finishLocked(forward);
        break;
    default:
        if (sequence >= 0 && forward->fd >= 0 && sendAll(forward->fd, data)) {
            if (forward->timing.requested == ForwardTiming::Time())
                forward->timing.requested = std::chrono::steady_clock::now();
            stats_.update([&](BoxPeerStats &stats) { stats.bytesToService += data.size(); });
        }
        break;
    }
}

void BoxTunnel::finishLocked(const std::shared_ptr<Forward> &forward)
{
    forward->state = Forward::State::Gone;
    if (forward->fd >= 0) {
        // The client's end is over while the service's connection is still open: what the service
        // still sends goes nowhere, so the connection is reset as it closes. Shut in order, it would
        // leave a service whose bytes filled our window waiting for minutes on a connection that
        // never reads again (a shut socket offers no new window).
        resetOnClose(forward->fd);
        shutdownBoth(forward->fd);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = forwards_.find(forward->requestId);
        if (found != forwards_.end() && found->second == forward)
            forwards_.erase(found);
    }
    stats_.update([](BoxPeerStats &stats) { ++stats.forwardsClosed; });
}

void BoxTunnel::sendPiece(const Forward &forward, int32_t sequence, const std::string &data)
{
    sendPiece(forward, sequence, data.data(), data.size());
}

void BoxTunnel::sendPiece(const Forward &forward, int32_t sequence, const char *data, size_t length)
{
    std::string frame(kFrameHeaderSize + kHeaderSize + length + 16, '\0');
    frame.resize(sealPiece(forward, sequence, data, length, frame.data()));
    link_->sendRaw(frame);
}

size_t BoxTunnel::sealPiece(const Forward &forward, int32_t sequence, const char *data, size_t length, char *out)
{
    // The whole frame in one buffer: frame header, connection header, the data encrypted into
    // place, the mask applied in place; one write.
    const size_t encrypted = cipher_->encryptInto(data, length, out + kFrameHeaderSize + kHeaderSize);
    const auto payloadLength = static_cast<uint32_t>(kHeaderSize + encrypted);
    putLe(out, static_cast<uint32_t>(cmd::kData), 4);
    putLe(out + 4, payloadLength, 4);
    putLe(out + 8, forward.requestId, 4);
    putLe(out + 12, static_cast<uint32_t>(sequence), 4);
    putLe(out + 16, kFromService, 2);
    putLe(out + 18, forward.servicePort, 2);
    putLe(out + 20, forward.clientPort, 2);
    putLe(out + 22, 0, 2);
    maskBytes(out + kFrameHeaderSize, payloadLength);
    return kFrameHeaderSize + payloadLength;
}

void BoxTunnel::forwardInStages(int fd, Forward &forward, int32_t sequence)
{
    // Reading the service, encrypting and sending each run on threads of their own, so that a
    // download moves at the cipher's pace rather than at the sum of the three. Each frame is
    // encrypted afresh from the tunnel's vector, with no chain between frames, so alternate pieces
    // go to encrypting lanes of their own (rings each way) and the reader and the sender take the
    // lanes in turn: bytes and order on the wire are those of one thread doing all three.
    std::vector<std::unique_ptr<PieceRing>> plain;
    std::vector<std::unique_ptr<PieceRing>> sealed;
    for (size_t lane = 0; lane < kEncryptingLanes; ++lane) {
        plain.push_back(std::make_unique<PieceRing>(kReadChunk, kPiecesAhead));
        sealed.push_back(std::make_unique<PieceRing>(kFrameHeaderSize + kHeaderSize + kReadChunk + 16, kPiecesAhead));
    }
    std::thread reader([&] {
        nameThisThread("box-reader");
        readService(fd, plain);
    });
    std::thread sender([&] {
        nameThisThread("box-sender");
        sendSealed(forward, sealed);
    });
    std::vector<std::thread> lanes;
    for (size_t lane = 1; lane < kEncryptingLanes; ++lane)
        lanes.emplace_back([&, lane] {
            nameThisThread("box-lane");
            encryptLane(forward, sequence + static_cast<int32_t>(lane), *plain[lane], *sealed[lane]);
            addForwardCpu(ForwardPart::Encrypting);
        });
    // The forward's own thread is the first lane; its time is counted when the forward ends.
    encryptLane(forward, sequence, *plain[0], *sealed[0]);
    for (std::thread &lane : lanes)
        lane.join();
    sender.join();
    reader.join();
}

void BoxTunnel::encryptLane(const Forward &forward, int32_t sequence, PieceRing &plain, PieceRing &sealed)
{
    while (PieceRing::Slot *piece = plain.next()) {
        PieceRing::Slot *frame = sealed.acquire();
        if (!frame)
            break;
        frame->length = sealPiece(forward, sequence, piece->data, piece->length, frame->data);
        frame->carried = piece->length;
        sequence += static_cast<int32_t>(kEncryptingLanes);
        sealed.publish();
        plain.release();
    }
    plain.abandon();
    sealed.close();
}

void BoxTunnel::readService(int fd, const std::vector<std::unique_ptr<PieceRing>> &plain)
{
    for (size_t lane = 0;; lane = (lane + 1) % plain.size()) {
        PieceRing::Slot *piece = plain[lane]->acquire();
        if (!piece)
            break;
        const ssize_t got = ::recv(fd, piece->data, piece->capacity, 0);
        if (got <= 0)
            break;
        piece->length = static_cast<size_t>(got);
        plain[lane]->publish();
    }
    for (const auto &ring : plain)
        ring->close();
    addForwardCpu(ForwardPart::Reading);
}

void BoxTunnel::sendSealed(Forward &forward, const std::vector<std::unique_ptr<PieceRing>> &sealed)
{
    // The reader fills the lanes in turn and stops at its first empty read, so the first lane
    // found ended holds the answer's end: every frame before it has been sent.
    for (size_t lane = 0;; lane = (lane + 1) % sealed.size()) {
        PieceRing::Slot *frame = sealed[lane]->next();
        if (!frame)
            break;
        const size_t bytes = frame->carried;
        // After the close exchange has ended, what the service still sent goes nowhere, as when
        // the service's connection was shut before it was read.
        bool served;
        {
            std::lock_guard<std::mutex> lock(forward.mutex);
            served = forward.state != Forward::State::Gone;
        }
        if (served && link_->sendRaw(frame->data, frame->length))
            stats_.update([bytes](BoxPeerStats &stats) { stats.bytesFromService += bytes; });
        sealed[lane]->release();
    }
    for (const auto &ring : sealed)
        ring->abandon();
    addForwardCpu(ForwardPart::Sending);
}

void BoxTunnel::addForwardCpu(ForwardPart part, double cpuBefore)
{
    const double seconds = threadCpuSeconds() - cpuBefore;
    stats_.update([seconds, part](BoxPeerStats &stats) {
        stats.forwardCpuSeconds += seconds;
        switch (part) {
        case ForwardPart::Encrypting:
            stats.forwardCipherCpuSeconds += seconds;
            ++stats.encryptingThreads;
            break;
        case ForwardPart::Reading:
            stats.forwardReadingCpuSeconds += seconds;
            break;
        case ForwardPart::Sending:
            stats.forwardSendingCpuSeconds += seconds;
            break;
        }
    });
}

void BoxTunnel::closeAll()
{
    std::map<uint32_t, std::shared_ptr<Forward>> forwards;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        forwards.swap(forwards_);
    }
    closedSignal_.notify_all();
    for (auto &entry : forwards) {
        std::lock_guard<std::mutex> lock(entry.second->mutex);
        entry.second->state = Forward::State::Gone;
        if (entry.second->fd >= 0)
            shutdownBoth(entry.second->fd);
    }
}

}  // namespace p2psim
