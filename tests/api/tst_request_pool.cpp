// Requests run on the pool's reused threads: each reports once on the receiver's thread and is
// deleted afterwards, the next one reuses the thread, and the pool's end stops a request that
// waits on a silent box instead of waiting for its time-out.
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "RawHttpPeer.h"
#include "RequestPool.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Writes into the global session settings, which no test restores, so each test calls this with
// its own peer's port before it creates a request.
void pointSessionAt(quint16 port)
{
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(port);
    g_config.sessionInfo.token = QStringLiteral("tok");
}

// Filled by the connections that watch() makes. The QPointer turns null once the request is
// deleted, which is what the tests wait for, and files starts at -1 so that a listing that never
// came differs from an empty one.
struct Watched
{
    QPointer<FileInfoListThread> request;
    QThread *emittedOn = nullptr;
    QThread *deliveredOn = nullptr;
    int finished = 0;
    int errors = 0;
    int files = -1;
};

// Must run before the request is handed to the pool, or an early signal could be missed. Both
// signals are connected twice: once to note the emitting thread, once to count what reaches the
// receiver. The struct is held by plain pointer and has to outlive the request.
void watch(FileInfoListThread *request, Watched *w, QObject *receiver)
{
    w->request = request;
    // A direct connection runs the lambda on whichever thread emits, so currentThread() here names
    // the pool's thread. With the default connection type it would depend on where the request
    // object lives.
    QObject::connect(request, &FileInfoListThread::myfinished, request,
                     [w] { w->emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
    QObject::connect(request, &FileInfoListThread::myerror, request,
                     [w] { w->emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
    // With receiver as context the automatic connection becomes a queued one when the signal comes
    // from another thread, so this lambda runs in the receiver's event loop and the counters are
    // touched by that thread alone.
    QObject::connect(request, &FileInfoListThread::myfinished, receiver, [w](QVariant list, int) {
        w->deliveredOn = QThread::currentThread();
        w->files = list.value<QuorixPC::FileInfoList>().size();
        ++w->finished;
    });
    QObject::connect(request, &FileInfoListThread::myerror, receiver, [w](int, QString) {
        w->deliveredOn = QThread::currentThread();
        ++w->errors;
    });
}

// Answers one request on 127.0.0.1 and keeps the connection open, as the box does, until the
// client closes it.
class KeepAlivePeer
{
public:
    // Binds to port 0, so the kernel picks a free port, and getsockname() reads it back. The
    // socket already listens when the constructor returns, so a client can connect before serve()
    // reaches accept4(). If a step fails, the port stays 0.
    explicit KeepAlivePeer(const QByteArray &body)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(m_listen, 4) == 0
            && ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &length) == 0)
            m_port = ntohs(addr.sin_port);
        // The body is captured by copy because serve() goes on after the constructor's argument
        // may be gone.
        m_thread = std::thread([this, body] { serve(body); });
    }
    // Shutting the listening socket down wakes an accept4() that no client ever reached; otherwise
    // join() would wait for good. The descriptor is closed only after the join, so the thread
    // never works on a number that has been reused.
    ~KeepAlivePeer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }

    quint16 port() const { return m_port; }
    bool answered() const { return m_answered; }
    bool closedByClient() const { return m_closed; }

private:
    // Runs on the peer's own thread and serves a single connection: read one whole request, answer
    // it, then watch for the client's close.
    void serve(const QByteArray &body)
    {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray request;
        char buffer[4096];
        for (;;) {
            // A request is complete when the blank line has arrived and as many body bytes as
            // announced follow it. With the blank line at 120 and a length of 30, that is 120 + 4
            // + 30 = 154 bytes. The 15 skipped below is the length of "content-length:", searched
            // in a lower-cased copy because header names ignore case.
            const int end = request.indexOf("\r\n\r\n");
            const int at = request.toLower().indexOf("content-length:");
            if (end >= 0 && at >= 0 && request.size() >= end + 4 + request.mid(at + 15).split('\r').first().trimmed().toInt())
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // The client left or the read failed before a whole request was there, so both flags
            // stay false.
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, int(n));
        }
        // The Content-Length tells the client where the body ends. Without it an HTTP/1.1 client
        // would read on until the connection closes, and this peer leaves it open on purpose.
        const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        m_answered = true;
        // Nothing more is sent: the next thing the client does is close, within the wait.
        pollfd p{fd, POLLIN, 0};
        // A recv() of 0 is the client's orderly close. More data, an error or 30 s without an
        // event leaves m_closed false.
        if (::poll(&p, 1, 30000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) == 0)
            m_closed = true;
        ::close(fd);
    }

    int m_listen = -1;
    quint16 m_port = 0;
    // Both flags are set on the peer's thread and polled from the test's, hence atomic.
    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_closed{false};
    std::thread m_thread;
};

