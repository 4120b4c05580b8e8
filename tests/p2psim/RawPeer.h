#pragma once

// A deliberately plain client for testing the servers: frames built and parsed by hand from the
// byte layouts, blocking sockets, every wait bounded.

#include <p2p/WireConstants.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace rawpeer {

inline std::string le16(uint16_t v)
{
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
inline std::string le32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
}
inline std::string le64(uint64_t v)
{
    std::string out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
}
inline uint32_t get32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s.at(at + static_cast<size_t>(i)));
    return v;
}
inline uint16_t get16(const std::string &s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s.at(at)) | (static_cast<uint8_t>(s.at(at + 1)) << 8));
}
inline uint64_t get64(const std::string &s, size_t at)
{
    return static_cast<uint64_t>(get32(s, at)) | (static_cast<uint64_t>(get32(s, at + 4)) << 32);
}
inline std::string field(const std::string &text, size_t size)
{
    std::string out = text.substr(0, size - 1);
    out.resize(size, '\0');
    return out;
}

// Words 0..K-1 with K = (L-5)/4 + 1 are XORed, the tail of 1..4 bytes stays clear.
inline std::string xorMask(std::string payload)
{
    if (payload.size() <= 4)
        return payload;
    const uint32_t mask = p2p::wire::kRendezvousMask;
    for (size_t i = 0; i < ((payload.size() - 5) / 4 + 1) * 4; ++i)
        payload[i] = static_cast<char>(payload[i] ^ static_cast<char>((mask >> (8 * (i % 4))) & 0xff));
    return payload;
}

// base^exponent mod modulus without overflow: what a peer that computes its key exchange exactly
// sends, to check the servers against.
inline int64_t exactPowMod(int64_t base, int64_t exponent, int64_t modulus)
{
    __int128 result = 1, square = base % modulus;
    for (; exponent > 0; exponent >>= 1) {
        if (exponent & 1)
            result = result * square % modulus;
        square = square * square % modulus;
    }
    return static_cast<int64_t>(result);
}

inline std::string frame(int32_t command, const std::string &payload)
{
    return le32(static_cast<uint32_t>(command)) + le32(static_cast<uint32_t>(payload.size())) + xorMask(payload);
}

struct Frame {
    int32_t command = 0;
    std::string payload;
};

class Connection {
public:
    Connection() = default;
    Connection(const std::string &host, uint16_t port) { connect(host, port); }
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Returns 0 or the errno of the failed connect.
    int connect(const std::string &host, uint16_t port) { return connectFrom({}, 0, host, port); }

    // Connects from a chosen local address and port (address reuse on, so that one local port can
    // open several connections one after another, as a NAT probe does). Empty localHost: any.
    int connectFrom(const std::string &localHost, uint16_t localPort, const std::string &host, uint16_t port)
    {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!localHost.empty()) {
            int reuse = 1;
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(localPort);
            ::inet_pton(AF_INET, localHost.c_str(), &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
                int error = errno;
                close();
                return error;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            int error = errno;
            close();
            return error;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return 0;
    }
    bool connected() const { return fd_ >= 0; }
    uint16_t localPort() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length);
        return ntohs(local.sin_port);
    }
    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool sendBytes(const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool send(int32_t command, const std::string &payload) { return sendBytes(frame(command, payload)); }

    // Bytes already buffered plus whatever one read brings within the time limit.
    std::string readSome(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        pollfd waiter{fd_, POLLIN, 0};
        if (::poll(&waiter, 1, static_cast<int>(timeout.count())) != 1)
            return {};
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // One frame, or nothing when the time runs out or the connection ends.
    std::optional<Frame> read(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending_.size() < 8 || pending_.size() < 8 + get32(pending_, 4)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            std::string more = readSome(left);
            if (more.empty())
                return std::nullopt;
            pending_ += more;
        }
        Frame f;
        f.command = static_cast<int32_t>(get32(pending_, 0));
        const size_t length = get32(pending_, 4);
        f.payload = xorMask(pending_.substr(8, length));
        pending_.erase(0, 8 + length);
        return f;
    }

    // True when the peer closes within the time limit.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        pollfd waiter{fd_, POLLIN, 0};
        if (::poll(&waiter, 1, static_cast<int>(timeout.count())) != 1)
            return false;
        char byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace rawpeer
