// Small owners of libuv handles. Every handle lives on the heap and is freed by its close callback,
// so an owner may go away at any time on the loop's thread; the close completes on the next loop
// turn (RunLoopUntilStopped runs that turn after the clean-up callback).
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace p2p {

// Closes a heap-allocated handle and frees it once libuv is done with it.
void CloseAndFreeHandle(uv_handle_t* handle);

// Allocates a zeroed handle of type T for CloseAndFreeHandle.
template <typename T>
T* AllocateHandle() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

class UvTimer {
public:
    explicit UvTimer(uv_loop_t* loop);
    ~UvTimer();
    UvTimer(const UvTimer&) = delete;
    UvTimer& operator=(const UvTimer&) = delete;

    void SetCallback(std::function<void()> callback) { callback_ = std::move(callback); }
    // Starts, or restarts a running timer.
    void Start(std::uint64_t timeoutMs, std::uint64_t repeatMs);
    void Stop();
    bool IsStarted() const { return started_; }

private:
    static void OnTimer(uv_timer_t* handle);

    uv_timer_t* handle_;
    bool started_ = false;
    std::function<void()> callback_;
};

// Wakes its loop from any thread; the callback runs on the loop's thread.
class UvAsync {
public:
    using Callback = std::function<void(uv_loop_t*)>;
    UvAsync(uv_loop_t* loop, Callback callback);
    ~UvAsync();
    UvAsync(const UvAsync&) = delete;
    UvAsync& operator=(const UvAsync&) = delete;

    // Thread-safe; several signals before the loop runs the callback coalesce into one call.
    void Signal();

private:
    static void OnAsync(uv_async_t* handle);

    uv_loop_t* loop_;
    uv_async_t* handle_;
    Callback callback_;
};

// Runs the loop until uv_stop, calls cleanUp (where the owner destroys its handle owners), closes
// whatever handles remain, lets the closes complete and closes the loop. Returns uv_loop_close's
// status.
int RunLoopUntilStopped(uv_loop_t* loop, const std::function<void()>& cleanUp);

}  // namespace p2p
