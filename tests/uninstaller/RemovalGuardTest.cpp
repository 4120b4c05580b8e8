// The guards under the uninstaller's removals, on temporary folders only.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "InstallFolder.h"
#include "TreeRemover.h"

// Runs the check for forbidden folders from a table, and the folder removal on real entries in a
// temporary folder. The removal cases look at both sides: the outcome that is reported and what is
// left on disk afterwards.
class RemovalGuardTest : public QObject
{
    Q_OBJECT
private slots:
    void forbiddenFolders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("forbidden");
        // The home rows follow the user running the tests; for a home of /root the folder above it
        // is / itself.
        const QString home = QDir::homePath();
        QTest::newRow("root") << QStringLiteral("/") << true;
        QTest::newRow("home") << home << true;
        QTest::newRow("above home") << QFileInfo(home).absolutePath() << true;
        QTest::newRow("usr") << QStringLiteral("/usr") << true;
        QTest::newRow("inside usr") << QStringLiteral("/usr/local/tessaro") << true;
        QTest::newRow("etc") << QStringLiteral("/etc/tessaro") << true;
        QTest::newRow("var") << QStringLiteral("/var/tmp/tessaro") << true;
        QTest::newRow("lib64") << QStringLiteral("/lib64") << true;
        QTest::newRow("inside home") << home + QStringLiteral("/.local/opt/tessaro") << false;
        QTest::newRow("opt") << QStringLiteral("/opt/tessaro") << false;
        // This row and the next fail if paths are compared as bare strings: "/usrlocal" starts
        // with "/usr" and the other starts with the home path, yet neither lies inside that
        // folder.
        QTest::newRow("prefix of a system name") << QStringLiteral("/usrlocal") << false;
        QTest::newRow("home as a prefix") << home + QStringLiteral("2") << false;
    }

    void forbiddenFolders()
    {
        QFETCH(QString, path);
        QFETCH(bool, forbidden);
        // An empty reason means the folder is allowed; the wording of a reason is not compared.
        QCOMPARE(!InstallFolder::forbiddenReason(path).isEmpty(), forbidden);
    }

    void aLinkedFolderIsNotEmptied()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(target + QStringLiteral("/sub")));
        QFile keep(target + QStringLiteral("/sub/keep"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QVERIFY(QFile::link(target, dir.path() + QStringLiteral("/link")));
        const TreeRemover::Outcome out = TreeRemover::removeOwnFolder(dir.path() + QStringLiteral("/link"));
        QVERIFY(!out.removed);
        // The file sits two levels below the link's target, so a removal that followed the link
        // would show here even if it left the target folder itself.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/sub/keep")));
    }

    void aFolderOfAnotherUserIsLeftAlone()
    {
        // Only root may change a folder's owner, so the case is skipped for other users.
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder away");
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/theirs");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/a")));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        // Only the folder itself changed owner; "a" inside still belongs to the running user. Its
        // survival shows that the content is not touched before the folder is turned down.
        QVERIFY(!TreeRemover::removeOwnFolder(folder).removed);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/a")));
    }

    void aDeepTreeWithLinksIsRemoved()
    {
        QTemporaryDir dir;
        const QString outside = dir.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        QFile keep(outside + QStringLiteral("/keep"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QString deep = dir.path() + QStringLiteral("/tree");
        // Builds tree/d0/d1/…/d39, 40 folders nested in one another.
        for (int i = 0; i < 40; ++i)
            deep += QStringLiteral("/d%1").arg(i);
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QFile::link(outside, deep + QStringLiteral("/to-outside")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep"), dir.path() + QStringLiteral("/tree/file-link")));
        const TreeRemover::Outcome out = TreeRemover::removeOwnFolder(dir.path() + QStringLiteral("/tree"));
        QVERIFY2(out.removed, qPrintable(out.error));
        // The 40 nested folders and the 2 links, each link counted as one entry and not followed.
        // The top folder "tree" is removed but not counted.
        QCOMPARE(out.entries, quint64(40 + 2));
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/tree")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep")));
    }
};

QTEST_MAIN(RemovalGuardTest)
#include "RemovalGuardTest.moc"
