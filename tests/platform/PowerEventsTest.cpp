// The power events against a session manager on a private message bus: a dbus-daemon of our own
// stands in for the system bus, and a second connection on it owns the session manager's name and
// announces sleep, wake-up and shutdown the way logind does.
#include "PowerEvents.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

namespace {

QProcess *g_bus = nullptr;
QString g_address;

bool startBus()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        return false;
    g_bus = new QProcess;
    g_bus->setProgram(QStringLiteral("dbus-daemon"));
    g_bus->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    g_bus->start();
    if (!g_bus->waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        g_bus->waitForReadyRead(200);
        out += g_bus->readAllStandardOutput();
    }
    g_address = QString::fromUtf8(out.trimmed());
    return !g_address.isEmpty();
}

void announce(QDBusConnection &logind, const char *member, bool value)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QString::fromLatin1(member));
    signal << value;
    QVERIFY(logind.send(signal));
}

} // namespace

class PowerEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void sleepWakeAndShutdown()
    {
        QDBusConnection logind = QDBusConnection::connectToBus(g_address, QStringLiteral("fake-logind"));
        QVERIFY(logind.isConnected());
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

        PowerEvents power;
        QVERIFY(power.isConnected());
        QSignalSpy suspend(&power, &PowerEvents::suspendChanged);
        QSignalSpy shutdown(&power, &PowerEvents::shuttingDown);

        announce(logind, "PrepareForSleep", true);
        QVERIFY(suspend.wait(10000));
        QCOMPARE(suspend.at(0).at(0).toBool(), true);
        announce(logind, "PrepareForSleep", false);
        QTRY_COMPARE(suspend.count(), 2);
        QCOMPARE(suspend.at(1).at(0).toBool(), false);

        // A shutdown that is called off again is no shutdown.
        announce(logind, "PrepareForShutdown", false);
        announce(logind, "PrepareForShutdown", true);
        QVERIFY(shutdown.wait(10000));
        QTest::qWait(200);
        QCOMPARE(shutdown.count(), 1);
    }

    void othersCannotFakeTheSessionManager()
    {
        // A client that does not own the session manager's name sends the same signal: ignored.
        QDBusConnection other = QDBusConnection::connectToBus(g_address, QStringLiteral("other"));
        QVERIFY(other.isConnected());
        PowerEvents power;
        QSignalSpy suspend(&power, &PowerEvents::suspendChanged);
        announce(other, "PrepareForSleep", true);
        QTest::qWait(500);
        QCOMPARE(suspend.count(), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!startBus())
        qFatal("no private message bus");
    // Before the first use of the system bus, which is then ours.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", g_address.toUtf8());
    PowerEventsTest test;
    const int result = QTest::qExec(&test, argc, argv);
    g_bus->terminate();
    g_bus->waitForFinished(5000);
    delete g_bus;
    return result;
}

#include "PowerEventsTest.moc"
