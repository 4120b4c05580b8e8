// HTTP to boxsim through the relay tunnel (libcurl -> mapped local port -> client library -> test
// relay -> box peer -> boxsim) beside the same requests sent straight to boxsim, in one run:
// download and upload throughput, and the latency of small requests made the way the client makes
// them (a new connection per request).
#include "BareForwarder.h"
#include "boxsim/BoxSim.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <p2psim/P2pSim.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "p2p/CAesCipher.h"
#include "p2p/IoCounters.h"
#include "p2p/P2PApi.h"
#include "p2p/P2PDiagnostics.h"
#include "p2p/TunnelKey.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1024 * 1024;
// TESSARO_BENCH_MIB shortens the download (for a run under callgrind); the figures use 128 MiB.
const size_t kDownloadBytes = (std::getenv("TESSARO_BENCH_MIB") ? std::strtoul(std::getenv("TESSARO_BENCH_MIB"), nullptr, 10)
                                                                 : 128) * kMiB;
constexpr int kDownloadRounds = 3;
// TESSARO_BENCH_DOWNLOADS sets how many downloads go through the tunnel (3 for the figures), to see
// the spread of single downloads in one run.
const int kTunnelDownloads = std::getenv("TESSARO_BENCH_DOWNLOADS") ? std::max(1, std::atoi(std::getenv("TESSARO_BENCH_DOWNLOADS")))
                                                                    : kDownloadRounds;
constexpr size_t kUploadChunk = 4 * kMiB;  // the transfer engine's chunk
constexpr int kUploadChunks = 16;
// Small requests each way: the p99 of 2,000 is the twentieth slowest, which a few stray wake-ups of
// a shared machine move far less than the fourth slowest of 400 (about 5 s for both sides).
constexpr int kSmallRequests = 2000;
// A bulk data frame on the wire: frame header, tunnel header, 64 KiB of service bytes, the
// cipher's padding block.
constexpr size_t kBulkFrameBytes = 8 + 16 + 64 * 1024 + 16;
// Bulk frames the client's loop reads in one turn of a download and writes on in one go (about
// 0.15-0.2 writes and loop turns per frame in the runs so far).
constexpr size_t kBulkFramesPerTurn = 6;
constexpr int kBareForwarderRounds = 3;

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

size_t Count(char*, size_t size, size_t count, void* user) {
    *static_cast<size_t*>(user) += size * count;
    return size * count;
}

size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Where one request's time went, as libcurl saw it: connected, request sent, first byte, done.
struct RequestTimes {
    double connectMs = 0, sentMs = 0, firstByteMs = 0, totalMs = 0;
};

// The box double's steps for one request through the tunnel, in ms from the request's start
// (none when no forward of the double answered within the request's time).
struct BoxSteps {
    bool found = false;
    double openedMs = 0, startedMs = 0, connectedMs = 0, requestedMs = 0, answeredMs = 0, sentMs = 0;
};

// The relay's copies of one request through the tunnel, in ms from the request's start: the access
// and request (there) and the answer (back), each when the sender's write queued it at the relay
// and when the relay had passed it on.
struct RelaySteps {
    bool found = false;
    double thereInMs = 0, thereOutMs = 0, backInMs = 0, backOutMs = 0;
};

// One GET on a new connection; the body's size, or 0 on failure.
size_t Get(const std::string& url, RequestTimes* times = nullptr) {
    size_t received = 0;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Count);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    const CURLcode rc = curl_easy_perform(curl);
    if (times) {
        const auto ms = [curl](CURLINFO what) {
            curl_off_t us = 0;
            curl_easy_getinfo(curl, what, &us);
            return static_cast<double>(us) / 1000.0;
        };
        times->connectMs = ms(CURLINFO_CONNECT_TIME_T);
        times->sentMs = ms(CURLINFO_PRETRANSFER_TIME_T);
        times->firstByteMs = ms(CURLINFO_STARTTRANSFER_TIME_T);
        times->totalMs = ms(CURLINFO_TOTAL_TIME_T);
    }
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? received : 0;
}

double DownloadRate(const std::string& url) {
    const auto started = Clock::now();
    for (int i = 0; i < kDownloadRounds; ++i) {
        if (Get(url) != kDownloadBytes) return 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return static_cast<double>(kDownloadBytes) * kDownloadRounds / seconds / 1e6;
}

// The box's chunked upload, kUploadChunks chunks of kUploadChunk bytes.
double UploadRate(const std::string& base, const std::string& session, const std::string& name,
                  const std::string& chunk) {
    const std::string url = base + "/nexum/v1/file/upload";
    const size_t size = chunk.size() * kUploadChunks;
    std::string pid;
    const auto started = Clock::now();
    for (int i = 0; i < kUploadChunks; ++i) {
        CURL* curl = curl_easy_init();
        curl_mime* mime = curl_mime_init(curl);
        auto field = [&](const char* fieldName, const std::string& value) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, fieldName);
            curl_mime_data(part, value.data(), value.size());
        };
        if (i == 0) {
            field("offset", "0");
            field("session", session);
            field("name", name);
            field("todir", "share/");
            field("size", std::to_string(size));
            field("compress", "file");
            field("overwrite", "1");
        } else {
            field("pid", pid);
            field("offset", std::to_string(chunk.size() * static_cast<size_t>(i)));
            field("session", session);
        }
        curl_mimepart* file = curl_mime_addpart(mime);
        curl_mime_name(file, "file");
        curl_mime_filename(file, "blob");
        curl_mime_type(file, "multipart/form-data");
        curl_mime_data(file, chunk.data(), chunk.size());
        std::string reply;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        const CURLcode rc = curl_easy_perform(curl);
        curl_mime_free(mime);
        curl_easy_cleanup(curl);
        const size_t at = reply.find("\"pid\":\"");
        if (rc != CURLE_OK || reply.find("\"result\":true") == std::string::npos || at == std::string::npos) {
            std::fprintf(stderr, "upload failed at chunk %d: %s\n", i, reply.c_str());
            return 0;
        }
        pid = reply.substr(at + 7, reply.find('"', at + 7) - at - 7);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return static_cast<double>(size) / seconds / 1e6;
}

struct Latency {
    double p50Ms = 0;
    double p90Ms = 0;
    double p99Ms = 0;
    struct Request {
        int index;
        Clock::time_point started;
        double ms;
        RequestTimes times;
        BoxSteps box;
        RelaySteps relay;
    };
    std::vector<Request> requests;  // in the order they were made
};

