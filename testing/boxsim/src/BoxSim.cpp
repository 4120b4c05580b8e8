/*
 * Runs one or more simulated boxes and, if asked, an HTTPS cloud within the calling process. Impl
 * owns everything: a shared SimState, which the servers answer from and the setters here change
 * under its mutex, and the shared fault table and request log. The constructor prepares data
 * folder, CA, default box and Qt thread; start() opens the ports and can follow stop(), keeping
 * boxes, files and port numbers. Calls on an existing box treat an empty serial as the default
 * box. Event calls go through the servers map to a box's hub, so they have no effect before its
 * server exists.
 */
#include "boxsim/BoxSim.h"

#include "BoxServer.h"
#include "CloudApi.h"
#include "EventHub.h"
#include "FaultTable.h"
#include "QtLoopThread.h"
#include "RequestLog.h"
#include "RouteRunner.h"
#include "SimState.h"
#include "TreeBytes.h"
#include "UpdateServer.h"
#include "boxsim/TestCa.h"

#include <atomic>
#include <QCoreApplication>
#include <QThread>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace boxsim {

// Servers hold references to state, faults and log, so these are declared first and outlive them.
// box() and makeBox() take no lock; a caller holds state.mutex unless, as in the constructor,
// nothing runs yet.
struct BoxSim::Impl {
  BoxSimOptions options;
  bool ownsDataDir = false;
  std::string dataDir;
  SimState state;
  FaultTable faults;
  RequestLog log;
  QtLoopThread qtThread;
  std::map<std::string, std::unique_ptr<BoxServer>> servers;
  bool running = false;

  std::unique_ptr<TestCa> ca;
  std::unique_ptr<TestCertificate> cloudCert;
  std::unique_ptr<httplib::SSLServer> cloudServer;
  std::unique_ptr<RouteRunner> cloudRunner;
  std::unique_ptr<RouteRunner> accountRunner;
  std::unique_ptr<CloudApi> cloudApi;
  std::unique_ptr<UpdateServer> updateServer;
  std::thread cloudThread;
  // Stays set after stop(); start() then binds the same port again, so URLs handed out before
  // remain right.
  uint16_t cloudPort = 0;
  std::string caFile;
  std::string caKeyFile;

  std::string serialOr(const std::string &serial) const {
    return serial.empty() ? options.serial : serial;
  }
  Box &box(const std::string &serial) {
    Box *b = state.box(serialOr(serial));
    if (!b) throw std::invalid_argument("no such box: " + serialOr(serial));
    return *b;
  }
  void makeBox(const std::string &serial, const std::string &name, const std::string &model) {
    Box box;
    box.sn = serial;
    box.name = name;
    box.model = model;
    // Six hex digits such as a1b2c3 become a1:b2c3 and then a1:b2:c3; the second position counts
    // the colon just inserted.
    box.mac = "02:00:00:" + randomHex(3).insert(2, ":").insert(5, ":");
    box.capacity = options.capacityBytes;
    box.unlimitedSpace = options.unlimitedSpace;
    box.filesRoot = (fs::path(dataDir) / "boxes" / serial / "files").string();
    box.stateRoot = (fs::path(dataDir) / "boxes" / serial / "state").string();
    box.m2mSid = "sid-" + serial;
    box.m2mDomain = "m2m.tessaro.test";
    box.m2mTag = "tag-" + serial;
    for (const char *area : {"backup", "share", "safebox"})
      fs::create_directories(fs::path(box.filesRoot) / area);
    fs::create_directories(fs::path(box.stateRoot) / "staging");
    fs::create_directories(fs::path(box.stateRoot) / "thumbs");
    // A data folder given again keeps the files of an earlier run.
    box.storedBytes = bytesUnder(box.filesRoot);
    state.boxes[serial] = box;
    state.boxOrder.push_back(serial);
  }
  void broadcast(const std::string &serial, const std::string &text) {
    auto it = servers.find(serialOr(serial));
    if (it != servers.end()) it->second->events().broadcast(text);
  }
};

