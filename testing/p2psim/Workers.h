#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace p2psim {

// The threads and sockets of one server. Every connection runs on a thread of its own with
// blocking I/O; stop() shuts every registered socket down, which returns those threads from
// their reads, and joins them.
class Workers {
public:
    Workers() = default;
    ~Workers() { stop(); }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // Runs body on a new thread unless stopping; threads that have ended are joined here.
    bool spawn(std::function<void()> body);
    // The same, but on a thread that an earlier body run this way has left waiting, if one is:
    // for short bodies that come often, whose time a new thread's start would add to (under load
    // a new thread queues behind every runnable one, a woken one does not).
    bool spawnReusing(std::function<void()> body);
    // Registers a socket that stop() must shut down; false (and nothing registered) when stopping.
    bool track(int fd);
    // Must be called before the socket is closed, so that stop() never touches a reused number.
    void untrack(int fd);
    // Shuts a socket down if it is still registered (safe against a concurrent close).
    void shutdownTracked(int fd);

    void stop();
    bool stopping() const { return stopping_.load(); }
    // Sleeps, but returns early (false) when stop() begins.
    bool sleepFor(std::chrono::milliseconds duration);

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
        // A reusable worker between bodies: waits on wake until handed next (empty: stop).
        bool waiting = false;
        std::function<void()> next;
        std::condition_variable wake;
    };

    bool start(std::function<void()> body, bool reusable);
    // On a reusable worker's thread after its body: the next body, or empty when the thread ends.
    std::function<void()> awaitNext(Worker &worker);

    std::mutex mutex_;
    std::condition_variable stopSignal_;
    std::atomic<bool> stopping_{false};
    std::set<int> sockets_;
    std::list<std::unique_ptr<Worker>> workers_;
    std::vector<Worker *> waiting_;  // reusable workers with nothing to do, the latest last
};

// Names the calling thread (up to 15 characters show), so that a scheduler trace or a profile of a
// run tells the doubles' stages apart.
void nameThisThread(const char *name);

// A socket registered with Workers for its lifetime: unregistered, then closed.
class TrackedFd {
public:
    TrackedFd(Workers &workers, int fd);
    ~TrackedFd();
    TrackedFd(const TrackedFd &) = delete;
    TrackedFd &operator=(const TrackedFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return registered_; }

private:
    Workers &workers_;
    int fd_;
    bool registered_;
};

}  // namespace p2psim