void Summarize(Latency& latency) {
    if (latency.requests.empty()) return;
    std::vector<double> ms;
    for (const Latency::Request& request : latency.requests) ms.push_back(request.ms);
    std::sort(ms.begin(), ms.end());
    latency.p50Ms = ms[ms.size() / 2];
    latency.p90Ms = ms[ms.size() * 9 / 10];
    latency.p99Ms = ms[ms.size() * 99 / 100];
}

// Small downloads, one connection each, one after the other, straight and through the tunnel in
// turns, each pair in the other order than the one before: whatever else the machine does while
// they run falls on both sides alike, and neither always follows the other's wake-ups. False when
// a request failed.
bool SmallRequestsInTurns(const std::string& straightUrl, const std::string& tunnelUrl, size_t expected,
                          Latency& straight, Latency& tunnel) {
    straight = {};
    tunnel = {};
    for (int i = 0; i < kSmallRequests; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool viaTunnel = (turn == 0) == (i % 2 == 0);
            Latency& side = viaTunnel ? tunnel : straight;
            Latency::Request request{i, Clock::now(), 0, {}, {}, {}};
            if (Get(viaTunnel ? tunnelUrl : straightUrl, &request.times) != expected) {
                straight = {};
                tunnel = {};
                return false;
            }
            request.ms = std::chrono::duration<double, std::milli>(Clock::now() - request.started).count();
            side.requests.push_back(request);
        }
    }
    Summarize(straight);
    Summarize(tunnel);
    return true;
}

// Finds the double's forward that each request opened: the one that began within its time.
void MatchBoxSteps(Latency& latency, const std::deque<p2psim::ForwardTiming>& forwards) {
    for (Latency::Request& request : latency.requests) {
        const auto ended = request.started + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double, std::milli>(request.ms));
        for (const p2psim::ForwardTiming& forward : forwards) {
            if (forward.opened < request.started || forward.opened > ended) continue;
            const auto since = [&](Clock::time_point at) {
                return std::chrono::duration<double, std::milli>(at - request.started).count();
            };
            request.box = {true,
                           since(forward.opened),
                           since(forward.started),
                           since(forward.connected),
                           forward.requested == p2psim::ForwardTiming::Time() ? 0 : since(forward.requested),
                           since(forward.answered),
                           since(forward.sent)};
            break;
        }
    }
}

// Finds the relay's copies of each request whose box steps are known: the last copy towards the box
// that ended before the double read the access, and the first copy towards the client whose bytes
// came after the double had read the service's answer.
void MatchRelayMoves(Latency& latency, const std::deque<p2psim::RelayMove>& moves) {
    for (Latency::Request& request : latency.requests) {
        if (!request.box.found) continue;
        const auto at = [&](double ms) {
            return request.started +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
        };
        const auto since = [&](Clock::time_point time) {
            return std::chrono::duration<double, std::milli>(time - request.started).count();
        };
        const p2psim::RelayMove* there = nullptr;
        const p2psim::RelayMove* back = nullptr;
        for (const p2psim::RelayMove& move : moves) {
            if (move.towardsBox && move.arrived >= request.started && move.moved <= at(request.box.openedMs))
                there = &move;
            if (!move.towardsBox && !back && move.arrived >= at(request.box.answeredMs)) back = &move;
        }
        if (there && back)
            request.relay = {true, since(there->arrived), since(there->moved), since(back->arrived), since(back->moved)};
    }
}

// The road's own share of each request through the tunnel, apart from the service's answer time:
// there (curl's request sent -> the double's access in: client, relay, the double's reader) and
// back (the double's answer sent -> curl's first byte: relay, client, curl's wake-up).
void PrintRoadLegs(const Latency& latency) {
    std::vector<double> there, back, both;
    for (const Latency::Request& request : latency.requests) {
        if (!request.box.found) continue;
        there.push_back(request.box.openedMs - request.times.sentMs);
        back.push_back(request.times.firstByteMs - request.box.sentMs);
        both.push_back(there.back() + back.back());
    }
    if (both.empty()) return;
    // The same legs hop by hop, where the relay's copies are known.
    std::vector<double> client, relayThere, boxReader, boxSending, relayBack, clientBack;
    for (const Latency::Request& request : latency.requests) {
        if (!request.box.found || !request.relay.found) continue;
        client.push_back(request.relay.thereInMs - request.times.sentMs);
        relayThere.push_back(request.relay.thereOutMs - request.relay.thereInMs);
        boxReader.push_back(request.box.openedMs - request.relay.thereOutMs);
        boxSending.push_back(request.relay.backInMs - request.box.answeredMs);
        relayBack.push_back(request.relay.backOutMs - request.relay.backInMs);
        clientBack.push_back(request.times.firstByteMs - request.relay.backOutMs);
    }
    std::printf("  the road's share of a 1 KiB request through the tunnel (%zu matched), ms   p50      p90      p99\n",
                both.size());
    const auto row = [](const char* name, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::printf("    %-62s %7.3f  %7.3f  %7.3f\n", name, values[values.size() / 2], values[values.size() * 9 / 10],
                    values[values.size() * 99 / 100]);
    };
    row("there: request sent -> the double's access in", there);
    row("back: the double's answer sent -> curl's first byte", back);
    row("both legs", both);
    if (client.empty()) {
        std::printf("  (hop by hop, with the relay's copies: run with --hops)\n");
        return;
    }
    std::printf("  hop by hop (%zu with the relay's copies matched):\n", client.size());
    row("there: request sent -> queued at the relay (curl, client)", client);
    row("there: queued at the relay -> passed on (the relay's wake-up)", relayThere);
    row("there: passed on -> the double's access in (its reader's wake-up)", boxReader);
    row("back: the double's answer read -> queued at the relay (the double)", boxSending);
    row("back: queued at the relay -> passed on (the relay's wake-up)", relayBack);
    row("back: passed on -> curl's first byte (client, curl)", clientBack);
}