BoxSim::BoxSim(BoxSimOptions options) : d(std::make_unique<Impl>()) {
  d->options = std::move(options);
  if (d->options.dataDir.empty()) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/boxsim.XXXXXX";
    // mkdtemp() writes the real name over the X's in pattern, which is why the path is read from
    // it afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a data folder");
    d->dataDir = pattern;
    // Marks the folder for removal in the destructor; a folder named by the caller stays.
    d->ownsDataDir = true;
  } else {
    d->dataDir = d->options.dataDir;
    fs::create_directories(d->dataDir);
  }
  d->state.accessLifetimeSec = d->options.accessLifetimeSec;
  d->ca = d->options.caCertificatePem.empty()
              ? std::make_unique<TestCa>()
              : std::make_unique<TestCa>(d->options.caCertificatePem, d->options.caKeyPem);
  d->caFile = (fs::path(d->dataDir) / "ca.pem").string();
  d->caKeyFile = (fs::path(d->dataDir) / "ca.key").string();
  d->ca->ca().writeCertificate(d->caFile);
  d->ca->ca().writeKey(d->caKeyFile);
  d->makeBox(d->options.serial, d->options.boxName, "NVX-PRO");
  d->qtThread.setObjectName(QStringLiteral("boxsim-qt"));
  // Started here, not in start(), and left running over stop(): event hubs live on this thread and
  // are deleted through its queue.
  d->qtThread.start();
}

BoxSim::~BoxSim() {
  stop();
  // The servers have to go while the Qt thread still runs. Each BoxServer deletes its hub with a
  // blocking call queued to that thread, which would never return once the thread has finished.
  // The data folder goes last, after whatever used it.
  d->servers.clear();
  d->qtThread.finish();
  if (d->ownsDataDir) {
    std::error_code ec;
    fs::remove_all(d->dataDir, ec);
  }
}

