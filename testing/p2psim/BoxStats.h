#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace p2psim {

// When one forward passed each step of its first answer: where a slow request waited.
struct ForwardTiming {
    using Time = std::chrono::steady_clock::time_point;
    Time opened;     // the client's access (or first data) reached the box
    Time started;    // the forward's thread ran
    Time connected;  // the service took the connection
    Time requested;  // the client's first bytes went to the service (unset when none did before the answer)
    Time answered;   // the service's first bytes were read
    Time sent;       // and went out towards the client
};

// What the box peer has seen, for tests to wait on and check.
struct BoxPeerStats {
    static constexpr size_t kRecentForwards = 2048;

    bool registered = false;        // the rendezvous server accepted the box
    int clientsAnnounced = 0;       // clients the rendezvous server introduced
    int tunnelsEstablished = 0;     // key exchanges completed
    int directConnections = 0;      // clients that connected in directly
    int directRefused = 0;          // connections from an address the rendezvous had not named
    int punchDetections = 0;        // own public endpoints learnt for TCP punching
    int punchAttempts = 0;          // connects towards a client's punched endpoints
    int punchedConnections = 0;     // tunnels that run over a punched TCP connection
    int udpPunched = 0;             // probe exchanges the box completed with a client
    int tunnelsActive = 0;
    int keyRepliesSkipped = 0;      // frames other than the key reply before it
    int alivesReceived = 0;
    int dataPacketsReceived = 0;
    int decodeFailures = 0;         // data packets whose decryption or fill failed
    int accessPackets = 0;
    int forwardsOpened = 0;         // connections to a local service opened for the client
    int forwardsRefused = 0;        // no such service, or its connect failed
    int forwardsClosed = 0;         // close exchanges completed
    uint64_t bytesToService = 0;
    uint64_t bytesFromService = 0;
    int64_t lastClientPublic = 0;   // B of the last key reply
    // CPU time of the forwards that have ended: reading the service, encrypting and sending to the
    // client, each on threads of their own; a long answer is encrypted by a few threads, each
    // serial on its own core.
    double forwardCpuSeconds = 0;
    double forwardCipherCpuSeconds = 0;  // the part of it spent by the encrypting threads
    double forwardReadingCpuSeconds = 0;   // by a long answer's reader of the service
    double forwardSendingCpuSeconds = 0;   // by a long answer's sender to the client
    int encryptingThreads = 0;           // of the forwards that have ended, the forward's own included
    int forwardsEnded = 0;
    std::deque<ForwardTiming> recentForwards;  // the last kRecentForwards to have answered, oldest first
};

class BoxStats {
public:
    template <typename Change> void update(Change change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(stats_);
        changed_.notify_all();
    }
    BoxPeerStats snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stats_;
    }
    bool waitFor(const std::function<bool(const BoxPeerStats &)> &ready, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ready(stats_); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    BoxPeerStats stats_;
};

}  // namespace p2psim
