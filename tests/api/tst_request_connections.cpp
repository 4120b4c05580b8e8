// The cloud's requests keep their connection and TLS session for the next request, counted at the
// double's cloud, and still refuse a certificate they cannot verify.
#include "NetWorkBase.h"
#include "RequestConnections.h"

#include <boxsim/BoxSim.h>

#include <QSemaphore>
#include <QtTest>

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace {

QTemporaryDir *g_caDir = nullptr;

QString caFile()
{
    return g_caDir->filePath(QStringLiteral("cloud-ca.pem"));
}

QByteArray statusUrl(const boxsim::BoxSim &sim)
{
    return QByteArray::fromStdString(sim.cloudBaseUrl()) + "v2/device/status?sn=x";
}

int cloudRequests(const boxsim::BoxSim &sim)
{
    int count = 0;
    for (const boxsim::RequestRecord &r : sim.requests())
        count += r.server == "cloud" ? 1 : 0;
    return count;
}

// One request through the HTTPS helper the cloud's requests use: its libcurl result.
int ask(const QByteArray &url, int *status = nullptr)
{
    int code = -1, httpStatus = 0;
    NetWorkBase::httpsGet(url, &code, &httpStatus, 10);
    if (status)
        *status = httpStatus;
    return code;
}

// A cloud on the given port signed by the given CA (empty: a CA of its own).
std::unique_ptr<boxsim::BoxSim> startCloud(uint16_t port, const std::string &caPem, const std::string &caKey)
{
    boxsim::BoxSimOptions options;
    options.cloudPort = port;
    options.caCertificatePem = caPem;
    options.caKeyPem = caKey;
    // A port just given up may take a moment before it can be bound again.
    QElapsedTimer clock;
    clock.start();
    do {
        auto sim = std::make_unique<boxsim::BoxSim>(options);
        if (sim->start())
            return sim;
        QThread::msleep(50);
    } while (clock.elapsed() < 10000);
    return nullptr;
}

} // namespace

class RequestConnectionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { curl_global_cleanup(); }
    void requestsShareOneConnection();
    void requestsSideBySideResumeTheSession();
    void connectionClosedByTheCloudIsReplaced();
    void certificateOfAnotherAuthorityIsRefused();
    void plainRequestsKeepNothing();

private:
    std::unique_ptr<boxsim::BoxSim> m_sim;
};

void RequestConnectionsTest::initTestCase()
{
    curl_global_init(CURL_GLOBAL_ALL);
    // Two tests take the cloud down and bring it back on its port. A port below the kernel's
    // ephemeral range (32768 and up here): one the kernel chose could meanwhile be taken by another
    // test's outgoing connection under a parallel ctest run.
    for (int attempt = 0; attempt < 200 && !m_sim; ++attempt) {
        boxsim::BoxSimOptions options;
        options.cloudPort = uint16_t(QRandomGenerator::global()->bounded(20000, 32768));
        m_sim = std::make_unique<boxsim::BoxSim>(options);
        if (!m_sim->start())
            m_sim.reset();
    }
    QVERIFY(m_sim);
    QVERIFY(QFile::copy(QString::fromStdString(m_sim->caCertFile()), caFile()));
}

void RequestConnectionsTest::requestsShareOneConnection()
{
    const boxsim::BoxSim::TlsCounts before = m_sim->cloudHandshakes();
    const int requestsBefore = cloudRequests(*m_sim);
    {
        RequestConnections connections;
        for (int i = 0; i < 6; ++i) {
            int status = 0;
            QCOMPARE(ask(statusUrl(*m_sim), &status), int(CURLE_OK));
            QCOMPARE(status, 200);
        }
        QCOMPARE(RequestConnections::idleHandles(), 1);
    }
    QCOMPARE(cloudRequests(*m_sim) - requestsBefore, 6);
    QCOMPARE(m_sim->cloudHandshakes().completed - before.completed, 1L);

    // Without the keeper every request makes a handshake of its own: the counter sees them.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(ask(statusUrl(*m_sim)), int(CURLE_OK));
    QCOMPARE(m_sim->cloudHandshakes().completed - before.completed, 3L);
    QCOMPARE(m_sim->cloudHandshakes().resumed, before.resumed);
}

