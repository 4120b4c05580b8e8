#include "TunnelNatWorld.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boxsim/BoxSim.h>
#include <p2psim/BoxPeer.h>
#include <p2psim/P2pSim.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace netnslab {

// One HTTP answer from memory for every connection, on 127.0.0.1 of the namespace it starts in.
class TunnelNatWorld::BlobServer {
public:
    // Binds port 0 so that the kernel picks a free port, then reads it back with getsockname. On
    // failure port() stays 0 and no thread starts. The thread comes last, once all that Serve()
    // reads is set, and inherits the namespace of the thread constructing it.
    explicit BlobServer(std::string blob) : blob_(std::move(blob)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The shutdown makes the blocked accept in Serve() fail, which ends its loop. Closing waits
    // for the join, so the descriptor number cannot be reused while the thread still works with
    // it.
    ~BlobServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void Serve() {
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                   std::to_string(blob_.size()) + "\r\nConnection: close\r\n\r\n";
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            std::string request;
            char buffer[4096];
            // A request may arrive in pieces, so reading goes on until the blank line that ends
            // its header. The request's content is not looked at: every path gets the blob.
            for (ssize_t got; request.find("\r\n\r\n") == std::string::npos &&
                              (got = ::recv(connection, buffer, sizeof buffer, 0)) > 0;)
                request.append(buffer, static_cast<size_t>(got));
            const std::string* parts[] = {&header, &blob_};
            for (const std::string* part : parts)
                for (size_t sent = 0; sent < part->size();) {
                    // send may take only part of the data, hence the running count. MSG_NOSIGNAL
                    // turns a vanished peer into an error return instead of a SIGPIPE that would
                    // end the test process.
                    const ssize_t n = ::send(connection, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
            ::shutdown(connection, SHUT_WR);
            // Reads until the client closes too: closing with unread input would send a reset,
            // which can destroy reply bytes still on their way.
            while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(connection);
        }
    }

    std::string blob_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TunnelNatWorld::TunnelNatWorld(const TunnelWorldOptions& options)
    : lab_(options.client, options.box), internet_(lab_.inet()), boxSide_(lab_.box()), clientSide_(lab_.client()) {
    // Leaving here keeps ready_ false and the parts null.
    if (!lab_.ok() || !internet_.ok() || !boxSide_.ok() || !clientSide_.ok()) return;
    bool serversUp = false;
    internet_.run([&] {
        p2psim::P2pSimOptions sim;
        sim.host = kServer1;
        sim.secondHost = kServer2;
        sim.serverPort = 443;
        sim.tcpNatFirst = {10240, 10241, 10242};
        sim.tcpNatSecond = {10240, 10241, 10242};
        sim.tcpShuntPort = 10243;
        sim.udpHost = kServer1;
        sim.udpSecondHost = kServer2;
        sim.udpNatFirst = {10240, 10241, 10242};
        sim.udpNatSecond = {10240, 10241, 10242};
        sim.udpShuntPort = 10243;
        // The box runs apart from the servers, in its own namespace behind its router; it is
        // started further down.
        sim.startBox = false;
        sim_ = std::make_unique<p2psim::P2pSim>(sim);
        serversUp = sim_->start();
        sim_->directory().addDevice(kBoxSid);
    });
    if (!serversUp) return;
    boxSide_.run([&] {
        boxsim_ = std::make_unique<boxsim::BoxSim>();
        // This leaves only the lambda. box_ stays null, so ready_ becomes false below without
        // waiting for a registration.
        if (!boxsim_->start()) return;
        boxsim_->addUser("alice", "pw");
        session_ = boxsim_->signIn("alice").accessToken;
        blob_ = std::make_unique<BlobServer>(options.blob);
        blobBytes_ = options.blob;

        p2psim::BoxPeerConfig config;
        config.sessionId = kBoxSid;
        config.serverHost = kServer1;
        config.rendezvousPort = 443;
        config.relayPort = 443;
        config.mask = options.boxMask;
        // The services must be running by now because their ports are read here. A download from
        // the client's port 9989 goes to box port 80 and from there to boxsim's actual port on the
        // box's loopback.
        config.services[80] = {"127.0.0.1", boxsim_->port()};
        config.services[81] = {"127.0.0.1", blob_->port()};
        if (options.boxListens) config.directHost = kBoxIp;
        config.tcpPunch.first.host = kServer1;
        config.tcpPunch.second.host = kServer2;
        config.tcpPunch.shuntHost = kServer1;
        config.tcpPunch.localIp = kBoxIp;
        config.version = options.boxVersion;
        // The mask is a set of bits: 4 | 8 = 12 contains 4 and sets up UDP, while 2 | 8 = 10 does
        // not.
        if (options.boxMask & 4) {
            config.udpHost = kBoxIp;
            config.udpShuntHost = kServer1;
            config.udpShuntPort = 10243;
        }
        box_ = std::make_unique<p2psim::BoxPeer>(config);
        box_->start();
    });
    ready_ = box_ && sim_->rendezvous().waitForHost(kBoxSid, std::chrono::seconds(5));
}

TunnelNatWorld::~TunnelNatWorld() {
    // Teardown runs against the order of construction: the client's tunnel first, then the box
    // peer before the services it forwards to, and the servers last.
    Disconnect();
    boxSide_.run([&] {
        box_.reset();
        blob_.reset();
        boxsim_.reset();
    });
    internet_.run([&] { sim_.reset(); });
}

p2psim::BoxPeerStats TunnelNatWorld::boxStats() const {
    return box_ ? box_->stats() : p2psim::BoxPeerStats{};
}

std::string TunnelNatWorld::putFile(const std::string& name, const std::string& bytes) {
    const std::string path = "share/" + name;
    boxSide_.run([&] { boxsim_->putFile(path, bytes); });
    return path;
}

int TunnelNatWorld::Connect(int raceTimeoutMs) {
    int code = -1;
    clientSide_.run([&] {
        P2POptions options;
        options.caFile = sim_->caCertificatePath();
        options.serverPort = 443;
        P2PSetOptions(options);
        const std::string domain = std::string(kServer1) + ":" + std::to_string(sim_->directoryPort());
        const P2PResultValue started = StartConnClient(kBoxSid, domain, raceTimeoutMs, nullptr, nullptr, 0);
        // Stored before the code is looked at, so Disconnect() can also stop a start that failed
        // but returned an id.
        key_ = started.m_strP2PServerID;
        code = started.code;
        // The first failure decides the result: a mapping is tried only while the code is still 0.
        if (code == 0) code = AddClientPortMapping(key_, kMappedPort, 80).code;
        if (code == 0) code = AddClientPortMapping(key_, kMappedBlobPort, 81).code;
    });
    return code;
}

void TunnelNatWorld::Disconnect() {
    // An empty key means nothing to stop, so calling this again, as the destructor does after an
    // explicit call, has no effect.
    if (key_.empty()) return;
    clientSide_.run([&] { StopConnClient(key_); });
    key_.clear();
}

TunnelInfo TunnelNatWorld::Info() const {
    return GetClientTunnelInfomation(key_);
}

std::string TunnelNatWorld::Download(const std::string& path) {
    std::string body;
    // Running on the client's thread is what sends this through the tunnel: the mapped port exists
    // on that namespace's loopback. The path goes into the query unescaped, so it must need no
    // escaping.
    clientSide_.run([&] { body = HttpGet(kMappedPort, "/nexum/file/download?session=" + session_ + "&path=" + path); });
    return body;
}

std::string TunnelNatWorld::DownloadOnBox(const std::string& path) {
    std::string body;
    boxSide_.run([&] { body = HttpGet(boxsim_->port(), "/nexum/file/download?session=" + session_ + "&path=" + path); });
    return body;
}

bool TunnelNatWorld::DownloadBlob() {
    bool equal = false;
    clientSide_.run([&] { equal = HttpGetEquals(kMappedBlobPort, "/", blobBytes_); });
    return equal;
}

bool TunnelNatWorld::DownloadBlobOnBox() {
    bool equal = false;
    boxSide_.run([&] { equal = HttpGetEquals(blob_->port(), "/", blobBytes_); });
    return equal;
}

bool HttpGetEquals(std::uint16_t port, const std::string& target, const std::string& expected) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The limit holds for each receive, not for the whole transfer. A stall of 60 seconds ends the
    // loop, and the byte count then comes out short.
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string header;
    size_t matched = 0;
    bool equal = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::vector<char> buffer(256 * 1024);
    bool inBody = false;
    for (ssize_t got; equal && (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
        const char* data = buffer.data();
        size_t size = static_cast<size_t>(got);
        if (!inBody) {
            header.append(data, size);
            const size_t end = header.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            equal = header.compare(0, 12, "HTTP/1.1 200") == 0;
            inBody = true;
            // The read that completes the header may already hold body bytes. With the blank line
            // found at 100 and 1000 bytes collected, the body starts at 104 and 896 bytes are
            // compared now.
            data = header.data() + end + 4;
            size = header.size() - end - 4;
        }
        // The length test comes first, so a body longer than expected fails before memcmp could
        // read past the end of expected.
        equal = equal && matched + size <= expected.size() && std::memcmp(expected.data() + matched, data, size) == 0;
        matched += size;
    }
    ::close(fd);
    // The count catches a body that ended early; inBody keeps a missing answer from passing as
    // equal when expected is empty.
    return equal && inBody && matched == expected.size();
}

std::string HttpGet(std::uint16_t port, const std::string& target) {
    // A plain socket and one large buffer: an HTTP library's own copying would be what a
    // benchmark measures.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::vector<char> buffer(256 * 1024);
        // The request asks for Connection: close, so the reply ends when the server closes;
        // whether it is complete is settled by its length below.
        for (ssize_t got; (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            reply.append(buffer.data(), static_cast<size_t>(got));
    }
    ::close(fd);
    const size_t headerEnd = reply.find("\r\n\r\n");
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || headerEnd == std::string::npos) return {};
    std::string header = reply.substr(0, headerEnd);
    // Header names are case-insensitive, so the copy is lowered before the search; the body is
    // taken from the untouched reply.
    for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t length = header.find("\r\ncontent-length:");
    if (length == std::string::npos) return {};
    // 17 is the length of the search text: 2 for the line break, 14 for the name and 1 for the
    // colon. strtoull skips the space after it and stops at the line's end.
    const unsigned long long expected = std::strtoull(header.c_str() + length + 17, nullptr, 10);
    std::string body = reply.substr(headerEnd + 4);
    // A transfer cut short gives an empty string, not a partial body. A genuinely empty body looks
    // the same to the caller.
    return body.size() == expected ? body : std::string();
}

}  // namespace netnslab
