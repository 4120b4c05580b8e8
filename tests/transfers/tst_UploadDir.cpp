// Folder uploads and re-uploads through the engine against the box double: what arrives, in which
// order, how a stopped upload continues and how failures end or do not end it.
#include "ClientFolders.h"
#include "FolderTrees.h"
#include "MyHttp.h"
#include "TransferBox.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

using namespace transfers_test;

namespace {

const std::string kManageRoute = "/nexum/v1/file";

struct SavedPoint {
    int stopnum = -1;
    qint64 offset = 0;
    QString pid;
    QString file;
    qint64 size = 0;
    QString identity;
};

QByteArray param(const boxsim::RequestRecord &record, const char *name)
{
    const auto it = record.params.find(name);
    return it == record.params.end() ? QByteArray() : QByteArray::fromStdString(it->second);
}

bool makeFile(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFile(path, randomBytes(size, seed));
}

// The box paths of the files whose upload began, in the order the box saw them.
QStringList startedUploads(const TransferBox &box)
{
    QStringList started;
    for (const auto &request : box.requestsTo(kUploadRoute))
        if (param(request, "pid").isEmpty())
            started << QString::fromUtf8(param(request, "todir") + param(request, "name"));
    return started;
}

// The folders the upload asked the box to make, with the overwrite value it sent.
QStringList madeFolders(const TransferBox &box)
{
    QStringList made;
    for (const auto &request : box.requestsTo(kManageRoute)) {
        const QJsonObject params = QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                                       .object()
                                       .value(QStringLiteral("params"))
                                       .toObject();
        if (params.value(QStringLiteral("cmd")).toString() == QLatin1String("mkdir"))
            made << params.value(QStringLiteral("path")).toString() + QLatin1Char(' ')
                        + QString::number(params.value(QStringLiteral("overwrite")).toInt());
    }
    return made;
}

} // namespace

class UploadDirTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void treeArrivesWhole();
    void walkOrder();
    void fileChangedWhileTheOneBeforeIsSent_data();
    void fileChangedWhileTheOneBeforeIsSent();
    void stopWhileAFileWaitsForItsAnswer_data();
    void stopWhileAFileWaitsForItsAnswer();
    void pausedInThirdFileContinuesThere_data();
    void pausedInThirdFileContinuesThere();
    void failedFilesAreReportedUntilTheEleventhInARow_data();
    void failedFilesAreReportedUntilTheEleventhInARow();
    void stopsAtOnce_data();
    void stopsAtOnce();
    void missingFolder();
    void reUploadAnnouncesEachFileAndEndsWithTheLastResult();
    void namesThatAreNotUtf8AreNamedFailures();

private:
    QString box(const QString &boxPath) const
    {
        return QString::fromStdString(m_box.sim.boxRoot()) + QLatin1Char('/') + boxPath;
    }

    QTemporaryDir m_dir;
    TransferBox m_box;
};

void UploadDirTest::initTestCase()
{
    shortenWaits();
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
}

void UploadDirTest::init()
{
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
}

