/*
 * Starts real copies of the single-instance application as child processes and follows them
 * through the lines they print. main sends "--instance" to runInstance, which either runs as the
 * first copy and prints what it receives, or hands its message over and ends. The tests share one
 * id, so in the usual environment they also share the lock and socket paths; each therefore has to
 * end its running copy, mostly with the message "quit", before the next test starts. Two tests
 * move the folders elsewhere through environment variables.
 */
#include "OtherUser.h"
#include "QtSingleApplication.h"
#include "StartOrders.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

// Children and parent derive the lock and socket paths from this same id; the lock file is named
// after it with ".lock" added.
const char kId[] = "tessaro_single_instance_test";

// Child: "--instance": reports "primary"/"secondary"; a primary prints every message it gets
// and ends after the message "quit"; a secondary sends its third argument and reports "sent:<ok>".
int runInstance(int argc, char **argv)
{
    // Set by a static call before the application object exists, so that its constructor already
    // finds the folder in place.
    if (qEnvironmentVariableIsSet("INSTANCE_FALLBACK"))
        QtSingleApplication::setFallbackFolder(qEnvironmentVariable("INSTANCE_FALLBACK"));
    QtSingleApplication app(QString::fromLatin1(kId), argc, argv);
    if (app.isRunning()) {
        std::printf("secondary\n");
        // main lets only argc == 3 through, so argv[2] is there.
        const bool ok = app.sendMessage(QString::fromUtf8(argv[2]), 5000);
        std::printf("sent:%d\n", int(ok));
        std::fflush(stdout);
        return 0;
    }
    std::printf("primary\n");
    // Tests that set INSTANCE_FALLBACK get this second line after "primary" and have to read or
    // skip it. Without a lock path it is just "lock:".
    if (qEnvironmentVariableIsSet("INSTANCE_FALLBACK"))
        std::printf("lock:%s\n", qUtf8Printable(QtSingleApplication::lockPath(QString::fromLatin1(kId))));
    // stdout is a pipe here and thus block buffered; without the flush the parent would wait for
    // "primary" until its deadline.
    std::fflush(stdout);
    QObject::connect(&app, &QtSingleApplication::messageReceived, [&](const QString &message) {
        std::printf("got:%s\n", qUtf8Printable(message));
        std::fflush(stdout);
        if (message == QLatin1String("quit"))
            app.quit();
    });
    // Ends a copy nobody stops after 30 s; code 3 sets this apart from the 0 of a "quit".
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

}  // namespace

