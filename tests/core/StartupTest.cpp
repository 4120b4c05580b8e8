// Starts the real client program, each time with its own home, cache, config and runtime folders.

#include "ClientSandbox.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Starts the client in the sandbox and waits until it runs.
void startClient(const ClientSandbox &box, QProcess &p, const QStringList &args = {})
{
    box.start(p, args, QStringLiteral(TESSARO_APP));
    QVERIFY(p.waitForStarted());
}

// Ends the client with SIGKILL, so it gets no chance to tidy up; checks on what it leaves behind
// belong before this call. A client that has already exited is left alone, which lets tests call
// this without knowing how the run ended.
void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.kill();
    p.waitForFinished(10000);
}

// Gives the permission bits alone, without file type or setuid and sticky bits, so results compare
// directly with octal values such as 0700. A path that cannot be examined gives -1, which matches
// no mode and so fails the comparison. Symbolic links are followed.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

}  // namespace

// The tests see the client from outside: through its log, its files, its exit status and its error
// output. Log lines also serve as the signal that start-up has reached a certain point, so
// changing their wording breaks the waits here.
class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void secondStartHandsItsIdToTheFirst()
    {
        ClientSandbox box;
        QProcess first;
        startClient(box, first);
        // The first client must have got this far before the second starts; otherwise the two
        // would race and either could become the first instance.
        QVERIFY2(box.waitForLog(" Debug: start:"), box.log().constData());

        QProcess second;
        startClient(box, second);
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(box.waitForLog(" Debug: messageReceived brv_tessaro_pc_client\r\n"));
        // Both processes share one sandbox and so one log. A single start line shows that the
        // second left before starting up fully.
        QCOMPARE(box.log().count(" Debug: start:"), 1);
        QCOMPARE(first.state(), QProcess::Running);

        // First start: a private base folder with the settings and the log.
        QCOMPARE(modeOf(box.base()), 0700);
        QCOMPARE(modeOf(box.base() + QStringLiteral("/configure.ini")), 0600);
        QVERIFY(box.log().contains(" Debug: vistra init:1 code:0\r\n"));
        stop(first);
    }

    // The program makes everything private from its first moment: its file mask, and the modes
    // of all it made under the base folder, also when started with the lax mask of a desktop.
    void everythingItMakesIsPrivate()
    {
        ClientSandbox box;
        // A child inherits the mask at the moment it is started, so the lax one is set just before
        // that and put back right after, keeping it away from files the test makes itself. With
        // 002 alone, new folders would typically be 0775 and files 0664.
        const mode_t lax = ::umask(002);
        QProcess app;
        startClient(box, app);
        ::umask(lax);
        QVERIFY(box.waitForLog(" Debug: vistra init:"));
        QFile status(QStringLiteral("/proc/%1/status").arg(app.processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        QVERIFY(status.readAll().contains("\nUmask:\t0077\n"));
        // Hidden brings in dot files, and System brings in entries such as sockets, which the
        // iterator would otherwise pass over unchecked.
        QDirIterator it(box.base(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        int seen = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const int expected = it.fileInfo().isDir() ? 0700 : 0600;
            QVERIFY2(modeOf(path) == expected, qPrintable(QStringLiteral("%1 %2").arg(modeOf(path), 0, 8).arg(path)));
            ++seen;
        }
        // Without a minimum, an empty or wrong base folder would pass, as the loop would have
        // nothing to check.
        QVERIFY(seen >= 3);
        stop(app);
    }

    void aKilledFirstInstanceDoesNotBlockTheNext()
    {
        ClientSandbox box;
        QProcess first;
        startClient(box, first);
        QVERIFY(box.waitForLog(" Debug: start:"));
        ::kill(pid_t(first.processId()), SIGKILL);
        // Waiting here makes sure the killed process is gone before the next one starts; SIGKILL
        // cannot be caught, so whatever it held or left on disk is as a sudden death leaves it.
        QVERIFY(first.waitForFinished(10000));

        QProcess next;
        startClient(box, next);
        // The first instance's start line is already in the log, so finding one such line would
        // prove nothing about the next instance.
        QVERIFY2(box.waitForLog(" Debug: start:", 2), box.log().constData());
        QCOMPARE(next.state(), QProcess::Running);
        stop(next);
    }

    void crashAfterTheMainWindowLeavesAReport()
    {
        ClientSandbox box;
        QProcess app;
        startClient(box, app);
        QVERIFY(box.waitForLog(" Debug: vistra init:"));
        ::kill(pid_t(app.processId()), SIGSEGV);
        QVERIFY(app.waitForFinished(10000));
        // Writing the report must not turn the crash into an ordinary exit: the process still has
        // to die from the signal for QProcess to report CrashExit.
        QCOMPARE(app.exitStatus(), QProcess::CrashExit);
        QFile report(box.base() + QStringLiteral("/debugs/log.dmp"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray text = report.readAll();
        QVERIFY(text.contains("signal: 11 (SIGSEGV)\n"));
        QVERIFY(text.contains("backtrace:\n"));
    }

    // The argument counts only in first place and in this exact spelling, and further arguments do
    // not disturb it: {"hide", "extra"} hides, {"x", "hide"} does not.
    void hideArgument_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("hide") << QStringList{"hide"} << true;
        QTest::newRow("hide and more") << QStringList{"hide", "extra"} << true;
        QTest::newRow("Hide") << QStringList{"Hide"} << false;
        QTest::newRow("-hide") << QStringList{"-hide"} << false;
        QTest::newRow("second place") << QStringList{"x", "hide"} << false;
        QTest::newRow("none") << QStringList{} << false;
    }
    void hideArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, hidden);
        ClientSandbox box;
        QProcess app;
        startClient(box, app, args);
        // The rows that hide need their line in the log by the time this one appears, which is
        // what makes its absence meaningful in the other rows.
        QVERIFY(box.waitForLog(" Debug: vistra init:"));
        QCOMPARE(box.log().contains(" Debug: HideMainWidget:\r\n"), hidden);
        stop(app);
    }

    void aDamagedSettingsFileIsReportedAndKept()
    {
        ClientSandbox box;
        QVERIFY(QDir().mkpath(box.base()));
        // mkpath leaves the mode to the test's own mask; this sets 0700, the mode the client gives
        // the folder itself, so that the damaged file is the only thing out of the ordinary.
        QFile::setPermissions(box.base(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile damaged(box.base() + QStringLiteral("/configure.ini"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // JSON cut off in the middle of a string, as a write that was interrupted would leave it.
        damaged.write("{\"lastUser\":\"ali");
        damaged.close();
        QProcess app;
        startClient(box, app);
        QVERIFY(box.waitForLog(" Debug: start:"));
        // Checked without a further wait, so the damage has to be reported before the start line
        // is written.
        QVERIFY(box.log().contains(" Critical: configure.ini is damaged"));
        QFile kept(box.base() + QStringLiteral("/configure.ini.bad"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{\"lastUser\":\"ali"));
        stop(app);
    }

    void refusesASymlinkedBaseFolder()
    {
        ClientSandbox box;
        QTemporaryDir elsewhere;
        // The link takes the place of the base folder, so this must come before the client starts
        // and nothing may exist at that path yet.
        QVERIFY(QFile::link(elsewhere.path(), box.base()));
        QProcess app;
        app.setProcessChannelMode(QProcess::SeparateChannels);
        startClient(box, app);
        // It tells the user and writes nothing through the link.
        QDeadlineTimer deadline(15000);
        QByteArray err;
        while (!err.contains("refused") && !deadline.hasExpired()) {
            // This waits on standard output, the default read channel, so for error output it
            // mainly paces the loop at up to 200 ms a round. The text is gathered in err because a
            // message can arrive in pieces.
            app.waitForReadyRead(200);
            err += app.readAllStandardError();
        }
        QVERIFY2(err.contains("is a symbolic link"), err.constData());
        // Hidden entries count too, so a stray dot file in the link's target also fails the test.
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
        stop(app);
    }
};

// Written out in place of a QTest main macro because the core limit has to be set before any
// client starts: child processes inherit it.
int main(int argc, char **argv)
{
    // The crashing child must not leave a core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "StartupTest.moc"