void UploadDirTest::treeArrivesWhole()
{
    const QString root = m_dir.filePath(QStringLiteral("tree"));
    QVERIFY(makeFile(root + QStringLiteral("/empty.txt"), 0, 1));
    QVERIFY(makeFile(root + QStringLiteral("/one.bin"), 1, 2));
    QVERIFY(makeFile(root + QStringLiteral("/big.bin"), 100 * 1024 * 1024, 3));
    QVERIFY(makeFile(root + QStringLiteral("/a/b/c/deep.txt"), 5000, 4));
    QVERIFY(makeFile(root + QStringLiteral("/a/照片.jpg"), 70000, 5));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/nothing/inside")));
    const QMap<QString, QString> expected = treeOf(root);

    // Left out: hidden entries, links, shortcut files and what is not a plain file.
    QVERIFY(makeFile(root + QStringLiteral("/.hidden"), 10, 6));
    QVERIFY(makeFile(root + QStringLiteral("/desktop.lnk"), 10, 7));
    QVERIFY(QFile::link(root + QStringLiteral("/one.bin"), root + QStringLiteral("/link.bin")));
    QVERIFY(QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/a-link")));
    QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(root + QStringLiteral("/a/sock"));
    QVERIFY(size_t(sockPath.size()) < sizeof(address.sun_path));
    qstrcpy(address.sun_path, sockPath.constData());
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);

    MyHttp engine;
    QStringList counted;
    connect(&engine, &MyHttp::filecountadd, this,
            [&](int count, const QString &path) { counted << QString::number(count) + QLatin1Char(' ') + path; });
    engine.uploadDir(root, QStringLiteral("share/tree"), false);
    ::close(sock);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(treeOf(box(QStringLiteral("share/tree"))), expected);

    // One mkdir per folder, empty ones too, without overwrite; every file sent with it.
    QCOMPARE(madeFolders(m_box),
             (QStringList{"share/tree 0", "share/tree/nothing 0", "share/tree/nothing/inside 0",
                          "share/tree/a 0", "share/tree/a/b 0", "share/tree/a/b/c 0"}));
    // They are the box API's own requests, with its header lines.
    for (const auto &request : m_box.requestsTo(kManageRoute)) {
        QCOMPARE(QByteArray::fromStdString(request.headers.at("User-Agent")), QByteArray("veltrana3.0"));
        QCOMPARE(QByteArray::fromStdString(request.headers.at("Content-Type")), QByteArray("application/json"));
    }
    for (const auto &request : m_box.requestsTo(kUploadRoute))
        if (param(request, "pid").isEmpty())
            QCOMPARE(param(request, "overwrite"), QByteArray("1"));
    QCOMPARE(counted.size(), 5);
    QCOMPARE(counted.last(), QStringLiteral("5 ") + root + QStringLiteral("/a/b/c/deep.txt"));
}