// A second call while running changes nothing. A failure at a later step calls stop(), so servers
// already opened are closed again and start() may be tried anew.
bool BoxSim::start() {
  if (d->running) return true;
  d->faults.reopen();
  for (const auto &serial : d->state.boxOrder) {
    // A server object survives stop(), so a restart finds it here; a new one is made for a box
    // seen for the first time.
    if (!d->servers.count(serial))
      d->servers[serial] =
          std::make_unique<BoxServer>(d->state, serial, d->faults, d->log, &d->qtThread);
    // A box that starts again after a stop comes back at the address its clients know.
    uint16_t wanted = d->servers[serial]->port();
    // The option for a fixed port goes to the default box alone, and only before it has had a
    // port; other new boxes pass 0.
    if (wanted == 0 && serial == d->options.serial) wanted = d->options.boxPort;
    if (!d->servers[serial]->start(d->options.host, wanted)) {
      stop();
      return false;
    }
  }
  if (d->options.withCloud) {
    // Reached at the loopback, and at the double's own address when it serves on another one.
    std::vector<std::string> cloudAddresses{"127.0.0.1"};
    if (d->options.host != "127.0.0.1" && d->options.host != "0.0.0.0") cloudAddresses.push_back(d->options.host);
    d->cloudCert = d->ca->issueServer("boxsim cloud", {"localhost"}, cloudAddresses);
    d->cloudServer =
        std::make_unique<httplib::SSLServer>(d->cloudCert->certificate(), d->cloudCert->key());
    if (!d->cloudServer->is_valid()) {
      stop();
      return false;
    }
    d->cloudServer->set_payload_max_length(1u << 20);
    d->cloudServer->set_keep_alive_timeout(2);
    // A real cloud front keeps a connection for far more than the library's default of five
    // requests; closing it that early would make clients pay a handshake every fifth request.
    d->cloudServer->set_keep_alive_max_count(1000);
    // The library writes a reply's head and body in two TLS records. Without TCP_NODELAY the
    // body waits for the ACK of the head, and on a kept connection the client delays that ACK
    // by 40 ms, so every reply but those on a fresh connection came 40 ms late. Real fronts
    // send with TCP_NODELAY on kept connections.
    d->cloudServer->set_tcp_nodelay(true);
    // The server takes ownership of the pool. A worker serves one connection until it closes, so
    // 16 clients can hold kept connections at once.
    d->cloudServer->new_task_queue = [] { return new httplib::ThreadPool(16); };
    d->cloudRunner = std::make_unique<RouteRunner>("cloud", d->faults, d->log);
    d->accountRunner = std::make_unique<RouteRunner>("account", d->faults, d->log);
    Impl *impl = d.get();
    // The bare Impl pointer stays good in the callback, because cloudApi belongs to that same
    // Impl.
    d->cloudApi = std::make_unique<CloudApi>(
        d->state, [impl](const std::string &serial, const Json::Value &event) {
          impl->broadcast(serial, toJsonText(event));
        });
    RouteRunner::installErrorReplies(*d->cloudServer);
    d->cloudApi->install(*d->cloudServer, *d->cloudRunner, *d->accountRunner);
    d->updateServer = std::make_unique<UpdateServer>(d->dataDir + "/update-package.bin");
    d->updateServer->install(*d->cloudServer, *d->cloudRunner);
    // A port from an earlier start comes first, then the option, then any free one. In the last
    // case bind_to_any_port() gives the number, or a negative value on failure, and bound is set
    // to true just so that the check below rests on port.
    const uint16_t wantedCloud = d->cloudPort ? d->cloudPort : d->options.cloudPort;
    bool bound = wantedCloud ? d->cloudServer->bind_to_port(d->options.host, wantedCloud) : true;
    int port = wantedCloud ? wantedCloud : d->cloudServer->bind_to_any_port(d->options.host);
    if (!bound || port <= 0) {
      stop();
      return false;
    }
    d->cloudPort = static_cast<uint16_t>(port);
    // The thread gets a plain pointer to the server, so stop() must join it before the server is
    // destroyed. The flag is held by a shared pointer and lives as long as either side needs it.
    httplib::SSLServer *server = d->cloudServer.get();
    auto loopEnded = std::make_shared<std::atomic<bool>>(false);
    d->cloudThread = std::thread([server, loopEnded] {
      server->listen_after_bind();
      *loopEnded = true;
    });
    // A stop before the server loop runs would not reach it, and joining it would then wait
    // forever: start returns once the loop is up (or has already given up), however long a
    // busy machine takes to get the thread going.
    while (!server->is_running() && !*loopEnded)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  d->running = true;
  return true;
}

// Also runs after a failed start, and again from the destructor, so the steps have to bear being
// repeated: the cloud part is skipped once cloudServer is gone, and the thread is joined only if
// it was started. Box servers are stopped but not removed.
void BoxSim::stop() {
  d->faults.shutdown();
  for (auto &server : d->servers) server.second->stop();
  if (d->cloudServer) {
    d->cloudServer->stop();
    if (d->cloudThread.joinable()) d->cloudThread.join();
    d->cloudServer.reset();
  }
  d->running = false;
}

bool BoxSim::running() const { return d->running; }

double BoxSim::cpuSeconds() const {
  double seconds = 0;
  for (const auto &server : d->servers) seconds += server.second->cpuSeconds();
  return seconds;
}

uint16_t BoxSim::port() const { return port(d->options.serial); }

// 0 until the box has a server; after a stop the number is whatever its front still reports, which
// start() relies on.
uint16_t BoxSim::port(const std::string &serial) const {
  auto it = d->servers.find(d->serialOr(serial));
  return it == d->servers.end() ? 0 : it->second->port();
}

std::string BoxSim::boxUrl() const {
  return "http://" + d->options.host + ":" + std::to_string(port());
}

uint16_t BoxSim::cloudPort() const { return d->cloudPort; }

// Read from OpenSSL's counters in the server's context. Each start() makes a new context, so the
// counts begin at zero again, and they read zero while the cloud is stopped.
BoxSim::TlsCounts BoxSim::cloudHandshakes() const {
  TlsCounts counts;
  if (!d->cloudServer) return counts;
  SSL_CTX *context = d->cloudServer->ssl_context();
  if (!context) return counts;
  counts.completed = SSL_CTX_sess_accept_good(context);
  counts.resumed = SSL_CTX_sess_hits(context);
  return counts;
}

std::string BoxSim::cloudBaseUrl() const {
  return "https://" + d->options.host + ":" + std::to_string(d->cloudPort) + CloudApi::kBase;
}

std::string BoxSim::accountServerUrl() const {
  return "https://" + d->options.host + ":" + std::to_string(d->cloudPort) + "/account/v1/login";
}

void BoxSim::setUpdate(const std::string &version, const std::string &package, bool force,
                       const std::string &description) {
  if (!d->updateServer) throw std::logic_error("the update server runs with the cloud");
  // The base address carries the port bound in start(), so publishing has to wait until then;
  // before that updateServer is null and the call throws.
  d->updateServer->publish("https://" + d->options.host + ":" + std::to_string(d->cloudPort),
                           version, package, force, description);
}

void BoxSim::setUpdatePackage(const std::string &bytes) {
  if (!d->updateServer) throw std::logic_error("the update server runs with the cloud");
  d->updateServer->replacePackage(bytes);
}

std::string BoxSim::updateManifest() const {
  return d->updateServer ? d->updateServer->manifest() : std::string();
}

std::string BoxSim::updateManifestUrl() const {
  return "https://" + d->options.host + ":" + std::to_string(d->cloudPort) +
         UpdateServer::kManifestPath;
}

std::string BoxSim::updatePackageUrl() const {
  return "https://" + d->options.host + ":" + std::to_string(d->cloudPort) +
         UpdateServer::kPackagePath;
}

std::string BoxSim::caCertFile() const { return d->caFile; }
std::string BoxSim::caKeyFile() const { return d->caKeyFile; }
std::string BoxSim::caCertPem() const { return d->ca->ca().certificatePem(); }
std::string BoxSim::caKeyPem() const { return d->ca->ca().keyPem(); }
std::string BoxSim::dataDir() const { return d->dataDir; }
std::string BoxSim::serial() const { return d->options.serial; }
std::string BoxSim::appId() const { return d->state.appId; }
std::string BoxSim::signKey() const { return d->state.signKey; }

std::string BoxSim::boxRoot(const std::string &serial) const {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  return d->box(serial).filesRoot;
}

SimUser BoxSim::addUser(const std::string &account, const std::string &password,
                        const std::string &nickname, bool admin, const std::string &serial) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  if (d->state.accountByName(account)) throw std::invalid_argument("account exists: " + account);
  Account a;
  a.uid = std::to_string(d->state.nextUid++);
  a.account = account;
  a.password = password;
  a.nickname = nickname.empty() ? account : nickname;
  a.phone = "138" + randomDigits(8);
  a.createAt = a.updateAt = nowSeconds();
  d->state.accounts.push_back(a);
  Box &box = d->box(serial);
  // The first member of a box becomes its admin even if admin is false.
  box.members.push_back(Member{a.uid, admin || box.members.empty(), false, nowSeconds()});
  return SimUser{a.uid, a.account, a.password, a.nickname};
}

