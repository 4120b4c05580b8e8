/*
 * Runs a server's jobs on threads of their own and ends them all together. A body goes to a parked
 * thread if spawnReusing() finds one, otherwise start() makes a thread and files its Worker. A
 * reusable thread parks itself in awaitNext() between bodies. One mutex guards the worker list,
 * the parked list and the socket set, and stop() sets stopping_ under it, so later spawns and
 * registrations are refused.
 */
#include "Workers.h"

#include "Socket.h"

#include <pthread.h>
#include <unistd.h>

namespace p2psim {

namespace {
// Threads kept for reuse: more than a tunnel's forwards overlap, few enough to hold little.
constexpr size_t kMostWaiting = 8;
}  // namespace

bool Workers::spawn(std::function<void()> body)
{
    return start(std::move(body), false);
}

bool Workers::spawnReusing(std::function<void()> body)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return false;
        if (!waiting_.empty()) {
            // Both fields change under the mutex before the wake: the parked thread leaves its
            // wait only once waiting is false, and then takes next.
            Worker *worker = waiting_.back();
            waiting_.pop_back();
            worker->next = std::move(body);
            worker->waiting = false;
            worker->wake.notify_one();
            return true;
        }
    }
    return start(std::move(body), true);
}

bool Workers::start(std::function<void()> body, bool reusable)
{
    // Filled under the lock but joined after it is released, so other callers need not wait for
    // the joins.
    std::list<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return false;
        for (auto it = workers_.begin(); it != workers_.end();) {
            if ((*it)->done) {
                finished.splice(finished.end(), workers_, it++);
            } else {
                ++it;
            }
        }
        auto worker = std::make_unique<Worker>();
        Worker *raw = worker.get();
        // The thread may run before its Worker is in the list; the lock held here keeps stop()
        // from looking at the list in between.
        worker->thread = std::thread([this, raw, reusable, body = std::move(body)]() mutable {
            for (std::function<void()> work = std::move(body); work; work = reusable ? awaitNext(*raw) : nullptr) {
                work();
                // Destroys what the body captured now, not after the thread has sat parked.
                work = nullptr;
            }
            raw->done = true;
        });
        workers_.push_back(std::move(worker));
    }
    for (auto &worker : finished)
        worker->thread.join();
    return true;
}

std::function<void()> Workers::awaitNext(Worker &worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // With eight threads already parked, the next one to finish gets an empty function and ends.
    if (stopping_ || waiting_.size() >= kMostWaiting)
        return nullptr;
    worker.waiting = true;
    waiting_.push_back(&worker);
    worker.wake.wait(lock, [&worker] { return !worker.waiting; });
    std::function<void()> next;
    next.swap(worker.next);
    return next;
}

bool Workers::track(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    sockets_.insert(fd);
    return true;
}

void Workers::untrack(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(fd);
}

void Workers::shutdownTracked(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is held across the shutdown, so the descriptor cannot be untracked, and then
    // closed, halfway through.
    if (sockets_.count(fd))
        shutdownBoth(fd);
}

void Workers::stop()
{
    std::list<std::unique_ptr<Worker>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (int fd : sockets_)
            shutdownBoth(fd);
        stopSignal_.notify_all();
        // Waiting workers are handed nothing, which ends them.
        for (Worker *worker : waiting_) {
            worker->waiting = false;
            worker->wake.notify_one();
        }
        waiting_.clear();
    }
    // Threads may spawn no more, but a running one may still register a socket it had accepted
    // before it saw the stop: keep shutting sockets down until every thread has ended.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            all.splice(all.end(), workers_);
            for (int fd : sockets_)
                shutdownBoth(fd);
        }
        if (all.empty())
            break;
        // Joined without the lock, because ending threads need it to untrack their sockets.
        for (auto &worker : all)
            worker->thread.join();
        all.clear();
    }
}

bool Workers::sleepFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for() gives the predicate's value: false after the full time, which becomes true here.
    return !stopSignal_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

TrackedFd::TrackedFd(Workers &workers, int fd)
    : workers_(workers), fd_(fd), registered_(workers.track(fd))
{
    if (!registered_)
        shutdownBoth(fd_);
}

TrackedFd::~TrackedFd()
{
    if (registered_)
        workers_.untrack(fd_);
    if (fd_ >= 0)
        ::close(fd_);
}

void nameThisThread(const char *name)
{
    ::pthread_setname_np(::pthread_self(), name);
}

}  // namespace p2psim
