#pragma once

#include "Frame.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <pthread.h>
#include <time.h>

namespace p2psim {

class FrontDoor;
class Workers;

struct RelayFaults {
    // How the relay answers the client's listen request (300).
    enum class ListenAnswer {
        Immediately,       // 301 at once (the working relay)
        AtPairing,         // 301 only once the box has joined, in one write with the box's first bytes
        XConnectAtPairing, // the same with 304
        Fail,              // 305, and the client is never paired
        Silent,            // nothing, and never paired
        Drop,              // close the connection
    };
    ListenAnswer listenAnswer = ListenAnswer::Immediately;
    int delayMs = 0;  // before the answer
};

// One copy of the relay between its two ends, for benchmarks that follow a request hop by hop.
struct RelayMove {
    using Time = std::chrono::steady_clock::time_point;
    Time arrived;     // the kernel queued the bytes at the relay (the sender's write)
    Time moved;       // the relay had passed them on
    bool towardsBox;  // from the client's end
};

// The relay: pairs the client's connection (300, with its instance key) with the box's
// connection for the same key (303, ours) and then copies bytes both ways untouched. Either side
// may arrive first. Serves on the front door's port.
class Relay {
public:
    explicit Relay(FrontDoor &door);

    void setFaults(const RelayFaults &faults);
    RelayFaults faults() const;

    // Number of pairs currently spliced, and a wait for it.
    int activePairs() const;
    bool waitForPairs(int count, std::chrono::milliseconds timeout) const;
    // Cuts every spliced pair, as a relay that loses its connections would.
    void dropPairs();
    // CPU time the copying of all pairs has taken so far, ended and running ones.
    double copyingCpuSeconds() const;
    // While on, every copy is recorded (the last kRecentMoves), with the time its bytes reached the
    // relay; the sockets then carry receive timestamps, which cost a little on every packet.
    void recordMoves(bool on);
    std::deque<RelayMove> recentMoves() const;
    static constexpr size_t kRecentMoves = 16384;

private:
    enum class Side { Client, Box };
    struct Waiting {
        Side side;
        int fd;
        std::mutex mutex;
        std::condition_variable done;
        bool paired = false;
        bool finished = false;
        RelayFaults::ListenAnswer answer = RelayFaults::ListenAnswer::Immediately;
    };

    void serve(int fd, Frame first, Side side);
    void splice(int clientFd, int boxFd, RelayFaults::ListenAnswer answer);
    // Moves what arrives on from to to until either ends, then shuts both down.
    void moveOneWay(int from, int to, bool towardsBox);

    Workers &workers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    RelayFaults faults_;
    std::map<std::string, std::shared_ptr<Waiting>> waiting_;
    std::set<int> spliced_;
    int activePairs_ = 0;
    std::set<clockid_t> copyingClocks_;  // of the threads copying now
    double copiedCpuSeconds_ = 0;        // of the threads that have ended
    std::atomic<bool> recording_{false};
    std::deque<RelayMove> moves_;
};

}  // namespace p2psim
