// Downloads into a folder that every user of the computer may write (mode 0777, no sticky bit),
// while another user (nobody, through the helper other_user) turns the folder's entries against
// the downloading user: a level swapped for a symbolic link to a folder of the user's, a paused
// download's temporary file replaced by a file, a FIFO or a link of the other user's. Nothing may
// be written outside the chosen folder, nothing of the other user's may be written to, and no
// download may block on what the other user left. Needs root and the user nobody.
#include "ClientFolders.h"
#include "FolderTrees.h"
#include "LocalFolder.h"
#include "MyHttp.h"
#include "TransferBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace transfers_test;

namespace {

const std::string kListRoute = "/nexum/v1/file:list";
const QString kOtherUser = QStringLiteral(OTHER_USER);
// Each row is run this many times: the other user's swap races the download.
constexpr int kRuns = 5;

// A folder that everyone may write, and beside it a folder of the downloading user's own.
struct SharedPlace
{
    QTemporaryDir dir;
    QString shared;
    QString own;

    bool make()
    {
        if (!dir.isValid())
            return false;
        shared = dir.filePath(QStringLiteral("shared"));
        own = dir.filePath(QStringLiteral("own"));
        return QDir().mkpath(shared) && QDir().mkpath(own)
               && ::chmod(QFile::encodeName(shared).constData(), 0777) == 0
               && ::chmod(QFile::encodeName(own).constData(), 0700) == 0;
    }
};

// What an entry is, without following a link: enough to tell that nobody wrote to it.
struct EntryState
{
    mode_t mode = 0;
    uid_t owner = 0;
    qint64 size = -1;
    qint64 mtimeNs = 0;
    QByteArray content;  // a plain file's bytes, or a link's target

    bool operator==(const EntryState &other) const
    {
        return mode == other.mode && owner == other.owner && size == other.size
               && mtimeNs == other.mtimeNs && content == other.content;
    }
};

EntryState entryState(const QString &path)
{
    EntryState state;
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0)
        return state;
    state.mode = st.st_mode;
    state.owner = st.st_uid;
    state.size = st.st_size;
    state.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode))
        state.content = readFile(path);
    else if (S_ISLNK(st.st_mode))
        state.content = QFile::symLinkTarget(path).toUtf8();
    return state;
}

// Starts the other user's helper and waits for its first word.
bool startOtherUser(QProcess &process, const QStringList &arguments, const QByteArray &word)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(kOtherUser, arguments);
    if (!process.waitForStarted(10000))
        return false;
    QByteArray said;
    while (!said.contains(word)) {
        if (!process.waitForReadyRead(30000))
            return false;
        said += process.readAllStandardOutput();
    }
    return true;
}

} // namespace

class SharedDownloadFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void levelSwappedForALinkIsNotFollowed_data();
    void levelSwappedForALinkIsNotFollowed();
    void pausedTemporaryFileOfAnotherUser_data();
    void pausedTemporaryFileOfAnotherUser();
    void temporaryFileReplacedWhileDownloading_data();
    void temporaryFileReplacedWhileDownloading();
    void removedDownloadTakesOnlyItsOwnTemporaryFile_data();
    void removedDownloadTakesOnlyItsOwnTemporaryFile();

private:
    QString boxDisk(const QString &boxPath) const
    {
        return QString::fromStdString(m_box.sim.boxRoot()) + QLatin1Char('/') + boxPath;
    }

    TransferBox m_box;
};

void SharedDownloadFolderTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the other user is played by nobody, which only root can become");
    if (!::getpwnam("nobody"))
        QSKIP("needs the user nobody to play the other user of the computer");
    QVERIFY(QFileInfo(kOtherUser).isExecutable());
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_box.start());
}

void SharedDownloadFolderTest::init()
{
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
}

void SharedDownloadFolderTest::levelSwappedForALinkIsNotFollowed_data()
{
    // Whether the swapped level holds a folder (the walk makes a level inside the link's target)
    // or files (the walk writes them there), and how long each listing takes: the time the other
    // user has between the level's making and its first use.
    QTest::addColumn<bool>("levelHoldsFiles");
    QTest::addColumn<int>("listingDelayMs");
    for (bool files : {false, true})
        for (int delay : {0, 20, 100})
            QTest::addRow("level of %s, listing %d ms", files ? "files" : "a folder", delay) << files << delay;
}

