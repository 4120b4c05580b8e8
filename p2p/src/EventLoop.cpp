/*
 * Ties libuv timer and async handles to C++ owner objects and runs a loop through to its closing.
 * The handles live on the heap apart from their owners, because libuv needs the memory until the
 * close callback has run. Each handle's data pointer leads back to its owner and is cleared on
 * closing.
 */
#include "p2p/EventLoop.h"

#include <cstdlib>

#include "p2p/Log.h"

namespace p2p {

void CloseAndFreeHandle(uv_handle_t* handle) {
    if (handle == nullptr) return;
    // Cleared before closing, so OnTimer and OnAsync see null instead of a destroyed owner.
    handle->data = nullptr;
    if (uv_is_closing(handle)) return;
    uv_close(handle, [](uv_handle_t* h) { std::free(h); });
}

UvTimer::UvTimer(uv_loop_t* loop) : handle_(AllocateHandle<uv_timer_t>()) {
    uv_timer_init(loop, handle_);
    handle_->data = this;
}

UvTimer::~UvTimer() {
    if (started_ && uv_is_active(reinterpret_cast<uv_handle_t*>(handle_))) uv_timer_stop(handle_);
    CloseAndFreeHandle(reinterpret_cast<uv_handle_t*>(handle_));
}

void UvTimer::Start(std::uint64_t timeoutMs, std::uint64_t repeatMs) {
    uv_timer_start(handle_, &UvTimer::OnTimer, timeoutMs, repeatMs);
    started_ = true;
}

void UvTimer::Stop() {
    uv_timer_stop(handle_);
    started_ = false;
}

void UvTimer::OnTimer(uv_timer_t* handle) {
    auto* self = static_cast<UvTimer*>(handle->data);
    if (self == nullptr) return;
    // A one-shot timer is finished once it fires. The flag is cleared before the callback, so a
    // Start made inside it is not overwritten.
    if (uv_timer_get_repeat(handle) == 0) self->started_ = false;
    if (self->callback_) {
        // The callback may destroy the timer; keep the function alive until it returns.
        auto callback = self->callback_;
        callback();
    }
}

UvAsync::UvAsync(uv_loop_t* loop, Callback callback)
    : loop_(loop), handle_(AllocateHandle<uv_async_t>()), callback_(std::move(callback)) {
    uv_async_init(loop, handle_, &UvAsync::OnAsync);
    handle_->data = this;
}

UvAsync::~UvAsync() { CloseAndFreeHandle(reinterpret_cast<uv_handle_t*>(handle_)); }

// May be called from another thread; libuv can merge several signals into one callback.
void UvAsync::Signal() { uv_async_send(handle_); }

void UvAsync::OnAsync(uv_async_t* handle) {
    auto* self = static_cast<UvAsync*>(handle->data);
    if (self == nullptr || !self->callback_) return;
    auto callback = self->callback_;
    callback(self->loop_);
}

int RunLoopUntilStopped(uv_loop_t* loop, const std::function<void()>& cleanUp) {
    uv_run(loop, UV_RUN_DEFAULT);
    if (cleanUp) cleanUp();
    // Whatever is still open here has lost its owner: every handle of this library is heap-allocated
    // for CloseAndFreeHandle, so it can be closed and freed the same way.
    uv_walk(
        loop,
        [](uv_handle_t* handle, void*) {
            if (uv_is_closing(handle)) return;
            if (uv_has_ref(handle))
                P2PLog(kLogWarn, "closing a handle of type %s left open by its owner",
                       uv_handle_type_name(uv_handle_get_type(handle)));
            CloseAndFreeHandle(handle);
        },
        nullptr);
    // Runs the pending close callbacks, which free the handles; uv_loop_close would report the
    // loop as busy while they remain.
    uv_run(loop, UV_RUN_DEFAULT);
    return uv_loop_close(loop);
}

}  // namespace p2p
