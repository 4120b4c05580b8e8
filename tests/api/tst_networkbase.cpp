/*
 * Checks the NetWorkBase request helpers from both ends: the bytes a local peer received, and the
 * reply, transfer code and HTTP status the caller gets back. Most tests start a RawHttpPeer, point
 * a helper at its URL and then read the recorded request. The code is 0 or a libcurl error number,
 * and the status is -1 when no reply is accepted. Tests preload both variables with values the
 * helper should not leave there, so an output that was not written shows up.
 */
#include "NetWorkBase.h"
#include "RawHttpPeer.h"

#include <boxsim/BoxSim.h>

#include <QtTest>

#include <curl/curl.h>

namespace {

// Cuts two bytes past the start of the blank line, so the last header keeps its CRLF and ends in
// '\r' like the others. The empty piece that split() yields after the final '\n' has no '\r' and
// is dropped.
QList<QByteArray> headerLines(const QByteArray &request)
{
    const int end = request.indexOf("\r\n\r\n");
    QList<QByteArray> lines;
    for (const QByteArray &line : request.left(end + 2).split('\n'))
        if (line.endsWith('\r'))
            lines.append(line.left(line.size() - 1));
    return lines;
}

QByteArray bodyOf(const QByteArray &request)
{
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

} // namespace

class NetWorkBaseTest : public QObject
{
    Q_OBJECT

private slots:
    // The libcurl global state is set up once before the first test and released after the last,
    // not per request.
    void initTestCase() { curl_global_init(CURL_GLOBAL_ALL); }
    void cleanupTestCase() { curl_global_cleanup(); }