// The slowest requests (at and above p99) step by step, beside the median of each step.
void PrintSlowest(const char* name, const Latency& latency, bool withBox) {
    if (latency.requests.empty()) return;
    std::printf("  1 KiB requests %s, ms from each request's start: curl connected / request sent /\n"
                "  first byte / done%s\n",
                name, withBox ? "; the box double's forward: access in / thread runs / service connected /\n"
                                "  request to the service / service answered / answer sent; the relay: request queued > passed on /\n"
                                "  answer queued > passed on" : "");
    const auto print = [withBox](const char* label, const RequestTimes& t, double ms, const BoxSteps& box,
                                 const RelaySteps& relay) {
        std::printf("    %-8s %7.3f / %7.3f / %7.3f / %7.3f", label, t.connectMs, t.sentMs, t.firstByteMs, ms);
        if (withBox && box.found)
            std::printf("   box %7.3f / %7.3f / %7.3f / %7.3f / %7.3f / %7.3f", box.openedMs, box.startedMs,
                        box.connectedMs, box.requestedMs, box.answeredMs, box.sentMs);
        if (withBox && relay.found)
            std::printf("   relay %7.3f > %7.3f / %7.3f > %7.3f", relay.thereInMs, relay.thereOutMs, relay.backInMs,
                        relay.backOutMs);
        std::printf("\n");
    };
    const auto median = [&](auto field) {
        std::vector<double> values;
        for (const Latency::Request& request : latency.requests) values.push_back(field(request));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    RequestTimes typical{median([](const Latency::Request& r) { return r.times.connectMs; }),
                         median([](const Latency::Request& r) { return r.times.sentMs; }),
                         median([](const Latency::Request& r) { return r.times.firstByteMs; }),
                         median([](const Latency::Request& r) { return r.times.totalMs; })};
    BoxSteps typicalBox{true, median([](const Latency::Request& r) { return r.box.openedMs; }),
                        median([](const Latency::Request& r) { return r.box.startedMs; }),
                        median([](const Latency::Request& r) { return r.box.connectedMs; }),
                        median([](const Latency::Request& r) { return r.box.requestedMs; }),
                        median([](const Latency::Request& r) { return r.box.answeredMs; }),
                        median([](const Latency::Request& r) { return r.box.sentMs; })};
    RelaySteps typicalRelay{true, median([](const Latency::Request& r) { return r.relay.thereInMs; }),
                            median([](const Latency::Request& r) { return r.relay.thereOutMs; }),
                            median([](const Latency::Request& r) { return r.relay.backInMs; }),
                            median([](const Latency::Request& r) { return r.relay.backOutMs; })};
    print("median", typical, median([](const Latency::Request& r) { return r.ms; }), typicalBox, typicalRelay);
    for (const Latency::Request& request : latency.requests) {
        if (request.ms < latency.p99Ms) continue;
        char label[16];
        std::snprintf(label, sizeof(label), "#%d", request.index);
        print(label, request.times, request.ms, request.box, request.relay);
    }
}

// Single-core AES-128-CBC encryption through OpenSSL, 64 KiB messages from a fixed vector as the
// box encrypts them: the box's encryption is serial, so this is the ceiling of one tunnel
// connection's download. The best of a few short rounds, since the machine may be busy.
double EncryptRate() {
    constexpr size_t kBuffer = 64 * 1024;
    std::vector<unsigned char> plain(kBuffer, 0x5A), out(kBuffer + 16), key(16, 7), iv(16, 9);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        size_t calls = 0;
        const auto started = Clock::now();
        std::chrono::duration<double> elapsed{};
        do {
            int n = 0, tail = 0;
            EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
            EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(kBuffer));
            EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
            ++calls;
            elapsed = Clock::now() - started;
        } while (elapsed.count() < 0.2);
        best = std::max(best, static_cast<double>(kBuffer * calls) / elapsed.count() / 1e6);
    }
    EVP_CIPHER_CTX_free(ctx);
    return best;
}

double ThreadCpuSeconds() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// What the client cannot do without for each byte through the tunnel, on one core: the cipher
// (the tunnel's own, as keyed for a tunnel) over 64 KiB data packets and one copy of the same
// bytes. CPU seconds per GiB, the best of a few short rounds.
double CipherCopyFloor(bool decrypt, bool withCopy = true) {
    constexpr size_t kPacket = 64 * 1024 + 16;
    p2p::CAesCipher cipher;
    p2p::InitCipher(cipher, p2p::DeriveTunnelKey(424242));
    std::vector<std::uint8_t> data(kPacket, 0x5A), copy(kPacket);
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        size_t bytes = 0;
        const double started = ThreadCpuSeconds();
        double used = 0;
        do {
            if (decrypt)
                cipher.Decrypt(data.data(), data.data(), kPacket);
            else
                cipher.Encrypt(data.data(), data.data(), kPacket);
            if (withCopy) {
                std::memcpy(copy.data(), data.data(), kPacket);
                data[0] = copy[kPacket - 1];
            }
            bytes += kPacket;
            used = ThreadCpuSeconds() - started;
        } while (used < 0.2);
        const double perGiB = used / (static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
        if (best == 0 || perGiB < best) best = perGiB;
    }
    return best;
}

// User and system time of one of this process's threads, as the kernel splits it (in clock ticks,
// so good to about 10 ms).
struct ThreadTimes {
    double userSeconds = 0, systemSeconds = 0;
};

// The fields of one of this process's threads' stat line that follow its name (empty when it cannot
// be read): the name in parentheses may hold spaces, so they start after its last ')'.
std::string ReadThreadStatFields(int kernelId) {
    if (kernelId < 0) return {};
    std::FILE* file = std::fopen(("/proc/self/task/" + std::to_string(kernelId) + "/stat").c_str(), "r");
    if (!file) return {};
    char line[1024] = {};
    const size_t got = std::fread(line, 1, sizeof(line) - 1, file);
    std::fclose(file);
    line[got] = '\0';
    const char* rest = std::strrchr(line, ')');
    return rest ? std::string(rest + 1) : std::string();
}

ThreadTimes ReadThreadTimes(int kernelId) {
    ThreadTimes times;
    unsigned long long user = 0, system = 0;
    // state, then ppid .. cmajflt (9 numbers), then utime and stime
    if (std::sscanf(ReadThreadStatFields(kernelId).c_str(), " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                    &user, &system) != 2)
        return times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    times.userSeconds = static_cast<double>(user) / tick;
    times.systemSeconds = static_cast<double>(system) / tick;
    return times;
}

// Times one of this process's threads went to sleep of its own accord (for a loop thread: found
// nothing to do and waited in the poll), or -1 when the kernel does not tell.
long long ReadThreadSleeps(int kernelId) {
    if (kernelId < 0) return -1;
    std::FILE* file = std::fopen(("/proc/self/task/" + std::to_string(kernelId) + "/status").c_str(), "r");
    if (!file) return -1;
    long long sleeps = -1;
    char line[256];
    while (std::fgets(line, sizeof(line), file)) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &sleeps) == 1) break;
    }
    std::fclose(file);
    return sleeps;
}

// Seconds one of this process's threads has run and has waited, ready to run, for a core, as the
// scheduler counts them (both 0 when the kernel does not tell).
struct RunAndWait {
    double ranSeconds = 0, waitedSeconds = 0;
};