void UploadDirTest::walkOrder()
{
    const QString root = m_dir.filePath(QStringLiteral("order"));
    QVERIFY(makeFile(root + QStringLiteral("/m.txt"), 300, 1));
    QVERIFY(makeFile(root + QStringLiteral("/a.txt"), 100, 2));
    QVERIFY(makeFile(root + QStringLiteral("/b.txt"), 100, 3));
    QVERIFY(makeFile(root + QStringLiteral("/z.txt"), 200, 4));
    QVERIFY(makeFile(root + QStringLiteral("/Alpha/x.txt"), 1, 5));
    // Many entries make a folder's own size differ on most file systems: it must not count.
    for (int i = 0; i < 40; ++i)
        QVERIFY(makeFile(root + QStringLiteral("/beta/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), 50, 6));
    QVERIFY(makeFile(root + QStringLiteral("/gamma/y.txt"), 1, 7));

    MyHttp engine;
    engine.uploadDir(root, QStringLiteral("share/order"), false);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QStringList expected{"share/order/b.txt", "share/order/a.txt", "share/order/z.txt",
                         "share/order/m.txt", "share/order/gamma/y.txt"};
    for (int i = 39; i >= 0; --i)
        expected << QStringLiteral("share/order/beta/f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    expected << QStringLiteral("share/order/Alpha/x.txt");
    QCOMPARE(startedUploads(m_box), expected);
}

void UploadDirTest::fileChangedWhileTheOneBeforeIsSent_data()
{
    QTest::addColumn<QString>("change");
    // What the done folder upload says it went without.
    QTest::addColumn<QString>("leftOut");
    QTest::newRow("unchanged") << QString() << QString();
    QTest::newRow("rewritten longer") << QStringLiteral("longer") << QString();
    QTest::newRow("rewritten, same size") << QStringLiteral("same size") << QString();
    QTest::newRow("replaced by another file") << QStringLiteral("replaced") << QString();
    QTest::newRow("removed") << QStringLiteral("removed") << QStringLiteral("1个文件失败：b.bin（文件不存在）");
    QTest::newRow("replaced by a link") << QStringLiteral("link") << QStringLiteral("1个文件失败：b.bin（读取文件失败）");
}

// The next file of a folder may be read while the file before it is on the wire; a change made to
// it after that reading must still reach the box, with the hash of what is sent.
void UploadDirTest::fileChangedWhileTheOneBeforeIsSent()
{
    QFETCH(QString, change);
    QFETCH(QString, leftOut);
    static int run = 0;
    ++run;
    const QString root = m_dir.filePath(QStringLiteral("change%1").arg(run));
    const QString remote = QStringLiteral("share/change%1").arg(run);
    QVERIFY(makeFile(root + QStringLiteral("/a.bin"), 1000, 1));
    QVERIFY(makeFile(root + QStringLiteral("/b.bin"), 2000, 2));
    QVERIFY(makeFile(root + QStringLiteral("/c.bin"), 3000, 3));
    const QString next = root + QStringLiteral("/b.bin");
    const QByteArray changed = randomBytes(change == QLatin1String("longer") ? 2500 : 2000, 9);
    const QString secret = m_dir.filePath(QStringLiteral("secret%1.bin").arg(run));

    // The first file's answer comes late, leaving time to read the next one meanwhile.
    boxsim::Fault late;
    late.delayMs = 300;
    late.times = 1;
    m_box.sim.setFault(kUploadRoute, late);

    MyHttp engine;
    bool changedIt = false;
    connect(&engine, &MyHttp::dirResumePointChanged, this,
            [&](int stopnum, qint64 offset, const QString &, const QString &file, qint64) {
                if (changedIt || stopnum != 0 || offset != 1000 || !file.endsWith(QLatin1String("/a.bin")))
                    return;
                changedIt = true;
                if (change == QLatin1String("longer") || change == QLatin1String("same size")) {
                    QFile rewrite(next);
                    QVERIFY(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
                    QCOMPARE(rewrite.write(changed), qint64(changed.size()));
                } else if (change == QLatin1String("replaced")) {
                    QVERIFY(writeFile(next + QStringLiteral(".new"), changed));
                    QVERIFY(QFile::remove(next));
                    QVERIFY(QFile::rename(next + QStringLiteral(".new"), next));
                } else if (change == QLatin1String("removed")) {
                    QVERIFY(QFile::remove(next));
                } else if (change == QLatin1String("link")) {
                    // Another file of the same size, which the link's maker wants to see sent.
                    QVERIFY(writeFile(secret, changed));
                    QVERIFY(QFile::remove(next));
                    QVERIFY(QFile::link(secret, next));
                }
            });
    QStringList failed;
    connect(&engine, &MyHttp::updirerroraddfile, this,
            [&](const QString &name, const QString &, const QString &, qint64) { failed << name; });
    engine.uploadDir(root, remote, false);
    QVERIFY(changedIt);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(engine.m_ErrorText, leftOut);
    if (change == QLatin1String("link")) {
        // The link fails as an unreadable file does, and its target is never sent.
        QCOMPARE(failed, QStringList{QStringLiteral("b.bin")});
        QMap<QString, QString> files = treeOf(root);
        QCOMPARE(files.take(QStringLiteral("b.bin")), QStringLiteral("link"));
        QCOMPARE(treeOf(box(remote)), files);
        for (const auto &request : m_box.requestsTo(kUploadRoute))
            QVERIFY(param(request, "name") != "b.bin");
        return;
    }
    QCOMPARE(treeOf(box(remote)), treeOf(root));
    if (change == QLatin1String("removed")) {
        QCOMPARE(failed, QStringList{QStringLiteral("b.bin")});
        return;
    }
    QVERIFY(failed.isEmpty());
    const QByteArray expected = change.isEmpty() ? randomBytes(2000, 2) : changed;
    QCOMPARE(readFile(box(remote + QStringLiteral("/b.bin"))), expected);
    bool seen = false;
    for (const auto &request : m_box.requestsTo(kUploadRoute)) {
        if (param(request, "name") != "b.bin")
            continue;
        seen = true;
        QCOMPARE(param(request, "size"), QByteArray::number(expected.size()));
        QCOMPARE(QString::fromLatin1(param(request, "md5")), md5Hex(expected));
    }
    QVERIFY(seen);
}

void UploadDirTest::stopWhileAFileWaitsForItsAnswer_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("pause") << false;
    QTest::newRow("cancel") << true;
}

// The box never answers the first file (the next one is read meanwhile): a pause or cancel still
// ends the request, the file counts as not sent, and a resumed upload sends the whole tree.
void UploadDirTest::stopWhileAFileWaitsForItsAnswer()
{
    QFETCH(bool, cancel);
    const QString root = m_dir.filePath(QStringLiteral("hang-%1").arg(cancel ? "c" : "p"));
    const QString remote = QStringLiteral("share/hang-%1").arg(cancel ? "c" : "p");
    QVERIFY(makeFile(root + QStringLiteral("/a.bin"), 1000, 1));
    QVERIFY(makeFile(root + QStringLiteral("/b.bin"), 2000, 2));
    boxsim::Fault hang;
    hang.stall = true;
    m_box.sim.setFault(kUploadRoute, hang);

    MyHttp engine;
    SavedPoint saved;
    connect(&engine, &MyHttp::dirResumePointChanged, &engine,
            [&](int stopnum, qint64 offset, const QString &pid, const QString &file, qint64 size,
                const QString &identity) {
                saved = SavedPoint{stopnum, offset, pid, file, size, identity};
            },
            Qt::DirectConnection);
    int counted = 0;
    connect(&engine, &MyHttp::filecountadd, &engine, [&](int, const QString &) { ++counted; },
            Qt::DirectConnection);
    std::thread worker([&] { engine.uploadDir(root, remote, false); });
    // The first file is sent and waits for its answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_box.sim.stalledRequests(), size_t(1), 30000);
    if (cancel)
        engine.cancel();
    else
        engine.pause();
    worker.join();
    m_box.sim.clearFaults();
    QCOMPARE(transferResultValue(engine.m_Result), cancel ? 1 : 2);
    QCOMPARE(counted, 0);
    QCOMPARE(saved.stopnum, 0);
    QCOMPARE(saved.offset, qint64(0));

    MyHttp again;
    again.setDirResumeState(saved.stopnum, saved.offset, saved.pid);
    again.setDirResumeFile(saved.file, saved.size, saved.identity);
    again.uploadDir(root, remote, true);
    QCOMPARE(transferResultValue(again.m_Result), 0);
    QCOMPARE(treeOf(box(remote)), treeOf(root));
}

void UploadDirTest::pausedInThirdFileContinuesThere_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("unchanged folder") << QString();
    QTest::newRow("third file changed size") << QStringLiteral("resize");
    QTest::newRow("third file rewritten at the point, time put back") << QStringLiteral("rewrite");
    QTest::newRow("saved point without its file") << QStringLiteral("unknown");
}

void UploadDirTest::pausedInThirdFileContinuesThere()
{
    QFETCH(QString, change);
    static int run = 0;
    ++run;
    const QString root = m_dir.filePath(QStringLiteral("resume%1").arg(run));
    const QString remote = QStringLiteral("share/resume%1").arg(run);
    QVERIFY(makeFile(root + QStringLiteral("/a.bin"), 1000, 1));
    QVERIFY(makeFile(root + QStringLiteral("/b.bin"), 2000, 2));
    QVERIFY(makeFile(root + QStringLiteral("/c.bin"), 3 * kChunk + 5, 3));
    QVERIFY(makeFile(root + QStringLiteral("/sub/d.bin"), 10, 4));

    SavedPoint saved;
    {
        MyHttp engine;
        connect(&engine, &MyHttp::dirResumePointChanged, this,
                [&](int stopnum, qint64 offset, const QString &pid, const QString &file,
                    qint64 size, const QString &identity) {
                    saved = SavedPoint{stopnum, offset, pid, file, size, identity};
                    if (stopnum == 2 && offset >= kChunk)
                        engine.pause();
                });
        engine.uploadDir(root, remote, false);
        QCOMPARE(transferResultValue(engine.m_Result), 2);
    }
    QCOMPARE(saved.stopnum, 2);
    QCOMPARE(saved.offset, kChunk);
    QVERIFY(!saved.pid.isEmpty());
    QCOMPARE(saved.file, root + QStringLiteral("/c.bin"));
    QCOMPARE(saved.size, 3 * kChunk + 5);

    if (change == QLatin1String("resize"))
        QVERIFY(makeFile(root + QStringLiteral("/c.bin"), 3 * kChunk + 6, 9));
    if (change == QLatin1String("unknown"))
        saved.file.clear();
    if (change == QLatin1String("rewrite")) {
        // Same size, same modification time, new bytes on both sides of the point: only the
        // change time tells.
        const QString third = root + QStringLiteral("/c.bin");
        const QDateTime modified = QFileInfo(third).lastModified();
        QFile file(third);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(kChunk - 1000));
        QCOMPARE(file.write(randomBytes(2000, 10)), qint64(2000));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    m_box.sim.clearRequests();

    MyHttp engine;
    qint64 firstDone = -1;
    connect(&engine, &MyHttp::valueChange, this,
            [&](qint64 dirDone, qint64, qint64, qint64, int, const QString &) {
                if (firstDone < 0)
                    firstDone = dirDone;
            });
    engine.setDirResumeState(saved.stopnum, saved.offset, saved.pid);
    engine.setDirResumeFile(saved.file, saved.size, saved.identity);
    engine.uploadDir(root, remote, true);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(treeOf(box(remote)), treeOf(root));

    const auto requests = m_box.requestsTo(kUploadRoute);
    QVERIFY(!requests.empty());
    if (change.isEmpty()) {
        // The third file goes on under its upload id; the two before it are counted as done.
        QCOMPARE(param(requests.front(), "pid"), saved.pid.toUtf8());
        QCOMPARE(param(requests.front(), "offset"), QByteArray::number(saved.offset));
        QCOMPARE(startedUploads(m_box), QStringList{remote + QStringLiteral("/sub/d.bin")});
        QCOMPARE(firstDone, qint64(3000));
    } else if (change == QLatin1String("resize")) {
        // Another file at that place: nothing saved is trusted, every file is sent again.
        QCOMPARE(startedUploads(m_box),
                 (QStringList{remote + "/a.bin", remote + "/b.bin", remote + "/c.bin",
                              remote + "/sub/d.bin"}));
    } else {
        // The count is kept, the file at the saved place starts from its beginning (a rewritten
        // one under a new upload id).
        if (change == QLatin1String("rewrite")) {
            QVERIFY(param(requests.front(), "pid").isEmpty());
            QCOMPARE(param(requests.front(), "offset"), QByteArray("0"));
        }
        QCOMPARE(startedUploads(m_box),
                 (QStringList{remote + "/c.bin", remote + "/sub/d.bin"}));
    }
}

void UploadDirTest::failedFilesAreReportedUntilTheEleventhInARow_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("arrived");
    // The end's text: the failed files of a done upload, or the failure that stopped it.
    QTest::addColumn<QString>("text");
    // The box's refusal reads as its error table says.
    const QString refused = QStringLiteral("（无权限）");
    QStringList named;
    for (int i = 1; i <= 5; ++i)
        named << QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')) + refused;
    QTest::newRow("ten in a row, then a good one")
        << 10 << 0 << 10 << 3 << QStringLiteral("10个文件失败：%1等").arg(named.join(QStringLiteral("；")));
    QTest::newRow("eleven in a row") << 11 << 9 << 10 << 0 << QStringLiteral("无权限");
}

void UploadDirTest::failedFilesAreReportedUntilTheEleventhInARow()
{
    QFETCH(int, failures);
    QFETCH(int, result);
    QFETCH(int, reported);
    QFETCH(int, arrived);
    QFETCH(QString, text);
    const QString root = m_dir.filePath(QStringLiteral("streak%1").arg(failures));
    const QString remote = QStringLiteral("share/streak%1").arg(failures);
    QStringList order;
    for (int i = 1; i <= 13; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(makeFile(root + QLatin1Char('/') + name, 100 * i, quint32(i)));
        order << name;
    }
    boxsim::Fault refused;
    refused.errorCode = -40003;
    refused.times = failures;
    m_box.sim.setFault(kUploadRoute, refused);

    MyHttp engine;
    QList<QStringList> rows;
    QStringList statuses;
    connect(&engine, &MyHttp::updirerroraddfile, this,
            [&](const QString &name, const QString &local, const QString &remotePath, qint64 size) {
                rows.append(QStringList{local, remotePath, name, QString::number(size)});
            });
    connect(&engine, &MyHttp::statusChange, this, [&](const QString &text) { statuses << text; });
    engine.uploadDir(root, remote, false);
    QCOMPARE(transferResultValue(engine.m_Result), result);
    QCOMPARE(engine.m_ErrorText, text);
    QCOMPARE(rows.size(), reported);
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).at(0), root + QLatin1Char('/') + order.at(i));
        QCOMPARE(rows.at(i).at(1), remote + QLatin1Char('/') + order.at(i));
        QCOMPARE(rows.at(i).at(2), order.at(i));
        QCOMPARE(rows.at(i).at(3), QString::number(100 * (i + 1)));
    }
    QCOMPARE(statuses.contains(QStringLiteral("传输连续失败")), result != 0);
    QCOMPARE(QDir(box(remote)).entryList(QDir::Files).size(), arrived);
    // The eleventh ends the upload: nothing after it is tried.
    QCOMPARE(int(m_box.requestsTo(kUploadRoute).size()), result == 0 ? 13 : 11);

    // The reported files go up on their own now, each one announced.
    QStringList announced;
    MyHttp again;
    connect(&again, &MyHttp::OnRedoUpSucceedSignal, this,
            [&](const QString &local, const QString &) { announced << local; });
    again.reUploadErrorFiles(rows);
    QCOMPARE(transferResultValue(again.m_Result), 0);
    QCOMPARE(announced.size(), reported);
    for (const QStringList &row : rows)
        QCOMPARE(fileHash(box(row.at(1))), fileHash(row.at(0)));
}