    void headerLinesPerHelper_data();
    void headerLinesPerHelper();
    void bodyEndsAtFirstZeroByte();
    void emptyBodyOrUrlSendsNothing();
    void errorStatusBodyIsReturned();
    void silentPeerTimesOut();
    void refusedConnection();
    void oversizedReplyIsRefused();
    void unknownCertificateAuthorityIsRefused();
};

// The helper number selects the case in the test's switch. The expected lists are in sending order
// and complete: httpsGet sends a Content-Type although it has no body, and neither HTTPS helper
// sends a User-Agent.
void NetWorkBaseTest::headerLinesPerHelper_data()
{
    QTest::addColumn<int>("helper");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("postJson") << 0 << QByteArray("POST")
                              << QList<QByteArray>{"User-Agent:veltrana3.0",
                                                   "Content-Type: application/json"};
    QTest::newRow("get") << 1 << QByteArray("GET") << QList<QByteArray>{"User-Agent:veltrana3.0"};
    QTest::newRow("postForm") << 2 << QByteArray("POST")
                              << QList<QByteArray>{"User-Agent:veltrana3.0",
                                                   "Content-Type: application/x-www-form-urlencoded"};
    QTest::newRow("httpsGet") << 3 << QByteArray("GET")
                              << QList<QByteArray>{"Content-Type: application/x-www-form-urlencoded"};
    QTest::newRow("httpsPostForm")
        << 4 << QByteArray("POST")
        << QList<QByteArray>{"Content-Type: application/x-www-form-urlencoded"};
}

// The certificate options of the HTTPS helpers do nothing on a plain "http" URL, which lets the
// raw peer see their bytes too.
void NetWorkBaseTest::headerLinesPerHelper()
{
    QFETCH(int, helper);
    QFETCH(QByteArray, method);
    QFETCH(QList<QByteArray>, expected);
    RawHttpPeer peer;
    int code = -1, status = 0;
    const QByteArray url = peer.url("/nexum/v1/file");
    // The line breaks, spaces and quotes show that postForm and httpsPostForm send the body as
    // given, without form encoding it.
    const QByteArray body = "{\n    \"method\": \"list\"\n}\n";
    QByteArray reply;
    switch (helper) {
    case 0: reply = NetWorkBase::postJson(url, body, &code, &status, 5); break;
    case 1: reply = NetWorkBase::get(url, &code, &status, 5); break;
    case 2: reply = NetWorkBase::postForm(url, body, &code, &status, 5); break;
    case 3: reply = NetWorkBase::httpsGet(url, &code, &status, 5); break;
    case 4: reply = NetWorkBase::httpsPostForm(url, body, &code, &status, 5); break;
    }
    QCOMPARE(code, 0);
    QCOMPARE(status, 200);
    QCOMPARE(reply, QByteArray("{\"result\":true}"));
    // A failed QCOMPARE returns from the test, so first() below is not reached with an empty list.
    QCOMPARE(peer.requests().size(), 1);
    const QByteArray request = peer.requests().first();
    const QList<QByteArray> lines = headerLines(request);
    QCOMPARE(lines.first(), method + " /nexum/v1/file HTTP/1.1");
    QList<QByteArray> ours;
    for (const QByteArray &line : lines) {
        // Other headers, such as the Host line libcurl adds, are left out of the comparison.
        if (line.startsWith("User-Agent") || line.startsWith("Content-Type"))
            ours.append(line);
    }
    QCOMPARE(ours, expected);
    if (method == "POST")
        QCOMPARE(bodyOf(request), body);
    else
        QVERIFY(bodyOf(request).isEmpty());
}

void NetWorkBaseTest::bodyEndsAtFirstZeroByte()
{
    RawHttpPeer peer;
    int code = -1, status = 0;
    // The explicit length, 3 + 1 + 3 = 7, keeps the zero byte and "def" in the array; without it
    // the constructor would stop at "abc" and the test would prove nothing.
    const QByteArray body("abc\0def", 7);
    NetWorkBase::postForm(peer.url(), body, &code, &status, 5);
    QCOMPARE(code, 0);
    QCOMPARE(bodyOf(peer.requests().value(0)), QByteArray("abc"));
}

void NetWorkBaseTest::emptyBodyOrUrlSendsNothing()
{
    RawHttpPeer peer;
    // 12345 must survive both calls: without a request the helper leaves the code alone and sets
    // only the status, to -1.
    int code = 12345, status = 0;
    QVERIFY(NetWorkBase::postJson(peer.url(), QByteArray(), &code, &status, 5).isEmpty());
    QCOMPARE(code, 12345);
    QCOMPARE(status, -1);
    status = 0;
    QVERIFY(NetWorkBase::get(QByteArray(), &code, &status, 5).isEmpty());
    QCOMPARE(code, 12345);
    QCOMPARE(status, -1);
    // A request that does go out shows the peer was listening all along.
    NetWorkBase::get(peer.url(), &code, &status, 5);
    QCOMPARE(peer.requests().size(), 1);
}

void NetWorkBaseTest::errorStatusBodyIsReturned()
{
    RawHttpPeer peer;
    const QByteArray json = "{\"result\":false,\"error\":{\"code\":-40002,\"msg\":\"x\"}}";
    // An HTTP error is still a completed transfer, so the code stays 0 and the caller must look at
    // the status or the JSON.
    peer.setReply(500, json);
    int code = -1, status = 0;
    QCOMPARE(NetWorkBase::postJson(peer.url(), "{}", &code, &status, 5), json);
    QCOMPARE(code, 0);
    QCOMPARE(status, 500);
}

void NetWorkBaseTest::silentPeerTimesOut()
{
    RawHttpPeer peer(RawHttpPeer::Mode::Silent);
    int code = -1, status = 0;
    QVERIFY(NetWorkBase::postJson(peer.url(), "{}", &code, &status, 1).isEmpty());
    QCOMPARE(code, int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(status, -1);
}

void NetWorkBaseTest::refusedConnection()
{
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(RawHttpPeer::closedPort()) + "/";
    int code = -1, status = 0;
    QVERIFY(NetWorkBase::get(url, &code, &status, 5).isEmpty());
    QCOMPARE(code, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(status, -1);
}

void NetWorkBaseTest::oversizedReplyIsRefused()
{
    RawHttpPeer peer;
    // One byte over the limit. libcurl reports a write error when the receiving callback turns
    // data down, and the 200 already sent is not passed on: the status is -1 and the partial body
    // is discarded.
    peer.setReply(200, QByteArray(int(NetWorkBase::maxReplyBytes) + 1, 'x'));
    int code = -1, status = 0;
    QVERIFY(NetWorkBase::get(peer.url(), &code, &status, 30).isEmpty());
    QCOMPARE(code, int(CURLE_WRITE_ERROR));
    QCOMPARE(status, -1);
}

// No CA bundle is configured in this test, so the double's own CA is unknown: both HTTPS helpers
// refuse its certificate instead of talking to it.
void NetWorkBaseTest::unknownCertificateAuthorityIsRefused()
{
    boxsim::BoxSim sim;
    QVERIFY(sim.start());
    const QByteArray url = QByteArray::fromStdString(sim.cloudBaseUrl()) + "v2/device/status?sn=x";
    int code = -1, status = 0;
    QVERIFY(NetWorkBase::httpsGet(url, &code, &status, 10).isEmpty());
    QCOMPARE(code, int(CURLE_PEER_FAILED_VERIFICATION));
    QCOMPARE(status, -1);
    // Reset so that the second check cannot pass on the code left by httpsGet.
    code = -1;
    QVERIFY(NetWorkBase::httpsPostForm(url, "token=t", &code, &status, 10).isEmpty());
    QCOMPARE(code, int(CURLE_PEER_FAILED_VERIFICATION));
    // The TLS handshake fails before HTTP starts, so the token in the form body is not sent.
    QVERIFY(sim.requests().empty());
}

QTEST_GUILESS_MAIN(NetWorkBaseTest)
#include "tst_networkbase.moc"
