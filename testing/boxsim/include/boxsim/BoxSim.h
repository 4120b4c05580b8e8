#pragma once
// The box and the cloud as real peers for tests, benchmarks and the demo: the box's HTTP API
// and event channel on one loopback port over a real folder tree, the cloud's HTTPS API and the
// account server on another, with fault knobs and a request log.
//
//   boxsim::BoxSim sim;
//   sim.start();
//   auto user = sim.addUser("alice", "secret");
//   auto session = sim.signIn("alice");          // cloud tokens plus a box session
//   sim.setFault("/nexum/v1/file:list", {.errorCode = -40001});
//   ... requests against sim.boxUrl() and sim.cloudBaseUrl() ...
//   for (auto &r : sim.requests()) ...

#include "boxsim/Fault.h"
#include "boxsim/RequestRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boxsim {

struct BoxSimOptions {
  std::string dataDir;  // empty: a fresh temporary folder, removed when the double is destroyed
  std::string host = "127.0.0.1";
  uint16_t boxPort = 0;    // 0: ephemeral
  uint16_t cloudPort = 0;  // 0: ephemeral
  bool withCloud = true;
  std::string serial = "NVX20240001";  // the default box
  std::string boxName = "NVX-PRO";
  uint64_t capacityBytes = 1ull << 40;
  // Uploads skip the free-space check: for benchmarks that put more on the box than its capacity.
  bool unlimitedSpace = false;
  int accessLifetimeSec = 7200;
  // An existing CA to sign the cloud's certificate with (PEM), so that boxsim and p2psim share
  // one bundle; empty: a CA of our own, made at start.
  std::string caCertificatePem;
  std::string caKeyPem;
};

struct SimUser {
  std::string uid;
  std::string account;
  std::string password;
  std::string nickname;
};

struct SimSession {
  std::string uid;
  std::string accessToken;  // also the box session
  std::string refreshToken;
  std::string uuid;         // the client the session was opened for
};

struct SimMediaInfo {
  double duration = 0;
  double shootingTime = 0;
  std::string artist;
  std::string album;
};

class BoxSim {
 public:
  explicit BoxSim(BoxSimOptions options = {});
  ~BoxSim();
  BoxSim(const BoxSim &) = delete;
  BoxSim &operator=(const BoxSim &) = delete;

  bool start();
  void stop();
  bool running() const;
  // CPU seconds the boxes' threads (accepting and serving their ports' connections) have used
  // since start: a benchmark running client and double in one process tells their shares apart.
  double cpuSeconds() const;

  // Addresses.
  uint16_t port() const;  // the default box: HTTP API and event WebSocket
  uint16_t port(const std::string &serial) const;
  std::string boxUrl() const;  // "http://127.0.0.1:<port>"
  uint16_t cloudPort() const;
  std::string cloudBaseUrl() const;      // "https://127.0.0.1:<port>/corehub/api/"
  // TLS handshakes the cloud has completed since start, and how many of them resumed a session
  // of an earlier connection (a full handshake is completed - resumed). Requests on a kept
  // connection make no handshake at all.
  struct TlsCounts {
    long completed = 0;
    long resumed = 0;
  };
  TlsCounts cloudHandshakes() const;
  std::string accountServerUrl() const;  // "https://127.0.0.1:<port>/account/v1/login"
  std::string caCertFile() const;        // PEM of the CA that signed the cloud's certificate
  std::string caKeyFile() const;         // its private key (mode 0600), for other doubles
  std::string caCertPem() const;
  std::string caKeyPem() const;
  std::string dataDir() const;
  // The box's folder tree. Its used space is a running total kept by the double's own changes
  // (the API, putFile, removeClient) and counted afresh only when the box is made: bytes written
  // straight into this folder are not in it.
  std::string boxRoot(const std::string &serial = {}) const;
  std::string serial() const;                                 // the default box
  std::string appId() const;
  std::string signKey() const;

