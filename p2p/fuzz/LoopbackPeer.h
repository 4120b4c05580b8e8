// The far end of a library connection in a fuzz target: a listener on 127.0.0.1, raw blocking
// sockets with time limits, and the stream's framing (little-endian command and length, the
// payload masked), written here apart from the library's own codec.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "p2p/WireConstants.h"

namespace fuzzpeer {

inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t GetLe32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The mask over a payload: whole words up to the last one that starts before its fifth-last byte.
inline void Mask(std::uint8_t* payload, size_t length) {
    if (length <= 4) return;
    for (size_t w = 0; w < (length - 5) / 4 + 1; ++w)
        PutLe32(payload + 4 * w, GetLe32(payload + 4 * w) ^ p2p::wire::kRendezvousMask);
}

inline std::vector<std::uint8_t> Frame(std::int32_t command, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out(8 + payload.size());
    PutLe32(out.data(), static_cast<std::uint32_t>(command));
    PutLe32(out.data() + 4, static_cast<std::uint32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(out.data() + 8, payload.data(), payload.size());
    Mask(out.data() + 8, payload.size());
    return out;
}

// A listening socket on 127.0.0.1 and an ephemeral port, kept for the process.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at));
        ::listen(fd_, 64);
        socklen_t length = sizeof(at);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return port_; }

    // The next connection, or -1 when none came within ms.
    int Accept(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    // Closes connections that queued up without being taken.
    void DropWaiting() {
        for (int fd; (fd = Accept(0)) >= 0;) ::close(fd);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

inline bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Reads frames from fd until done(command, payload) says so, the other side closes, or ms pass
// without a byte. False unless done said so.
inline bool ReadFramesUntil(int fd, int ms, const std::function<bool(std::int32_t, const std::vector<std::uint8_t>&)>& done) {
    std::vector<std::uint8_t> buffer;
    std::uint8_t chunk[4096];
    for (;;) {
        while (buffer.size() >= 8) {
            const auto command = static_cast<std::int32_t>(GetLe32(buffer.data()));
            const size_t length = GetLe32(buffer.data() + 4);
            if (buffer.size() - 8 < length) break;
            std::vector<std::uint8_t> payload(buffer.begin() + 8, buffer.begin() + 8 + static_cast<std::ptrdiff_t>(length));
            Mask(payload.data(), payload.size());
            buffer.erase(buffer.begin(), buffer.begin() + 8 + static_cast<std::ptrdiff_t>(length));
            if (done(command, payload)) return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return false;
        buffer.insert(buffer.end(), chunk, chunk + n);
    }
}

// Input reading: a 16-bit length, and bytes that are zeros where the input ends.
class Input {
public:
    Input(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    size_t Length16() {
        const size_t high = Byte();
        return (high << 8) | Byte();
    }
    std::vector<std::uint8_t> Bytes(size_t length) {
        std::vector<std::uint8_t> bytes(length, 0);
        const size_t have = size_ - at_ < length ? size_ - at_ : length;
        if (have > 0) std::memcpy(bytes.data(), data_ + at_, have);
        at_ += have;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzzpeer
