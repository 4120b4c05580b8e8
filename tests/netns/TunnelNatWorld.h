// The whole tunnel across one NAT lab: p2psim's servers in the internet namespace (on the
// production ports), boxsim and p2psim's box peer in the box's namespace, and the tunnel library
// in the client's. Every part is created, called and torn down from its own namespace.
#pragma once

#include <memory>
#include <string>

#include <p2psim/BoxStats.h>

#include "NatLab.h"
#include "p2p/P2PApi.h"

namespace boxsim {
class BoxSim;
}
namespace p2psim {
class BoxPeer;
class P2pSim;
}

namespace netnslab {

struct TunnelWorldOptions {
    SiteMode client = SiteMode::Masquerade;
    SiteMode box = SiteMode::Masquerade;
    int boxMask = 8;          // the methods the box offers
    bool boxListens = false;  // the box listens for direct connections on its own address
    // Served at the box's port 81 from memory, one connection at a time, as fast as TCP goes:
    // what a benchmark downloads when the web service's own pace must not be what it measures.
    std::string blob = {};
    // The version the box reports (from 4 on, a punched UDP path carries KCP; below, the reduced
    // TCP engine).
    std::string boxVersion = "4.3.12";
};

class TunnelNatWorld {
public:
    static constexpr const char* kBoxSid = "netns-box";
    static constexpr std::uint16_t kMappedPort = 9989;      // the box's port 80 (boxsim)
    static constexpr std::uint16_t kMappedBlobPort = 9990;  // the box's port 81 (the blob)

    explicit TunnelNatWorld(const TunnelWorldOptions& options);
    ~TunnelNatWorld();
    TunnelNatWorld(const TunnelNatWorld&) = delete;
    TunnelNatWorld& operator=(const TunnelNatWorld&) = delete;

    const NatLab& lab() const { return lab_; }
    // Everything is up and the box has registered with the rendezvous server.
    bool ready() const { return ready_; }
    p2psim::BoxPeerStats boxStats() const;

    // A file in the box's share folder; its download path for Download().
    std::string putFile(const std::string& name, const std::string& bytes);
    // Starts the tunnel (race time-out in ms) and maps the box's port 80 to kMappedPort on the
    // client; the start's result code, or the mapping's when the start succeeded.
    int Connect(int raceTimeoutMs);
    void Disconnect();
    TunnelInfo Info() const;
    // The body of a download through the mapped port (empty on failure).
    std::string Download(const std::string& path);
    // The same download inside the box's namespace, straight from the box's web service.
    std::string DownloadOnBox(const std::string& path);
    // The blob through the tunnel, and straight from its server inside the box's namespace,
    // compared with it on the fly (nothing stored: a benchmark measures the path, not the
    // memory a growing copy pulls in); true when every byte matched.
    bool DownloadBlob();
    bool DownloadBlobOnBox();

    NamespaceThread& internet() { return internet_; }
    NamespaceThread& boxSide() { return boxSide_; }
    NamespaceThread& clientSide() { return clientSide_; }

private:
    NatLab lab_;
    NamespaceThread internet_;
    NamespaceThread boxSide_;
    NamespaceThread clientSide_;
    std::unique_ptr<p2psim::P2pSim> sim_;
    std::unique_ptr<boxsim::BoxSim> boxsim_;
    std::unique_ptr<p2psim::BoxPeer> box_;
    class BlobServer;
    std::unique_ptr<BlobServer> blob_;
    std::string blobBytes_;
    std::string session_;
    std::string key_;
    bool ready_ = false;
};

// The body of a 200 answer to GET target from 127.0.0.1:port, complete by its Content-Length;
// empty otherwise. Call it from a thread in the namespace whose loopback it means.
std::string HttpGet(std::uint16_t port, const std::string& target);
// The same, comparing the body with expected as it arrives; true when they are equal.
bool HttpGetEquals(std::uint16_t port, const std::string& target, const std::string& expected);

}  // namespace netnslab