void BoxSim::addBox(const std::string &serial, const std::string &name, const std::string &model) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  if (d->state.box(serial)) throw std::invalid_argument("box exists: " + serial);
  d->makeBox(serial, name, model);
  // On a stopped simulation the entry in boxOrder is enough, and start() makes the server. On a
  // running one it has to happen here, with port 0 as the box has no earlier address.
  if (d->running) {
    auto server = std::make_unique<BoxServer>(d->state, serial, d->faults, d->log, &d->qtThread);
    if (!server->start(d->options.host, 0)) throw std::runtime_error("cannot start box " + serial);
    d->servers[serial] = std::move(server);
  }
}

void BoxSim::addMember(const std::string &uid, const std::string &serial, bool admin) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Box &box = d->box(serial);
  // A known uid gets its flag changed in place, so repeated calls don't add a second entry.
  if (Member *m = box.member(uid)) {
    m->admin = admin;
    return;
  }
  box.members.push_back(Member{uid, admin, false, nowSeconds()});
}

SimSession BoxSim::signIn(const std::string &account, const std::string &uuid,
                          const std::string &serial) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Account *a = d->state.accountByName(account);
  if (!a) throw std::invalid_argument("no such account: " + account);
  Box &box = d->box(serial);
  SimSession session;
  session.uid = a->uid;
  session.uuid = uuid.empty() ? randomHex(16) : uuid;
  auto tokens = d->state.issueTokens(a->uid);
  session.accessToken = tokens.first;
  session.refreshToken = tokens.second;
  // Ties the access token to the client, which removeClient() later uses to find the clients
  // behind event sessions.
  box.sessions[session.accessToken] = session.uuid;
  // Signing in again with a known uuid keeps its record and folders; a new uuid gets both,
  // including the two subfolders of a "win" client.
  if (!box.backupRecords.count(session.uuid)) {
    BackupRecord record;
    record.uuid = session.uuid;
    record.uid = a->uid;
    record.clientName = "windows";
    record.client = "win";
    record.displayName = "PC-" + session.uuid.substr(0, 6);
    record.createAt = record.updateAt = nowSeconds();
    box.backupRecords[record.uuid] = record;
    fs::create_directories(fs::path(box.filesRoot) / "backup" / record.uuid / "备份");
    fs::create_directories(fs::path(box.filesRoot) / "backup" / record.uuid / "上传");
  }
  return session;
}

