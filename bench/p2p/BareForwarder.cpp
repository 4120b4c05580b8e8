/*
 * Measures the CPU time one thread spends relaying bytes between two loopback TCP connections. The
 * constructor opens both listeners and starts two threads: Feed connects to the far-end listener
 * and writes the stream, while Forward accepts that connection and then one local reader per
 * answer, copying each its share. Forward gathers its figures in a local Cost and stores them in
 * the shared member as its last step. finish() therefore joins both threads before it returns
 * them.
 */
#include "BareForwarder.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Reads up to the end of the request's head; false when the reader went away first.
bool ReadRequestHead(int fd) {
    std::string head;
    char buffer[1024];
    // Searches all the text gathered so far, because the blank line may be split between two
    // reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Every byte, one send per call the kernel accepts; counts the calls.
bool SendAll(int fd, const char* data, std::size_t length, std::uint64_t& calls) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the process.
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        // A partly accepted buffer costs further calls: 100 bytes taken as 60 and then 40 count as
        // two.
        ++calls;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

// The write buffer is raised to at least one read, so an empty buffer can take a full one: reads
// of 65536 with writes of 16384 give a buffer of 65536.
BareForwarder::BareForwarder(std::size_t frameBytes, std::size_t readBytes, std::size_t writeBytes,
                             std::size_t answerBytes, int answers, std::size_t writePiece)
    : frameBytes_(frameBytes), readBytes_(readBytes), writeBytes_(std::max(readBytes, writeBytes)),
      answerBytes_(answerBytes), writePiece_(writePiece), answers_(answers),
      farEndListener_(p2psim::listenTcp("127.0.0.1", 0)), localListener_(p2psim::listenTcp("127.0.0.1", 0)) {
    // Without both listeners no thread starts, port() stays 0 and finish() returns a zero cost
    // that is not complete.
    if (!farEndListener_.valid() || !localListener_.valid()) return;
    // The ports are stored before the threads start, since Feed reads farEndPort_ as soon as it
    // runs.
    farEndPort_ = p2psim::localPort(farEndListener_.get());
    port_ = p2psim::localPort(localListener_.get());
    forwarder_ = std::thread([this] { Forward(); });
    feeder_ = std::thread([this] { Feed(); });
    // Named for a profile of the run (perf report --comm).
    pthread_setname_np(forwarder_.native_handle(), "bare-forwarder");
    pthread_setname_np(feeder_.native_handle(), "bare-feeder");
}

BareForwarder::~BareForwarder() { finish(); }

BareForwarder::Cost BareForwarder::finish() {
    // Every answer's reader has connected by now, or given up: an accept still waiting would wait
    // for nobody.
    if (localListener_.valid()) p2psim::shutdownBoth(localListener_.get());
    // The joinable checks let finish() be called again, as the destructor does after an explicit
    // call.
    if (forwarder_.joinable()) forwarder_.join();
    if (feeder_.joinable()) feeder_.join();
    return cost_;
}

// The far end: the whole stream in bulk-frame-sized writes, as the relay hands the box's frames on.
void BareForwarder::Feed() {
    p2psim::UniqueFd fd = p2psim::connectTcp("127.0.0.1", farEndPort_);
    if (!fd.valid()) return;
    p2psim::setNoDelay(fd.get());
    std::vector<char> frame(frameBytes_, 0x5A);
    std::uint64_t calls = 0;
    std::size_t left = answerBytes_ * static_cast<std::size_t>(answers_);
    // The answers form one unbroken stream, so a frame may span two of them. Three answers of
    // 1,000,000 bytes in frames of 65,536 make 45 full frames and a last one of 50,880.
    while (left > 0) {
        const std::size_t now = std::min(left, frame.size());
        if (!SendAll(fd.get(), frame.data(), now, calls)) return;
        left -= now;
    }
}

void BareForwarder::Forward() {
    p2psim::UniqueFd farEnd(::accept(farEndListener_.get(), nullptr, nullptr));
    if (!farEnd.valid()) return;
    p2psim::setNoDelay(farEnd.get());
    std::vector<char> buffer(writeBytes_);
    rusage before{};
    // RUSAGE_THREAD covers the calling thread only, which leaves out Feed and the readers; both
    // samples must therefore be taken in this function.
    getrusage(RUSAGE_THREAD, &before);
    Cost cost;
    int answered = 0;
    for (; answered < answers_; ++answered) {
        p2psim::UniqueFd local(::accept(localListener_.get(), nullptr, nullptr));
        if (!local.valid()) break;
        p2psim::setNoDelay(local.get());
        if (!ReadRequestHead(local.get())) break;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answerBytes_) +
                                 "\r\nConnection: close\r\n\r\n";
        // Counted apart, so that cost.writes holds only the calls that carried the stream.
        std::uint64_t headWrites = 0;
        if (!SendAll(local.get(), head.data(), head.size(), headWrites)) break;
        std::size_t left = answerBytes_;  // not yet read
        std::size_t held = 0;             // read, not yet written
        bool failed = false;
        while (!failed && (left > 0 || held > 0)) {
            if (left > 0) {
                // Capped at what this answer still lacks, because any byte beyond it belongs to
                // the next reader. The check below ensures a full read fits behind the held bytes.
                const ssize_t got = ::recv(farEnd.get(), buffer.data() + held, std::min(left, readBytes_), 0);
                if (got <= 0) break;
                ++cost.reads;
                held += static_cast<std::size_t>(got);
                left -= static_cast<std::size_t>(got);
            }
            // With reads of 64 and a buffer of 256, full reads gather 64, 128 and 192 bytes, and
            // the write follows at 256. Once nothing is left to read, whatever is held goes out.
            if (left > 0 && held + readBytes_ <= buffer.size()) continue;
            for (std::size_t sent = 0; sent < held && !failed;) {
                // 100 held bytes with a piece of 40 go out as 40, 40 and 20.
                const std::size_t piece = writePiece_ > 0 ? std::min(writePiece_, held - sent) : held - sent;
                failed = !SendAll(local.get(), buffer.data() + sent, piece, cost.writes);
                sent += piece;
            }
            cost.bytes += held;
            held = 0;
        }
        // Bytes still unread here mean the far end stopped early. Leaving before the increment
        // keeps answered below answers_, so the cost is not marked complete.
        if (failed || left > 0) break;
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    cost.userSeconds = Seconds(after.ru_utime) - Seconds(before.ru_utime);
    cost.systemSeconds = Seconds(after.ru_stime) - Seconds(before.ru_stime);
    cost.complete = answered == answers_;
    cost_ = cost;
}
