/*
 * Finds out how a TCP connection from this machine appears to two outside servers. The main
 * connection sends a request with the id and the local address, and the answer is a record that
 * the accessors read. If the record says nothing lies between, the result goes to the owner at
 * once. Otherwise the probe connections run one after another from one shared local port, each
 * opened by the answer to the one before. A final request on the main connection, held open all
 * along, then fetches the finished record.
 */
#include "p2p/CTCPNATDetectClient.h"

#include <cstring>

#include "p2p/Log.h"
#include "p2p/SystemRandom.h"

namespace p2p {

namespace {

constexpr int kDetectRequest = 600;
constexpr int kDetectAnswer = 601;
constexpr int kFinalRequest = 615;
constexpr int kFinalAnswer = 616;
// The answer to a probe carries the request's number plus one, 603 being answered by 604; OnPacket
// matches on that, so a new entry must keep the pattern.
constexpr std::array<int, CTCPNATDetectClient::kProbeCount> kProbeRequests = {603, 606, 609, 612};

// Record layout.
constexpr size_t kIdOffset = 0, kIdSize = 255;
// The fields adjoin: 255 + 33 gives the port's offset 288, and 304 + 32 gives the public port's
// offset 336. The four bytes from 300 to 303 are not read here.
constexpr size_t kLocalAddressOffset = 255, kLocalAddressSize = 33;
constexpr size_t kLocalPortOffset = 288;
constexpr size_t kNatTypeOffset = 292;
constexpr size_t kBehindOffset = 296;
constexpr size_t kPublicAddressOffset = 304, kPublicAddressSize = 32;
constexpr size_t kPublicPortOffset = 336;

// A port drawn at random may be held by another socket of this machine; so many draws in a row
// all finding a taken port mean something else is wrong.
constexpr int kPortDraws = 8;

int DrawDetectorLocalPort() {
    // The remainder is 0 to 57342, so the port lies between 8192 and 65534.
    return static_cast<int>(SystemRandom32() % 57343u) + 8192;
}

std::int32_t ReadInt32(const std::uint8_t* bytes) {
    std::uint32_t value = 0;
    // Starts at the highest byte because the record is little-endian: the bytes 5B 02 00 00 give
    // 0x25B, which is 603. Shifting an unsigned value keeps the top bit from overflowing a signed
    // one.
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
    return static_cast<std::int32_t>(value);
}

// A NUL-terminated text inside a fixed field; an unterminated field ends at the field's end.
std::string FieldText(const std::uint8_t* bytes, size_t size) {
    const char* text = reinterpret_cast<const char*>(bytes);
    return std::string(text, strnlen(text, size));
}

// Writes no terminator itself: the buffer must already be zeroed, and size must be at least 1,
// since size - 1 would wrap round at zero.
void CopyField(std::uint8_t* out, size_t size, const std::string& text) {
    // Cut to the field less one byte, so that the text stays terminated.
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

CTCPNATDetectClient::CTCPNATDetectClient(uv_loop_t* loop) : loop_(loop), main_(CTCPClient::CreateTcpClient(loop, true)) {}

CTCPNATDetectClient::~CTCPNATDetectClient() {
    // The callbacks hold a bare pointer to this object, so they are cut before the members go.
    if (main_) main_->ClearCallbacks();
    if (probe_) probe_->ClearCallbacks();
}

void CTCPNATDetectClient::Init(ResultCallback owner, const TcpNatServer& first, const TcpNatServer& second,
                               const std::string& id, const std::string& localAddress) {
    owner_ = std::move(owner);
    first_ = first;
    second_ = second;
    id_ = id;
    localAddress_ = localAddress;
    if (!main_) return;
    int port = DrawDetectorLocalPort();
    // Binding comes before the handlers are set, because a failed bind may put a fresh client into
    // main_ and handlers set on the old one would be lost with it.
    BindOrRedraw(main_, &port, true);
    main_->SetOnConnected([this](CTCPClient*) { OnMainConnected(); });
    main_->SetOnConnectFailed([this](CTCPClient*) { Report(false); });
    main_->SetOnPacket([this](BaseReliableClient*, const CBasePacket& packet) { OnPacket(packet); });
    main_->Connect(InetAddress(first_.ip, first_.mainPort));
}

// Tries up to kPortDraws ports, each on a new client, and leaves in *port the last one tried. With
// redraw false there is a single attempt and both client and port stay as they were.
void CTCPNATDetectClient::BindOrRedraw(std::unique_ptr<CTCPClient>& client, int* port, bool redraw) {
    for (int draw = 1; !client->Bind(InetAddress(localAddress_, *port)); ++draw) {
        P2PLog(kLogInfo1, "[CTCPNATDetectClient] bind to %s:%d failed", localAddress_.c_str(), *port);
        if (!redraw || draw == kPortDraws) return;  // its connect fails and the detection with it
        std::unique_ptr<CTCPClient> fresh = CTCPClient::CreateTcpClient(loop_, true);
        // The old client is replaced only once a new one exists, so client is not null on return.
        if (!fresh) return;
        client = std::move(fresh);
        *port = DrawDetectorLocalPort();
    }
}

void CTCPNATDetectClient::OnMainConnected() {
    // Read back from the socket, so the request names the port really in use. Until the first
    // answer this field holds the main connection's port; after it, the one the probes share.
    probePort_ = main_->GetLocalAddress().Port();
    std::array<std::uint8_t, kRequestSize> request{};
    CopyField(request.data(), 255, id_);
    CopyField(request.data() + 255, 32, localAddress_);
    // Byte 287 stays zero; the port follows, 16-bit little-endian.
    request[288] = static_cast<std::uint8_t>(probePort_ & 0xff);
    // Port 10000 is 0x2710, so byte 288 holds 0x10 and byte 289 holds 0x27.
    request[289] = static_cast<std::uint8_t>((probePort_ >> 8) & 0xff);
    main_->SendPacket(CBasePacket(kDetectRequest, static_cast<std::int32_t>(request.size()), request.data()));
}

// Takes a record of at least kRecordSize bytes and ignores what follows it. A shorter one leaves
// record_ as it was.
bool CTCPNATDetectClient::ProcessNatDetectInfo(const CBasePacket& packet) {
    if (packet.Length() < static_cast<std::int32_t>(kRecordSize)) {
        P2PLog(kLogWarn, "[ProcessNatDetectInfo] dropped a record of %d bytes", packet.Length());
        return false;
    }
    // Must come before the accessors below, which read record_ and not the packet.
    std::memcpy(record_.data(), packet.Payload(), kRecordSize);
    const std::string local = FieldText(record_.data() + kLocalAddressOffset, kLocalAddressSize);
    const std::string publicAddress = PublicAddress();
    P2PLog(kLogInfo2, "[ProcessNatDetectInfo] local:%s:%d, public:%s:%d, nNATType:%d, nBehind:%d ", local.c_str(),
           ReadInt32(record_.data() + kLocalPortOffset), publicAddress.c_str(), PublicPort(), NatType(), Behind());
    return true;
}

// Serves the main connection and the probes alike, telling packets apart by command number alone.
// A command that fits no step ends the detection as failed.
void CTCPNATDetectClient::OnPacket(const CBasePacket& packet) {
    const int command = packet.Command();
    if (command == kDetectAnswer) {
        if (!ProcessNatDetectInfo(packet)) return;
        if (Behind() == 0) {
            Report(true);
            return;
        }
        probePort_ = DrawDetectorLocalPort();
        probeIndex_ = 0;
        OpenProbe();
        return;
    }
    for (int i = 0; i < kProbeCount; ++i) {
        // The loop only recognises a probe answer; which step comes next is decided by
        // probeIndex_, not by i.
        if (command != kProbeRequests[static_cast<size_t>(i)] + 1) continue;
        // Destroying the probe inside its own callback is safe: the transport notices.
        if (probeIndex_ >= kProbeCount) {
            const CBasePacket final(kFinalRequest, static_cast<std::int32_t>(id_.size()), id_.data());
            main_->SendPacket(final);
            probe_.reset();
        } else {
            OpenProbe();
        }
        return;
    }
    if (command == kFinalAnswer) {
        if (ProcessNatDetectInfo(packet)) Report(true);
        return;
    }
    Report(false);
}

// Assigning to probe_ drops the previous probe before the new one is bound to the same port.
void CTCPNATDetectClient::OpenProbe() {
    probe_ = CTCPClient::CreateTcpClient(loop_, true);
    if (!probe_) return;
    // Every probe leaves from the same port, so only the first may move to another one.
    BindOrRedraw(probe_, &probePort_, probeIndex_ == 0);
    // Index 0 and 1 go to the first server's ports A and B, index 2 and 3 to the second server's
    // ports A and B.
    const TcpNatServer& server = probeIndex_ < 2 ? first_ : second_;
    const int port = probeIndex_ % 2 == 0 ? server.probePortA : server.probePortB;
    probe_->SetOnConnected([this](CTCPClient* probe) {
        const int request = kProbeRequests[static_cast<size_t>(probeIndex_)];
        // Counted on connecting, so while an answer is awaited the index already names the next
        // probe. After the last probe it equals kProbeCount, which is what makes OnPacket send the
        // final request.
        ++probeIndex_;
        probe->SendPacket(CBasePacket(request, static_cast<std::int32_t>(id_.size()), id_.data()));
    });
    probe_->SetOnConnectFailed([this](CTCPClient*) { Report(false); });
    probe_->SetOnPacket([this](BaseReliableClient*, const CBasePacket& packet) { OnPacket(packet); });
    probe_->Connect(InetAddress(server.ip, port));
}

void CTCPNATDetectClient::Report(bool success) {
    if (owner_) {
        // Called through a copy, so the function object survives if the owner destroys this client
        // or replaces the callback during the call.
        auto owner = owner_;
        owner(success, this);
    }
}

std::string CTCPNATDetectClient::RecordId() const {
    return FieldText(record_.data() + kIdOffset, kIdSize);
}

std::string CTCPNATDetectClient::PublicAddress() const {
    return FieldText(record_.data() + kPublicAddressOffset, kPublicAddressSize);
}

int CTCPNATDetectClient::PublicPort() const {
    return ReadInt32(record_.data() + kPublicPortOffset);
}

std::int32_t CTCPNATDetectClient::NatType() const {
    return ReadInt32(record_.data() + kNatTypeOffset);
}

std::int32_t CTCPNATDetectClient::Behind() const {
    return ReadInt32(record_.data() + kBehindOffset);
}

}  // namespace p2p