std::string BoxSim::issueTicket(const std::string &account) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Account *a = d->state.accountByName(account);
  if (!a) throw std::invalid_argument("no such account: " + account);
  std::string ticket = "ST-" + randomHex(16);
  d->state.tickets[ticket] = a->uid;
  return ticket;
}

void BoxSim::expireToken(const std::string &token) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  auto it = d->state.tokens.find(token);
  // The entry stays and is merely out of date, so the token is still known to the state. An
  // unknown token is ignored.
  if (it != d->state.tokens.end()) it->second.expiresAt = 0;
}

void BoxSim::setDevicePin(const std::string &serial, const std::string &salt,
                          const std::string &key) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Box &box = d->box(serial);
  box.pinSalt = salt;
  box.pinKey = key;
}

void BoxSim::setAvatar(const std::string &uid, const std::string &bytes, const std::string &serial) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  d->box(serial).avatars[uid] = bytes;
}

void BoxSim::setPlatformName(const std::string &uid, const std::string &name) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  for (Account &a : d->state.accounts)
    if (a.uid == uid) a.platName = name;
}

void BoxSim::setTunnel(const std::string &serial, const std::string &sid,
                       const std::string &domain) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Box &box = d->box(serial);
  box.m2mSid = sid;
  box.m2mDomain = domain;
}

void BoxSim::setAsleep(const std::string &serial, int wakeRequestsNeeded) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Box &box = d->box(serial);
  // With 2 needed the state becomes 0 and counting starts from none; with 0 or less it is 1 at
  // once. Resetting the received count keeps wake requests from an earlier sleep from counting.
  box.m2mState = wakeRequestsNeeded > 0 ? 0 : 1;
  box.wakeUpsNeeded = wakeRequestsNeeded;
  box.wakeUpsReceived = 0;
}

void BoxSim::setMoveDuration(int milliseconds, const std::string &serial) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  d->box(serial).moveMs = milliseconds;
}

