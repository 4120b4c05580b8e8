/*
 * Checks where the client keeps its files and that ensurePrivateFolder either yields a folder with
 * mode 0700 or refuses with a reason. Each case makes its own entry, under its own name, in one
 * shared temporary folder, so the cases do not depend on their order. Two cases need root and are
 * skipped without it; one of them runs its check in a forked child.
 */
#include "ClientFolders.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int modeOf(const QString &path)
{
    // lstat does not follow a symbolic link, so a link reports its own mode. The mask keeps the
    // setuid, setgid and sticky bits, so a comparison with 0700 also fails if one of them is set.
    // A failed call gives -1, which no real mode equals.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

}  // namespace

class ClientFoldersTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir tmp;

private slots:
    void baseFollowsXdgCacheHome()
    {
        const QByteArray cache = qgetenv("XDG_CACHE_HOME");
        // The variable must be set by whatever runs the tests; without it this case fails instead
        // of falling back to a default.
        QVERIFY(!cache.isEmpty());
        QCOMPARE(ClientFolders::basePath(), QString::fromUtf8(cache) + QStringLiteral("/TessaroApp"));
        QCOMPARE(ClientFolders::configPath(), ClientFolders::basePath() + QStringLiteral("/configure.ini"));
        QCOMPARE(ClientFolders::crashDumpPath(), ClientFolders::basePath() + QStringLiteral("/debugs/log.dmp"));
    }

    void createsPrivateFolder()
    {
        const QString path = tmp.filePath(QStringLiteral("missing/parent/TessaroApp"));
        QString error;
        QVERIFY(ClientFolders::ensurePrivateFolder(path, &error));
        QCOMPARE(modeOf(path), 0700);
        // Hidden entries are listed too, so a file left behind by a write check would be noticed.
        QVERIFY(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    void tightensLooseMode()
    {
        const QString path = tmp.filePath(QStringLiteral("loose"));
        // The mode mkpath gives depends on the umask, so the chmod after it sets the loose mode
        // exactly.
        QVERIFY(QDir().mkpath(path));
        ::chmod(QFile::encodeName(path).constData(), 0777);
        // Passing no error string must be accepted as well.
        QVERIFY(ClientFolders::ensurePrivateFolder(path, nullptr));
        QCOMPARE(modeOf(path), 0700);
    }

    void refusesSymlink()
    {
        // The target is a usable folder, so only the link itself can be the reason for the
        // refusal.
        const QString target = tmp.filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkpath(target));
        const QString link = tmp.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(target, link));
        QString error;
        QVERIFY(!ClientFolders::ensurePrivateFolder(link, &error));
        QVERIFY2(error.contains(QStringLiteral("符号链接")), qPrintable(error));
        // Nothing may have been written through the link.
        QVERIFY(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    void refusesDanglingSymlink()
    {
        const QString link = tmp.filePath(QStringLiteral("dangling"));
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("nowhere")), link));
        QString error;
        QVERIFY(!ClientFolders::ensurePrivateFolder(link, &error));
        // A check that follows links sees a dangling one as missing; creating the folder through
        // it would make the target appear.
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("nowhere"))));
    }

    void refusesPlainFile()
    {
        const QString path = tmp.filePath(QStringLiteral("file"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QString error;
        QVERIFY(!ClientFolders::ensurePrivateFolder(path, &error));
        QVERIFY(!error.isEmpty());
    }

    void refusesFolderOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        const QString path = tmp.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(path));
        // Changing the owner needs root, hence the skip above. Any id other than the caller's own
        // would do.
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        ::chmod(QFile::encodeName(path).constData(), 0777);
        QString error;
        QVERIFY(!ClientFolders::ensurePrivateFolder(path, &error));
        QVERIFY2(error.contains(QStringLiteral("其他用户")), qPrintable(error));
        // The refusal has to come before any tightening, so the loose mode survives.
        QCOMPARE(modeOf(path), 0777);  // not touched
    }

    void refusesUnwritableFolder()
    {
        if (::geteuid() != 0)
            QSKIP("needs root for a read-only bind mount");
        // The folder belongs to the caller and has mode 0700, so only the write can fail. Root is
        // not held back by permission bits, which is why a read-only mount is used.
        const QString path = tmp.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(path));
        ::chmod(QFile::encodeName(path).constData(), 0700);
        const QByteArray native = QFile::encodeName(path);
        // The child reports through its exit code: 0 for the expected refusal, 1 for any other
        // outcome, 77 if the mount could not be set up. It leaves with _exit, so it does not run
        // the parent's cleanup, such as removing the shared temporary folder.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A private mount namespace, so the read-only mount never leaks out of this child.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0
                || ::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                ::_exit(77);
            QString error;
            const bool ok = ClientFolders::ensurePrivateFolder(path, &error);
            ::_exit(!ok && error.contains(QStringLiteral("无法写入")) ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        // Tested before the final comparison, so a system that forbids the mounts gives a skip and
        // not a failure.
        if (WEXITSTATUS(status) == 77)
            QSKIP("mount namespaces are not available here");
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(ClientFoldersTest)
#include "ClientFoldersTest.moc"
