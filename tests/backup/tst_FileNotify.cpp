// FileNotify over a stand-in monitor library that sends given texts from its own thread: which
// texts become which signals, what it calls in the library, and a missing library.
#include "BakDB.h"
#include "ClientFolders.h"
#include "FileNotify.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SendFn = void (*)(const char16_t *);
using CallsFn = const char *(*)();
using ResetFn = void (*)();

// A path is left out by isNull, not isEmpty, so json(6, QString()) gives an object without any
// PathFileName key, and json(2, QString(), a, b) one with only OldPathFileName and NewPathFileName
// beside Type and DirIndex.
QString json(int type, const QString &path, const QString &oldPath = QString(), const QString &newPath = QString())
{
    QJsonObject o{{"Type", type}, {"DirIndex", 1}};
    if (!path.isNull())
        o.insert("PathFileName", path);
    if (!oldPath.isNull())
        o.insert("OldPathFileName", oldPath);
    if (!newPath.isNull())
        o.insert("NewPathFileName", newPath);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

class FileNotifyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void callsTheLibraryAsItShould();
    void textsBecomeSignals_data();
    void textsBecomeSignals();
    void missingLibraryDoesNothing_data();
    void missingLibraryDoesNothing();
    // Kept last: it saves a third folder, "002", while the tests above count on that slot being
    // empty.
    void baseFolderIsLeftOut();

private:
    // The callers compare their results as soon as this returns, so StandInSend has to have
    // delivered the text by then. The pointer from utf16() is only good while text is unchanged
    // and alive, which holds for the length of the call.
    void send(const QString &text)
    {
        m_send(reinterpret_cast<const char16_t *>(text.utf16()));
    }
    QString calls() const { return QString::fromUtf8(m_calls()); }

    QTemporaryDir m_dir;
    // Loading the same file again inside FileNotify gives the same loaded copy, so the functions
    // resolved here see the calls FileNotify makes. Holding it loaded also lets calls() be read
    // after a FileNotify is destroyed.
    QLibrary m_standIn{QStringLiteral(STANDIN_LIBRARY)};
    SendFn m_send = nullptr;
    CallsFn m_calls = nullptr;
    ResetFn m_reset = nullptr;
    QString m_one;
    QString m_three;
    // Entries of names that are not UTF-8 (and the look-alikes beside them), removed by their bytes.
    QList<QByteArray> m_oddFiles;
    QList<QByteArray> m_oddFolders;
};

// Saves folders "001" and "003" and leaves "002" out on purpose, so that the tests can tell a slot
// without a folder from one with a monitor. The database file lies in m_dir beside both folders,
// which makes it a path outside them.
void FileNotifyTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_standIn.load());
    m_send = reinterpret_cast<SendFn>(m_standIn.resolve("StandInSend"));
    m_calls = reinterpret_cast<CallsFn>(m_standIn.resolve("StandInCalls"));
    m_reset = reinterpret_cast<ResetFn>(m_standIn.resolve("StandInReset"));
    QVERIFY(m_send && m_calls && m_reset);
    QVERIFY(BakDB::instance()->initTable("u", "p", m_dir.filePath("bakbase.db"), "baktransferuSN"));
    m_one = m_dir.filePath("one");
    m_three = m_dir.filePath("three");
    QVERIFY(QDir().mkpath(m_one + "/sub"));
    QVERIFY(QDir().mkpath(m_three));
    QFile file(m_one + "/a.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Saved with a trailing slash, while the tests expect StartMonitor and the signals to carry
    // the path without it.
    QVERIFY(BakDB::instance()->saveFolder("001", m_one + "/", "backup/U/备份/"));
    QVERIFY(BakDB::instance()->saveFolder("003", m_three + "/", "backup/U/备份/"));

    // "x\xe9" reads as the folder beside it, "f\xe9.txt" as a folder beside the file; the folder
    // of "z\uFFFD" has none beside it; "sub/g\xe9.txt" is a file a listing by text leaves out.
    const QByteArray one = QFile::encodeName(m_one) + '/';
    // A lone \xe9 is not valid UTF-8 and decodes to U+FFFD, whose own bytes are ef bf bd. So
    // "x\xe9" and "x\xef\xbf\xbd" are two entries on disk that read as one and the same text.
    m_oddFolders = {one + "x\xe9", one + "x\xef\xbf\xbd", one + "f\xef\xbf\xbd.txt", one + "z\xef\xbf\xbd"};
    m_oddFiles = {one + "f\xe9.txt", one + "sub/g\xe9.txt"};
    for (const QByteArray &folder : qAsConst(m_oddFolders))
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray &name : qAsConst(m_oddFiles)) {
        // Made with the system call because QFile takes a QString, and no QString encodes to a
        // lone \xe9 byte.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
}

