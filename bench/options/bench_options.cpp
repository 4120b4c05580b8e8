// The safebox verify dialog's OK -> Accepted against the cloud double, beside the same "check"
// request run bare on its thread (the baseline), interleaved in one run; plus the longest stall
// of the GUI thread while the dialog's request runs (the key derivation must stay off it).
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "SafeBoxPasswordVerify.h"
#include "SafeBoxPinInfoThread.h"

#include <boxsim/BoxSim.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 15;
const char kPin[] = "abc123";

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the two middle values; with the 15 rounds used here it takes index 7, the eighth
// smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs one request thread to its end; false when it failed.
bool runThread(SafeBoxPinInfoThread *thread)
{
    QSignalSpy done(thread, &SafeBoxPinInfoThread::myfinished);
    QSignalSpy gone(thread, &QObject::destroyed);
    // The thread object deletes itself once its run has ended, so callers must pass a heap object
    // and not touch it after this returns. Both spies are attached before start() so that an early
    // signal is not lost.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // wait() runs an event loop, which is what carries out the deferred delete. Waiting for the
    // deletion rather than for the result puts the thread's whole lifetime into the caller's
    // timing.
    gone.wait(30000);
    return !done.isEmpty();
}

QString storedSalt()
{
    auto *get = new SafeBoxPinInfoThread(QStringLiteral("get"), QString(), QString(), QString(), QString(), QString());
    // The spy outlives the thread and keeps the signal's arguments, so the salt is still readable
    // after runThread has deleted the sender. Without a signal the result is a null string.
    QSignalSpy got(get, &SafeBoxPinInfoThread::mygetfinished);
    runThread(get);
    return got.isEmpty() ? QString() : got.first().first().toString();
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    QApplication app(argc, argv);
    // Queued signals between threads can only carry types known to the meta-type system, so this
    // precedes the first request thread.
    QuorixPC::registerMetaTypes();
    sim.addUser("alice", "pw", "Alice", true);
    const boxsim::SimSession session = sim.signIn("alice", "bench-client");
    // A reference, so these lines fill the global configuration itself. The uuid repeats the
    // client name given to signIn above.
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(sim.port());
    s.token = QString::fromStdString(session.accessToken);
    s.uuid = QStringLiteral("bench-client");
    s.device.sn = QString::fromStdString(sim.serial());
    if (!runThread(new SafeBoxPinInfoThread(QStringLiteral("set"), QString::fromLatin1(kPin), QString(), QString(),
                                            s.uuid, s.device.sn)))
        qFatal("the PIN could not be set");
    // Read after the PIN is set; every round of both contenders then uses this same salt.
    const QString salt = storedSalt();
    std::printf("load before: %s\n", qPrintable(loadAverage()));

    std::vector<double> bare;
    std::vector<double> dialog;
    double longestStall = 0;
    // Each round runs one bare check and one dialog, so a change in the machine's load falls on
    // both series.
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        if (!runThread(new SafeBoxPinInfoThread(QStringLiteral("check"), QString::fromLatin1(kPin), salt, QString(),
                                                QString(), QString())))
            qFatal("the bare check failed");
        bare.push_back(clock.nsecsElapsed() / 1e6);

        // Built, shown and filled in before the clock restarts, so only the span from the click to
        // the result is timed.
        SafeBoxPasswordVerify verify(nullptr, salt);
        verify.show();
        auto *edit = verify.findChild<QLineEdit *>(QStringLiteral("pinEdit"));
        edit->setText(QString::fromLatin1(kPin));
        QSignalSpy finished(&verify, &QDialog::finished);
        // A 1 ms tick on the GUI thread: the longest gap between ticks is the longest stall.
        QElapsedTimer tick;
        double stall = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        // The ticks need the event loop that finished.wait() runs. If the thread is blocked for 40
        // ms, the next tick comes late and records a gap of about 40 ms.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stall = std::max(stall, tick.nsecsElapsed() / 1e6);
            tick.restart();
        });
        clock.restart();
        // Started before the click, so time spent inside the click's own handler counts towards
        // the first gap.
        tick.start();
        ticker.start(1);
        QTest::mouseClick(verify.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        // wait() only notices a signal emitted after it is called, so the dialog has to finish
        // from the event loop and not within the click itself.
        if (!finished.wait(30000) || finished.first().first().toInt() != QDialog::Accepted)
            qFatal("the dialog was not accepted");
        dialog.push_back(clock.nsecsElapsed() / 1e6);
        ticker.stop();
        longestStall = std::max(longestStall, stall);
    }

    const double b = median(bare);
    const double d = median(dialog);
    std::printf("safebox verify, median of %d rounds each, interleaved:\n", kRounds);
    std::printf("  bare SafeBoxPinInfoThread \"check\": %8.1f ms\n", b);
    std::printf("  verify dialog OK -> Accepted:      %8.1f ms\n", d);
    // For example, 105 ms against 100 ms prints 1.050, just within the goal. The stall below is
    // the maximum over the rounds, not a median, so a single bad round shows.
    std::printf("  ratio dialog / bare:               %8.3f (goal <= 1.05)\n", b > 0 ? d / b : 0.0);
    std::printf("  longest GUI-thread stall during the dialog's requests: %.1f ms (goal < 50 ms)\n", longestStall);
    std::printf("load after: %s (8 cores shared by several engineers' builds)\n", qPrintable(loadAverage()));
    return 0;
}
