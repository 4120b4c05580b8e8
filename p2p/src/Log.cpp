#include "p2p/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace p2p {
namespace {

constexpr int kMaxLevel = 7;
constexpr size_t kMessageBufferSize = 2048;

const char* const kPrefixes[kMaxLevel + 1] = {
    "[error]", "[warn]", "[info1]", "[info2]", "[info3]", "[debug1]", "[debug2]", "[trace]",
};

std::atomic<int> g_threshold{0};

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& Sink() {
    static LogSink sink;
    return sink;
}

void Emit(const char* prefix, const char* format, va_list args) {
    char message[kMessageBufferSize] = {};
    vsnprintf(message, sizeof(message), format, args);
    std::string line(prefix);
    line += message;
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) {
        Sink()(line);
    } else {
        line += '\n';
        fwrite(line.data(), 1, line.size(), stderr);
    }
}

}  // namespace

void P2PLog(int level, const char* format, ...) {
    if (level < 0 || level > kMaxLevel || level > g_threshold.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    Emit(kPrefixes[level], format, args);
    va_end(args);
}

void P2PLogRaw(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit("", format, args);
    va_end(args);
}

void SetLogThreshold(int level) { g_threshold.store(level, std::memory_order_relaxed); }

int LogThreshold() { return g_threshold.load(std::memory_order_relaxed); }

void SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace p2p
