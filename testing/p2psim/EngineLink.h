#pragma once

#include "Socket.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "p2p/TcpEngine.h"

namespace p2psim {

// The box's end of the engine transport: one connection of the reduced TCP engine over a UDP
// socket, run on a thread of its own, with the stream offered as a connected local stream socket.
// What the box writes to that socket reaches the peer; what the peer sends can be read from it; the
// peer's close shows as end of stream, and closing the socket closes the connection (FIN). So the
// box's tunnel code treats it like any TCP connection.
//
// The box opens actively (Role::Connect, the engine's tcp_connect); Role::Listen is the client's
// side, for tests that run two of these.
class EngineLink {
public:
    enum class Role { Connect, Listen };

    // Takes the UDP socket (bound) and the peer's address; only datagrams from the peer count.
    EngineLink(UniqueFd udp, const sockaddr_in &peer);
    // Stops the engine thread at once: no further segments, no closing handshake.
    ~EngineLink();
    EngineLink(const EngineLink &) = delete;
    EngineLink &operator=(const EngineLink &) = delete;

    bool start(Role role);
    // Waits for the handshake and hands out the stream socket (once). Invalid when the
    // connection failed (SYN given up after its six repetitions) or the time ran out.
    UniqueFd waitStream(std::chrono::milliseconds limit);
    // The engine thread has ended: the connection failed, or both sides closed.
    bool finished() const { return finished_.load(); }
    p2p::tcpengine::TcpState state() const { return static_cast<p2p::tcpengine::TcpState>(state_.load()); }
    // The error the engine reported (0 while none).
    int error() const { return error_.load(); }

private:
    struct Engine;
    void run(Role role);

    UniqueFd udp_;
    sockaddr_in peer_;
    UniqueFd appSide_;
    UniqueFd engineSide_;
    UniqueFd wake_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool established_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<int> state_{0};
    std::atomic<int> error_{0};
};

}  // namespace p2psim
