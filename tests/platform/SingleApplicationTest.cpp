#include "QtSingleApplication.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

const char kId[] = "tessaro_single_instance_test";

// Child: "--instance": reports "primary"/"secondary"; a primary prints every message it gets
// and ends after the message "quit"; a secondary sends its third argument and reports "sent:<ok>".
int runInstance(int argc, char **argv)
{
    QtSingleApplication app(QString::fromLatin1(kId), argc, argv);
    if (app.isRunning()) {
        std::printf("secondary\n");
        const bool ok = app.sendMessage(QString::fromUtf8(argv[2]), 5000);
        std::printf("sent:%d\n", int(ok));
        std::fflush(stdout);
        return 0;
    }
    std::printf("primary\n");
    std::fflush(stdout);
    QObject::connect(&app, &QtSingleApplication::messageReceived, [&](const QString &message) {
        std::printf("got:%s\n", qUtf8Printable(message));
        std::fflush(stdout);
        if (message == QLatin1String("quit"))
            app.quit();
    });
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

}  // namespace

class SingleApplicationTest : public QObject
{
    Q_OBJECT
private:
    static void startInstance(QProcess &p, const QString &message = QStringLiteral("none"))
    {
        p.setProgram(QCoreApplication::applicationFilePath());
        p.setArguments({QStringLiteral("--instance"), message});
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start();
        QVERIFY(p.waitForStarted());
    }
    static QByteArray nextLine(QProcess &p)
    {
        QDeadlineTimer deadline(15000);
        while (!p.canReadLine()) {
            if (deadline.hasExpired() || !p.waitForReadyRead(int(deadline.remainingTime())))
                return QByteArray();
        }
        return p.readLine().trimmed();
    }
    static QByteArray runSecondary(const QString &message, int *exitCode)
    {
        QProcess p;
        startInstance(p, message);
        p.waitForFinished(15000);
        *exitCode = p.exitCode();
        return p.readAllStandardOutput();
    }

private slots:
    void secondStartHandsOverItsMessage()
    {
        QProcess first;
        startInstance(first);
        QCOMPARE(nextLine(first), QByteArray("primary"));
        int code = -1;
        const QByteArray out = runSecondary(QStringLiteral("brv_tessaro_pc_client"), &code);
        QCOMPARE(code, 0);
        QCOMPARE(out, QByteArray("secondary\nsent:1\n"));
        QCOMPARE(nextLine(first), QByteArray("got:brv_tessaro_pc_client"));

        const QByteArray again = runSecondary(QStringLiteral("中文消息"), &code);
        QCOMPARE(again, QByteArray("secondary\nsent:1\n"));
        QCOMPARE(nextLine(first), QStringLiteral("got:中文消息").toUtf8());

        runSecondary(QStringLiteral("quit"), &code);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
    }

    void aKilledFirstInstanceDoesNotBlock()
    {
        QProcess first;
        startInstance(first);
        QCOMPARE(nextLine(first), QByteArray("primary"));
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        // Its lock file and socket are still there.
        QVERIFY(QFileInfo::exists(QtSingleApplication::socketPath(QString::fromLatin1(kId))));
        QVERIFY(QFileInfo::exists(QtSingleApplication::lockPath(QString::fromLatin1(kId))));

        QProcess next;
        startInstance(next);
        QCOMPARE(nextLine(next), QByteArray("primary"));
        int code = -1;
        QCOMPARE(runSecondary(QStringLiteral("hello"), &code), QByteArray("secondary\nsent:1\n"));
        QCOMPARE(nextLine(next), QByteArray("got:hello"));
        runSecondary(QStringLiteral("quit"), &code);
        QVERIFY(next.waitForFinished(10000));
    }

    void aLockFileLeftWithDetailsDoesNotBlock()
    {
        // A lock file that holds a live process's details (as a lock file of an earlier version
        // does) blocks nothing: only a process that holds the lock makes the next one a second.
        QFile left(QtSingleApplication::lockPath(QString::fromLatin1(kId)));
        QVERIFY(left.open(QIODevice::WriteOnly | QIODevice::Truncate));
        left.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nTessaroApp\nhost\n");
        left.close();
        QProcess first;
        startInstance(first);
        QCOMPARE(nextLine(first), QByteArray("primary"));
        int code = -1;
        QCOMPARE(runSecondary(QStringLiteral("quit"), &code), QByteArray("secondary\nsent:1\n"));
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
    }

    void socketIsPrivateAndGarbageIsDropped()
    {
        QProcess first;
        startInstance(first);
        QCOMPARE(nextLine(first), QByteArray("primary"));
        const QString path = QtSingleApplication::socketPath(QString::fromLatin1(kId));
        QVERIFY(path.startsWith(QString::fromUtf8(qgetenv("XDG_RUNTIME_DIR"))));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 077), 0);

        // A peer announcing a huge message, and one that sends half a frame, change nothing.
        QLocalSocket huge;
        huge.connectToServer(path);
        QVERIFY(huge.waitForConnected(5000));
        huge.write(QByteArray("\xff\xff\xff\xff", 4));
        huge.flush();
        QLocalSocket half;
        half.connectToServer(path);
        QVERIFY(half.waitForConnected(5000));
        half.write(QByteArray("\x00\x00\x00\x10" "abc", 7));
        half.flush();
        QVERIFY(huge.waitForDisconnected(5000));

        int code = -1;
        QCOMPARE(runSecondary(QStringLiteral("after garbage"), &code), QByteArray("secondary\nsent:1\n"));
        QCOMPARE(nextLine(first), QByteArray("got:after garbage"));
        runSecondary(QStringLiteral("quit"), &code);
        QVERIFY(first.waitForFinished(10000));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--instance") == 0)
        return runInstance(argc, argv);
    QCoreApplication app(argc, argv);
    SingleApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleApplicationTest.moc"