// m_dir removes its content by text names, which cannot reach the entries with a lone \xe9, so
// they have to go here, before m_dir is destroyed.
void FileNotifyTest::cleanupTestCase()
{
    for (const QByteArray &name : qAsConst(m_oddFiles))
        ::unlink(name.constData());
    for (const QByteArray &folder : qAsConst(m_oddFolders))
        ::rmdir(folder.constData());
}

void FileNotifyTest::init()
{
    m_reset();
}

void FileNotifyTest::callsTheLibraryAsItShould()
{
    {
        FileNotify notify(QStringLiteral(STANDIN_LIBRARY));
        QVERIFY(notify.isLoaded());
        // The log path is handed over without its trailing slash: a debug path of "/x/debug/"
        // would be expected as "SetLogPath:/x/debug;". It comes before InitCom.
        QCOMPARE(calls(), "SetLogPath:" + ClientFolders::debugPath().chopped(ClientFolders::debugPath().endsWith('/') ? 1 : 0) + ";InitCom;");
        m_reset();
        notify.restartMonitors();
        QCOMPARE(calls(), "StartMonitor:" + m_one + ":1;StartMonitor:" + m_three + ":1;");
        // One handle per slot, at the folder's number less one: "001" is at 0 and "003" at 2.
        // Handle 0 is a real monitor; -1 stands for none.
        QCOMPARE(notify.handles(), (QVector<int>{0, -1, 1, -1, -1}));
        m_reset();
        notify.stopMonitors();
        // Stopping does not forget the handles: the second call stops 0 and 1 again, and the
        // restart below still stops both before it starts new ones.
        notify.stopMonitors();
        QCOMPARE(calls(), QString("StopMonitor:0;StopMonitor:1;StopMonitor:0;StopMonitor:1;"));
        m_reset();
        notify.restartMonitors();
        QCOMPARE(calls(), "StopMonitor:0;StopMonitor:1;StartMonitor:" + m_one + ":1;StartMonitor:" + m_three + ":1;");
        m_reset();
        // One slot watched anew: its own monitor only; a slot without a folder gets none.
        notify.restartMonitor(2);
        QCOMPARE(calls(), "StopMonitor:1;StartMonitor:" + m_three + ":1;");
        // The stand-in numbers its handles from 0 again after each reset.
        QCOMPARE(notify.handles(), (QVector<int>{0, -1, 0, -1, -1}));
        // Clears the list so that the check after the block sees only what the destructor calls:
        // UnInitCom, with no StopMonitor although two slots still hold handles.
        m_reset();
        notify.restartMonitor(1);
        QCOMPARE(calls(), QString());
        m_reset();
    }
    QCOMPARE(calls(), QString("UnInitCom;"));
}