// Requests running at once each need a connection; the ones made beside the first resume its TLS
// session instead of a full handshake, and no thread's transfer disturbs another's.
void RequestConnectionsTest::requestsSideBySideResumeTheSession()
{
    RequestConnections connections;
    QCOMPARE(ask(statusUrl(*m_sim)), int(CURLE_OK));
    const boxsim::BoxSim::TlsCounts before = m_sim->cloudHandshakes();
    const int requestsBefore = cloudRequests(*m_sim);

    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    const QByteArray url = statusUrl(*m_sim);
    // Each thread opens its connection once the one before has finished its first request, so every
    // new connection finds the session the last one left; two handshakes begun in the same instant
    // could otherwise both miss it while a newer ticket replaces it. The rest of the requests run
    // side by side.
    std::array<QSemaphore, kThreads> mayOpen;
    mayOpen[0].release();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([&failures, &mayOpen, url, t] {
            mayOpen[size_t(t)].acquire();
            for (int i = 0; i < kEach; ++i) {
                if (ask(url) != CURLE_OK)
                    ++failures;
                if (i == 0 && t + 1 < kThreads)
                    mayOpen[size_t(t + 1)].release();
            }
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));

    QCOMPARE(failures.load(), 0);
    QCOMPARE(cloudRequests(*m_sim) - requestsBefore, kThreads * kEach);
    const boxsim::BoxSim::TlsCounts after = m_sim->cloudHandshakes();
    const long handshakes = after.completed - before.completed;
    // At most one connection per thread (the first request's is taken over by one of them), and
    // the new ones resume the first one's session. libcurl keeps one session per host, and one
    // handshake may still race with the replacement of that session by a newer ticket; more than
    // one full handshake means the sessions are not shared.
    const long resumed = after.resumed - before.resumed;
    const QByteArray counts = QByteArray::number(int(handshakes)) + " handshakes, "
        + QByteArray::number(int(resumed)) + " resumed";
    QVERIFY2(handshakes <= kThreads, counts.constData());
    QVERIFY2(handshakes - resumed <= 1, counts.constData());
    QVERIFY2(handshakes <= 1 || resumed >= 1, counts.constData());
    QVERIFY(RequestConnections::idleHandles() <= RequestConnections::maxIdleHandles);
}

// The cloud goes away and comes back on the same port: the kept connection is dead, and the next
// request gets through on a new one.
void RequestConnectionsTest::connectionClosedByTheCloudIsReplaced()
{
    RequestConnections connections;
    QCOMPARE(ask(statusUrl(*m_sim)), int(CURLE_OK));
    QCOMPARE(RequestConnections::idleHandles(), 1);

    const uint16_t port = m_sim->cloudPort();
    const std::string caPem = m_sim->caCertPem();
    const std::string caKey = m_sim->caKeyPem();
    m_sim.reset();
    m_sim = startCloud(port, caPem, caKey);
    QVERIFY(m_sim);

    int status = 0;
    QCOMPARE(ask(statusUrl(*m_sim), &status), int(CURLE_OK));
    QCOMPARE(status, 200);
    QCOMPARE(cloudRequests(*m_sim), 1);
}

// Another server takes over the cloud's address with a certificate of an authority the client
// does not trust: neither the kept connection nor the kept TLS session lets a request through.
void RequestConnectionsTest::certificateOfAnotherAuthorityIsRefused()
{
    RequestConnections connections;
    QCOMPARE(ask(statusUrl(*m_sim)), int(CURLE_OK));
    QCOMPARE(ask(statusUrl(*m_sim)), int(CURLE_OK));
    QCOMPARE(RequestConnections::idleHandles(), 1);

    const uint16_t port = m_sim->cloudPort();
    const std::string caPem = m_sim->caCertPem();
    const std::string caKey = m_sim->caKeyPem();
    m_sim.reset();
    std::unique_ptr<boxsim::BoxSim> stranger = startCloud(port, std::string(), std::string());
    QVERIFY(stranger);
    QVERIFY(stranger->caCertPem() != caPem);

    for (int i = 0; i < 2; ++i) {
        int status = 0;
        QCOMPARE(ask(statusUrl(*stranger), &status), int(CURLE_PEER_FAILED_VERIFICATION));
        QCOMPARE(status, -1);
    }
    QCOMPARE(cloudRequests(*stranger), 0);
    QCOMPARE(stranger->cloudHandshakes().completed, 0L);
    QCOMPARE(RequestConnections::idleHandles(), 0);

    stranger.reset();
    m_sim = startCloud(port, caPem, caKey);
    QVERIFY(m_sim);
}

// The box's requests (plain HTTP through the tunnel) keep no handle behind.
void RequestConnectionsTest::plainRequestsKeepNothing()
{
    RequestConnections connections;
    boxsim::BoxSimOptions options;
    options.withCloud = false;
    boxsim::BoxSim box(options);
    QVERIFY(box.start());
    int code = -1, status = 0;
    NetWorkBase::get(QByteArray::fromStdString(box.boxUrl()) + "/", &code, &status, 10);
    QCOMPARE(code, int(CURLE_OK));
    QCOMPARE(RequestConnections::idleHandles(), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir caDir;
    g_caDir = &caDir;
    // The settings are read once: the CA bundle is named before the first request.
    qputenv("TESSARO_CA_BUNDLE", QFile::encodeName(caFile()));
    RequestConnectionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_request_connections.moc"
