/*
 * Checks the connectivity state against the kernel's real interfaces and routes, in a network
 * namespace of its own. The test starts this binary again with --netns-check, and
 * runNamespaceCheck builds a network step by step there, asking the state after each step. The
 * exit code carries the result: 0 is success, 77 means the setup was refused and becomes a skip,
 * and each other number belongs to one failed check.
 */
#include "LinuxNetworkState.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <sched.h>
#include <unistd.h>

namespace {

// Child in a fresh network namespace: only a loopback, then a veth pair with a default route.
int runNamespaceCheck(int argc, char **argv)
{
    // Comes before the application and the state are built: a socket stays in the namespace it was
    // opened in, and unshare moves only the calling thread. The ip commands started later inherit
    // the new namespace.
    if (::unshare(CLONE_NEWNET) != 0)
        return 77;
    QCoreApplication app(argc, argv);
    LinuxNetworkState state;
    if (state.isConnectedToInternet())
        return 1;
    QSignalSpy changed(&state, &NetworkStateSource::connectivityChanged);
    auto ip = [](const QStringList &args) { return QProcess::execute(QStringLiteral("ip"), args) == 0; };
    if (!ip({"link", "add", "tv0", "type", "veth", "peer", "name", "tv1"}) || !ip({"link", "set", "tv0", "up"})
        || !ip({"link", "set", "tv1", "up"}) || !ip({"addr", "add", "10.77.0.2/24", "dev", "tv0"}))
        return 77;
    // A local network without a default route does not reach the internet.
    QTest::qWait(200);
    if (state.isConnectedToInternet())
        return 2;
    if (!ip({"route", "add", "default", "via", "10.77.0.1"}))
        return 77;
    // wait() sees only signals that arrive from now on; isEmpty() also accepts one recorded since
    // the spy was made.
    if (!changed.wait(5000) && changed.isEmpty())
        return 3;
    // Polls for up to 50 x 100 ms = 5 s, as the first signal may come before the route counts.
    for (int i = 0; i < 50 && !state.isConnectedToInternet(); ++i)
        QTest::qWait(100);
    if (!state.isConnectedToInternet())
        return 4;
    // The way out names the interface's address; another address makes it another network.
    const QString path = state.networkPath();
    if (!path.contains(QStringLiteral("tv0 10.77.0.2")) || !path.contains(QStringLiteral("tv0 via")))
        return 6;
    if (!ip({"addr", "add", "10.78.0.2/24", "dev", "tv0"}))
        return 77;
    if (state.networkPath() == path)
        return 7;
    // The kernel drops the routes of a link that goes down, so both the state and the path must
    // fall back.
    ip({"link", "set", "tv0", "down"});
    QTest::qWait(200);
    if (state.isConnectedToInternet())
        return 5;
    if (!state.networkPath().isEmpty())
        return 8;
    return 0;
}

}  // namespace

// Needs root: builds its own network namespace.
class NetworkStateNetnsTest : public QObject
{
    Q_OBJECT
private slots:
    void followsANamespaceOfItsOwn()
    {
        if (::geteuid() != 0)
            QSKIP("needs root for a network namespace");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--netns-check")});
        QVERIFY(child.waitForFinished(30000));
        if (child.exitCode() == 77)
            QSKIP("network namespaces or veth links are not available here");
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--netns-check") == 0)
        return runNamespaceCheck(argc, argv);
    QCoreApplication app(argc, argv);
    NetworkStateNetnsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "NetworkStateNetnsTest.moc"
