// Connection type 1 of the method race: plain TCP between client and host, both ways at once. The
// client listens on each local address and registers those listeners with the rendezvous server;
// when the server passes on the host's listeners, the client connects to each from each local
// address. The first connection either way is offered to the tunnel.
#pragma once

#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "p2p/BaseReliableClient.h"
#include "p2p/CTCPClient.h"
#include "p2p/EventLoop.h"

namespace p2p {

class CDirectConnection {
public:
    // Offers a connected candidate with its method type; false when the tunnel released it.
    using CandidateCallback = std::function<bool(std::unique_ptr<BaseReliableClient> client, int type)>;

    static constexpr int kConnectionType = 1;
    static constexpr std::uint64_t kForwardDelayMs = 1000;
    // Incoming connections that arrive before the host's addresses are known wait at most this
    // many at a time; older ones are released first.
    static constexpr size_t kMaxWaitingIncoming = 8;

    // Listens at once on every address of GetFilterLocalIPList().
    explicit CDirectConnection(uv_loop_t* loop);
    // The same on the given local addresses (tests pass loopback aliases, which the filtered list
    // leaves out).
    CDirectConnection(uv_loop_t* loop, std::vector<std::string> localAddresses);
    ~CDirectConnection();
    CDirectConnection(const CDirectConnection&) = delete;
    CDirectConnection& operator=(const CDirectConnection&) = delete;

    void Start(const std::string& rendezvousIp, int rendezvousPort, const std::string& identifier,
               CandidateCallback candidateCallback);

    // "ip:port" of every listener, in registration order.
    std::vector<std::string> ListenedAddresses() const;
    // Outgoing attempts still held (not handed on, not released).
    size_t AttemptCount() const;
    // The text of command 200 as it would be sent now.
    std::string RegistrationText() const;

private:
    void ListenLocal();
    void RegAddrReq();
    void DealWithRecvDirConnRsp(const CBasePacket& packet);
    void OnDirConnPacket(const CBasePacket& packet, int command);
    void HandleDirConnPacket(int command);
    void OnDirectConnected(CTCPClient* connection);
    void OnListenAccepted(std::unique_ptr<CTCPClient> connection, int port);
    // Hands an accepted connection to the tunnel if the rendezvous named its source as the host's.
    void OfferIncoming(std::unique_ptr<CTCPClient> connection);
    void Offer(std::unique_ptr<BaseReliableClient> connection);

    std::string identifier_;
    std::vector<std::unique_ptr<CTCPListener>> listeners_;
    std::vector<std::vector<std::unique_ptr<CTCPClient>>> attempts_;
    std::string peerAddressList_;
    std::unique_ptr<UvTimer> forwardDelayTimer_;
    uv_loop_t* loop_;
    std::unique_ptr<CTCPClient> rendezvous_;
    CandidateCallback candidateCallback_;

    std::vector<std::string> localAddresses_;
    // Source addresses an incoming connection may come from: the host's, as the rendezvous named
    // them. Anyone else reaching our listeners could otherwise pose as the host.
    std::set<std::string> hostAddresses_;
    std::vector<std::unique_ptr<CTCPClient>> waitingIncoming_;
    std::shared_ptr<char> life_ = std::make_shared<char>(0);
};

}  // namespace p2p