void FileNotifyTest::textsBecomeSignals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");  // "signal(args)", several joined by ";", or empty
    const QString one = m_dir.filePath("one");
    QTest::newRow("not JSON") << "{\"Type\":0,\"PathFileName\":" << "";
    QTest::newRow("no keys") << "{}" << "";
    QTest::newRow("new file") << json(0, one + "/a.txt") << "addfile(" + one + "/a.txt)";
    // The type is 0 as in the row above; what lies on disk at the path decides between addfile and
    // adddir.
    QTest::newRow("new folder") << json(0, one + "/sub") << "adddir(" + one + "/sub)";
    QTest::newRow("gone") << json(1, one + "/a.txt") << "";
    QTest::newRow("changed file") << json(3, one + "/a.txt") << "addfile(" + one + "/a.txt)";
    QTest::newRow("changed folder") << json(3, one + "/sub") << "";
    QTest::newRow("renamed to a file") << json(2, QString(), one + "/b.txt", one + "/a.txt") << "addfile(" + one + "/a.txt)";
    QTest::newRow("renamed to a folder") << json(2, QString(), one + "/old", one + "/sub") << "renamedir(" + one + "/old," + one + "/sub)";
    QTest::newRow("outside the folders") << json(0, m_dir.filePath("bakbase.db")) << "";
    // The path would resolve to a.txt, an existing file in a watched folder, yet a ".." in it is
    // enough for it to be dropped.
    QTest::newRow("dot dot") << json(0, one + "/../one/a.txt") << "";
    QTest::newRow("relative") << json(0, "one/a.txt") << "";
    // A backslash is an ordinary character in a name here, so this is an entry beside "one", not
    // in it. Turned into a slash it would become one/a.txt and be reported.
    QTest::newRow("backslash kept") << json(3, one + "\\a.txt") << "";
    QTest::newRow("folder not watched") << json(4, one + "/sub") << "unwatcheddir(" + one + "/sub)";
    QTest::newRow("root not watched") << json(4, one) << "unwatcheddir(" + one + ")";
    QTest::newRow("not watched, outside the folders") << json(4, m_dir.filePath("elsewhere")) << "";
    QTest::newRow("changes lost") << json(5, one) << "changeslost(" + one + ")";
    QTest::newRow("changes lost, outside the folders") << json(5, m_dir.filePath("elsewhere")) << "";
    QTest::newRow("folder went away") << json(6, one) << "folderunavailable(" + one + ")";
    QTest::newRow("folder below went away") << json(6, one + "/sub") << "folderunavailable(" + one + "/sub)";
    QTest::newRow("went away, trailing slash") << json(6, one + "/") << "folderunavailable(" + one + ")";
    QTest::newRow("went away, outside the folders") << json(6, m_dir.filePath("elsewhere")) << "";
    QTest::newRow("went away, dot dot") << json(6, one + "/../elsewhere") << "";
    QTest::newRow("went away, no path") << json(6, QString()) << "";
    QTest::newRow("went away, path not a text") << "{\"Type\":6,\"DirIndex\":1,\"PathFileName\":7}" << "";
    // Using the first value would give folderunavailable for "one"; the row requires that a
    // repeated key yields no signal at all.
    QTest::newRow("went away, repeated key")
        << "{\"Type\":6,\"PathFileName\":\"" + one + "\",\"PathFileName\":\"/\"}" << "";
    QTest::newRow("other type") << json(7, one + "/a.txt") << "";
    // A text that reads as a name that is not UTF-8 as well as its own: what it opens is reported
    // as ever, and as a file too, for the incremental pass to find the other by its bytes. No box
    // folder is renamed from or to such a text.
    const QString odd = QString(QChar::ReplacementCharacter);
    QTest::newRow("folder beside a look-alike")
        << json(0, one + "/x" + odd) << "adddir(" + one + "/x" + odd + ");addfile(" + one + "/x" + odd + ")";
    // No second entry reads as this text, so there is no addfile beside the adddir.
    QTest::newRow("folder of its own bytes") << json(0, one + "/z" + odd) << "adddir(" + one + "/z" + odd + ")";
    // The text opens a folder, and a changed folder alone gives nothing, as in the row "changed
    // folder". The addfile is there for "f\xe9.txt", which reads the same.
    QTest::newRow("changed file, a look-alike folder beside")
        << json(3, one + "/f" + odd + ".txt") << "addfile(" + one + "/f" + odd + ".txt)";
    QTest::newRow("renamed to a folder of a look-alike name")
        << json(2, QString(), one + "/old", one + "/x" + odd)
        << "adddir(" + one + "/x" + odd + ");addfile(" + one + "/x" + odd + ")";
    // With renamedir ruled out, the folder is reported as new. The addfile names the file in "sub"
    // that a listing by text would miss.
    QTest::newRow("renamed to a folder from a look-alike name")
        << json(2, QString(), one + "/y" + odd, one + "/sub")
        << "adddir(" + one + "/sub);addfile(" + one + "/sub/g" + odd + ".txt)";
}