void BoxSim::addBackupClient(const std::string &uid, const std::string &uuid,
                             const std::string &clientName, const std::string &displayName,
                             const std::string &serial) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Box &box = d->box(serial);
  BackupRecord record;
  record.uuid = uuid;
  record.uid = uid;
  record.clientName = clientName;
  // "windows" becomes "win", which also decides about the two subfolders below; other names pass
  // unchanged.
  record.client = clientName == "windows" ? "win" : clientName;
  record.displayName = displayName.empty() ? uuid : displayName;
  record.createAt = record.updateAt = nowSeconds();
  box.backupRecords[uuid] = record;
  fs::create_directories(fs::path(box.filesRoot) / "backup" / uuid);
  if (record.client == "win") {
    fs::create_directories(fs::path(box.filesRoot) / "backup" / uuid / "备份");
    fs::create_directories(fs::path(box.filesRoot) / "backup" / uuid / "上传");
  }
}

void BoxSim::addClientDevice(const std::string &uid, const std::string &uuid,
                             const std::string &name, const std::string &client) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  // uid and uuid together identify a device, so a repeated call renames the entry instead of
  // adding one.
  for (auto &c : d->state.clients)
    if (c.uid == uid && c.uuid == uuid) {
      c.name = c.displayName = name;
      c.client = client;
      return;
    }
  d->state.clients.push_back(
      ClientDevice{uid, uuid, client, "PC", name, name, nowSeconds(), nowSeconds()});
}

void BoxSim::createSafebox(const std::string &uid, const std::string &uuid,
                           const std::string &serial) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Box &box = d->box(serial);
  box.safeboxOwners[uuid] = uid;
  fs::create_directories(fs::path(box.filesRoot) / "safebox" / uuid);
}

namespace {
// Maps a box path to its place on disk: "share\\x\\y" gives share/x/y under filesRoot.
// parseBoxPath() has refused ".." by then. An area root is refused as well, since putFile() and
// readFile() need a file name.
fs::path checkedDiskPath(const Box &box, const std::string &boxPath) {
  auto parsed = parseBoxPath(boxPath);
  if (!parsed || parsed->isAreaRoot()) throw std::invalid_argument("bad box path: " + boxPath);
  fs::path p = fs::path(box.filesRoot) / parsed->area;
  for (const auto &part : parsed->parts) p /= part;
  return p;
}
}  // namespace

void BoxSim::putFile(const std::string &boxPath, const std::string &bytes,
                     const std::string &serial) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  Box &box = d->box(serial);
  fs::path p = checkedDiskPath(box, boxPath);
  fs::create_directories(p.parent_path());
  // Declared before the stream and left to end after it, so the stream is closed by the time this
  // object is destroyed.
  TreeBytesChange stored(box.storedBytes, p);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
}

std::string BoxSim::readFile(const std::string &boxPath, const std::string &serial) const {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  fs::path p = checkedDiskPath(d->box(serial), boxPath);
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::invalid_argument("no such file: " + boxPath);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BoxSim::setMediaInfo(const std::string &boxPath, const SimMediaInfo &info,
                          const std::string &serial) {
  std::lock_guard<std::mutex> lock(d->state.mutex);
  auto parsed = parseBoxPath(boxPath);
  if (!parsed) throw std::invalid_argument("bad box path: " + boxPath);
  // The key is the path in its normal form, so "share\\a.mp3" and "share/a.mp3" set the same
  // entry. The file doesn't have to exist.
  d->box(serial).media[parsed->text()] =
      MediaInfo{info.duration, info.shootingTime, info.artist, info.album};
}

void BoxSim::pushEvent(const std::string &jsonText, const std::string &serial) {
  d->broadcast(serial, jsonText);
}

int BoxSim::heartbeats(const std::string &serial) const {
  auto it = d->servers.find(d->serialOr(serial));
  return it == d->servers.end() ? 0 : it->second->events().heartbeats();
}

int BoxSim::eventSubscribers(const std::string &serial) const {
  auto it = d->servers.find(d->serialOr(serial));
  return it == d->servers.end() ? 0 : it->second->events().subscribers();
}

void BoxSim::setFault(const std::string &route, const Fault &fault) { d->faults.set(route, fault); }
void BoxSim::clearFault(const std::string &route) { d->faults.clear(route); }
void BoxSim::clearFaults() { d->faults.clearAll(); }
size_t BoxSim::stalledRequests() const { return d->faults.stalled(); }
std::vector<RequestRecord> BoxSim::requests() const { return d->log.all(); }
std::vector<RequestRecord> BoxSim::requestsFrom(size_t first) const { return d->log.from(first); }
void BoxSim::clearRequests() { d->log.clear(); }

}  // namespace boxsim