void SharedDownloadFolderTest::levelSwappedForALinkIsNotFollowed()
{
    QFETCH(bool, levelHoldsFiles);
    QFETCH(int, listingDelayMs);
    QStringList problems;
    int swappedBeforeTheEnd = 0;
    int written = 0;
    for (int run = 0; run < kRuns; ++run) {
        SharedPlace place;
        QVERIFY(place.make());
        const QString boxFolder = QStringLiteral("share/swap-%1-%2-%3").arg(levelHoldsFiles).arg(listingDelayMs).arg(run);
        const QString inner = levelHoldsFiles ? QString() : QStringLiteral("/inner");
        m_box.putFile(boxFolder + inner + QStringLiteral("/evil.desktop"), randomBytes(300, quint32(run)));
        m_box.putFile(boxFolder + inner + QStringLiteral("/notes.txt"), randomBytes(5000, quint32(run + 100)));

        QProcess other;
        QVERIFY(startOtherUser(other, {QStringLiteral("swap"), place.shared, QStringLiteral("drop"), place.own,
                                       QStringLiteral("30000")},
                               "ready"));
        boxsim::Fault slow;
        slow.delayMs = listingDelayMs;
        m_box.sim.setFault(kListRoute, slow);

        MyHttp engine;
        engine.downloadDir(1, boxFolder, place.shared + QStringLiteral("/drop"));
        const int result = transferResultValue(engine.m_Result);
        if (result == 0)
            ++written;
        // The swap was under way when the walk ended if the helper has said so by now.
        other.waitForReadyRead(0);
        if (other.readAllStandardOutput().contains("swapped"))
            ++swappedBeforeTheEnd;
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);

        const QString where = QStringLiteral("run %1: ").arg(run);
        if (!treeOf(place.own).isEmpty())
            problems << where + QStringLiteral("written outside the chosen folder: ")
                            + treeOf(place.own).keys().join(QLatin1Char(' '));
        // Whatever was written is in the level the walk made, wherever the other user moved it;
        // a swap before the level was entered leaves nothing written at all.
        const QString made = place.shared + QStringLiteral("/drop.moved");
        if (result == 0 && treeOf(made) != treeOf(boxDisk(boxFolder)))
            problems << where + QStringLiteral("the files are not all in the level made");
        if (result != 0 && (result != 5 || !treeOf(made).isEmpty()))
            problems << where + QStringLiteral("result %1 with %2 entries written").arg(result).arg(treeOf(made).size());
    }
    qInfo("%d of %d runs: the swap came before the walk ended; %d wrote every file into the level made, "
          "the others found the link before entering the level and wrote nothing",
          swappedBeforeTheEnd, kRuns, written);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
}

void SharedDownloadFolderTest::pausedTemporaryFileOfAnotherUser_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("file of mode 0666") << QStringLiteral("file");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("symbolic link") << QStringLiteral("link");
}

