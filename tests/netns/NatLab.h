// A small internet in network namespaces for tests and benchmarks that need real NAT (root only):
// an "internet" namespace for the servers, and a client and a box, each behind a router namespace
// that routes or translates (testing/netns/nat-lab.sh builds it; see there for the addresses).
//
//   netnslab::NatLab lab(netnslab::SiteMode::Masquerade, netnslab::SiteMode::Random);
//   if (!lab.ok()) GTEST_SKIP() << lab.error();          // not root, no iproute2/iptables
//   netnslab::NamespaceThread internet(lab.inet());       // servers started through it live there
//   internet.run([&] { servers.start(netnslab::kServer1); });
//   netnslab::runIn(lab.client(), [&] { ... connect to kServer1 ... });
//
// Sockets belong to the namespace of the thread that creates them, and a thread inherits the
// namespace of the thread that starts it: an object whose calls create sockets (a server that
// re-binds, a client that connects) must be created and called from a thread in its namespace.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace netnslab {

// How a site's router connects it to the internet.
enum class SiteMode {
    Routed,      // no translation: the site is reachable from the internet
    Masquerade,  // MASQUERADE keeping source ports (one public endpoint per local endpoint)
    Random,      // MASQUERADE --random: a fresh public port per connection (symmetric)
};

const char* siteModeName(SiteMode mode);

// Addresses inside every lab.
inline constexpr const char* kServer1 = "198.51.100.1";  // in the internet namespace
inline constexpr const char* kServer2 = "198.51.100.2";
inline constexpr const char* kClientIp = "10.1.0.2";
inline constexpr const char* kClientPublicIp = "100.64.1.2";  // the client's router, internet side
inline constexpr const char* kClientSecondIp = "10.3.0.2";     // after a move to site 3
inline constexpr const char* kBoxIp = "10.2.0.2";
inline constexpr const char* kBoxPublicIp = "100.64.2.2";

class NatLab {
public:
    // Builds a lab whose namespace names are unique to this process and lab; labs left behind by
    // processes that died are removed first.
    NatLab(SiteMode client, SiteMode box);
    // Removes every namespace of the lab (and with them their interfaces and rules).
    ~NatLab();
    NatLab(const NatLab&) = delete;
    NatLab& operator=(const NatLab&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    const std::string& name() const { return name_; }
    std::string inet() const { return name_ + "-inet"; }
    std::string client() const { return name_ + "-c"; }
    std::string clientRouter() const { return name_ + "-cr"; }
    std::string box() const { return name_ + "-b"; }
    std::string boxRouter() const { return name_ + "-br"; }

    // One more address ("10.1.0.3/24") on the client's or the box's interface.
    bool addClientAddress(const std::string& cidr);
    bool addBoxAddress(const std::string& cidr);

    // The client changes networks, as a laptop moves from one Wi-Fi to another: the link it is on
    // goes down and loses its addresses, and the link to the other site (1: its first router;
    // 3: a second router with its own subnet 10.3.0.0/24 behind its own NAT of the given mode)
    // comes up with an address and the default route.
    bool moveClient(int site, SiteMode mode = SiteMode::Masquerade);
    std::string clientSecondRouter() const { return name_ + "-cr3"; }

    // Moves the calling thread, and every thread it starts from then on, to the client's side.
    // False when it could not; *error says why when the namespace refused the move.
    bool enterClient(std::string* error) const;

    // Runs a program inside a namespace (through "ip netns exec", an argument list, no shell);
    // its exit status, its output and errors in *output.
    static int runInNamespace(const std::string& ns, const std::vector<std::string>& command, std::string* output);

    // Empty when labs can be built here; otherwise why not (tests skip with it).
    static std::string unavailableReason();

private:
    std::string name_;
    bool ok_ = false;
    std::string error_;
};

// Runs fn on a new thread inside the named namespace and waits for it. False when the namespace
// cannot be entered (fn does not run).
bool runIn(const std::string& ns, const std::function<void()>& fn);

// A thread that stays in one namespace and runs work there, one piece at a time.
class NamespaceThread {
public:
    explicit NamespaceThread(const std::string& ns);
    ~NamespaceThread();
    NamespaceThread(const NamespaceThread&) = delete;
    NamespaceThread& operator=(const NamespaceThread&) = delete;

    // False when the namespace could not be entered.
    bool ok() const { return entered_; }
    // Runs fn on the thread and waits for it; false (fn not run) when the thread is not in its
    // namespace.
    bool run(const std::function<void()>& fn);

private:
    void loop(const std::string& ns);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
    bool started_ = false;
    bool entered_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace netnslab