class SingleApplicationTest : public QObject
{
    Q_OBJECT
private:
    static void startInstance(QProcess &p, const QString &message = QStringLiteral("none"),
                              const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        p.setProcessEnvironment(env);
        p.setProgram(QCoreApplication::applicationFilePath());
        p.setArguments({QStringLiteral("--instance"), message});
        // Keeps warnings on stderr out of the lines the tests compare.
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start();
        QVERIFY(p.waitForStarted());
    }
    static QByteArray nextLine(QProcess &p)
    {
        // One deadline of 15 s for the whole line, however many reads it takes. Complete lines
        // already buffered are returned even after the child has ended; a timeout or an end
        // without a full line gives an empty array, which matches no expected text.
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
        // Blocking here is fine, as the first copy answers from its own process. The output is
        // returned raw, so callers compare both lines with their line breaks.
        p.waitForFinished(15000);
        *exitCode = p.exitCode();
        return p.readAllStandardOutput();
    }

private slots:
    void secondStartHandsOverItsMessage()
    {
        QProcess first;
        startInstance(first);
        // Waiting for "primary" settles who holds the lock before the second copy starts;
        // otherwise either one could win.
        QCOMPARE(nextLine(first), QByteArray("primary"));
        int code = -1;
        const QByteArray out = runSecondary(QStringLiteral("brv_tessaro_pc_client"), &code);
        QCOMPARE(code, 0);
        QCOMPARE(out, QByteArray("secondary\nsent:1\n"));
        QCOMPARE(nextLine(first), QByteArray("got:brv_tessaro_pc_client"));

        // Four characters but twelve bytes in UTF-8: a frame length counted in characters would
        // cut the message off.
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
        // SIGKILL leaves the child no chance to clean up: the kernel releases its locks, but the
        // files stay.
        QVERIFY(first.waitForFinished(10000));
        // Its lock file and socket are still there.
        QVERIFY(QFileInfo::exists(QtSingleApplication::socketPath(QString::fromLatin1(kId))));
        QVERIFY(QFileInfo::exists(QtSingleApplication::lockPath(QString::fromLatin1(kId))));

        QProcess next;
        startInstance(next);
        QCOMPARE(nextLine(next), QByteArray("primary"));
        int code = -1;
        // "primary" alone shows that the lock was free again; the delivered message shows that the
        // new copy also listens in spite of the socket file left behind.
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
        // Names the test's own process, which is certain to be alive while the child starts, so a
        // check by process id would wrongly find an owner.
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

    // Another user who got hold of the lock file (here: handed an open descriptor of it) locks
    // it and listens where the socket goes: the client still starts as the first copy, and its
    // own second copy reaches it, not the other user.
    void aLockHeldByAnotherUserDoesNotStopTheClient()
    {
        if (!OtherUser::canSwitch())
            QSKIP("acting as a second local user needs root");
        const QByteArray lock = QFile::encodeName(QtSingleApplication::lockPath(QString::fromLatin1(kId)));
        const QByteArray sock = QFile::encodeName(QtSingleApplication::socketPath(QString::fromLatin1(kId)));
        const int lockFd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lockFd >= 0);
        const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listenFd >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // qstrncpy cuts a path that is too long and still terminates it.
        qstrncpy(address.sun_path, sock.constData(), sizeof address.sun_path);
        // bind creates the socket file and fails if the name is taken, so a copy run by an earlier
        // test must be gone together with its socket.
        QCOMPARE(::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        OtherUser::Holder other([&] {
            // An fcntl lock belongs to the process that takes it, so it has to be taken inside the
            // holder; a lock taken by the test itself would not count as the other user's.
            struct flock held {};
            held.l_type = F_WRLCK;
            held.l_whence = SEEK_SET;
            // Both kinds of lock a copy of the client could take.
            return ::fcntl(lockFd, F_SETLK, &held) == 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) == 0
                   && ::listen(listenFd, 8) == 0;
        });
        QVERIFY(other.ready());
        // F_GETLK asks whether this lock could be taken and, if not, overwrites probe with the
        // lock in the way. Its l_pid must be the holder's, which shows that the scene is set
        // before the client starts.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(lockFd, F_GETLK, &probe), 0);
        QCOMPARE(probe.l_pid, other.pid());

        QProcess first;
        startInstance(first);
        QCOMPARE(nextLine(first), QByteArray("primary"));
        int code = -1;
        QCOMPARE(runSecondary(QStringLiteral("to my own copy"), &code), QByteArray("secondary\nsent:1\n"));
        QCOMPARE(nextLine(first), QByteArray("got:to my own copy"));
        // Nothing connected to the other user's socket.
        pollfd pending {listenFd, POLLIN, 0};
        // A listening socket polls as readable while a connection waits to be accepted. The
        // holder's body never accepts, so 0 means that nobody has connected.
        QCOMPARE(::poll(&pending, 1, 0), 0);
        runSecondary(QStringLiteral("quit"), &code);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
        ::close(listenFd);
        ::close(lockFd);
    }

