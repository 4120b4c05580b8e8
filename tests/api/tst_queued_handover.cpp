// Values handed to another thread through Qt's event queue: a queued lambda, a queued signal and a
// posted event, each carrying a pointer to memory the sending thread has just written. The request
// threads and the doubles hand results over this way. In the ThreadSanitizer tree this fails with a
// data race report when the order Qt keeps between the post and the delivery is not seen, which
// happens most when the receiving thread is already awake as the event is queued: the receiver
// here never sleeps.
#include <QAtomicInt>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Processes its events without ever waiting for more, so a post never has to wake it.
class AwakeThread : public QThread
{
protected:
    void run() override
    {
        while (!isInterruptionRequested())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
};

struct Payload
{
    int first = 0;
    int second = 0;
};

class Receiver : public QObject
{
    Q_OBJECT

public:
    QAtomicInt seen;
    QAtomicInt sum;

    void take(Payload *payload)
    {
        sum.fetchAndAddOrdered(payload->first + payload->second);
        delete payload;
        seen.fetchAndAddOrdered(1);
    }

public slots:
    void onPayload(void *payload) { take(static_cast<Payload *>(payload)); }

protected:
    void customEvent(QEvent *event) override
    {
        if (event->type() == kPayloadEvent)
            take(static_cast<PayloadEvent *>(event)->payload);
    }

public:
    static constexpr QEvent::Type kPayloadEvent = QEvent::Type(QEvent::User + 7);
    struct PayloadEvent : QEvent
    {
        explicit PayloadEvent(Payload *carried) : QEvent(kPayloadEvent), payload(carried) {}
        Payload *payload;
    };
};

class Sender : public QObject
{
    Q_OBJECT

signals:
    void payload(void *payload);
};

} // namespace

class QueuedHandoverTest : public QObject
{
    Q_OBJECT

private slots:
    void handedOverValuesAreSeenWhole_data();
    void handedOverValuesAreSeenWhole();
};

void QueuedHandoverTest::handedOverValuesAreSeenWhole_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("invokeMethod lambda") << 0;
    QTest::newRow("queued signal") << 1;
    QTest::newRow("posted event") << 2;
}

void QueuedHandoverTest::handedOverValuesAreSeenWhole()
{
    QFETCH(int, way);
    constexpr int kRounds = 300;

    AwakeThread thread;
    Receiver receiver;
    receiver.moveToThread(&thread);
    Sender sender;
    QObject::connect(&sender, &Sender::payload, &receiver, &Receiver::onPayload, Qt::QueuedConnection);
    thread.start();

    int expected = 0;
    for (int i = 0; i < kRounds; ++i) {
        auto *payload = new Payload;
        payload->first = i;
        payload->second = 2 * i;
        expected += 3 * i;
        switch (way) {
        case 0:
            QMetaObject::invokeMethod(&receiver, [&receiver, payload] { receiver.take(payload); });
            break;
        case 1:
            emit sender.payload(payload);
            break;
        default:
            QCoreApplication::postEvent(&receiver, new Receiver::PayloadEvent(payload));
            break;
        }
        if (i % 16 == 0)
            QThread::yieldCurrentThread();
    }
    QTRY_COMPARE_WITH_TIMEOUT(receiver.seen.loadAcquire(), kRounds, 60000);
    QCOMPARE(receiver.sum.loadAcquire(), expected);
    thread.requestInterruption();
    QVERIFY(thread.wait(60000));
}

QTEST_GUILESS_MAIN(QueuedHandoverTest)
#include "tst_queued_handover.moc"
