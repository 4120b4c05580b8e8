// What carrying the tunnel's received byte stream to a local reader costs the kernel alone: a
// thread that reads a stream of bulk-frame-sized writes from a loopback TCP connection (the kind
// the client reads on the relay road) and writes every byte to a local HTTP connection, with
// blocking calls and no cipher, no framing and no event loop. No client on this kernel can carry
// the same bytes for less than this plus its cipher.
#pragma once

#include <p2psim/Socket.h>

#include <cstddef>
#include <cstdint>
#include <thread>

class BareForwarder {
public:
    struct Cost {
        double userSeconds = 0, systemSeconds = 0;  // of the forwarding thread
        std::uint64_t reads = 0, writes = 0;        // syscalls that moved bytes
        std::uint64_t bytes = 0;                    // handed to the local reader
        bool complete = false;
    };

    // Serves `answers` GETs on its port, one after the other, each answered with `answerBytes` of
    // the stream; the far end writes the stream `frameBytes` at a time, the forwarder reads up to
    // `readBytes` at a time and writes what it has read once another read would not fit in
    // `writeBytes` (or the answer is complete), at most `writePiece` bytes a call (0: all at once).
    BareForwarder(std::size_t frameBytes, std::size_t readBytes, std::size_t writeBytes, std::size_t answerBytes,
                  int answers, std::size_t writePiece = 0);
    ~BareForwarder();
    BareForwarder(const BareForwarder&) = delete;
    BareForwarder& operator=(const BareForwarder&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits for the forwarder (cutting it loose if a reader gave up) and returns its cost.
    Cost finish();

private:
    void Feed();
    void Forward();

    const std::size_t frameBytes_, readBytes_, writeBytes_, answerBytes_, writePiece_;
    const int answers_;
    p2psim::UniqueFd farEndListener_, localListener_;
    std::uint16_t farEndPort_ = 0, port_ = 0;
    Cost cost_;
    std::thread feeder_, forwarder_;
};