RunAndWait ReadThreadRunAndWait(int kernelId) {
    RunAndWait times;
    if (kernelId < 0) return times;
    std::FILE* file = std::fopen(("/proc/self/task/" + std::to_string(kernelId) + "/schedstat").c_str(), "r");
    if (!file) return times;
    unsigned long long ran = 0, waited = 0;
    if (std::fscanf(file, "%llu %llu", &ran, &waited) == 2) {
        times.ranSeconds = static_cast<double>(ran) / 1e9;
        times.waitedSeconds = static_cast<double>(waited) / 1e9;
    }
    std::fclose(file);
    return times;
}

double ReadThreadRunQueueWait(int kernelId) { return ReadThreadRunAndWait(kernelId).waitedSeconds; }

// Of this process's threads (every stage of the road but the kernel's), the run-queue wait of
// each, by kernel id.
std::vector<std::pair<int, double>> ReadRunQueueWaits() {
    std::vector<std::pair<int, double>> waits;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return waits;
    while (const dirent* entry = readdir(tasks)) {
        const int id = std::atoi(entry->d_name);
        if (id > 0) waits.emplace_back(id, ReadThreadRunQueueWait(id));
    }
    closedir(tasks);
    return waits;
}

// Seconds the threads alive at both readings waited for a core between them.
double RunQueueWaitBetween(const std::vector<std::pair<int, double>>& before,
                           const std::vector<std::pair<int, double>>& after) {
    double waited = 0;
    for (const auto& [id, seconds] : after)
        for (const auto& [earlierId, earlier] : before)
            if (id == earlierId && seconds >= earlier) waited += seconds - earlier;
    return waited;
}

// One of this process's threads as the scheduler counts it: time run and waited for a core, sleeps
// of its own accord, preemptions and moves between cores.
struct SchedulerCounts {
    RunAndWait times;
    long long sleeps = 0, preempted = 0, migrations = 0, pageFaults = 0;
};

SchedulerCounts ReadSchedulerCounts(int kernelId) {
    SchedulerCounts counts;
    if (kernelId < 0) return counts;
    counts.times = ReadThreadRunAndWait(kernelId);
    counts.sleeps = ReadThreadSleeps(kernelId);
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, then minflt.
    std::sscanf(ReadThreadStatFields(kernelId).c_str(), " %*c %*d %*d %*d %*d %*d %*u %lld", &counts.pageFaults);
    if (std::FILE* file = std::fopen(("/proc/self/task/" + std::to_string(kernelId) + "/sched").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), file)) {
            long long value = 0;
            if (std::sscanf(line, "se.nr_migrations : %lld", &value) == 1) counts.migrations = value;
            if (std::sscanf(line, "nr_involuntary_switches : %lld", &value) == 1) counts.preempted = value;
        }
        std::fclose(file);
    }
    return counts;
}

// The client's loop thread: CPU and work while bytes cross the tunnel one way.
struct ClientCost {
    double cpuSeconds = 0;
    ThreadTimes timesBefore, timesAfter;
    long long sleepsBefore = -1, sleepsAfter = -1;
    p2p::IoCounts before, after;
    double PerGiB(double bytes) const { return cpuSeconds / (bytes / (1024.0 * 1024 * 1024)); }
    double Per(std::uint64_t p2p::IoCounts::*field, std::uint64_t frames) const {
        return frames ? static_cast<double>(after.*field - before.*field) / static_cast<double>(frames) : 0;
    }
};

template <typename Work>
ClientCost MeasureClient(const std::string& instanceKey, Work work) {
    ClientCost cost;
    const int loopThread = GetClientLoopThreadKernelId(instanceKey);
    cost.before = p2p::IoCounters::Read();
    cost.timesBefore = ReadThreadTimes(loopThread);
    cost.sleepsBefore = ReadThreadSleeps(loopThread);
    const double cpuBefore = GetClientLoopCpuSeconds(instanceKey);
    work();
    cost.cpuSeconds = GetClientLoopCpuSeconds(instanceKey) - cpuBefore;
    cost.sleepsAfter = ReadThreadSleeps(loopThread);
    cost.timesAfter = ReadThreadTimes(loopThread);
    cost.after = p2p::IoCounters::Read();
    return cost;
}

void PrintClientCost(const char* direction, const ClientCost& cost, double bytes, double floor,
                     std::uint64_t p2p::IoCounts::*frames) {
    const std::uint64_t n = cost.after.*frames - cost.before.*frames;
    const double perGiB = cost.PerGiB(bytes);
    std::printf("  %-9s %8.3f s/GiB  floor %6.3f s/GiB  ratio %5.2f   per frame: %.2f reads, %.2f writes, "
                "%.2f loop turns (%llu frames)\n",
                direction, perGiB, floor, floor > 0 ? perGiB / floor : 0, cost.Per(&p2p::IoCounts::socketReads, n),
                cost.Per(&p2p::IoCounts::socketWrites, n), cost.Per(&p2p::IoCounts::loopTurns, n),
                static_cast<unsigned long long>(n));
    const double user = cost.timesAfter.userSeconds - cost.timesBefore.userSeconds;
    const double system = cost.timesAfter.systemSeconds - cost.timesBefore.systemSeconds;
    if (user + system > 0)
        std::printf("  %-9s of it user %.3f s/GiB, system %.3f s/GiB (%.0f %% system, from the kernel's ticks)\n", "",
                    perGiB * user / (user + system), perGiB * system / (user + system), 100.0 * system / (user + system));
    // A loop that sleeps waited for its input (or for room to write): each sleep ends in a
    // wake-up, and the stage in front of it did not keep it busy.
    if (n > 0 && cost.sleepsBefore >= 0 && cost.sleepsAfter >= cost.sleepsBefore)
        std::printf("  %-9s the loop slept %.3f times a frame (%lld sleeps: it waited for bytes to read or room to write)\n",
                    "", static_cast<double>(cost.sleepsAfter - cost.sleepsBefore) / static_cast<double>(n),
                    cost.sleepsAfter - cost.sleepsBefore);
}

