/*
 * Brings up a whole tunnel setup in stages: the lab, the servers, the box double, then the box's
 * end of the tunnel, which must register before the world counts as ready. Each stage needs the
 * one before it, and a failure leaves its text in m_error, which turns ready() false. Objects with
 * sockets are created and destroyed on the thread of their namespace. Afterwards the caller's
 * thread enters the client's side, and m_site tracks which router the client is behind.
 */
#include "MovingClientWorld.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <chrono>

// m_lab is declared before the two threads, so its namespaces exist when they try to enter them.
MovingClientWorld::MovingClientWorld(int boxMask)
    : m_lab(netnslab::SiteMode::Masquerade, netnslab::SiteMode::Masquerade),
      m_internet(m_lab.ok() ? m_lab.inet() : std::string()),
      m_boxSide(m_lab.ok() ? m_lab.box() : std::string())
{
    if (!m_lab.ok()) {
        m_error = m_lab.error();
        return;
    }
    bool serversUp = false;
    m_internet.run([&] {
        p2psim::P2pSimOptions sim;
        sim.host = netnslab::kServer1;
        sim.secondHost = netnslab::kServer2;
        sim.serverPort = 443;
        // Both hosts use the same three ports, while the shunt port is on the first host alone.
        // The UDP settings below follow the same pattern, and the box's configuration has to agree
        // with them.
        sim.tcpNatFirst = {10240, 10241, 10242};
        sim.tcpNatSecond = {10240, 10241, 10242};
        sim.tcpShuntPort = 10243;
        sim.udpHost = netnslab::kServer1;
        sim.udpSecondHost = netnslab::kServer2;
        sim.udpNatFirst = {10240, 10241, 10242};
        sim.udpNatSecond = {10240, 10241, 10242};
        sim.udpShuntPort = 10243;
        sim.startBox = false;
        m_servers = std::make_unique<p2psim::P2pSim>(sim);
        serversUp = m_servers->start();
        m_servers->directory().addDevice(kBoxSid);
    });
    // Also reached when the internet thread is not in its namespace, since the function then did
    // not run.
    if (!serversUp) {
        m_error = "the tunnel's servers did not start";
        return;
    }
    // The box double is the box and the cloud in one: it serves in the lab's internet, where the
    // client reaches the cloud from any network; the box's web service is reached only through
    // the tunnel, whose box end forwards to it from behind the box's NAT.
    m_internet.run([&] {
        boxsim::BoxSimOptions options;
        options.host = netnslab::kServer2;
        m_box = std::make_unique<boxsim::BoxSim>(options);
        if (!m_box->start())
            m_box.reset();
    });
    if (!m_box) {
        m_error = "the box double did not start";
        return;
    }
    m_boxSide.run([&] {
        p2psim::BoxPeerConfig config;
        config.sessionId = kBoxSid;
        config.serverHost = netnslab::kServer1;
        config.rendezvousPort = 443;
        config.relayPort = 443;
        config.mask = boxMask;
        // The tunnel's service 80 leads to whatever port the box double got, so the double has to
        // be started before this.
        config.services[80] = {netnslab::kServer2, m_box->port()};
        config.tcpPunch.first.host = netnslab::kServer1;
        config.tcpPunch.second.host = netnslab::kServer2;
        config.tcpPunch.shuntHost = netnslab::kServer1;
        config.tcpPunch.localIp = netnslab::kBoxIp;
        config.version = "4.3.12";
        // A boxMask of 8 has no bit 4 and leaves the UDP fields at their defaults; 12 has it and
        // sets them.
        if (boxMask & 4) {
            config.udpHost = netnslab::kBoxIp;
            config.udpShuntHost = netnslab::kServer1;
            config.udpShuntPort = 10243;
        }
        m_peer = std::make_unique<p2psim::BoxPeer>(config);
        m_peer->start();
    });
    if (!m_peer) {
        m_error = "the box's end of the tunnel did not start in its namespace";
        return;
    }
    // Comes after the servers are up, because domain() takes its value from them.
    m_box->setTunnel(m_box->serial(), kBoxSid, domain());
    if (!m_servers->rendezvous().waitForHost(kBoxSid, std::chrono::seconds(30)))
        m_error = "the box did not register with the rendezvous server";
}

// Takes things down in the reverse order of the constructor: the tunnel's end first, then the box
// double and the servers it was connected to. A thread outside its namespace has created nothing,
// so there is nothing to reset on it.
MovingClientWorld::~MovingClientWorld()
{
    if (m_boxSide.ok())
        m_boxSide.run([this] { m_peer.reset(); });
    if (m_internet.ok())
        m_internet.run([this] {
            m_box.reset();
            m_servers.reset();
        });
}

bool MovingClientWorld::enterClientSide()
{
    // A refusal is written into m_error, so ready() is false from then on.
    return ready() && m_lab.enterClient(&m_error);
}

std::string MovingClientWorld::domain() const
{
    return m_servers ? m_servers->directoryDomain() : std::string();
}

bool MovingClientWorld::pointSettingsHere() const
{
    // One bundle verifies both the cloud and the tunnel's directory.
    const QString bundlePath = QDir::tempPath() + QStringLiteral("/moving-client-ca-bundle.pem");
    QFile bundle(bundlePath);
    if (!bundle.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const std::string &path : {m_box->caCertFile(), m_servers->caCertificatePath()}) {
        QFile part(QString::fromStdString(path));
        if (!part.open(QIODevice::ReadOnly))
            return false;
        // The newline keeps the end line of one certificate and the begin line of the next apart
        // when a file lacks a final line break.
        bundle.write(part.readAll() + '\n');
    }
    bundle.close();
    // The environment is changed only after the bundle is complete, so a false return leaves it as
    // it was.
    qputenv("TESSARO_CA_BUNDLE", QFile::encodeName(bundlePath));
    qputenv("TESSARO_TUNNEL_SERVER_PORT", "443");
    qputenv("TESSARO_TUNNEL_LOCAL_PORT", QByteArray::number(kLocalPort));
    qputenv("TESSARO_CLOUD_HOST", QByteArray(netnslab::kServer2) + ":" + QByteArray::number(m_box->cloudPort()));
    qputenv("TESSARO_OAUTH_APPID", QByteArray::fromStdString(m_box->appId()));
    qputenv("TESSARO_OAUTH_SIGNING_KEY", QByteArray::fromStdString(m_box->signKey()));
    // Every wait of the client at its real length: the tunnel's own keep-alive is what a move
    // is measured against.
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "1");
    return true;
}

bool MovingClientWorld::moveClient()
{
    const int to = m_site == 1 ? 3 : 1;
    if (!m_lab.moveClient(to))
        return false;
    // Updated only after the move succeeded, as setLinkUp picks the router by it. Calls alternate
    // 1, 3, 1.
    m_site = to;
    return true;
}

bool MovingClientWorld::setLinkUp(bool up)
{
    // Acts on the router of the current site, whose client-facing interface is named "lan" at both
    // sites.
    const std::string router = m_site == 1 ? m_lab.clientRouter() : m_lab.clientSecondRouter();
    std::string output;
    return netnslab::NatLab::runInNamespace(router, {"/usr/sbin/ip", "link", "set", "lan", up ? "up" : "down"},
                                            &output)
           == 0;
}
