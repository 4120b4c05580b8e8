#include "SigninPeers.h"

#include "ClientFolders.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <chrono>

namespace {

QByteArray readAll(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A port below the kernel's ephemeral range (32768 and up here): the probe closes before the client
// binds the port, and a port the kernel chose could meanwhile be handed to another test's outgoing
// connection under a parallel ctest run.
quint16 freeLoopbackPort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTcpServer probe;
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32768));
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

} // namespace

SigninPeers::SigninPeers() = default;
SigninPeers::~SigninPeers()
{
    if (m_revivedPeer)
        m_revivedPeer->stop();
    if (m_tunnel)
        m_tunnel->stop();
    if (m_box)
        m_box->stop();
}

bool SigninPeers::start(int waitDivisor)
{
    m_box = std::make_unique<boxsim::BoxSim>();
    if (!m_box->start())
        return false;
    p2psim::P2pSimOptions options;
    options.boxSessionId = "sid-" + m_box->serial();
    options.boxHttp = {"127.0.0.1", m_box->port()};
    // The client's tunnel counts the box's alive packets against its own shortened clock: the
    // box's end sends them at the same pace, or an idle tunnel is declared lost and re-opened.
    options.boxFirstAliveMs = options.boxFirstAliveMs / waitDivisor;
    options.boxAliveIntervalMs = options.boxAliveIntervalMs / waitDivisor;
    m_tunnel = std::make_unique<p2psim::P2pSim>(options);
    if (!m_tunnel->start())
        return false;
    // A box in service has registered with the rendezvous server long before anyone signs in; a
    // client asking before that is refused as for a box that is not there. The box's registration
    // is its own connection, which a loaded machine may take seconds to serve.
    if (!m_tunnel->rendezvous().waitForHost(options.boxSessionId, std::chrono::seconds(30)))
        return false;
    m_box->setTunnel(m_box->serial(), options.boxSessionId, m_tunnel->directoryDomain());

    m_bundle = QDir::tempPath() + QStringLiteral("/signin-ca-bundle.pem");
    QFile bundle(m_bundle);
    if (!bundle.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bundle.write(readAll(m_box->caCertFile()) + '\n' + readAll(m_tunnel->caCertificatePath()));
    bundle.close();

    m_localPort = freeLoopbackPort();
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(m_box->cloudPort()));
    qputenv("TESSARO_ACCOUNT_SERVER", QByteArray::fromStdString(m_box->accountServerUrl()));
    qputenv("TESSARO_OAUTH_APPID", QByteArray::fromStdString(m_box->appId()));
    qputenv("TESSARO_OAUTH_SIGNING_KEY", QByteArray::fromStdString(m_box->signKey()));
    qputenv("TESSARO_CA_BUNDLE", QFile::encodeName(m_bundle));
    qputenv("TESSARO_TUNNEL_SERVER_PORT", QByteArray::number(m_tunnel->rendezvousPort()));
    qputenv("TESSARO_TUNNEL_LOCAL_PORT", QByteArray::number(m_localPort));
    qputenv("TESSARO_TEST_WAIT_DIVISOR", QByteArray::number(waitDivisor));
    return ClientFolders::ensureBase();
}

void SigninPeers::stopBoxPeer()
{
    boxPeer()->stop();
}

void SigninPeers::restartBoxPeer()
{
    // A stopped peer does not start again; its successor takes its place.
    auto successor = std::make_unique<p2psim::BoxPeer>(boxPeer()->config());
    successor->start();
    // Back means registered with the rendezvous server: a client asking before that is refused.
    successor->waitFor([](const p2psim::BoxPeerStats &stats) { return stats.registered; },
                       std::chrono::seconds(10));
    if (m_revivedPeer)
        m_revivedPeer->stop();
    m_revivedPeer = std::move(successor);
}