    // Lock folders that another user made, or that lead elsewhere, are never used: the lock goes
    // to a folder of this user's own (the runtime folder Qt falls back to in the temp folder, else
    // the private fallback folder), or nowhere when none is safe, and no file is made through
    // the others.
    void unsafeFoldersAreRefused_data()
    {
        QTest::addColumn<QString>("runtime");    // what XDG_RUNTIME_DIR names
        QTest::addColumn<QString>("qtRuntime");  // the temp folder's runtime-<user>, Qt's own fallback
        QTest::addColumn<QString>("fallback");   // the fallback folder, or the old shared folder
        QTest::addColumn<QString>("lockIn");     // "qt", "fallback" or "" (no lock)
        QTest::newRow("runtime is a link") << "link" << "missing" << "missing" << "qt";
        QTest::newRow("runtime of another user") << "other" << "missing" << "missing" << "qt";
        // Both runtime folders are passed over, so the child makes the missing fallback folder and
        // prints "lock:" with that folder and the lock's name.
        QTest::newRow("both runtime folders are links") << "link" << "link" << "missing" << "fallback";
        QTest::newRow("Qt's runtime of another user") << "other" << "other" << "missing" << "fallback";
        // Nothing is left to hold the lock; the child must still report "primary", with an empty
        // lock path.
        QTest::newRow("no runtime, fallback is a link") << "other" << "other" << "link" << "";
        QTest::newRow("no runtime, fallback of another user") << "other" << "other" << "other" << "";
        // This folder belongs to the user but has mode 0777, so the owner alone does not decide.
        QTest::newRow("no runtime, fallback writable by all") << "other" << "other" << "open" << "";
        // Here the foreign folder sits at the old shared path while the fallback path itself is
        // still missing, so the lock goes to the fallback.
        QTest::newRow("no runtime, old shared folder made by another user") << "other" << "other" << "shared"
                                                                            << "fallback";
    }
    void unsafeFoldersAreRefused()
    {
        if (!OtherUser::canSwitch())
            QSKIP("folders of a second local user need root");
        QFETCH(QString, runtime);
        QFETCH(QString, qtRuntime);
        QFETCH(QString, fallback);
        QFETCH(QString, lockIn);
        QTemporaryDir top;
        const QString target = top.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkdir(target));
        const QString temp = top.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkdir(temp));
        // Qt's own fallback is "runtime-" plus the user's name in the temp folder; the planted
        // folder needs exactly that name, or the child would never meet it.
        const passwd *me = ::getpwuid(::geteuid());
        QVERIFY(me);
        const QByteArray runtimePath = QFile::encodeName(top.filePath(QStringLiteral("runtime")));
        const QByteArray qtRuntimePath = QFile::encodeName(temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(me->pw_name));
        const QByteArray basePath = QFile::encodeName(top.filePath(QStringLiteral("base")));
        const QByteArray sharedPath = QFile::encodeName(temp + QStringLiteral("/tessaro-runtime-%1").arg(::getuid()));
        // The folders someone else prepared, which must stay empty.
        QList<QByteArray> planted{QFile::encodeName(target)};
        // Prepares one folder: "link" points to target, "other" belongs to the second user, "open"
        // is this user's but writable by all, and "shared" is both foreign and writable by all.
        // "missing" matches no branch and leaves the path free.
        auto plant = [&](const QString &how, const QByteArray &path) {
            if (how == QLatin1String("link")) {
                // The link is not added to planted: a file made through it would land in target,
                // which is on the list from the start.
                QCOMPARE(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
            } else if (how == QLatin1String("other") || how == QLatin1String("open") || how == QLatin1String("shared")) {
                QCOMPARE(::mkdir(path.constData(), 0700), 0);
                // mkdir's mode is cut by the umask, so 0777 could come out as 0755; chmod sets it
                // exactly.
                if (how != QLatin1String("other"))
                    QCOMPARE(::chmod(path.constData(), 0777), 0);
                if (how != QLatin1String("open"))
                    QCOMPARE(::chown(path.constData(), OtherUser::kUid, OtherUser::kGid), 0);
                planted << path;
            }
        };
        plant(runtime, runtimePath);
        plant(qtRuntime, qtRuntimePath);
        plant(fallback, fallback == QLatin1String("shared") ? sharedPath : basePath);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFile::decodeName(runtimePath));
        // TMPDIR moves the temp folder, and with it both Qt's own runtime folder and the old
        // shared one, into this test's tree.
        env.insert(QStringLiteral("TMPDIR"), temp);
        env.insert(QStringLiteral("INSTANCE_FALLBACK"), QFile::decodeName(basePath));
        QProcess first;
        startInstance(first, QStringLiteral("none"), env);
        QCOMPARE(nextLine(first), QByteArray("primary"));
        const QByteArray lockLine = nextLine(first);
        // Killed rather than asked to quit: its lock line is already read, and what remains to
        // check is on the disk.
        first.kill();
        first.waitForFinished(10000);
        const QByteArray lockName = QByteArray("/") + kId + ".lock";
        if (lockIn == QLatin1String("qt"))
            QCOMPARE(lockLine, "lock:" + qtRuntimePath + lockName);
        else if (lockIn == QLatin1String("fallback"))
            QCOMPARE(lockLine, "lock:" + basePath + lockName);
        else
            QCOMPARE(lockLine, QByteArray("lock:"));
        if (!lockIn.isEmpty()) {
            struct stat st {};
            // Strips "lock:" (5 characters) in front and the lock's name (34) behind: for a folder
            // "/t/base" the line has 46 characters, and mid(5, 7) gives the folder back. lstat
            // does not follow a link, so a link in its place would fail S_ISDIR.
            QCOMPARE(::lstat(lockLine.mid(5, lockLine.size() - 5 - lockName.size()).constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            // The mask 07777 takes in the set-id and sticky bits, so these must be clear too.
            QCOMPARE(int(st.st_mode & 07777), 0700);
            QCOMPARE(st.st_uid, ::geteuid());
        }
        for (const QByteArray &folder : qAsConst(planted)) {
            // Hidden and System are needed to see dot files and sockets; without System a socket
            // made in a planted folder would go unnoticed.
            const QStringList entries = QDir(QFile::decodeName(folder))
                                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
            QVERIFY2(entries.isEmpty(), qPrintable(folder + ": " + entries.join(QLatin1Char(' '))));
        }
    }

    // A start from the desktop (a runtime folder) and one from a terminal or cron (none, so Qt's
    // own folder in the temp folder) on the same settings folder: whichever comes first runs, the
    // other hands its message over and ends, also when both start at the same instant.
    void startsWithAndWithoutRuntimeFolderMeet_data() { addStartOrderRows(); }
    void startsWithAndWithoutRuntimeFolderMeet()
    {
        QFETCH(QString, order);
        QTemporaryDir top;
        const QString runtime = top.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString temp = top.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkdir(temp));
        QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
        desktop.insert(QStringLiteral("INSTANCE_FALLBACK"), top.filePath(QStringLiteral("base")));
        desktop.insert(QStringLiteral("TMPDIR"), temp);
        // Copied after the fallback and temp folders are set, so the two environments differ only
        // in XDG_RUNTIME_DIR, which is also removed here in case the test inherited one.
        QProcessEnvironment terminal = desktop;
        desktop.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        terminal.remove(QStringLiteral("XDG_RUNTIME_DIR"));

        // Starts that collide do not collide the same way each time, hence ten attempts. Each ends
        // its running copy before the next begins, in the folders the previous one used.
        for (int attempt = 0; attempt < 10; ++attempt) {
            QProcess a;
            QProcess b;
            const bool terminalFirst = order == QLatin1String("terminal");
            startInstance(a, QStringLiteral("from-a"), terminalFirst ? terminal : desktop);
            // With a fixed order, b starts only after a has reported; with "together", no line is
            // read until both are started.
            if (order != QLatin1String("together"))
                QCOMPARE(nextLine(a), QByteArray("primary"));
            startInstance(b, QStringLiteral("from-b"), terminalFirst ? desktop : terminal);
            QByteArray first = order == QLatin1String("together") ? nextLine(a) : QByteArray("primary");
            const QByteArray second = nextLine(b);
            // Exactly one of the two runs.
            QVERIFY2((first == "primary") != (second == "primary"),
                     qPrintable(QStringLiteral("attempt %1: %2 / %3").arg(attempt).arg(QString::fromLatin1(first), QString::fromLatin1(second))));
            QProcess &running = first == "primary" ? a : b;
            QProcess &ending = first == "primary" ? b : a;
            QVERIFY(ending.waitForFinished(15000));
            QCOMPARE(ending.exitCode(), 0);
            // Only the end is compared, since nextLine already took the "secondary" line.
            QVERIFY2(ending.readAllStandardOutput().endsWith("sent:1\n"), qPrintable(QString::number(attempt)));
            // The fallback variable is set, so the running copy's "lock:" line comes before its
            // first message.
            QByteArray got = nextLine(running);
            if (got.startsWith("lock:"))
                got = nextLine(running);
            // The message must come from the copy that ended: if a runs, b's text "from-b"
            // arrives.
            QCOMPARE(got, first == "primary" ? QByteArray("got:from-b") : QByteArray("got:from-a"));
            QCOMPARE(running.state(), QProcess::Running);
            QProcess quit;
            // Attempt 0 sends "quit" from the terminal's environment, attempt 1 from the
            // desktop's, and so on, so a third copy from either side has to find the running one.
            startInstance(quit, QStringLiteral("quit"), attempt % 2 ? desktop : terminal);
            QVERIFY(quit.waitForFinished(15000));
            QCOMPARE(quit.readAllStandardOutput(), QByteArray("secondary\nsent:1\n"));
            QCOMPARE(nextLine(running), QByteArray("got:quit"));
            QVERIFY(running.waitForFinished(10000));
            QCOMPARE(running.exitCode(), 0);
        }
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
        // The mask keeps the group and other bits: 0600 gives 0, while 0644 would give 044 and
        // fail.
        QCOMPARE(int(st.st_mode & 077), 0);

        // A peer announcing a huge message, and one that sends half a frame, change nothing.
        QLocalSocket huge;
        huge.connectToServer(path);
        QVERIFY(huge.waitForConnected(5000));
        // Announces a length of 0xffffffff, close to 4 GiB, and sends nothing more; the first copy
        // has to hang up on it.
        huge.write(QByteArray("\xff\xff\xff\xff", 4));
        huge.flush();
        QLocalSocket half;
        half.connectToServer(path);
        QVERIFY(half.waitForConnected(5000));
        // Announces 16 bytes and sends 3. The size 7 is given because the data starts with zero
        // bytes, and the literal is split because "\x10abc" would read the letters as more hex
        // digits.
        half.write(QByteArray("\x00\x00\x00\x10" "abc", 7));
        half.flush();
        QVERIFY(huge.waitForDisconnected(5000));

        int code = -1;
        // The half frame's connection is still open here, so it must not hold up a later sender.
        QCOMPARE(runSecondary(QStringLiteral("after garbage"), &code), QByteArray("secondary\nsent:1\n"));
        QCOMPARE(nextLine(first), QByteArray("got:after garbage"));
        runSecondary(QStringLiteral("quit"), &code);
        QVERIFY(first.waitForFinished(10000));
    }
};

int main(int argc, char **argv)
{
    // Branches off before the application object below is built, as runInstance makes its own and
    // a process may have only one.
    if (argc == 3 && qstrcmp(argv[1], "--instance") == 0)
        return runInstance(argc, argv);
    QCoreApplication app(argc, argv);
    SingleApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleApplicationTest.moc"