void UploadDirTest::stopsAtOnce_data()
{
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("status");
    QTest::newRow("network lost in a sub-folder") << -40003 << false << 10 << QStringLiteral("网络连接中断");
    QTest::newRow("box disk full") << -42025 << true << 17 << QStringLiteral("服务器端磁盘空间不足");
}

void UploadDirTest::stopsAtOnce()
{
    QFETCH(int, errorCode);
    QFETCH(bool, online);
    QFETCH(int, result);
    QFETCH(QString, status);
    const QString root = m_dir.filePath(QStringLiteral("stop%1").arg(result));
    // Sub-folders go by name, descending: s2 before s1, so s1's file is never reached.
    QVERIFY(makeFile(root + QStringLiteral("/s2/x.bin"), 10, 1));
    QVERIFY(makeFile(root + QStringLiteral("/s2/y.bin"), 20, 2));
    QVERIFY(makeFile(root + QStringLiteral("/s1/z.bin"), 30, 3));
    boxsim::Fault refused;
    refused.errorCode = errorCode;
    m_box.sim.setFault(kUploadRoute, refused);
    setOnline(online);

    MyHttp engine;
    QStringList statuses;
    int reported = 0;
    connect(&engine, &MyHttp::statusChange, this, [&](const QString &text) { statuses << text; });
    connect(&engine, &MyHttp::updirerroraddfile, this, [&]() { ++reported; });
    engine.uploadDir(root, QStringLiteral("share/stop%1").arg(result), false);
    setOnline(true);
    QCOMPARE(transferResultValue(engine.m_Result), result);
    QVERIFY(statuses.contains(status));
    QCOMPARE(reported, 0);
    QCOMPARE(startedUploads(m_box), QStringList{QStringLiteral("share/stop%1/s2/x.bin").arg(result)});

    // A re-upload stops the same way.
    m_box.sim.clearRequests();
    setOnline(online);
    MyHttp again;
    again.reUploadErrorFiles({{root + QStringLiteral("/s2/x.bin"), QStringLiteral("share/r/x.bin")},
                              {root + QStringLiteral("/s2/y.bin"), QStringLiteral("share/r/y.bin")}});
    setOnline(true);
    QCOMPARE(transferResultValue(again.m_Result), result);
    QCOMPARE(m_box.requestsTo(kUploadRoute).size(), size_t(1));
}

