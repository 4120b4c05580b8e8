#pragma once

#include "BoxConfig.h"
#include "BoxStats.h"
#include "PeerLink.h"
#include "Socket.h"
#include "TunnelCipher.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace p2psim {

class PieceRing;
class Workers;

// One tunnel of the box peer to one client: joins the relay with the client's instance key, opens
// the key exchange, reports the tunnel ready to the rendezvous server, then serves the client's
// forwarded connections against the box's local services until the connection ends.
class BoxTunnel : public std::enable_shared_from_this<BoxTunnel> {
public:
    BoxTunnel(Workers &workers, const BoxPeerConfig &config, BoxStats &stats,
              std::function<BoxPeerFaults()> faults);

    // Runs on the calling thread until the tunnel ends.
    // With a direct connection from the client, the tunnel runs over it instead of the relay.
    void run(const std::string &key, const std::shared_ptr<PeerLink> &rendezvous, UniqueFd direct = UniqueFd());
    // Cuts the tunnel's connection.
    void drop();

private:
    struct Forward {
        enum class State { Connecting, Open, Closing, Gone };
        uint32_t requestId = 0;
        uint16_t servicePort = 0;  // the port the client mapped to
        uint16_t clientPort = 0;   // the client's listening port
        std::mutex mutex;
        State state = State::Connecting;
        int fd = -1;
        std::deque<std::pair<int32_t, std::string>> waiting;
        ForwardTiming timing;
    };

    bool keyExchange(int fd, const BoxPeerFaults &faults);
    void serve(int fd);
    void onData(const std::string &payload);
    void onAccess(const std::string &payload);
    void open(uint32_t requestId, uint16_t servicePort, uint16_t clientPort, ForwardTiming::Time opened);
    void runForward(const std::shared_ptr<Forward> &forward);
    // Handles one item for a forward whose lock is held.
    void deliverLocked(const std::shared_ptr<Forward> &forward, int32_t sequence, const std::string &data);
    void finishLocked(const std::shared_ptr<Forward> &forward);
    void sendPiece(const Forward &forward, int32_t sequence, const std::string &data);
    void sendPiece(const Forward &forward, int32_t sequence, const char *data, size_t length);
    // Writes the masked, encrypted frame of one piece to out (room for the headers, length and
    // 16 bytes); the frame's size.
    size_t sealPiece(const Forward &forward, int32_t sequence, const char *data, size_t length, char *out);
    void forwardInStages(int fd, Forward &forward, int32_t sequence);
    // Seals the pieces of one lane, whose first carries sequence; the lanes' pieces alternate.
    void encryptLane(const Forward &forward, int32_t sequence, PieceRing &plain, PieceRing &sealed);
    void readService(int fd, const std::vector<std::unique_ptr<PieceRing>> &plain);
    void sendSealed(Forward &forward, const std::vector<std::unique_ptr<PieceRing>> &sealed);
    // The part of a forward a thread played: the forward's own thread encrypts (and, for a short
    // answer, also reads and sends); a long answer's stages read and send apart.
    enum class ForwardPart { Encrypting, Reading, Sending };
    // Adds the calling thread's CPU time since cpuBefore to the forwards' and to its part's share.
    void addForwardCpu(ForwardPart part, double cpuBefore = 0);
    void aliveLoop();
    void closeAll();

    Workers &workers_;
    const BoxPeerConfig config_;
    BoxStats &stats_;
    std::function<BoxPeerFaults()> faults_;

    std::optional<TunnelCipher> cipher_;
    std::shared_ptr<PeerLink> link_;
    std::mutex mutex_;
    std::condition_variable closedSignal_;
    bool closed_ = false;
    std::map<uint32_t, std::shared_ptr<Forward>> forwards_;
};

}  // namespace p2psim