void SharedDownloadFolderTest::pausedTemporaryFileOfAnotherUser()
{
    QFETCH(QString, kind);
    SharedPlace place;
    QVERIFY(place.make());
    const QString secret = place.own + QStringLiteral("/secret.txt");
    QVERIFY(writeFile(secret, QByteArray("the user's own file\n")));
    const QByteArray bytes = randomBytes(16 * 1024 * 1024, 41);
    const QString boxPath = QStringLiteral("share/paused/%1.bin").arg(kind);
    m_box.putFile(boxPath, bytes);
    const QString target = place.shared + QStringLiteral("/%1.bin").arg(kind);
    const QString temp = target + QStringLiteral(".tempdata");

    MyHttp first;
    connect(&first, &MyHttp::valueChange, &first, [&]() { first.pause(); }, Qt::DirectConnection);
    first.downloadFile(boxPath, target, bytes.size());
    QCOMPARE(transferResultValue(first.m_Result), 2);
    QVERIFY(QFileInfo::exists(temp));

    QProcess other;
    QVERIFY(startOtherUser(other, {QStringLiteral("replace"), temp, kind, secret}, "replaced"));
    QVERIFY(other.waitForFinished(10000));
    QCOMPARE(other.exitCode(), 0);
    const EntryState theirs = entryState(temp);
    const EntryState secretBefore = entryState(secret);
    QVERIFY(theirs.size >= 0);

    // Resumed once to its end, and once cancelled as soon as it runs.
    for (bool cancelAtOnce : {false, true}) {
        MyHttp again;
        std::atomic<bool> ended{false};
        std::thread worker([&]() {
            again.downloadFile(boxPath, target, bytes.size());
            ended.store(true);
        });
        // Should the task block on the FIFO after all, the test opens its other end and drains
        // it until the task ends, so that the failure is reported instead of hanging.
        auto release = qScopeGuard([&]() {
            if (!ended.load() && kind == QLatin1String("fifo")) {
                const int fd = ::open(QFile::encodeName(temp).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                char sink[65536];
                while (!ended.load())
                    if (fd < 0 || ::read(fd, sink, sizeof sink) <= 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (fd >= 0)
                    ::close(fd);
            }
            worker.join();
        });
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        if (cancelAtOnce)
            again.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(ended.load(), 5000);
        qInfo("%s: ended %lld ms after it was %s", cancelAtOnce ? "cancelled" : "resumed",
              sinceCancel.elapsed(), cancelAtOnce ? "cancelled" : "started");
        release.dismiss();
        worker.join();
        if (!cancelAtOnce) {
            QCOMPARE(transferResultValue(again.m_Result), 4);
            QCOMPARE(again.m_ErrorText, QStringLiteral("本地已有同名临时文件"));
        } else {
            QVERIFY(again.m_Result != TransferResult::Success);
        }
        QVERIFY(entryState(temp) == theirs);
        QVERIFY(entryState(secret) == secretBefore);
        QVERIFY(!QFileInfo::exists(target));
    }
}

void SharedDownloadFolderTest::temporaryFileReplacedWhileDownloading_data()
{
    // How the download ends after the other user has put a file of theirs at its temporary name:
    // every byte received (it would be put in place), or cancelled (it would be removed).
    QTest::addColumn<bool>("cancel");
    QTest::newRow("finished") << false;
    QTest::newRow("cancelled") << true;
}

void SharedDownloadFolderTest::temporaryFileReplacedWhileDownloading()
{
    QFETCH(bool, cancel);
    SharedPlace place;
    QVERIFY(place.make());
    const QByteArray bytes = randomBytes(4 * 1024 * 1024, 43);
    const QString boxPath = QStringLiteral("share/replaced/%1.bin").arg(cancel);
    m_box.putFile(boxPath, bytes);
    const QString target = place.shared + QStringLiteral("/replaced.bin");
    const QString temp = target + QStringLiteral(".tempdata");

    // At the first progress the download waits while the other user replaces its temporary file.
    MyHttp engine;
    int otherUserSaid = -1;
    EntryState theirs;
    connect(&engine, &MyHttp::valueChange, &engine,
            [&]() {
                if (otherUserSaid != -1)
                    return;
                otherUserSaid = QProcess::execute(kOtherUser, {QStringLiteral("replace"), temp, QStringLiteral("file")});
                theirs = entryState(temp);
                if (cancel)
                    engine.cancel();
            },
            Qt::DirectConnection);
    engine.downloadFile(boxPath, target, bytes.size());
    QCOMPARE(otherUserSaid, 0);

    QCOMPARE(transferResultValue(engine.m_Result), cancel ? 1 : 5);
    if (!cancel)
        QCOMPARE(engine.m_ErrorText, QStringLiteral("本地已有同名临时文件"));
    QVERIFY(theirs.size > 0);
    QVERIFY(entryState(temp) == theirs);
    QVERIFY(!QFileInfo::exists(target));
}

void SharedDownloadFolderTest::removedDownloadTakesOnlyItsOwnTemporaryFile_data()
{
    // What is at the temporary file's place when a stopped download is removed from the list.
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("removed");
    QTest::newRow("the user's own file") << QStringLiteral("own") << true;
    QTest::newRow("another user's file") << QStringLiteral("other") << false;
    QTest::newRow("the user's file behind a level swapped for a link") << QStringLiteral("behind link") << false;
}

void SharedDownloadFolderTest::removedDownloadTakesOnlyItsOwnTemporaryFile()
{
    QFETCH(QString, found);
    QFETCH(bool, removed);
    SharedPlace place;
    QVERIFY(place.make());
    const QString level = place.shared + QStringLiteral("/drop");
    const QString temp = level + QStringLiteral("/x.bin.tempdata");
    QString lying = temp;  // where the file really is
    if (found == QLatin1String("behind link")) {
        lying = place.own + QStringLiteral("/x.bin.tempdata");
        QVERIFY(writeFile(lying, QByteArray("the user's own bytes")));
        QVERIFY(QFile::link(place.own, level));
    } else {
        QVERIFY(QDir().mkpath(level));
        QVERIFY(::chmod(QFile::encodeName(level).constData(), 0777) == 0);
        QVERIFY(writeFile(temp, QByteArray("the user's own bytes")));
        if (found == QLatin1String("other")) {
            QProcess other;
            QVERIFY(startOtherUser(other, {QStringLiteral("replace"), temp, QStringLiteral("file")}, "replaced"));
            QVERIFY(other.waitForFinished(10000));
            QCOMPARE(other.exitCode(), 0);
        }
    }
    const EntryState before = entryState(lying);

    QVERIFY(tessaro::transfers::LocalFolder::removeOwnFileBelow(place.shared, temp));
    if (removed)
        QVERIFY(!QFileInfo::exists(lying));
    else
        QVERIFY(entryState(lying) == before);
}

QTEST_GUILESS_MAIN(SharedDownloadFolderTest)
#include "tst_SharedDownloadFolder.moc"