void FileNotifyTest::textsBecomeSignals()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    FileNotify notify(QStringLiteral(STANDIN_LIBRARY));
    notify.restartMonitors();
    QStringList got;
    // The signals come from the library's thread. A default connection would queue them for this
    // thread's event loop, which does not run before the comparison, and got would stay empty.
    connect(&notify, &FileNotify::addfile, this, [&](const QString &p) { got << "addfile(" + p + ")"; }, Qt::DirectConnection);
    connect(&notify, &FileNotify::adddir, this, [&](const QString &p) { got << "adddir(" + p + ")"; }, Qt::DirectConnection);
    connect(&notify, &FileNotify::renamedir, this,
            [&](const QString &a, const QString &b) { got << "renamedir(" + a + "," + b + ")"; }, Qt::DirectConnection);
    connect(&notify, &FileNotify::unwatcheddir, this, [&](const QString &p) { got << "unwatcheddir(" + p + ")"; },
            Qt::DirectConnection);
    connect(&notify, &FileNotify::changeslost, this, [&](const QString &p) { got << "changeslost(" + p + ")"; },
            Qt::DirectConnection);
    connect(&notify, &FileNotify::folderunavailable, this,
            [&](const QString &p) { got << "folderunavailable(" + p + ")"; }, Qt::DirectConnection);
    send(text);
    // Splitting an empty text gives a list of one empty string, not an empty list, hence the
    // separate case.
    QCOMPARE(got, expected.isEmpty() ? QStringList() : expected.split(';'));
}

void FileNotifyTest::missingLibraryDoesNothing_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("missing") << m_dir.filePath("libnothing.so");
    QTest::newRow("a function missing") << QStringLiteral(INCOMPLETE_LIBRARY);
}

void FileNotifyTest::missingLibraryDoesNothing()
{
    QFETCH(QString, library);
    // Has to come before the constructor, which prints the message. It is also a check: the test
    // fails if the message never comes.
    QTest::ignoreMessage(QtDebugMsg, "FileNotify loadfun failed");
    FileNotify notify(library);
    QVERIFY(!notify.isLoaded());
    // Folders "001" and "003" are still saved, so there would be monitors to start if the library
    // were usable.
    notify.restartMonitors();
    notify.stopMonitors();
    QCOMPARE(notify.handles(), (QVector<int>{-1, -1, -1, -1, -1}));
    QCOMPARE(calls(), QString());
}

QTEST_GUILESS_MAIN(FileNotifyTest)

void FileNotifyTest::baseFolderIsLeftOut()
{
    // A backup folder may hold the client's own base folder (the user's home, say): the changes of
    // the client's settings, records and logs are never reported, everything beside them is.
    QVERIFY(ClientFolders::ensureBase());
    // canonicalFilePath resolves links but gives an empty text for a path that does not exist, so
    // ensureBase has to run first.
    const QString base = QFileInfo(ClientFolders::basePath()).canonicalFilePath();
    const QString parent = QFileInfo(base).absolutePath();
    QVERIFY(QDir().mkpath(base + "/db"));
    QVERIFY(QDir().mkpath(parent + "/docs"));
    // Makes the base folder's parent a backup folder, so the paths below are dropped for lying in
    // the base folder, not for being outside all folders.
    QVERIFY(BakDB::instance()->saveFolder("002", parent + "/", "backup/U/备份/"));
    FileNotify notify(QStringLiteral(STANDIN_LIBRARY));
    notify.restartMonitors();
    QStringList got;
    connect(&notify, &FileNotify::addfile, this, [&](const QString &p) { got << p; }, Qt::DirectConnection);
    connect(&notify, &FileNotify::adddir, this, [&](const QString &p) { got << p; }, Qt::DirectConnection);
    connect(&notify, &FileNotify::renamedir, this, [&](const QString &a, const QString &) { got << a; },
            Qt::DirectConnection);
    send(json(3, base + "/configure.ini"));
    send(json(0, base + "/db"));
    send(json(0, base));
    send(json(2, QString(), base + "/db/old.db", base + "/db/bakbase.db"));
    // This test never makes notes.txt: a change of type 3 is reported as a file without one having
    // to be there.
    send(json(3, parent + "/notes.txt"));
    send(json(0, parent + "/docs"));
    QCOMPARE(got, (QStringList{parent + "/notes.txt", parent + "/docs"}));
    // Frees slot "002" again, the state initTestCase left.
    QVERIFY(BakDB::instance()->deleteRecord("002"));
}

#include "tst_FileNotify.moc"
