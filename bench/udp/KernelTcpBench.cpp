// (c) Kernel TCP over the same lossy path: two network namespaces, each with a tun device; a bridge
// thread carries IP packets between the two devices through the relay's LossyLink.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TransportBench.h"
#include <p2psim/Socket.h>

namespace udpbench {
namespace {

using Clock = std::chrono::steady_clock;
using p2psim::UniqueFd;

// Measures the kernel's own TCP by forcing its packets out through tun devices, where a user-space
// thread can delay or drop them. Each device sits in its own network namespace, since two
// addresses in one namespace would talk over loopback and miss the bridge. MeasureKernelTcp needs
// a fixed order: namespaces, devices, bridge, listener, then one connection for goodput and
// another for round trips. Helpers report failure with an invalid descriptor, which becomes a note
// or an empty result.
constexpr char kAddressA[] = "10.231.0.1";
constexpr char kAddressB[] = "10.231.0.2";
constexpr std::uint16_t kPort = 5001;

// Runs `ip` with an argument list (no shell); true on exit status 0.
bool Ip(const std::vector<std::string>& args) {
    // execvp wants writable, null-terminated pointers, so argv points into local copies that live
    // until the child has been waited for. All of it is built before fork, leaving the child only
    // descriptor calls and the exec.
    std::vector<char*> argv;
    std::string program = "ip";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execvp("ip", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child exits with 127 when `ip` cannot be started, so a missing tool reads as a failed
    // command. Death by a signal also counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs body on a thread that has entered the namespace, and waits for it.
bool InNamespace(const std::string& name, const std::function<void()>& body) {
    bool entered = false;
    std::thread t([&] {
        UniqueFd ns(::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
        if (!ns.valid() || ::setns(ns.get(), CLONE_NEWNET) != 0) return;
        entered = true;
        body();
    });
    t.join();
    return entered;
}

class Namespace {
public:
    explicit Namespace(std::string name) : name_(std::move(name)) { ok_ = Ip({"netns", "add", name_}); }
    // Deletes only what the constructor managed to add, so a namespace that already had this name
    // is left alone.
    ~Namespace() {
        if (ok_) Ip({"netns", "del", name_});
    }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool ok_ = false;
};

// Creates the device inside the namespace, then configures it from outside with `ip -n`. Any
// failed step returns an invalid descriptor.
UniqueFd OpenTun(const Namespace& ns, const std::string& device, const std::string& address) {
    UniqueFd tun;
    InNamespace(ns.name(), [&] {
        // Non-blocking, because the bridge reads each device until nothing is left and must then
        // get an error instead of waiting.
        UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid()) return;
        ifreq request{};
        // IFF_NO_PI drops the extra header in front of each packet, so a read yields a bare IP
        // packet that can be written to the other device unchanged.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        // The request is zeroed and one byte is held back, so the name stays terminated even if it
        // is cut.
        std::strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd.get(), TUNSETIFF, &request) != 0) return;
        tun = std::move(fd);
    });
    if (!tun.valid()) return tun;
    if (!Ip({"-n", ns.name(), "addr", "add", address + "/24", "dev", device}) ||
        !Ip({"-n", ns.name(), "link", "set", device, "up"}) || !Ip({"-n", ns.name(), "link", "set", "lo", "up"}))
        tun.reset();
    return tun;
}

// Carries packets between the two tun devices through the lossy path until stopped.
class TunBridge {
public:
    TunBridge(int a, int b, const p2psim::LossProfile& profile)
        : a_(a), b_(b), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this, profile] { Run(profile); }) {}
    // The eventfd write wakes the poll even when it has no timeout, and the join ensures nobody
    // uses a_ or b_ afterwards. The bridge does not own those two descriptors; they must outlive
    // it.
    ~TunBridge() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }

private:
    // One thread does all the work on the link, so it needs no lock. Direction 0 is a to b and
    // direction 1 is b to a, matching the index in fds.
    void Run(const p2psim::LossProfile& profile) {
        p2psim::LossyLink link(profile);
        std::vector<char> buffer(65536);
        auto deliver = [&](int direction, const std::string& packet) {
            (void)!::write(direction == 0 ? b_ : a_, packet.data(), packet.size());
        };
        for (;;) {
            int timeout = -1;
            if (auto due = link.nextDue()) {
                const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(*due - Clock::now()).count();
                // Rounds up to whole milliseconds: 1500 µs becomes 2 ms. Rounding down would wake
                // the thread early, and a wait under 1 ms would turn into a busy loop. An overdue
                // packet gives 0.
                timeout = wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
            }
            pollfd fds[3] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            ::poll(fds, 3, timeout);
            // Stopping discards packets still held in the link.
            if (fds[2].revents) return;
            const auto now = Clock::now();
            for (int side = 0; side < 2; ++side) {
                if (!(fds[side].revents & POLLIN)) continue;
                for (;;) {
                    const ssize_t n = ::read(fds[side].fd, buffer.data(), buffer.size());
                    if (n <= 0) break;
                    link.submit(side, std::string(buffer.data(), static_cast<size_t>(n)), now);
                }
            }
            // Reads the clock again, so packets that fell due while the devices were being drained
            // go out in this round.
            link.release(Clock::now(), deliver);
        }
    }

    int a_, b_;
    UniqueFd wake_;
    // Declared last so that wake_, a_ and b_ are initialised before the thread starts using them.
    std::thread thread_;
};

