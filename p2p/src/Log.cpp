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

// The library's lines are meant for a developer's debugger, as the platform's debugger output is,
// not for the terminal of a user who started the client: without a sink they reach stderr only
// while a debugger traces the process.
bool DebuggerAttached() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof(line), status)) {
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1)
            break;
    }
    std::fclose(status);
    return tracer != 0;
}

void Emit(const char* prefix, const char* format, va_list args) {
    char message[kMessageBufferSize] = {};
    vsnprintf(message, sizeof(message), format, args);
    std::string line(prefix);
    line += message;
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) {
        Sink()(line);
    } else if (DebuggerAttached()) {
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