namespace boxsim {

void BoxSim::dropEventSubscribers(const std::string &serial) {
  auto it = d->servers.find(d->serialOr(serial));
  if (it != d->servers.end()) it->second->events().disconnectAll();
}

void BoxSim::refuseEventSubscriptions(int ms, const std::string &serial) {
  auto it = d->servers.find(d->serialOr(serial));
  if (it != d->servers.end()) it->second->events().refuseFor(ms);
}

std::vector<std::string> BoxSim::eventSessions(const std::string &serial) const {
  auto it = d->servers.find(d->serialOr(serial));
  return it == d->servers.end() ? std::vector<std::string>() : it->second->events().sessions();
}

std::vector<std::string> BoxSim::acceptedEventSessions(const std::string &serial) const {
  auto it = d->servers.find(d->serialOr(serial));
  return it == d->servers.end() ? std::vector<std::string>()
                                 : it->second->events().acceptedSessions();
}

// With a uuid it removes that client; with an empty one, the clients behind the box's current
// event sessions. Backup folder, safebox and their records go under the lock, then one event names
// the uuids. Returns those uuids, an empty list if there was no client to remove.
std::vector<std::string> BoxSim::removeClient(const std::string &uuid, const std::string &serial) {
  std::vector<std::string> removed;
  Json::Value event(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    Box &box = d->box(serial);
    std::vector<std::string> wanted;
    if (!uuid.empty()) {
      wanted.push_back(uuid);
    } else {
      // eventSessions() doesn't lock state.mutex, which this thread already holds; a method here
      // that does lock it couldn't be called at this point.
      for (const std::string &session : eventSessions(serial)) {
        auto s = box.sessions.find(session);
        if (s != box.sessions.end() && !s->second.empty()) wanted.push_back(s->second);
      }
    }
    std::string owner;
    for (const std::string &u : wanted) {
      // Two sessions of one client give the same uuid twice; the second is skipped.
      if (std::find(removed.begin(), removed.end(), u) != removed.end()) continue;
      std::error_code ec;
      auto record = box.backupRecords.find(u);
      if (record != box.backupRecords.end()) {
        owner = record->second.uid;
        // Within this block the name removed means this object, not the result vector. It brackets
        // the deletion so that storedBytes can follow.
        TreeBytesChange removed(box.storedBytes, fs::path(box.filesRoot) / "backup" / u);
        fs::remove_all(fs::path(box.filesRoot) / "backup" / u, ec);
        box.backupRecords.erase(record);
      }
      auto safebox = box.safeboxOwners.find(u);
      if (safebox != box.safeboxOwners.end()) {
        // The backup record's uid has precedence; the safebox owner fills in when no uid was
        // found.
        if (owner.empty()) owner = safebox->second;
        TreeBytesChange removed(box.storedBytes, fs::path(box.filesRoot) / "safebox" / u);
        fs::remove_all(fs::path(box.filesRoot) / "safebox" / u, ec);
        box.safeboxOwners.erase(safebox);
        box.safeboxPins.erase(u);
      }
      removed.push_back(u);
    }
    if (removed.empty()) return removed;
    event["channel"] = "user";
    event["uid"] = owner;
    event["action"] = "del_uuid";
    event["content"]["uid"] = owner;
    event["content"]["uuid"] = Json::Value(Json::arrayValue);
    for (const auto &u : removed) event["content"]["uuid"].append(u);
  }
  // The event is complete, so it goes out without the lock; broadcast() looks at servers, not at
  // state.
  d->broadcast(serial, toJsonText(event));
  return removed;
}

}  // namespace boxsim