  // Accounts and boxes. A new user becomes a member of the box (the first one its administrator).
  SimUser addUser(const std::string &account, const std::string &password = "secret",
                  const std::string &nickname = {}, bool admin = false,
                  const std::string &serial = {});
  void addBox(const std::string &serial, const std::string &name,
              const std::string &model = "NVX-PRO");
  void addMember(const std::string &uid, const std::string &serial, bool admin);
  // What a signed-in client holds: cloud tokens and a box session, plus its backup record.
  SimSession signIn(const std::string &account, const std::string &uuid = {},
                    const std::string &serial = {});
  // A service ticket, as the account server would hand it out.
  std::string issueTicket(const std::string &account);
  void expireToken(const std::string &token);
  void setDevicePin(const std::string &serial, const std::string &salt, const std::string &key);
  void setAvatar(const std::string &uid, const std::string &bytes, const std::string &serial = {});
  // The name the account platform reports for a user (by default the account itself).
  void setPlatformName(const std::string &uid, const std::string &name);
  // Where the box's end of the tunnel registers: its rendezvous id and tunnel directory, as the
  // cloud's device list reports them.
  void setTunnel(const std::string &serial, const std::string &sid, const std::string &domain);
  // The box reports itself asleep until it has received this many wake requests (0: awake now).
  void setAsleep(const std::string &serial, int wakeRequestsNeeded);
  // Moves between areas stay listed as running "mv" tasks, their "len" growing, for this long
  // before they are over (0: over at once).
  void setMoveDuration(int milliseconds, const std::string &serial = {});

  // Content. Paths are box paths ("share/x/y.txt", "backup/<uuid>/上传/a.jpg").
  void addBackupClient(const std::string &uid, const std::string &uuid,
                       const std::string &clientName = "windows",
                       const std::string &displayName = {}, const std::string &serial = {});
  // A client program the account signed in from, as the cloud lists it among the user's clients
  // (a real sign-in through the account exchange records one too).
  void addClientDevice(const std::string &uid, const std::string &uuid, const std::string &name,
                       const std::string &client = "win");
  void createSafebox(const std::string &uid, const std::string &uuid,
                     const std::string &serial = {});
  void putFile(const std::string &boxPath, const std::string &bytes,
               const std::string &serial = {});
  std::string readFile(const std::string &boxPath, const std::string &serial = {}) const;
  void setMediaInfo(const std::string &boxPath, const SimMediaInfo &info,
                    const std::string &serial = {});
  // Creates one account and a box full of pictures, music, videos and documents.
  SimUser addDemoContent(const std::string &account = "demo", const std::string &password = "demo");
  // The demo's second box and second member: the owner (of addDemoContent) also administers a
  // second box, "NVX-HOME", to switch to, and "member" (password "member", shown as "演示成员")
  // is an ordinary member of the first box with a client of its own, so that user management and
  // deregistering have someone to work on. Returns the second box's serial.
  std::string addDemoHousehold(const SimUser &owner);

  // Events on the box's WebSocket channel.
  void pushEvent(const std::string &jsonText, const std::string &serial = {});
  int heartbeats(const std::string &serial = {}) const;
  int eventSubscribers(const std::string &serial = {}) const;
  // Closes every subscriber's channel (1001), as a box that restarts its event service would.
  void dropEventSubscribers(const std::string &serial = {});
  // For the next ms milliseconds new subscriptions are closed at once (1008).
  void refuseEventSubscriptions(int ms, const std::string &serial = {});
  // The sessions of the current subscribers, and of every subscription accepted so far.
  std::vector<std::string> eventSessions(const std::string &serial = {}) const;
  std::vector<std::string> acceptedEventSessions(const std::string &serial = {}) const;
  // The administrator deletes a member's client: its backup folder and safebox go, its record
  // too, and a "user"/"del_uuid" event names it. An empty uuid means the clients of the current
  // event subscribers. Returns the uuids removed.
  std::vector<std::string> removeClient(const std::string &uuid = {},
                                        const std::string &serial = {});

  // Fault knobs, per route: a URL path ("/nexum/file/download", "/corehub/api/v1/user/devices")
  // or a path and an envelope method ("/nexum/v1/file:list").
  void setFault(const std::string &route, const Fault &fault);
  void clearFault(const std::string &route);
  void clearFaults();
  // How many requests a stall fault holds now (they reach the request log only when released).
  size_t stalledRequests() const;

  // The update server on the cloud port: the manifest ("version", "url", "size", "sha256", "md5",
  // "force", "description") at updateManifestUrl() and the package with Range.
  void setUpdate(const std::string &version, const std::string &package, bool force = false,
                 const std::string &description = {});
  // Serves other bytes as the package while the manifest stays (a truncated or swapped file).
  void setUpdatePackage(const std::string &bytes);
  std::string updateManifest() const;
  std::string updateManifestUrl() const;
  std::string updatePackageUrl() const;

  std::vector<RequestRecord> requests() const;
  // The requests from position first of the log on: a caller that follows a long log reads
  // only what is new.
  std::vector<RequestRecord> requestsFrom(size_t first) const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace boxsim