void UploadDirTest::missingFolder()
{
    MyHttp engine;
    engine.uploadDir(m_dir.filePath(QStringLiteral("no-such-folder")), QStringLiteral("share/x"), false);
    QCOMPARE(transferResultValue(engine.m_Result), 4);
    QCOMPARE(engine.m_ErrorText, QStringLiteral("路径不存在"));
    QVERIFY(m_box.sim.requests().empty());

    const QString empty = m_dir.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    MyHttp second;
    second.uploadDir(empty, QStringLiteral("share/empty"), false);
    QCOMPARE(transferResultValue(second.m_Result), 0);
    QVERIFY(QFileInfo(box(QStringLiteral("share/empty"))).isDir());
}

void UploadDirTest::reUploadAnnouncesEachFileAndEndsWithTheLastResult()
{
    const QString root = m_dir.filePath(QStringLiteral("redo"));
    QVERIFY(makeFile(root + QStringLiteral("/1.bin"), 10, 1));
    QVERIFY(makeFile(root + QStringLiteral("/2.bin"), 10, 2));
    MyHttp engine;
    QStringList announced;
    connect(&engine, &MyHttp::OnRedoUpSucceedSignal, this,
            [&](const QString &local, const QString &remote) { announced << local + QLatin1Char('>') + remote; });
    engine.reUploadErrorFiles({{root + QStringLiteral("/1.bin"), QStringLiteral("share/redo/1.bin"), QStringLiteral("extra")},
                               {QStringLiteral("short row")},
                               {root + QStringLiteral("/2.bin"), QStringLiteral("share/redo/2.bin")},
                               {root + QStringLiteral("/gone.bin"), QStringLiteral("share/redo/gone.bin")}});
    QCOMPARE(transferResultValue(engine.m_Result), 4);
    QCOMPARE(announced, (QStringList{root + QStringLiteral("/1.bin>share/redo/1.bin"),
                                     root + QStringLiteral("/2.bin>share/redo/2.bin")}));
    QCOMPARE(fileHash(box(QStringLiteral("share/redo/2.bin"))), fileHash(root + QStringLiteral("/2.bin")));
}

