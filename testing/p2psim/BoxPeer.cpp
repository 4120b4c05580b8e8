#include "BoxPeer.h"

#include "Bytes.h"
#include "BoxTunnel.h"
#include "Commands.h"
#include "Frame.h"
#include "PeerLink.h"
#include "Socket.h"

namespace p2psim {

namespace {
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
}  // namespace

BoxPeer::BoxPeer(BoxPeerConfig config) : config_(std::move(config)) {}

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

void BoxPeer::dropTunnels()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &tunnel : tunnels_)
        tunnel->drop();
}

void BoxPeer::registrationLoop()
{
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
                while (readFrame(fd.get(), frame) == ReadResult::Frame) {
                    if (frame.command != cmd::kClientArrived || frame.payload.size() < kClientArrivedSize)
                        continue;
                    const std::string key = readField(frame.payload, 0, 257);
                    stats_.update([](BoxPeerStats &stats) { ++stats.clientsAnnounced; });
                    auto tunnel = std::make_shared<BoxTunnel>(workers_, config_, stats_, [this] { return faults(); });
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        tunnels_.insert(tunnel);
                    }
                    workers_.spawn([this, tunnel, key, link] {
                        tunnel->run(key, link);
                        std::lock_guard<std::mutex> lock(mutex_);
                        tunnels_.erase(tunnel);
                    });
                }
                stats_.update([](BoxPeerStats &stats) { stats.registered = false; });
            }
            link->detach();
        }
        workers_.sleepFor(kRetryPause);
    }
}

}  // namespace p2psim