sockaddr_in AddressOf(const char* ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

// Binding to kAddressB works only after OpenTun has given that address to the device in this
// namespace. The one listener serves both measurements in turn.
UniqueFd ListenIn(const Namespace& ns) {
    UniqueFd listener;
    InNamespace(ns.name(), [&] {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in address = AddressOf(kAddressB, kPort);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
        if (::listen(fd.get(), 4) != 0) return;
        listener = std::move(fd);
    });
    return listener;
}

// Blocks until the handshake gets through the lossy path or the kernel gives up.
UniqueFd ConnectFrom(const Namespace& ns) {
    UniqueFd socket;
    InNamespace(ns.name(), [&] {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = AddressOf(kAddressB, kPort);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
        int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        socket = std::move(fd);
    });
    return socket;
}

// Reads up to limit bytes until the deadline; returns what arrived.
size_t ReadUntil(int fd, size_t limit, Clock::time_point deadline) {
    std::vector<char> buffer(256 * 1024);
    size_t total = 0;
    while (total < limit) {
        // Cut to whole milliseconds, so less than 1 ms left ends the read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        // Never asks for more than is still missing, so bytes beyond limit stay in the socket.
        const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), limit - total), 0);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

// Accepts one connection within the time limit; a peer that cannot get through leaves it invalid.
// The accepted socket gives up blocked sends and receives after the limit as well.
UniqueFd AcceptWithin(int listener, std::chrono::seconds limit) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count() * 1000)) <= 0) return UniqueFd();
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid()) return peer;
    // With these limits a server thread whose client has gone quiet still returns, and its join
    // can finish.
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return peer;
}

}  // namespace

Figures MeasureKernelTcp(const p2psim::LossProfile& profile, const BenchOptions& options) {
    Figures figures;
    if (::geteuid() != 0) {
        figures.note = "needs root for network namespaces";
        return figures;
    }
    const std::string suffix = std::to_string(::getpid());
    // The process id keeps the names of two runs at the same time apart.
    Namespace a("tsr-udpbench-a-" + suffix), b("tsr-udpbench-b-" + suffix);
    if (!a.ok() || !b.ok()) {
        figures.note = "cannot create network namespaces";
        return figures;
    }
    UniqueFd tunA = OpenTun(a, "tsrbench0", kAddressA);
    UniqueFd tunB = OpenTun(b, "tsrbench1", kAddressB);
    if (!tunA.valid() || !tunB.valid()) {
        figures.note = "cannot set up tun devices";
        return figures;
    }
    // Locals are destroyed in reverse order: the bridge thread stops before the tun descriptors
    // close, and the namespaces go last.
    TunBridge bridge(tunA.get(), tunB.get(), profile);
    UniqueFd listener = ListenIn(b);
    if (!listener.valid()) {
        figures.note = "cannot listen in the namespace";
        return figures;
    }

    {
        // Goodput: the far side sends.
        const size_t total = options.bytes;
        std::thread server([&] {
            // Waits longer than the client's cap, so the server does not give up first.
            UniqueFd peer = AcceptWithin(listener.get(), options.cap + std::chrono::seconds(10));
            if (!peer.valid()) return;
            std::vector<char> chunk(256 * 1024, 'k');
            for (size_t sent = 0; sent < total;) {
                // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE
                // would end the process.
                const ssize_t n = ::send(peer.get(), chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<size_t>(n);
            }
        });
        UniqueFd client = ConnectFrom(a);
        // Taken after connect, so the handshake is not part of the goodput.
        const auto start = Clock::now();
        if (client.valid()) figures.bytes = ReadUntil(client.get(), total, start + options.cap);
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.capped = figures.bytes < total;
        // When the cap cut the transfer short, the server may still be blocked in send. Closing
        // this end comes before the join so that it can stop.
        if (client.valid()) ::shutdown(client.get(), SHUT_RDWR);
        client.reset();
        server.join();
    }
    {
        // Latency: 1 KiB requests, each answered with 1 KiB.
        std::thread server([&] {
            UniqueFd peer = AcceptWithin(listener.get(), options.cap + std::chrono::seconds(10));
            if (!peer.valid()) return;
            int one = 1;
            ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<char> request(1024);
            for (;;) {
                size_t got = 0;
                // TCP may deliver the 1 KiB in pieces, so the answer waits until the whole request
                // is in.
                while (got < request.size()) {
                    const ssize_t n = ::recv(peer.get(), request.data() + got, request.size() - got, 0);
                    if (n <= 0) return;
                    got += static_cast<size_t>(n);
                }
                if (::send(peer.get(), request.data(), request.size(), MSG_NOSIGNAL) <= 0) return;
            }
        });
        UniqueFd client = ConnectFrom(a);
        std::vector<double> samples;
        const std::vector<char> request(1024, 'q');
        const auto deadline = Clock::now() + options.cap;
        while (client.valid() && static_cast<int>(samples.size()) < options.requests && Clock::now() < deadline) {
            const auto sentAt = Clock::now();
            if (::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL) <= 0) break;
            // A partial answer ends the series, so only complete round trips become samples. A
            // capped run may therefore have fewer than options.requests.
            if (ReadUntil(client.get(), request.size(), deadline) != request.size()) break;
            samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
        }
        if (client.valid()) ::shutdown(client.get(), SHUT_RDWR);
        client.reset();
        server.join();
        Percentiles(samples, &figures.p50Ms, &figures.p99Ms);
    }
    return figures;
}

}  // namespace udpbench