QTEST_GUILESS_MAIN(UploadDirTest)
#include "tst_UploadDir.moc"

void UploadDirTest::namesThatAreNotUtf8AreNamedFailures()
{
    const QString root = m_dir.filePath(QStringLiteral("odd"));
    const QString remote = QStringLiteral("share/odd");
    OddNamesTree tree;
    QVERIFY(makeOddNamesTree(root, tree));

    MyHttp engine;
    QList<QStringList> rows;
    QStringList counted;
    connect(&engine, &MyHttp::updirerroraddfile, this,
            [&](const QString &name, const QString &local, const QString &remotePath, qint64 size) {
                rows.append(QStringList{local, remotePath, name, QString::number(size)});
            });
    connect(&engine, &MyHttp::filecountadd, this,
            [&](int, const QString &path) { counted << path; });
    engine.uploadDir(root, remote, false);
    QCOMPARE(transferResultValue(engine.m_Result), 0);

    // Every file is handled; each of the three is reported with its own size, under the only
    // text it has, and the count of failed files says three.
    QCOMPARE(counted.size(), tree.files.size());
    QCOMPARE(engine.m_FailedCount, tree.unsendable());
    QMultiMap<QString, QString> reported;
    for (const QStringList &row : qAsConst(rows))
        reported.insert(row.at(0), row.at(3));
    QMultiMap<QString, QString> expected;
    for (const OddNamesTree::File &file : qAsConst(tree.files))
        if (!file.sendable)
            expected.insert(root + QLatin1Char('/') + file.text, QString::number(file.content.size()));
    QCOMPARE(reported, expected);
    for (const QStringList &row : qAsConst(rows))
        QCOMPARE(row.at(1), remote + row.at(0).mid(root.size()));

    // Done, and it says how many files it went without, each by the name it shows below the
    // folder, with the cause.
    const QString cause = QStringLiteral("文件名不是有效的UTF-8编码");
    QVERIFY2(engine.m_ErrorText.startsWith(QStringLiteral("%1个文件失败：").arg(tree.unsendable())),
             qPrintable(engine.m_ErrorText));
    QCOMPARE(engine.m_FailedFiles.size(), tree.unsendable());
    for (const OddNamesTree::File &file : qAsConst(tree.files)) {
        if (file.sendable)
            continue;
        QVERIFY2(engine.m_ErrorText.contains(file.text + QStringLiteral("（") + cause + QStringLiteral("）")),
                 qPrintable(engine.m_ErrorText));
        QVERIFY(engine.m_FailedFiles.contains({root + QLatin1Char('/') + file.text, cause}));
    }

    // The box holds each sendable file under its own name with its own bytes, and nothing else:
    // no look-alike carries the bytes of the file it reads like.
    QMap<QString, QString> onBox;
    const QMap<QString, QByteArray> sendable = tree.sendable();
    for (auto it = sendable.begin(); it != sendable.end(); ++it) {
        onBox.insert(it.key(), QString::fromLatin1(
                                   QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex()));
        const QString folder = it.key().section(QLatin1Char('/'), 0, -2);
        if (!folder.isEmpty())
            onBox.insert(folder, QStringLiteral("/"));
    }
    QCOMPARE(treeOf(box(remote)), onBox);

    // A re-upload of what was reported opens no look-alike in their place: nothing is
    // announced and the box stays as it was.
    QStringList announced;
    MyHttp again;
    connect(&again, &MyHttp::OnRedoUpSucceedSignal, this,
            [&](const QString &local, const QString &) { announced << local; });
    m_box.sim.clearRequests();
    again.reUploadErrorFiles(rows);
    QVERIFY(announced.isEmpty());
    QVERIFY(transferResultValue(again.m_Result) != 0);
    QCOMPARE(again.m_ErrorText, QStringLiteral("文件名不是有效的UTF-8编码"));
    QCOMPARE(again.m_FailedFiles.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(again.m_FailedFiles.at(i), qMakePair(rows.at(i).at(0), cause));
    QVERIFY(m_box.requestsTo(kUploadRoute).empty());
    QCOMPARE(treeOf(box(remote)), onBox);
}