// One download through the tunnel as the client's loop went through it, with its start and end on
// the monotonic clock (as a scheduler trace or a profile taken with `perf record -k mono` stamps its
// events) when TESSARO_BENCH_TIMES is set.
std::string DescribeDownload(const SchedulerCounts& before, const SchedulerCounts& after, const ClientCost& cost,
                             Clock::time_point started, Clock::time_point ended) {
    const double seconds = std::chrono::duration<double>(ended - started).count();
    char text[320];
    const std::uint64_t frames = cost.after.framesReceived - cost.before.framesReceived;
    const double user = cost.timesAfter.userSeconds - cost.timesBefore.userSeconds;
    const double system = cost.timesAfter.systemSeconds - cost.timesBefore.systemSeconds;
    const double decrypted = static_cast<double>(cost.after.bytesDecrypted - cost.before.bytesDecrypted);
    const double decryptSeconds = static_cast<double>(cost.after.decryptNanoseconds - cost.before.decryptNanoseconds) / 1e9;
    std::snprintf(text, sizeof(text), "%3.0f %%  %3.0f %%  %6lld  %5lld  %5lld  %6lld   %.3f  %.3f  %.2f %.2f %.2f  %2.0f %% sys",
                  100.0 * (after.times.ranSeconds - before.times.ranSeconds) / seconds,
                  100.0 * (after.times.waitedSeconds - before.times.waitedSeconds) / seconds, after.sleeps - before.sleeps,
                  after.preempted - before.preempted, after.migrations - before.migrations,
                  after.pageFaults - before.pageFaults, cost.PerGiB(static_cast<double>(kDownloadBytes)),
                  decrypted > 0 ? decryptSeconds / (decrypted / (1024.0 * 1024 * 1024)) : 0.0,
                  cost.Per(&p2p::IoCounts::socketReads, frames), cost.Per(&p2p::IoCounts::socketWrites, frames),
                  cost.Per(&p2p::IoCounts::loopTurns, frames), user + system > 0 ? 100.0 * system / (user + system) : 0.0);
    std::string line = text;
    if (std::getenv("TESSARO_BENCH_TIMES")) {
        std::snprintf(text, sizeof(text), "  %.6f %.6f", std::chrono::duration<double>(started.time_since_epoch()).count(),
                      std::chrono::duration<double>(ended.time_since_epoch()).count());
        line += text;
    }
    return line;
}

// The bare forwarder over the same number of bytes in the same answers as the tunnel's download.
BareForwarder::Cost MeasureBareForwarder(size_t frameBytes, size_t readBytes, size_t writeBytes, size_t writePiece = 0) {
    BareForwarder forwarder(frameBytes, readBytes, writeBytes, kDownloadBytes, kDownloadRounds, writePiece);
    bool fetched = forwarder.port() != 0;
    for (int i = 0; fetched && i < kDownloadRounds; ++i)
        fetched = Get("http://127.0.0.1:" + std::to_string(forwarder.port()) + "/") == kDownloadBytes;
    BareForwarder::Cost cost = forwarder.finish();
    if (!fetched) cost.complete = false;
    return cost;
}

void KeepCheaper(BareForwarder::Cost& kept, const BareForwarder::Cost& measured) {
    if (!measured.complete || measured.bytes == 0) return;
    const auto perByte = [](const BareForwarder::Cost& cost) {
        return (cost.userSeconds + cost.systemSeconds) / static_cast<double>(cost.bytes);
    };
    if (!kept.complete || kept.bytes == 0 || perByte(measured) < perByte(kept)) kept = measured;
}

void PrintBareForwarder(const char* name, const BareForwarder::Cost& cost, double floor, size_t frameBytes) {
    if (!cost.complete || cost.bytes == 0) {
        std::printf("  %-36s did not carry its bytes\n", name);
        return;
    }
    const double gib = static_cast<double>(cost.bytes) / (1024.0 * 1024 * 1024);
    const double frames = static_cast<double>(cost.bytes) / static_cast<double>(frameBytes);
    const double perGiB = (cost.userSeconds + cost.systemSeconds) / gib;
    std::printf("  %-36s %6.3f s/GiB (user %.3f, system %.3f)  %5.2f x floor   per frame: %.2f reads, %.2f writes\n",
                name, perGiB, cost.userSeconds / gib, cost.systemSeconds / gib, floor > 0 ? perGiB / floor : 0,
                static_cast<double>(cost.reads) / frames, static_cast<double>(cost.writes) / frames);
}

