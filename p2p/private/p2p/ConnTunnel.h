// The established tunnel: the winning connection, its cipher, keep-alive and the dispatch of
// received tunnel packets.
#pragma once

#include <uv.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p/BaseReliableClient.h"
#include "p2p/CAesCipher.h"
#include "p2p/EventLoop.h"
#include "p2p/TunnelConfig.h"

namespace p2p {

constexpr size_t kReqInfoHeaderSize = 16;

// The proxy's per-chunk header, carried in clear in front of every data packet.
struct ReqInfoHeader {
    std::uint32_t requestId = 0;
    std::int32_t sequence = 0;
    std::uint16_t type = 0;
    std::uint16_t fromPort = 0;
    std::uint16_t toPort = 0;
    std::uint16_t reserved = 0;

    void Write(std::uint8_t* out) const;
    static ReqInfoHeader Read(const std::uint8_t* in);
};

// Data packet payload: header, then the data with PKCS #7 fill, encrypted from the tunnel's vector.
size_t DataPayloadSize(size_t dataLength);
std::vector<std::uint8_t> EncodeDataPayload(const CAesCipher& cipher, const ReqInfoHeader& header,
                                            const std::uint8_t* data, size_t length);
// Decrypts a data payload in place: the data are then dataLength bytes behind the 16-byte header.
// False for a payload that is short, not whole blocks, or badly filled (logged).
bool OpenDataPayload(const CAesCipher& cipher, std::uint8_t* payload, size_t length, ReqInfoHeader* header,
                     size_t* dataLength);
// OpenDataPayload for a payload as it came off the stream, mask still on: the mask is taken off
// in the cipher's pass over the bytes.
bool OpenMaskedDataPayload(const CAesCipher& cipher, std::uint8_t* payload, size_t length, ReqInfoHeader* header,
                           size_t* dataLength);
// The same into a buffer of its own, the payload left as it is.
bool DecodeDataPayload(const CAesCipher& cipher, const std::uint8_t* payload, size_t length,
                       ReqInfoHeader* header, std::vector<std::uint8_t>* data);

class ConnTunnelServer;

// Decrypted data of one packet: length bytes from offset of the received frame, which the receiver
// may take.
struct TunnelData {
    FrameBuffer storage;
    size_t offset = 0;
    size_t length = 0;
    const std::uint8_t* Bytes() const { return storage.data() + offset; }
};

class ConnTunnel {
public:
    using CloseNotification = std::function<void(BaseReliableClient*)>;
    using DataNotification = std::function<void(const ReqInfoHeader&, TunnelData&)>;
    using AccessNotification = std::function<void(const CBasePacket&)>;

    static constexpr std::uint64_t kFirstAliveMs = 2000;
    static constexpr std::uint64_t kAliveIntervalMs = 8000;
    static constexpr int kSilentTicksBeforeClose = 5;

    // Takes the chosen connection and the keyed cipher from a server whose key exchange completed.
    ConnTunnel(uv_loop_t* loop, ConnTunnelServer& server, std::uint64_t aliveScaleDivisor = 1);
    ~ConnTunnel();

    void PacketizeData(const ReqInfoHeader& header, const std::uint8_t* data, size_t length);
    // Room a buffer needs before and after the data for PacketizeOwned.
    static constexpr size_t kDataHeadRoom = kFrameHeaderSize + kReqInfoHeaderSize;
    static constexpr size_t kDataTailRoom = 16;
    // PacketizeData for data that lies at offset of a buffer with that room around it: the frame
    // is built, encrypted and masked in the buffer, which is then sent as it is.
    void PacketizeOwned(const ReqInfoHeader& header, FrameBuffer buffer, size_t offset, size_t length);
    void SendAccess(const std::uint8_t* payload, size_t length);

    // Stops or restarts reading the tunnel connection (the proxy's local readers are behind).
    // Silence is not counted while this side does not read.
    void SetReadingPaused(bool paused);
    bool ReadingPaused() const { return readingPaused_; }

    void SetCloseNotification(CloseNotification cb) { onClose_ = std::move(cb); }
    void SetDataNotification(DataNotification cb) { onData_ = std::move(cb); }
    void SetAccessNotification(AccessNotification cb) { onAccess_ = std::move(cb); }

    BaseReliableClient* Connection() { return connection_.get(); }
    int TunnelType() const { return tunnelType_; }
    const std::string& ClientId() const { return clientId_; }
    const std::string& ServerId() const { return serverId_; }
    const std::string& PeerAddress() const { return peerAddress_; }
    int SendBufferSize() const { return sendBufferSize_; }

private:
    void OnAliveTimer();
    void CheckP2PSocket(CBasePacket& packet);

    uv_loop_t* loop_;
    std::unique_ptr<CAesCipher> cipher_;
    std::unique_ptr<UvTimer> aliveTimer_;
    std::unique_ptr<BaseReliableClient> connection_;
    CloseNotification onClose_;
    int silentTicks_ = 0;
    bool readingPaused_ = false;
    int tunnelType_ = 0;
    std::string clientId_;
    std::string serverId_;
    std::string peerAddress_;
    DataNotification onData_;
    AccessNotification onAccess_;
    int sendBufferSize_ = 0;
    TunnelConfig config_;
};

}  // namespace p2p
