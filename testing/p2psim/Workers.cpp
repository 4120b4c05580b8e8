#include "Workers.h"

#include "Socket.h"

#include <unistd.h>

namespace p2psim {

bool Workers::spawn(std::function<void()> body)
{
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
        worker->thread = std::thread([raw, body = std::move(body)] {
            body();
            raw->done = true;
        });
        workers_.push_back(std::move(worker));
    }
    for (auto &worker : finished)
        worker->thread.join();
    return true;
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
        for (auto &worker : all)
            worker->thread.join();
        all.clear();
    }
}

bool Workers::sleepFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex_);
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

}  // namespace p2psim