// The system's TCP congestion control, used by the loopback hops whose ends choose none of their own
// (boxsim's answers, curl's requests): one that paces by a timer caps a hop at its estimate.
std::string SystemCongestionControl() {
    std::FILE* file = std::fopen("/proc/sys/net/ipv4/tcp_congestion_control", "r");
    if (!file) return "unknown";
    char name[64] = {};
    const bool read = std::fgets(name, sizeof(name), file) != nullptr;
    std::fclose(file);
    std::string text = read ? name : "unknown";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // "--downloads-only": the download rows alone, for profiling the data path.
    const bool downloadsOnly = argc > 1 && std::string(argv[1]) == "--downloads-only";
    // "--small-only": the small requests alone, for tracing or profiling one request's path.
    const bool smallOnly = argc > 1 && std::string(argv[1]) == "--small-only";
    // "--hops" (also after one of the above): the relay records its copies of the small requests, to
    // split each request hop by hop. Its receive timestamps and the extra look at each copy add a
    // little to the tunnel's side alone, so the figures of record come from runs without it.
    bool hops = false;
    for (int i = 1; i < argc; ++i) hops = hops || std::string(argv[i]) == "--hops";
    curl_global_init(CURL_GLOBAL_ALL);
    boxsim::BoxSimOptions boxOptions;
    boxOptions.withCloud = false;
    boxsim::BoxSim box(boxOptions);
    if (!box.start()) {
        std::printf("boxsim did not start\n");
        return 1;
    }
    box.addUser("bench");
    const std::string session = box.signIn("bench").accessToken;
    std::string block(kMiB, '\0');
    std::mt19937 rng(1);
    for (auto& c : block) c = static_cast<char>(rng());
    {
        std::string content;
        content.reserve(kDownloadBytes);
        while (content.size() < kDownloadBytes) content += block;
        box.putFile("share/big.bin", content);
    }
    box.putFile("share/small.txt", block.substr(0, 1024));

    p2psim::P2pSimOptions options;
    options.boxHttp = {"127.0.0.1", box.port()};
    p2psim::P2pSim sim(options);
    if (!sim.start() || !sim.rendezvous().waitForHost(sim.boxSessionId(), std::chrono::seconds(5))) {
        std::printf("tunnel servers did not start\n");
        return 1;
    }
    P2POptions p2p;
    p2p.caFile = sim.caCertificatePath();
    p2p.serverPort = sim.rendezvousPort();
    P2PSetOptions(p2p);
    const P2PResultValue started = StartConnClient(sim.boxSessionId(), sim.directoryDomain(), 10000, nullptr, nullptr, 0);
    if (started.code != 0) {
        std::printf("tunnel start failed: %s\n", GetResultText(started).c_str());
        return 1;
    }
    const int mapped = FreePort();
    if (AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(mapped), 80).code != 0) {
        std::printf("port mapping failed\n");
        return 1;
    }

    const std::string straight = "http://127.0.0.1:" + std::to_string(box.port());
    const std::string tunnel = "http://127.0.0.1:" + std::to_string(mapped);
    const std::string big = "/nexum/file/download?session=" + session + "&path=share%2Fbig.bin";
    const std::string small = "/nexum/file/download?session=" + session + "&path=share%2Fsmall.txt";
    std::string chunk;
    while (chunk.size() < kUploadChunk) chunk += block;

    Get(straight + big);  // warms the page cache
    const double encryptBefore = EncryptRate();
    const double loadBefore = LoadAverage();
    struct Row {
        double down, up;
        Latency latency;
    };
    Row rows[2];
    const std::string* bases[2] = {&straight, &tunnel};
    ClientCost received, sent, smallCost;
    // Reads and writes of one bulk frame; reads of one frame and writes of several, as the client
    // reads and writes them (a loop turn's frames go out in one write); reads of up to 1 MiB with
    // a write per frame (what fewer reads alone would save); and reads and writes of up to 1 MiB,
    // as few as the socket allows.
    BareForwarder::Cost bareFrameReads, bareBatchedWrites, bareLargeReadsOnly, bareLargeReads;
    // The far ends' own work over the same download: the box double's forwards (reading boxsim,
    // encrypting and masking, sending: a thread each per connection) and the relay's copying.
    double boxCpu = 0, boxCipherCpu = 0, boxReadingCpu = 0, boxSendingCpu = 0, relayCpu = 0, curlCpu = 0;
    double clientCpu = 0;  // the client loop's over every download
    double cipherThreads = 1;  // encrypting threads per connection of the download
    double warmupRate = 0;  // the untimed first download through the tunnel, MB/s
    std::vector<double> downloadRates;  // each download through the tunnel, MB/s
    std::vector<std::string> downloadDetails;  // and the client loop's scheduling during each
    // Waits for a core over the downloads through the tunnel: the client loop's, curl's, and the sum
    // over the threads of the road that lived through them.
    double clientQueued = 0, curlQueued = 0, roadQueued = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string& key = started.m_strP2PServerID;
        if (smallOnly) {
        } else if (i == 1) {
            // The first large answer through a new tunnel finds the doubles' threads where the
            // scheduler first put them, often on the client loop's core, which a relay and a box
            // on other machines never are; it is timed and shown, and left out of the figures.
            {
                const auto warmStarted = Clock::now();
                const bool warmed = Get(*bases[i] + big) == kDownloadBytes;
                const double warmSeconds = std::chrono::duration<double>(Clock::now() - warmStarted).count();
                warmupRate = warmed && warmSeconds > 0 ? static_cast<double>(kDownloadBytes) / warmSeconds / 1e6 : 0;
                // Its forward adds its time to the box double's when its connection has ended.
                const int opened = sim.box()->stats().forwardsOpened;
                sim.box()->waitFor([opened](const p2psim::BoxPeerStats& s) { return s.forwardsEnded >= opened; },
                                   std::chrono::seconds(30));
            }
            const p2psim::BoxPeerStats boxBefore = sim.box()->stats();
            const double relayBefore = sim.relay().copyingCpuSeconds();
            // The client's cost is that of its cheapest download, as the floor's and the bare
            // forwarder's are of their cheapest rounds; the rate is that of all of them.
            const int loopThread = GetClientLoopThreadKernelId(key);
            const double clientQueuedBefore = ReadThreadRunQueueWait(loopThread);
            const double curlQueuedBefore = ReadThreadRunQueueWait(static_cast<int>(getpid()));
            const auto queuedBefore = ReadRunQueueWaits();
            const auto downloadStarted = Clock::now();
            const double curlBefore = ThreadCpuSeconds();
            bool fetched = true;
            ThreadTimes firstBefore, lastAfter;
            for (int round = 0; fetched && round < kTunnelDownloads; ++round) {
                const auto roundStarted = Clock::now();
                const SchedulerCounts loopBefore = ReadSchedulerCounts(loopThread);
                const ClientCost cost = MeasureClient(key, [&] { fetched = Get(*bases[i] + big) == kDownloadBytes; });
                const auto roundEnded = Clock::now();
                const double roundSeconds = std::chrono::duration<double>(roundEnded - roundStarted).count();
                if (fetched && roundSeconds > 0) {
                    downloadRates.push_back(static_cast<double>(kDownloadBytes) / roundSeconds / 1e6);
                    downloadDetails.push_back(DescribeDownload(loopBefore, ReadSchedulerCounts(loopThread), cost,
                                                               roundStarted, roundEnded));
                }
                clientCpu += cost.cpuSeconds;
                if (round == 0) firstBefore = cost.timesBefore;
                lastAfter = cost.timesAfter;
                if (fetched && (round == 0 || cost.cpuSeconds < received.cpuSeconds)) received = cost;
            }
            // The kernel splits a thread's time by ticks: the split is taken over every download
            // (one alone holds too few ticks) and laid over the cheapest one's time.
            received.timesBefore = firstBefore;
            received.timesAfter = lastAfter;
            curlCpu = ThreadCpuSeconds() - curlBefore;
            const double downloadSeconds = std::chrono::duration<double>(Clock::now() - downloadStarted).count();
            roadQueued = RunQueueWaitBetween(queuedBefore, ReadRunQueueWaits());
            clientQueued = ReadThreadRunQueueWait(loopThread) - clientQueuedBefore;
            curlQueued = ReadThreadRunQueueWait(static_cast<int>(getpid())) - curlQueuedBefore;
            rows[i].down = fetched ? static_cast<double>(kDownloadBytes) * kTunnelDownloads / downloadSeconds / 1e6 : 0;
            relayCpu = sim.relay().copyingCpuSeconds() - relayBefore;
            // Taken in turns, the cheapest round of each: a lower bound is what they stand for, and
            // a busy machine only ever adds to it.
            for (int round = 0; round < kBareForwarderRounds; ++round) {
                KeepCheaper(bareFrameReads, MeasureBareForwarder(kBulkFrameBytes, kBulkFrameBytes, kBulkFrameBytes));
                KeepCheaper(bareBatchedWrites,
                            MeasureBareForwarder(kBulkFrameBytes, kBulkFrameBytes, kBulkFramesPerTurn * kBulkFrameBytes));
                KeepCheaper(bareLargeReadsOnly, MeasureBareForwarder(kBulkFrameBytes, kMiB, kMiB, kBulkFrameBytes));
                KeepCheaper(bareLargeReads, MeasureBareForwarder(kBulkFrameBytes, kMiB, kMiB));
            }
            // A forward adds its time when its connection has ended, just after the download's.
            const int opened = sim.box()->stats().forwardsOpened;
            sim.box()->waitFor([opened](const p2psim::BoxPeerStats& s) { return s.forwardsEnded >= opened; },
                               std::chrono::seconds(30));
            boxCpu = sim.box()->stats().forwardCpuSeconds - boxBefore.forwardCpuSeconds;
            boxCipherCpu = sim.box()->stats().forwardCipherCpuSeconds - boxBefore.forwardCipherCpuSeconds;
            boxReadingCpu = sim.box()->stats().forwardReadingCpuSeconds - boxBefore.forwardReadingCpuSeconds;
            boxSendingCpu = sim.box()->stats().forwardSendingCpuSeconds - boxBefore.forwardSendingCpuSeconds;
            const int forwards = sim.box()->stats().forwardsEnded - boxBefore.forwardsEnded;
            if (forwards > 0)
                cipherThreads = static_cast<double>(sim.box()->stats().encryptingThreads - boxBefore.encryptingThreads) / forwards;
        } else
            rows[i].down = DownloadRate(*bases[i] + big);
        if (downloadsOnly) continue;
        const char* name = i == 0 ? "straight.bin" : "tunnel.bin";
        if (smallOnly) {
        } else if (i == 1)
            sent = MeasureClient(key, [&] { rows[i].up = UploadRate(*bases[i], session, name, chunk); });
        else
            rows[i].up = UploadRate(*bases[i], session, name, chunk);
    }
    if (!downloadsOnly) {
        sim.relay().recordMoves(hops);
        smallCost = MeasureClient(started.m_strP2PServerID, [&] {
            SmallRequestsInTurns(straight + small, tunnel + small, 1024, rows[0].latency, rows[1].latency);
        });
        sim.relay().recordMoves(false);
        MatchBoxSteps(rows[1].latency, sim.box()->stats().recentForwards);
        MatchRelayMoves(rows[1].latency, sim.relay().recentMoves());
    }
    const double decryptFloor = CipherCopyFloor(true);
    const double encryptFloor = downloadsOnly ? 0 : CipherCopyFloor(false);
    const double decryptAlone = CipherCopyFloor(true, false);

    const double encryptRate = std::max(encryptBefore, EncryptRate());
    const double loadAfter = LoadAverage();

    std::printf("HTTP to boxsim on loopback, libcurl, a new connection per request\n");
    std::printf("  %-28s %12s %12s %10s %10s %10s\n", "", "download", "upload", "1 KiB p50", "p90", "p99");
    std::printf("  %-28s %12s %12s %10s %10s %10s\n", "", "MB/s", "MB/s", "ms", "ms", "ms");
    const char* names[2] = {"straight to boxsim (baseline)", "through the relay tunnel"};
    for (int i = 0; i < 2; ++i)
        std::printf("  %-28s %12.1f %12.1f %10.3f %10.3f %10.3f\n", names[i], rows[i].down, rows[i].up,
                    rows[i].latency.p50Ms, rows[i].latency.p90Ms, rows[i].latency.p99Ms);
    if (rows[0].down > 0 && rows[0].up > 0 && rows[0].latency.p50Ms > 0)
        std::printf("  %-28s %12.3f %12.3f %10.3f %10.3f %10.3f\n", "tunnel / baseline", rows[1].down / rows[0].down,
                    rows[1].up / rows[0].up, rows[1].latency.p50Ms / rows[0].latency.p50Ms,
                    rows[1].latency.p90Ms / rows[0].latency.p90Ms, rows[1].latency.p99Ms / rows[0].latency.p99Ms);
    std::printf("  (%zu MiB downloads x%d, %d x %zu MiB upload chunks, %d small requests each way, in turns)\n", kDownloadBytes / kMiB,
                kDownloadRounds, kUploadChunks, kUploadChunk / kMiB, kSmallRequests);
    std::printf("\nSingle-core AES-128-CBC encrypt (OpenSSL, 64 KiB): %.1f MB/s\n", encryptRate);
    if (encryptRate > 0) {
        std::printf("  tunnel download / encrypt rate: %.3f\n", rows[1].down / encryptRate);
        // A run's rate can hide one slow download among fast ones: each is given on its own.
        std::printf("  each download through the tunnel / encrypt rate:");
        for (double rate : downloadRates) std::printf(" %.3f", rate / encryptRate);
        std::printf(" (the first through the new tunnel, not counted: %.3f)", warmupRate / encryptRate);
        std::printf("\n");
        // A slow download among fast ones shows whether the client's loop waited for a core, was
        // pushed around, or ran as much as ever but got less done per byte; the cipher's own time
        // over the same bytes tells a core that ran slower from more work.
        std::printf("  each download / encrypt rate, and the client loop during it: CPU / wall, waited for a core / wall,\n"
                    "  sleeps, preemptions, moves between cores, page faults, CPU s/GiB, of it the cipher's wall time\n"
                    "  s/GiB, reads / writes / loop turns a frame, system share of its CPU (from the kernel's ticks, coarse)\n");
        for (size_t d = 0; d < downloadDetails.size(); ++d)
            std::printf("    %.3f  %s\n", downloadRates[d] / encryptRate, downloadDetails[d].c_str());
    }
    if (rows[0].latency.p99Ms > 0)
        std::printf("  1 KiB tunnel - straight: p50 %+.3f ms, p90 %+.3f ms, p99 %+.3f ms\n",
                    rows[1].latency.p50Ms - rows[0].latency.p50Ms, rows[1].latency.p90Ms - rows[0].latency.p90Ms,
                    rows[1].latency.p99Ms - rows[0].latency.p99Ms);
    if (!downloadsOnly) {
        PrintSlowest("straight", rows[0].latency, false);
        PrintSlowest("through the tunnel", rows[1].latency, true);
        PrintRoadLegs(rows[1].latency);
    }
    std::printf("\nClient tunnel thread CPU (user + system) per GiB through the tunnel (received: the cheapest of the\n"
                "%d downloads), beside one core's cipher + one memcpy of the same bytes (decrypt for received,\n"
                "encrypt for sent):\n", kTunnelDownloads);
    PrintClientCost("received", received, static_cast<double>(kDownloadBytes), decryptFloor,
                    &p2p::IoCounts::framesReceived);
    if (!downloadsOnly)
        PrintClientCost("sent", sent, static_cast<double>(kUploadChunk) * kUploadChunks, encryptFloor,
                        &p2p::IoCounts::framesSent);
    if (!downloadsOnly) {
        // A request's work for the client: more loop turns than its frames need would show a
        // wait for a later turn.
        const auto per = [&](std::uint64_t p2p::IoCounts::*field) {
            return static_cast<double>(smallCost.after.*field - smallCost.before.*field) / kSmallRequests;
        };
        std::printf("  per 1 KiB request: %.2f frames received, %.2f sent, %.2f reads, %.2f writes, %.2f loop turns,"
                    " %.3f ms client CPU\n",
                    per(&p2p::IoCounts::framesReceived), per(&p2p::IoCounts::framesSent),
                    per(&p2p::IoCounts::socketReads), per(&p2p::IoCounts::socketWrites),
                    per(&p2p::IoCounts::loopTurns), 1000.0 * smallCost.cpuSeconds / kSmallRequests);
    }
    std::printf("A bare forwarder over the same bytes in the same answers: a thread reading bulk-frame-sized writes\n"
                "from a loopback TCP connection and writing them to curl, blocking calls, no cipher, no event loop\n"
                "(the kernel's share of carrying the download, with as few syscalls as it takes; the cheapest of %d\n"
                "rounds each, taken in turns):\n", kBareForwarderRounds);
    PrintBareForwarder("one frame a read and write", bareFrameReads, decryptFloor, kBulkFrameBytes);
    PrintBareForwarder("one frame a read, 6 a write", bareBatchedWrites, decryptFloor, kBulkFrameBytes);
    PrintBareForwarder("up to 1 MiB a read, 1 frame a write", bareLargeReadsOnly, decryptFloor, kBulkFrameBytes);
    PrintBareForwarder("up to 1 MiB a read/write", bareLargeReads, decryptFloor, kBulkFrameBytes);
    const auto perGiB = [](const BareForwarder::Cost& cost) {
        return cost.complete && cost.bytes > 0
                   ? (cost.userSeconds + cost.systemSeconds) / (static_cast<double>(cost.bytes) / (1024.0 * 1024 * 1024))
                   : 0.0;
    };
    double kernelAlone = 0;
    for (const BareForwarder::Cost* cost : {&bareFrameReads, &bareBatchedWrites, &bareLargeReadsOnly, &bareLargeReads})
        if (perGiB(*cost) > 0 && (kernelAlone == 0 || perGiB(*cost) < kernelAlone)) kernelAlone = perGiB(*cost);
    const double receivedPerGiB = received.PerGiB(static_cast<double>(kDownloadBytes));
    if (kernelAlone > 0 && decryptFloor > 0) {
        const double least = kernelAlone + decryptAlone;
        std::printf("  the kernel alone (the cheapest forwarder) %.3f s/GiB = %.2f x the floor; with decryption alone (%.3f)\n"
                    "  %.3f s/GiB = %.2f x the floor\n",
                    kernelAlone, kernelAlone / decryptFloor, decryptAlone, least, least / decryptFloor);
        if (kernelAlone >= 1.5 * decryptFloor)
            std::printf("  goal 1.5 x the floor: out of reach for any client on this kernel (the kernel's share alone is %.2f x)\n",
                        kernelAlone / decryptFloor);
        else if (least >= 1.5 * decryptFloor)
            std::printf("  goal 1.5 x the floor: out of reach for any client on this kernel (kernel + decryption is %.2f x)\n",
                        least / decryptFloor);
        else
            std::printf("  goal 1.5 x the floor: within reach of a client that adds little to kernel + decryption\n");
        std::printf("  the client beyond kernel + decryption: %+.3f s/GiB (%.0f %% of the client's; near 0 it is noise)\n",
                    receivedPerGiB - least, receivedPerGiB > 0 ? 100.0 * (receivedPerGiB - least) / receivedPerGiB : 0.0);
    }
    const double downloadedGiB = static_cast<double>(kDownloadBytes) * kTunnelDownloads / (1024.0 * 1024 * 1024);
    const double downloadSeconds = rows[1].down > 0 ? static_cast<double>(kDownloadBytes) * kTunnelDownloads / 1e6 / rows[1].down : 0;
    std::printf("The far ends over the same download: box double's forwards %.3f s/GiB, of it the encrypting\n"
                "  threads %.3f s/GiB (%.0f per connection, each busy %.0f %% of the download's time; encryption alone\n"
                "  %.3f s/GiB), relay copying %.3f s/GiB\n",
                boxCpu / downloadedGiB, boxCipherCpu / downloadedGiB, cipherThreads,
                downloadSeconds > 0 ? 100.0 * boxCipherCpu / downloadSeconds / cipherThreads : 0.0,
                encryptRate > 0 ? 1024.0 * 1024 * 1024 / 1e6 / encryptRate : 0.0, relayCpu / downloadedGiB);
    if (downloadSeconds > 0) {
        // Each thread of the download's road, its CPU time over the download's time: one near 100 %
        // caps the download; when none is, the stages wait for one another (wake-ups, cores shared).
        struct Busy {
            const char* name;
            double share;
        };
        const Busy busy[] = {{"client loop", clientCpu / downloadSeconds},
                             {"curl", curlCpu / downloadSeconds},
                             {"relay", relayCpu / downloadSeconds},
                             {"double's reader", boxReadingCpu / downloadSeconds},
                             {"double's lane", boxCipherCpu / downloadSeconds / cipherThreads},
                             {"double's sender", boxSendingCpu / downloadSeconds}};
        const Busy* busiest = &busy[0];
        std::printf("  busy over the download's time (CPU / wall):");
        for (const Busy& thread : busy) {
            std::printf(" %s %.0f %%%s", thread.name, 100.0 * thread.share, &thread == &busy[2] ? ",\n   " : ",");
            if (thread.share > busiest->share) busiest = &thread;
        }
        std::printf(" busiest: %s\n", busiest->name);
        // Stages that are all lightly busy either wait for one another or for a core: a shared
        // machine's other work shows here (near 0 on an idle one), the road's own waits do not.
        std::printf("  waited for a core over the download's time: client loop %.0f %%, curl %.0f %%, the road's threads\n"
                    "    together %.2f thread-seconds a second\n",
                    100.0 * clientQueued / downloadSeconds, 100.0 * curlQueued / downloadSeconds,
                    roadQueued / downloadSeconds);
    }
    // For a scheduler trace of the run (perf sched): which threads are the client's loop and curl.
    std::printf("  threads: client loop %d, curl %d (process %d)\n", GetClientLoopThreadKernelId(started.m_strP2PServerID),
                static_cast<int>(getpid()), static_cast<int>(getpid()));
    std::printf("  load average (1 min) before / after: %.1f / %.1f on %ld cores; the system's TCP congestion control: %s\n",
                loadBefore, loadAfter, sysconf(_SC_NPROCESSORS_ONLN), SystemCongestionControl().c_str());

    StopConnClient(started.m_strP2PServerID);
    curl_global_cleanup();
    if (downloadsOnly) return rows[1].down > 0 ? 0 : 1;
    if (smallOnly) return rows[1].latency.p50Ms > 0 ? 0 : 1;
    return rows[1].down > 0 && rows[1].up > 0 && rows[1].latency.p50Ms > 0 ? 0 : 1;
}
