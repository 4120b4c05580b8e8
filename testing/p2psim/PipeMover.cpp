#include "PipeMover.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace p2psim {

namespace {

sigset_t sigpipeOnly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

PipeMover::PipeMover(size_t chunk) : chunk_(chunk)
{
    const sigset_t sigpipe = sigpipeOnly();
    sigpipeBlocked_ = ::pthread_sigmask(SIG_BLOCK, &sigpipe, &previousMask_) == 0;
    if (!sigpipeBlocked_)
        return;  // without the block a move could end the process: the caller copies instead
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    read_.reset(ends[0]);
    write_.reset(ends[1]);
    // A socket's bytes sit in pages it may have filled only in part: room for a whole chunk in
    // partial pages, so that one move takes what one read would have.
    ::fcntl(write_.get(), F_SETPIPE_SZ, static_cast<int>(4 * chunk_));
}

PipeMover::~PipeMover()
{
    if (!sigpipeBlocked_)
        return;
    // The SIGPIPEs raised while blocked are taken here, so that none reaches the thread once it
    // lets SIGPIPE through again; when it was blocked already, whatever is pending stays.
    const sigset_t sigpipe = sigpipeOnly();
    const timespec now{0, 0};
    if (!sigismember(&previousMask_, SIGPIPE)) {
        while (::sigtimedwait(&sigpipe, nullptr, &now) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

bool PipeMover::moveOnce(int from, int to)
{
    ssize_t got;
    do {
        got = ::splice(from, nullptr, write_.get(), nullptr, chunk_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return errno == EAGAIN;
    if (got == 0)
        return false;
    // The pipe is drained before the next move, so it never holds more than one move.
    for (size_t left = static_cast<size_t>(got); left > 0;) {
        const ssize_t put = ::splice(read_.get(), nullptr, to, nullptr, left, SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        left -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace p2psim
