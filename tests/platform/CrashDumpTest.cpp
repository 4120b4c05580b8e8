/*
 * Runs its own binary as a child that installs the crash handler and crashes on purpose, then
 * checks from the outside how the child ended and what its report holds. main picks the role: a
 * crash mode with two more arguments leads to runCrash, everything else runs the tests. The crash
 * needs a process of its own, since the handler can only be watched while its process dies. What
 * comes back is the exit status and the file at dumpPath(), a path the parent hands to the child.
 */
#include "CrashDump.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// Child: installs the handler for argv[2]; arms it when argv[1] says "after"; then crashes the
// way argv[3] names.
[[noreturn]] void runCrash(char **argv)
{
    InstallCrashHandler(QString::fromLocal8Bit(argv[2]));
    // The address of a plain int stands for the main window; being static, it stays valid until
    // the process dies.
    static int mainWindow = 0;
    if (qstrcmp(argv[1], "--crash-after") == 0)
        SetCrashDumpWidget(&mainWindow);
    if (qstrcmp(argv[3], "abort") == 0)
        std::abort();
    // volatile keeps the compiler from dropping the store, so it really hits address 0 and raises
    // SIGSEGV with the fault address 0x0 that the report test looks for.
    volatile int *nowhere = nullptr;
    *nowhere = 42;
    // Reached only if the store did not crash; this normal end makes crash() return -1, which
    // equals no signal number.
    std::_Exit(0);
}

}  // namespace

class CrashDumpTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString dumpPath() const { return dir.filePath(QStringLiteral("debugs/log.dmp")); }
    int crash(const char *mode, const char *how)
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(mode), dumpPath(), QString::fromLatin1(how)});
        child.waitForFinished(20000);
        // After a crash on Unix, exitCode() holds the signal number, so a segv child gives 11 and
        // an abort child 6.
        return child.exitStatus() == QProcess::CrashExit ? child.exitCode() : -1;
    }
    QByteArray dump() const
    {
        QFile f(dumpPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Runs before each test. A test that needs the folder beforehand makes it again;
    // reportAfterTheMainWindowExists does not, so its report also shows that the child creates the
    // folder.
    void init() { QDir(dir.filePath(QStringLiteral("debugs"))).removeRecursively(); }

    void noReportBeforeTheMainWindowExists()
    {
        // With the folder in place, a missing report cannot be blamed on a missing folder.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("debugs"))));
        QCOMPARE(crash("--crash-before", "segv"), SIGSEGV);
        QVERIFY(!QFileInfo::exists(dumpPath()));
    }

    void reportAfterTheMainWindowExists()
    {
        QCOMPARE(crash("--crash-after", "segv"), SIGSEGV);
        const QByteArray report = dump();
        QVERIFY2(report.contains("signal: 11 (SIGSEGV)\n"), report.constData());
        QVERIFY(report.contains("address: 0x0\n"));
        const int trace = report.indexOf("backtrace:\n");
        QVERIFY(trace > 0);
        // The heading's own line break counts too, so 3 asks for at least two lines below
        // "backtrace:".
        QVERIFY2(report.mid(trace).count('\n') >= 3, report.constData());
        QCOMPARE(QFileInfo(dumpPath()).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
    }

    void abortIsReported()
    {
        QCOMPARE(crash("--crash-after", "abort"), SIGABRT);
        QVERIFY(dump().contains("signal: 6 (SIGABRT)\n"));
    }

    void aNewReportReplacesTheOldOne()
    {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("debugs"))));
        QFile old(dumpPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Far longer than a report: without truncation, the tail of Z bytes would survive behind
        // the new text.
        old.write(QByteArray(200000, 'Z'));
        old.close();
        QCOMPARE(crash("--crash-after", "segv"), SIGSEGV);
        const QByteArray report = dump();
        QVERIFY(report.startsWith("Tessaro crash report\n"));
        QVERIFY(!report.contains('Z'));
    }

    void aSymlinkedReportIsNotFollowed()
    {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("debugs"))));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep me");
        v.close();
        // Makes dumpPath() a link to the victim, so a handler that opened the path through the
        // link would overwrite "keep me".
        QVERIFY(QFile::link(victim, dumpPath()));
        QCOMPARE(crash("--crash-after", "segv"), SIGSEGV);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep me"));
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && (qstrcmp(argv[1], "--crash-before") == 0 || qstrcmp(argv[1], "--crash-after") == 0))
        runCrash(argv);
    // The crashing children must not leave core files behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    CrashDumpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CrashDumpTest.moc"
