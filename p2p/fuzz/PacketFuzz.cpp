// Two ways in for the tunnel's frames, chosen by the input's first byte (even: the reassembler
// alone, odd: the established tunnel).
//
// The reassembler: arbitrary bytes in pieces of a size the input gives (up to 64 KiB), both ways a
// transport hands it bytes, and every complete frame through the fixed-layout parsers and the key
// exchange. Input: [0][size high][size low] (a piece is size + 1 bytes), then the bytes.
//
// The established tunnel: the fuzzer plays the box on a real loopback connection. A tunnel is set
// up once per process as the library sets one up (the race's server takes the connection, the box
// sends its key request, the tunnel and the proxy take over) and a local connection on the mapped
// port is opened for every input; the input then becomes frames that the box sends, written in
// pieces of sizes it chooses, which the tunnel's connection reads, dispatches, decrypts and hands
// to the proxy, which passes the data on to the local connection. A tunnel the input breaks is set
// up again for the next one. Input: [1], then records, each starting with a byte k:
//   k % 4 == 0  data for the local connection: [flags][length high][length low][bytes...], encrypted
//               with the tunnel's key; bytes missing at the end of the input are zeros. flags bits
//               0-1: the sequence (next data number, close notice, close answer, close final),
//               2: the type of a connection the peer opened, 3: an irregular type, 4/5: the wrong
//               local/remote port, 6: another request id, 7: a broken fill
//   k % 4 == 1  any frame: [command][length high][length low][bytes...] (masked as on the wire)
//   k % 4 == 2  the size of the pieces written from now on: [high][low], size + 1 bytes
//   k % 4 == 3  k & 4: [n] and n bytes written as they are (lengths that break the framing);
//               otherwise what is gathered so far is written now
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BrokenPipe.h"
#include "p2p/ByteOrder.h"
#include "p2p/CAesCipher.h"
#include "p2p/CBasePacket.h"
#include "p2p/CDiffieHellman.h"
#include "p2p/CP2PProxy.h"
#include "p2p/CTCPClient.h"
#include "p2p/Commands.h"
#include "p2p/ConnTunnel.h"
#include "p2p/ConnTunnelServer.h"
#include "p2p/Log.h"
#include "p2p/RendezvousPackets.h"
#include "p2p/TunnelKey.h"

using namespace p2p;