// A fresh request each time, since a request is deleted once it has run. The tests hand it to a
// pool and don't delete it themselves.
FileInfoListThread *listing()
{
    return new FileInfoListThread(1, QStringLiteral("share/a/"), QStringLiteral("share/a/"), QStringLiteral("all"),
                                  QStringLiteral("name_asc"), 0, 200);
}

} // namespace

class RequestPoolTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // curl's global setup has to be done before any thread uses curl, and the record types
        // have to be known to Qt before they travel in queued signals.
        curl_global_init(CURL_GLOBAL_ALL);
        QuorixPC::registerMetaTypes();
    }
    void cleanupTestCase() { curl_global_cleanup(); }

    void requestsReportOnceAndReuseTheThread()
    {
        RawHttpPeer peer;
        peer.setReply(200, R"({"result":true,"data":{"pages":1,"files":[{"path":"share\\a\\x.txt","cttime":100,)"
                           R"("size":3,"type":0,"name":"x.txt"}]}})");
        pointSessionAt(peer.port());
        RequestPool pool(1);
        QObject receiver;
        Watched first;
        Watched second;
        watch(listing(), &first, &receiver);
        pool.start(first.request);
        // The wait keeps the event loop turning, which the queued reports need. The second request
        // is started only after the first is gone, so the two never compete for a thread.
        QTRY_VERIFY_WITH_TIMEOUT(first.request.isNull(), 30000);
        watch(listing(), &second, &receiver);
        pool.start(second.request);
        QTRY_VERIFY_WITH_TIMEOUT(second.request.isNull(), 30000);

        for (const Watched *w : {&first, &second}) {
            QCOMPARE(w->finished, 1);
            QCOMPARE(w->errors, 0);
            QCOMPARE(w->files, 1);
            QCOMPARE(w->deliveredOn, QThread::currentThread());
            QVERIFY(w->emittedOn && w->emittedOn != QThread::currentThread());
        }
        QCOMPARE(second.emittedOn, first.emittedOn);
        // Two requests at the peer show that the second listing was fetched and not repeated from
        // the first.
        QCOMPARE(peer.requests().size(), 2);
    }

    // A box keeps connections open: a request hands its page on and closes its connection
    // once it is over, not left open for a later request.
    void aRequestClosesItsConnectionOnceOver()
    {
        KeepAlivePeer peer(R"({"result":true,"data":{"pages":1,"files":[{"path":"share\\a\\x.txt","cttime":100,)"
                           R"("size":3,"type":0,"name":"x.txt"}]}})");
        pointSessionAt(peer.port());
        RequestPool pool(1);
        QObject receiver;
        Watched w;
        watch(listing(), &w, &receiver);
        pool.start(w.request);
        QTRY_VERIFY_WITH_TIMEOUT(w.request.isNull(), 30000);
        QCOMPARE(w.finished, 1);
        QCOMPARE(w.files, 1);
        // The peer notices the close on its own thread, perhaps after the request is already
        // deleted, so this is polled separately. The pool is still alive here, so its end can't be
        // what closed the connection.
        QTRY_VERIFY_WITH_TIMEOUT(peer.closedByClient(), 10000);
    }

    void poolEndStopsARequestOut()
    {
        RawHttpPeer silent(RawHttpPeer::Mode::Silent);
        pointSessionAt(silent.port());
        QObject receiver;
        Watched out;
        QElapsedTimer t;
        {
            // Held by pointer in its own block, so that leaving the block destroys the pool while
            // receiver and out live on.
            auto pool = std::make_unique<RequestPool>();
            watch(listing(), &out, &receiver);
            pool->start(out.request);
            // Only once the peer holds the request is a transfer really under way; ending the pool
            // earlier might only drop a request that had not begun.
            QTRY_VERIFY_WITH_TIMEOUT(silent.requests().size() == 1, 10000);
            // Started as the last step in the block, so the elapsed time is that of the pool's
            // destructor.
            t.start();
        }
        // The listing's own time-out is 30 s; a stopped transfer ends within about a second.
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        // The error crosses to this thread through the event loop, so it is counted during this
        // wait, after the pool has gone. A stopped request still reports once, as an error.
        QTRY_VERIFY_WITH_TIMEOUT(out.request.isNull(), 10000);
        QCOMPARE(out.finished, 0);
        QCOMPARE(out.errors, 1);
    }
};

QTEST_MAIN(RequestPoolTest)
#include "tst_request_pool.moc"
