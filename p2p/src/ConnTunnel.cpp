/*
 * Carries request data over an established connection as encrypted packets, and watches that the
 * peer is still there. The tunnel takes its cipher and connection over from a ConnTunnelServer.
 * Outgoing data gets a request header, which stays outside the encryption, and a body filled up to
 * whole 16-byte blocks. Incoming data is decrypted in place, its fill is checked, and the frame
 * moves on to the data callback without a copy. A repeating timer sends alive packets and counts
 * silent ticks until the close callback is due.
 */
#include "p2p/ConnTunnel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "p2p/ByteOrder.h"
#include "p2p/Commands.h"
#include "p2p/ConnTunnelServer.h"
#include "p2p/IoCounters.h"
#include "p2p/Log.h"

namespace p2p {

// Fixed little-endian layout of 16 bytes: two 32-bit fields at 0 and 4, then four 16-bit fields at
// 8, 10, 12 and 14. Read must mirror it, and out must have room for all 16.
void ReqInfoHeader::Write(std::uint8_t* out) const {
    StoreLe32(out, requestId);
    StoreLe32(out + 4, static_cast<std::uint32_t>(sequence));
    StoreLe16(out + 8, type);
    StoreLe16(out + 10, fromPort);
    StoreLe16(out + 12, toPort);
    StoreLe16(out + 14, reserved);
}

ReqInfoHeader ReqInfoHeader::Read(const std::uint8_t* in) {
    ReqInfoHeader h;
    h.requestId = LoadLe32(in);
    // The sign travels as plain bits: -1 is sent as FFFFFFFF and comes back as -1.
    h.sequence = static_cast<std::int32_t>(LoadLe32(in + 4));
    h.type = LoadLe16(in + 8);
    h.fromPort = LoadLe16(in + 10);
    h.toPort = LoadLe16(in + 12);
    h.reserved = LoadLe16(in + 14);
    return h;
}

namespace {

// Encrypts the data and its fill into out (length + fill bytes), without first joining them.
bool SealData(const CAesCipher& cipher, const std::uint8_t* data, size_t length, std::uint8_t* out) {
    // Only the tail is copied. A length of 20 gives 16 whole bytes, then a last block of 4 data
    // bytes and 12 bytes of value 12. A length of 32 still gets a full extra block of sixteen 16s,
    // so that the receiver can always find fill to remove.
    const size_t whole = length - length % 16;
    const size_t fill = 16 - (length % 16);
    std::uint8_t last[16];
    std::memset(last, static_cast<int>(fill), sizeof(last));
    if (length > whole) std::memcpy(last, data + whole, length - whole);
    return cipher.EncryptJoined(data, whole, last, sizeof(last), out) == 0;
}

}  // namespace

// Adds 1 to 16 fill bytes, never 0: 20 data bytes need 16 + 20 + 12 = 48, and 32 need 16 + 32 + 16
// = 64.
size_t DataPayloadSize(size_t length) { return kReqInfoHeaderSize + length + (16 - length % 16); }

std::vector<std::uint8_t> EncodeDataPayload(const CAesCipher& cipher, const ReqInfoHeader& header,
                                            const std::uint8_t* data, size_t length) {
    std::vector<std::uint8_t> payload(DataPayloadSize(length));
    header.Write(payload.data());
    // An empty vector is the failure sign; a good payload has at least 32 bytes, even for no data.
    if (!SealData(cipher, data, length, payload.data() + kReqInfoHeaderSize)) payload.clear();
    return payload;
}

namespace {

// The data's length once the fill at the end of a decrypted body is checked; false (logged) for a
// fill that no sender writes.
bool RemoveFill(const std::uint8_t* data, size_t body, size_t* dataLength) {
    // Needs a body of at least one block, which both callers ensure. A fill of up to 16 then
    // cannot reach back before the start of the body in the loop below.
    const std::uint8_t fill = data[body - 1];
    if (fill < 1 || fill > 16) {
        P2PLog(kLogError, "[P2PProxy][CPacketData][RemovePadding] nPaddingLength=%d error -2 paddind data should between 1 ~ 16 ",
               fill);
        return false;
    }
    for (size_t i = body - fill; i < body; ++i) {
        if (data[i] != fill) {
            P2PLog(kLogError, "[P2PProxy][CPacketData][RemovePadding] error -3  padding data is not matched");
            return false;
        }
    }
    *dataLength = body - fill;
    return true;
}

// Counts the bytes a decryption went over and the wall time it took since started (see IoCounts).
void CountDecrypted(size_t bytes, std::chrono::steady_clock::time_point started) {
    const auto took = std::chrono::steady_clock::now() - started;
    IoCounters::Decrypted(bytes, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
}

}  // namespace

bool OpenDataPayload(const CAesCipher& cipher, std::uint8_t* payload, size_t length, ReqInfoHeader* header,
                     size_t* dataLength) {
    *dataLength = 0;
    if (payload == nullptr || length < kReqInfoHeaderSize) return false;
    *header = ReqInfoHeader::Read(payload);
    // A header with nothing after it is accepted as a request without data; it carries no fill to
    // check.
    if (length == kReqInfoHeaderSize) return true;
    const size_t body = length - kReqInfoHeaderSize;
    if (body % 16 != 0) return false;
    std::uint8_t* data = payload + kReqInfoHeaderSize;
    const auto started = std::chrono::steady_clock::now();
    // Output lies over input, so the payload is changed even when this call returns false later.
    const bool decrypted = cipher.Decrypt(data, data, body) == 0;
    // Counted before the result is looked at, so failed decryptions are included.
    CountDecrypted(body, started);
    if (!decrypted) return false;
    return RemoveFill(data, body, dataLength);
}

bool OpenMaskedDataPayload(const CAesCipher& cipher, std::uint8_t* payload, size_t length, ReqInfoHeader* header,
                           size_t* dataLength) {
    *dataLength = 0;
    if (payload == nullptr) return false;
    // Clamped to 0 because the unsigned subtraction would wrap for a payload shorter than the
    // header.
    const size_t body = length > kReqInfoHeaderSize ? length - kReqInfoHeaderSize : 0;
    if (length < kReqInfoHeaderSize || body % 16 != 0) {
        // Refused below as it stands; unmasked first so that the header is read as it was sent.
        ApplyRendezvousMask(payload, length);
        return OpenDataPayload(cipher, payload, length, header, dataLength);
    }
    // The mask covers the header and the body up to its last few bytes; the 16-byte pattern lies
    // over the body as over the header, which is 16 bytes long.
    const size_t masked = RendezvousMaskedLength(length);
    const std::uint8_t* pattern = RendezvousMaskPattern();
    // The masked length may end inside the header, so the header takes its share first and
    // DecryptMasked is told how many masked bytes are left for the body.
    const size_t headerMasked = std::min(masked, kReqInfoHeaderSize);
    for (size_t i = 0; i < headerMasked; ++i) payload[i] ^= pattern[i];
    *header = ReqInfoHeader::Read(payload);
    if (body == 0) return true;
    std::uint8_t* data = payload + kReqInfoHeaderSize;
    const auto started = std::chrono::steady_clock::now();
    // Removes the mask and decrypts in a single pass over the body, rather than one pass for each.
    const bool decrypted = cipher.DecryptMasked(data, body, masked - headerMasked, pattern) == 0;
    CountDecrypted(body, started);
    if (!decrypted) return false;
    return RemoveFill(data, body, dataLength);
}

bool DecodeDataPayload(const CAesCipher& cipher, const std::uint8_t* payload, size_t length,
                       ReqInfoHeader* header, std::vector<std::uint8_t>* data) {
    data->clear();
    if (payload == nullptr) return false;
    // OpenDataPayload works in place and the input is const, so it gets a copy.
    std::vector<std::uint8_t> copy(payload, payload + length);
    size_t dataLength = 0;
    if (!OpenDataPayload(cipher, copy.data(), copy.size(), header, &dataLength)) return false;
    data->assign(copy.begin() + static_cast<std::ptrdiff_t>(std::min(length, kReqInfoHeaderSize)),
                 copy.begin() + static_cast<std::ptrdiff_t>(std::min(length, kReqInfoHeaderSize) + dataLength));
    return true;
}

ConnTunnel::ConnTunnel(uv_loop_t* loop, ConnTunnelServer& server, std::uint64_t aliveScaleDivisor)
    : loop_(loop), cipher_(server.TakeCipher()), connection_(server.TakeConnection()) {
    tunnelType_ = server.WinningType();
    clientId_ = server.ClientId();
    serverId_ = server.ServerId();
    peerAddress_ = server.PeerAddress();
    sendBufferSize_ = server.SendBufferSize();
    config_ = server.Config();
    // The divisor shortens both the first delay and the interval; 0 counts as 1 to avoid dividing
    // by zero.
    const std::uint64_t divisor = aliveScaleDivisor ? aliveScaleDivisor : 1;
    aliveTimer_ = std::make_unique<UvTimer>(loop_);
    aliveTimer_->SetCallback([this] { OnAliveTimer(); });
    aliveTimer_->Start(kFirstAliveMs / divisor, kAliveIntervalMs / divisor);
    if (connection_) {
        // Data packets are to arrive with the mask still on, so that OpenMaskedDataPayload can
        // take it off while decrypting.
        connection_->LeaveMasked(PACKET_CMD_DATA);
        connection_->SetOnPacket([this](BaseReliableClient*, CBasePacket& packet) { CheckP2PSocket(packet); });
    }
}

ConnTunnel::~ConnTunnel() {
    // The callbacks go first, so that nothing set off by dropping the connection can call back
    // into the owner.
    onClose_ = nullptr;
    onData_ = nullptr;
    onAccess_ = nullptr;
    connection_.reset();
    aliveTimer_.reset();
}

void ConnTunnel::OnAliveTimer() {
    if (connection_) connection_->SendPacket(CBasePacket(PACKET_CMD_ALIVE, 0, nullptr));
    // Packets the peer sent while this side was not reading are still unread: no silence counts.
    const int previous = readingPaused_ ? 0 : silentTicks_;
    silentTicks_ = previous + 1;
    // Compares the count from before this tick. With a limit of N, the callback comes on tick N +
    // 1 after the last sign of life, and again on each later silent tick.
    if (previous >= kSilentTicksBeforeClose && onClose_) {
        // Runs from a copy, so the callback may clear or replace onClose_ while it is running.
        auto cb = onClose_;
        cb(connection_.get());
    }
}

void ConnTunnel::SetReadingPaused(bool paused) {
    if (!connection_ || readingPaused_ == paused) return;
    readingPaused_ = paused;
    if (paused) {
        connection_->StopRead();
    } else {
        // Silence is counted anew from here, giving the peer the full time after a pause.
        silentTicks_ = 0;
        connection_->StartRead();
    }
}

void ConnTunnel::CheckP2PSocket(CBasePacket& packet) {
    switch (packet.Command()) {
        case PACKET_CMD_DATA: {
            // Reset before the payload is opened, so even a data packet that fails to decode shows
            // that the peer is alive. Access and unknown packets do not reset the count.
            silentTicks_ = 0;
            // Decrypted where it arrived; the frame itself then travels on to the local connection.
            ReqInfoHeader header;
            size_t dataLength = 0;
            // Both functions share one signature; the choice depends only on whether this packet
            // still wears its mask.
            auto open = packet.PayloadMasked() ? OpenMaskedDataPayload : OpenDataPayload;
            if (!open(*cipher_, packet.MutablePayload(), static_cast<size_t>(packet.Length()), &header, &dataLength)) {
                P2PLog(kLogError, "[ConnTunnel][CheckP2PSocket] DePacketizeData error");
                return;
            }
            if (onData_) {
                size_t frameAt = 0;
                // Takes the buffer out of the packet, which must not be used for its payload
                // afterwards. The offset skips the frame header and the request header, and
                // dataLength leaves out the fill still lying behind the data.
                FrameBuffer frame = packet.TakeFrame(&frameAt);
                TunnelData data{std::move(frame), frameAt + kFrameHeaderSize + kReqInfoHeaderSize, dataLength};
                auto cb = onData_;
                cb(header, data);
            }
            return;
        }
        case PACKET_CMD_ALIVE:
            P2PLog(kLogInfo2, "[ConnTunnel][CheckP2PSocket] P2P socket recv alive packet");
            silentTicks_ = 0;
            return;
        case PACKET_CMD_ACCESS:
            P2PLog(kLogInfo2, "[ConnTunnel][CheckP2PSocket] On access");
            if (onAccess_) {
                auto cb = onAccess_;
                cb(packet);
            }
            return;
        default:
            P2PLog(kLogWarn, "[ConnTunnel][CheckP2PSocket] P2P socket recv unknown packet");
            return;
    }
}

// The copying way to send: the caller's buffer is only read. PacketizeOwned avoids the new buffer
// when there is room around the data.
void ConnTunnel::PacketizeData(const ReqInfoHeader& header, const std::uint8_t* data, size_t length) {
    if (!connection_) return;
    // The frame is built where it is sent from: header, clear request header, then the data
    // encrypted straight from the caller's buffer; the mask runs over it in place.
    FrameBuffer frame(kFrameHeaderSize + DataPayloadSize(length));
    header.Write(frame.data() + kFrameHeaderSize);
    if (!SealData(*cipher_, data, length, frame.data() + kFrameHeaderSize + kReqInfoHeaderSize)) {
        P2PLog(kLogError, "[ConnTunnel][PacketizeData] encryption failed; %zu bytes not sent", length);
        return;
    }
    connection_->SendPacket(CBasePacket::Wrap(PACKET_CMD_DATA, std::move(frame)));
}

void ConnTunnel::PacketizeOwned(const ReqInfoHeader& header, FrameBuffer buffer, size_t offset, size_t length) {
    if (!connection_) return;
    // The data needs head room for both headers and tail room for the fill. The offset is compared
    // with the size before the subtraction, which could otherwise wrap. Without the room, the data
    // is sent through PacketizeData.
    if (offset < kDataHeadRoom || offset > buffer.size() || buffer.size() - offset < length + kDataTailRoom) {
        PacketizeData(header, offset <= buffer.size() ? buffer.data() + offset : nullptr, length);
        return;
    }
    // A length of 20 gives a fill of 12 and a payload of 16 + 20 + 12 = 48.
    const size_t fill = 16 - length % 16;
    std::uint8_t* data = buffer.data() + offset;
    std::memset(data + length, static_cast<int>(fill), fill);
    const size_t payload = kReqInfoHeaderSize + length + fill;
    // The cipher puts the mask on the body as it encrypts; the header is masked here. The body is
    // whole blocks behind a 16-byte header, so the pattern lies over both alike.
    const size_t masked = RendezvousMaskedLength(payload);
    const std::uint8_t* pattern = RendezvousMaskPattern();
    if (cipher_->EncryptMasked(data, length + fill, masked - kReqInfoHeaderSize, pattern) != 0) {
        P2PLog(kLogError, "[ConnTunnel][PacketizeData] encryption failed; %zu bytes not sent", length);
        return;
    }
    // The frame begins in the head room: command, payload length, request header, then the body
    // already encrypted where it lay.
    std::uint8_t* frame = data - kDataHeadRoom;
    StoreLe32(frame, static_cast<std::uint32_t>(PACKET_CMD_DATA));
    StoreLe32(frame + 4, static_cast<std::uint32_t>(payload));
    header.Write(frame + kFrameHeaderSize);
    // Masks the request header only; the command and length words before it are left as written.
    for (size_t i = 0; i < kReqInfoHeaderSize; ++i) frame[kFrameHeaderSize + i] ^= pattern[i];
    // Ownership of the buffer passes on here, so the pointers into it must not be used after this
    // call.
    connection_->SendFrame(std::move(buffer), offset - kDataHeadRoom, kFrameHeaderSize + payload);
}

void ConnTunnel::SendAccess(const std::uint8_t* payload, size_t length) {
    if (!connection_) return;
    // Access payloads go out without passing through the tunnel's cipher.
    connection_->SendPacket(CBasePacket(PACKET_CMD_ACCESS, static_cast<std::int32_t>(length), payload));
}

}  // namespace p2p