namespace {

// ---- The reassembler ----

const CAesCipher& FixedCipher() {
    static CAesCipher cipher;
    static bool keyed = false;
    if (!keyed) {
        InitCipher(cipher, DeriveTunnelKey(12345));
        keyed = true;
    }
    return cipher;
}

void ParseEverything(const CBasePacket& packet) {
    const std::uint8_t* payload = packet.Payload();
    const size_t length = static_cast<size_t>(packet.Length());
    RegClientRsp rsp104;
    ParseRegClientRsp(payload, length, &rsp104);
    RegNicRsp rsp120;
    ParseRegNicRsp(payload, length, &rsp120);
    ReqInfoHeader header;
    std::vector<std::uint8_t> data;
    const bool decoded = DecodeDataPayload(FixedCipher(), payload, length, &header, &data);
    // The same bytes as they came off the stream, opened with the mask taken off in the cipher's
    // pass: the same verdict and the same data.
    if (payload != nullptr) {
        std::vector<std::uint8_t> masked(payload, payload + length);
        ApplyRendezvousMask(masked.data(), masked.size());
        ReqInfoHeader maskedHeader;
        size_t maskedLength = 0;
        const bool opened = OpenMaskedDataPayload(FixedCipher(), masked.data(), masked.size(), &maskedHeader, &maskedLength);
        if (opened != decoded) __builtin_trap();
        if (opened && (maskedLength != data.size() || maskedHeader.requestId != header.requestId ||
                       (maskedLength > 0 && std::memcmp(masked.data() + kReqInfoHeaderSize, data.data(), maskedLength) != 0)))
            __builtin_trap();
    }
    KeyRequest request;
    if (ParseKeyRequest(payload, length, &request)) {
        // Exercise the arithmetic on whatever the peer sends, also outside the accepted range.
        PowMod64(request.g, request.a, request.p);
        KeyExchangeOutcome outcome;
        if (AnswerKeyRequest(payload, length, static_cast<std::uint64_t>(request.a), &outcome)) {
            CAesCipher cipher;
            InitCipher(cipher, outcome.key);
            std::uint8_t block[64];
            const size_t n = length < sizeof(block) ? length : sizeof(block);
            std::memcpy(block, payload, n);
            cipher.Decrypt(block, block, n);
        }
    }
}

void Reassemble(const std::uint8_t* data, size_t size) {
    if (size < 2) return;
    const size_t piece = ((size_t(data[0]) << 8) | data[1]) + 1;
    data += 2;
    size -= 2;
    // The same bytes once copied in (Append) and once read into the assembler's own room, as a
    // socket read does: both must give the same frames and find the same broken length.
    FrameAssembler copied, roomRead;
    CBasePacket packet, other;
    size_t roomAt = 0;
    for (size_t offset = 0; offset < size; offset += piece) {
        const size_t n = size - offset < piece ? size - offset : piece;
        copied.Append(data + offset, n);
        while (roomAt < offset + n) {
            size_t room = 0;
            std::uint8_t* into = roomRead.ReadRoom(&room);
            if (into == nullptr) break;  // broken: the room reader stops as a transport would
            const size_t take = room < offset + n - roomAt ? room : offset + n - roomAt;
            std::memcpy(into, data + roomAt, take);
            roomRead.CommitRead(take);
            roomAt += take;
        }
        for (;;) {
            const auto status = copied.Next(&packet);
            const auto otherStatus = roomRead.Next(&other);
            if (status != otherStatus) __builtin_trap();
            if (status == FrameAssembler::Status::kBadLength) return;
            if (status == FrameAssembler::Status::kNeedMore) break;
            if (packet.Command() != other.Command() || packet.FrameSize() != other.FrameSize() ||
                std::memcmp(packet.FrameBytes(), other.FrameBytes(), packet.FrameSize()) != 0)
                __builtin_trap();
            ParseEverything(packet);
        }
    }
}

// ---- The established tunnel ----

constexpr std::uint16_t kServicePort = 9000;  // the box's service the mapping leads to
constexpr std::uint64_t kBoxPrivate = 0x1234567;
constexpr int kMaxTurns = 5000;               // loop turns a step may take before it gives up
// Loopback bytes are there at once: the close handshake needs a few turns. A tunnel that does not
// close the connection within these (an announced frame still waits for its bytes) is set up anew.
constexpr int kCloseTurns = 300;
constexpr size_t kMaxPieces = 256;

std::vector<std::uint8_t> Frame(std::int32_t command, const std::uint8_t* payload, size_t length) {
    std::vector<std::uint8_t> frame(kFrameHeaderSize + length);
    StoreLe32(frame.data(), static_cast<std::uint32_t>(command));
    StoreLe32(frame.data() + 4, static_cast<std::uint32_t>(length));
    if (length > 0) {
        std::memcpy(frame.data() + kFrameHeaderSize, payload, length);
        ApplyRendezvousMask(frame.data() + kFrameHeaderSize, length);
    }
    return frame;
}

int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Reads what is waiting; false when the other side closed or the socket failed.
bool Drain(int fd, std::vector<std::uint8_t>* into) {
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n > 0) {
            if (into) into->insert(into->end(), chunk, chunk + n);
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

class Tunnel {
public:
    Tunnel() { uv_loop_init(&loop_); }

    ~Tunnel() {
        if (local_ >= 0) ::close(local_);
        proxy_.reset();
        server_.reset();
        listener_.reset();
        if (box_ >= 0) ::close(box_);
        for (int i = 0; i < 16 && uv_run(&loop_, UV_RUN_NOWAIT) != 0; ++i) {
        }
        uv_loop_close(&loop_);
    }

    bool Build() {
        TunnelConfig config;
        config.instanceKey = "fuzz-box";
        server_ = std::make_unique<ConnTunnelServer>(&loop_, config, [] {}, 0);
        bool established = false;
        server_->Start(3600 * 1000, [&](ConnTunnelServer*) { established = true; }, [](ConnTunnelServer*) {});
        // The box's connection, offered to the race as a method's candidate.
        listener_ = std::make_unique<CTCPListener>();
        if (!listener_->Listen(&loop_, InetAddress("127.0.0.1", 0))) return false;
        std::unique_ptr<CTCPClient> accepted;
        listener_->SetAcceptCallback([&](std::unique_ptr<CTCPClient> client, int) { accepted = std::move(client); });
        box_ = ConnectLoopback(static_cast<std::uint16_t>(listener_->BoundPort()));
        if (box_ < 0 || !Turn([&] { return accepted != nullptr; })) return false;
        if (!server_->TryCreateTunnel(std::move(accepted), kConnRelay)) return false;
        std::uint8_t request[kKeyRequestSize];
        const std::int64_t p = 2147483647, g = 16807;
        StoreLe64(request, static_cast<std::uint64_t>(p));
        StoreLe64(request + 8, static_cast<std::uint64_t>(g));
        StoreLe64(request + 16, static_cast<std::uint64_t>(PowMod64(g, static_cast<std::int64_t>(kBoxPrivate), p)));
        if (!Write(Frame(PACKET_CMD_KEY, request, sizeof(request)), 65536) || !Turn([&] { return established; }))
            return false;
        InitCipher(cipher_, server_->Key());
        proxy_ = std::make_unique<CP2PProxy>(&loop_, std::make_unique<ConnTunnel>(&loop_, *server_),
                                             [this](BaseReliableClient*) { broken_ = true; });
        server_.reset();
        listener_.reset();
        if (proxy_->AddPortMapping(0, kServicePort) != 0) return false;
        localPort_ = static_cast<std::uint16_t>(proxy_->BoundPort(0));
        return localPort_ != 0;
    }

    bool Broken() const { return broken_; }

    // A fresh local connection with a request written behind its connect, as a client writes
    // one: announced to the box, the request read and sent on through the tunnel.
    bool OpenLocal() {
        accessSeen_ = false;
        local_ = ConnectLoopback(localPort_);
        static const char kRequest[] = "GET /nexum/v1/file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        return local_ >= 0 && ::send(local_, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) > 0 &&
               Turn([this] { return accessSeen_; });
    }

    // Closes the local connection and plays the box's part of the close handshake, whichever
    // side began it, so that no forwarded connection is left for the next input. One that stays
    // anyway has the tunnel set up again.
    void CloseLocal() {
        if (local_ >= 0) ::close(local_);
        local_ = -1;
        bool answeredNotice = false, answeredAnswer = false;
        const bool closed = Turn([&] {
            if (proxy_->ConnectionCount() == 0) return true;
            if (closeNoticeSeen_ && !answeredNotice) {
                answeredNotice = true;
                Gather(2, nullptr, 0);
                Flush();
            }
            if (closeAnswerSeen_ && !answeredAnswer) {
                answeredAnswer = true;
                Gather(3, nullptr, 0);
                Flush();
            }
            return false;
        }, kCloseTurns);
        if (!closed) broken_ = true;
        closeNoticeSeen_ = closeAnswerSeen_ = false;
    }

    void SetPiece(size_t piece) { piece_ = piece; }
    void Raw(const std::uint8_t* bytes, size_t n) { pending_.insert(pending_.end(), bytes, bytes + n); }

    void Gather(std::uint8_t flags, const std::uint8_t* bytes, size_t length) {
        ReqInfoHeader header;
        header.requestId = requestId_ + ((flags & 0x40) ? 1 : 0);
        static const std::int32_t kSequences[] = {0, -4, -2, -3};
        header.sequence = (flags & 3) == 0 ? nextSequence_++ : kSequences[flags & 3];
        header.type = (flags & 4) ? 1 : (flags & 8) ? 7 : 2;
        header.toPort = (flags & 0x10) ? 1 : 0;
        header.fromPort = (flags & 0x20) ? kServicePort + 1 : kServicePort;
        std::vector<std::uint8_t> payload = EncodeDataPayload(cipher_, header, bytes, length);
        if (payload.size() <= kReqInfoHeaderSize) return;
        if (flags & 0x80) payload.back() ^= 0x5a;
        const auto frame = Frame(PACKET_CMD_DATA, payload.data(), payload.size());
        pending_.insert(pending_.end(), frame.begin(), frame.end());
    }

    void GatherFrame(std::int32_t command, const std::uint8_t* bytes, size_t length) {
        const auto frame = Frame(command, bytes, length);
        pending_.insert(pending_.end(), frame.begin(), frame.end());
    }

    // Writes what was gathered in pieces of the chosen size, the tunnel reading after each.
    void Flush() {
        if (!broken_ && !pending_.empty()) Write(pending_, piece_);
        pending_.clear();
    }

private:
    // Runs the loop (taking the box's and the local side's bytes) until done holds.
    template <class Done>
    bool Turn(Done done, int turns = kMaxTurns) {
        for (int i = 0; i < turns; ++i) {
            uv_run(&loop_, UV_RUN_NOWAIT);
            TakeBoxSide();
            if (local_ >= 0) Drain(local_, nullptr);
            if (done()) return true;
            if (broken_) return false;
        }
        return false;
    }

    bool Write(const std::vector<std::uint8_t>& bytes, size_t piece) {
        // At most kMaxPieces writes a flush: 64 KiB a byte at a time would spend the run on
        // system calls, not on the reading.
        piece = std::max(piece, (bytes.size() + kMaxPieces - 1) / kMaxPieces);
        size_t at = 0;
        int stalled = 0;
        while (at < bytes.size()) {
            const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
            const ssize_t sent = ::send(box_, bytes.data() + at, n, MSG_NOSIGNAL);
            if (sent > 0) {
                at += static_cast<size_t>(sent);
                stalled = 0;
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                broken_ = true;
                return false;
            } else if (++stalled > kMaxTurns) {
                broken_ = true;  // the tunnel stopped reading for good
                return false;
            }
            uv_run(&loop_, UV_RUN_NOWAIT);
            TakeBoxSide();
            if (local_ >= 0) Drain(local_, nullptr);
            if (broken_) return false;
        }
        return true;
    }

    // What the client sends the box: its key reply, keep-alives, the access of a local
    // connection and the close notices.
    void TakeBoxSide() {
        if (box_ < 0) return;
        if (!Drain(box_, &fromClient_)) broken_ = true;
        size_t at = 0;
        while (fromClient_.size() - at >= kFrameHeaderSize) {
            const auto command = static_cast<std::int32_t>(LoadLe32(fromClient_.data() + at));
            const size_t length = LoadLe32(fromClient_.data() + at + 4);
            if (fromClient_.size() - at - kFrameHeaderSize < length) break;
            std::vector<std::uint8_t> payload(fromClient_.begin() + static_cast<std::ptrdiff_t>(at + kFrameHeaderSize),
                                              fromClient_.begin() + static_cast<std::ptrdiff_t>(at + kFrameHeaderSize + length));
            ApplyRendezvousMask(payload.data(), payload.size());
            if (command == PACKET_CMD_ACCESS && length >= 8) {
                requestId_ = LoadLe32(payload.data() + 4);
                nextSequence_ = 0;
                accessSeen_ = true;
            } else if (command == PACKET_CMD_DATA && length >= kReqInfoHeaderSize) {
                const ReqInfoHeader header = ReqInfoHeader::Read(payload.data());
                if (header.requestId == requestId_ && header.sequence == -4) closeNoticeSeen_ = true;
                if (header.requestId == requestId_ && header.sequence == -2) closeAnswerSeen_ = true;
            }
            at += kFrameHeaderSize + length;
        }
        fromClient_.erase(fromClient_.begin(), fromClient_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    uv_loop_t loop_;
    std::unique_ptr<ConnTunnelServer> server_;
    std::unique_ptr<CTCPListener> listener_;
    std::unique_ptr<CP2PProxy> proxy_;
    CAesCipher cipher_;
    int box_ = -1;
    int local_ = -1;
    std::uint16_t localPort_ = 0;
    bool broken_ = false;
    bool accessSeen_ = false;
    bool closeNoticeSeen_ = false;
    bool closeAnswerSeen_ = false;
    std::uint32_t requestId_ = 0;
    std::int32_t nextSequence_ = 0;
    size_t piece_ = 65536;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> fromClient_;
};

std::unique_ptr<Tunnel>& TheTunnel() {
    static std::unique_ptr<Tunnel> tunnel;
    return tunnel;
}

size_t Length16(const std::uint8_t* data, size_t size, size_t* i) {
    if (*i + 2 > size) {
        *i = size;
        return 0;
    }
    const size_t n = (size_t(data[*i]) << 8) | data[*i + 1];
    *i += 2;
    return n;
}

// Length bytes from the input, zeros where it ends.
std::vector<std::uint8_t> Bytes(const std::uint8_t* data, size_t size, size_t* i, size_t length) {
    std::vector<std::uint8_t> bytes(length, 0);
    const size_t have = size - *i < length ? size - *i : length;
    if (have > 0) std::memcpy(bytes.data(), data + *i, have);
    *i += have;
    return bytes;
}

void ThroughTunnel(const std::uint8_t* data, size_t size) {
    auto& tunnel = TheTunnel();
    if (tunnel && tunnel->Broken()) tunnel.reset();
    if (!tunnel) {
        tunnel = std::make_unique<Tunnel>();
        if (!tunnel->Build()) {
            tunnel.reset();
            return;
        }
    }
    if (!tunnel->OpenLocal()) {
        tunnel->CloseLocal();
        return;
    }
    tunnel->SetPiece(65536);
    size_t i = 0;
    while (i < size && !tunnel->Broken()) {
        const std::uint8_t k = data[i++];
        switch (k % 4) {
            case 0: {
                const std::uint8_t flags = i < size ? data[i++] : 0;
                const size_t length = Length16(data, size, &i);
                const auto bytes = Bytes(data, size, &i, length);
                tunnel->Gather(flags, bytes.data(), bytes.size());
                break;
            }
            case 1: {
                const std::int32_t command = i < size ? data[i++] : 0;
                const size_t length = Length16(data, size, &i);
                const auto bytes = Bytes(data, size, &i, length);
                tunnel->GatherFrame(command, bytes.data(), bytes.size());
                break;
            }
            case 2:
                tunnel->SetPiece(Length16(data, size, &i) + 1);
                break;
            default:
                if (k & 4) {
                    const size_t n = i < size ? data[i++] : 0;
                    const auto bytes = Bytes(data, size, &i, n);
                    tunnel->Raw(bytes.data(), bytes.size());
                } else {
                    tunnel->Flush();
                }
                break;
        }
    }
    tunnel->Flush();
    tunnel->CloseLocal();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every refused input logs a line; writing them would dominate the run time.
    SetLogSink([](const std::string&) {});
    fuzzpeer::BlockBrokenPipe();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        ThroughTunnel(data + 1, size - 1);
    else
        Reassemble(data + 1, size - 1);
    return 0;
}
