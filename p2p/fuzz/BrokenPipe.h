// The tunnel library runs its connections on its own loop thread, which holds SIGPIPE blocked, so a
// write into a connection whose far end has closed fails with EPIPE. A target that runs the library
// on the fuzzer's thread blocks it there as well: the fuzzer's side closes connections at will.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace fuzzpeer {

inline void BlockBrokenPipe() {
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

}  // namespace fuzzpeer
