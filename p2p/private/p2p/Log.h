// Levelled diagnostics of the tunnel library. Without a sink, lines go to stderr while a debugger
// traces the process and nowhere otherwise; a test or a double can install a sink to keep them.
#pragma once

#include <functional>
#include <string>

namespace p2p {

enum P2PLogLevel {
    kLogError = 0,
    kLogWarn = 1,
    kLogInfo1 = 2,
    kLogInfo2 = 3,
    kLogInfo3 = 4,
    kLogDebug1 = 5,
    kLogDebug2 = 6,
    kLogTrace = 7,
};

// Receives one finished line (prefix and message, without the trailing "\n").
using LogSink = std::function<void(const std::string& line)>;

void P2PLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void P2PLogRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Messages above this level are dropped; 0 keeps errors only.
void SetLogThreshold(int level);
int LogThreshold();

// Installs a sink for every written line; an empty sink restores stderr.
void SetLogSink(LogSink sink);

}  // namespace p2p
