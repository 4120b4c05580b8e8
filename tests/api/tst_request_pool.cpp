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

#include <memory>

namespace {

void pointSessionAt(quint16 port)
{
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(port);
    g_config.sessionInfo.token = QStringLiteral("tok");
}

struct Watched
{
    QPointer<FileInfoListThread> request;
    QThread *emittedOn = nullptr;
    QThread *deliveredOn = nullptr;
    int finished = 0;
    int errors = 0;
    int files = -1;
};

void watch(FileInfoListThread *request, Watched *w, QObject *receiver)
{
    w->request = request;
    QObject::connect(request, &FileInfoListThread::myfinished, request,
                     [w] { w->emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
    QObject::connect(request, &FileInfoListThread::myerror, request,
                     [w] { w->emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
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
        QCOMPARE(peer.requests().size(), 2);
    }

    void poolEndStopsARequestOut()
    {
        RawHttpPeer silent(RawHttpPeer::Mode::Silent);
        pointSessionAt(silent.port());
        QObject receiver;
        Watched out;
        QElapsedTimer t;
        {
            auto pool = std::make_unique<RequestPool>();
            watch(listing(), &out, &receiver);
            pool->start(out.request);
            QTRY_VERIFY_WITH_TIMEOUT(silent.requests().size() == 1, 10000);
            t.start();
        }
        // The listing's own time-out is 30 s; a stopped transfer ends within about a second.
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(out.request.isNull(), 10000);
        QCOMPARE(out.finished, 0);
        QCOMPARE(out.errors, 1);
    }
};

QTEST_MAIN(RequestPoolTest)
#include "tst_request_pool.moc"
