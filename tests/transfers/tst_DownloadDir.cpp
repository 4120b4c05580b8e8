// Folder downloads through the engine against the box double: listing pages, the walk, resuming
// by count, and box names that must not lead outside the chosen folder.
#include "ClientFolders.h"
#include "FolderTrees.h"
#include "MyHttp.h"
#include "TransferBox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace transfers_test;

namespace {

const std::string kListRoute = "/nexum/v1/file:list";

QJsonObject listParams(const boxsim::RequestRecord &record)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(record.body))
        .object()
        .value(QStringLiteral("params"))
        .toObject();
}

QStringList downloadedPaths(const TransferBox &box)
{
    QStringList paths;
    for (const auto &record : box.requestsTo(kDownloadRoute)) {
        const auto it = record.params.find("path");
        paths << (it == record.params.end() ? QString() : QString::fromStdString(it->second));
    }
    return paths;
}

} // namespace

class DownloadDirTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void treeOverSeveralPages();
    void resumeSkipsTheCountedFiles();
    void stopInTheThirdFile_data();
    void stopInTheThirdFile();
    void listingErrorOnTheSecondPage();
    void emptyFolder();
    void boxNamesStayInsideTheChosenFolder();
    void symlinkedFolderIsNotWrittenThrough();

private:
    QString boxDisk(const QString &boxPath) const
    {
        return QString::fromStdString(m_box.sim.boxRoot()) + QLatin1Char('/') + boxPath;
    }
    void putTree(const QString &boxFolder);

    QTemporaryDir m_dir;
    TransferBox m_box;
};

void DownloadDirTest::initTestCase()
{
    // The client's own waits: a download is never tried again, so no pause needs shortening, and
    // a shortened listing time-out (30 s became 0.3 s) failed folders on a busy machine.
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
}

void DownloadDirTest::init()
{
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
}

// a.txt, sub/ (b.txt, c.bin), d.txt: with the box's own order (folders first, then names) the
// files come as sub/b.txt, sub/c.bin, a.txt, d.txt.
void DownloadDirTest::putTree(const QString &boxFolder)
{
    m_box.putFile(boxFolder + QStringLiteral("/a.txt"), randomBytes(1000, 1));
    m_box.putFile(boxFolder + QStringLiteral("/sub/b.txt"), randomBytes(2000, 2));
    m_box.putFile(boxFolder + QStringLiteral("/sub/c.bin"), randomBytes(24 * 1024 * 1024, 3));
    m_box.putFile(boxFolder + QStringLiteral("/d.txt"), randomBytes(4000, 4));
}

void DownloadDirTest::treeOverSeveralPages()
{
    const QString folder = QStringLiteral("share/pages");
    for (int i = 0; i < 450; ++i)
        m_box.putFile(folder + QStringLiteral("/f%1.bin").arg(i, 3, 10, QLatin1Char('0')),
                      randomBytes(i * 7, quint32(i)));
    m_box.putFile(folder + QStringLiteral("/deep/er/still/x.txt"), randomBytes(70000, 9));
    m_box.putFile(folder + QStringLiteral("/deep/照片 1.jpg"), randomBytes(100, 10));
    QVERIFY(QDir().mkpath(boxDisk(folder + QStringLiteral("/deep/empty"))));

    const QString local = m_dir.filePath(QStringLiteral("pages"));
    MyHttp engine;
    int lastPoint = -1;
    connect(&engine, &MyHttp::resumePointChanged, this,
            [&](int stopnum, qint64, const QString &) { lastPoint = stopnum; });
    engine.downloadDir(1, folder, local);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(treeOf(local), treeOf(boxDisk(folder)));
    QCOMPARE(lastPoint, 452);

    // The top folder (3 pages) asked for page by page, in order, in the box's own order.
    QList<int> topPages;
    for (const auto &record : m_box.requestsTo("/nexum/v1/file")) {
        const QJsonObject params = listParams(record);
        if (params.value(QStringLiteral("path")).toString() != folder)
            continue;
        topPages << params.value(QStringLiteral("page")).toInt();
        QCOMPARE(params.value(QStringLiteral("order")).toString(), QStringLiteral("none"));
        QCOMPARE(params.value(QStringLiteral("ftype")).toString(), QStringLiteral("all"));
        QCOMPARE(params.value(QStringLiteral("num")).toInt(), 200);
        QCOMPARE(params.value(QStringLiteral("area")).toInt(), 1);
    }
    QCOMPARE(topPages, (QList<int>{0, 1, 2}));
}

void DownloadDirTest::resumeSkipsTheCountedFiles()
{
    const QString folder = QStringLiteral("share/skip");
    putTree(folder);
    const QString local = m_dir.filePath(QStringLiteral("skip"));
    MyHttp engine;
    qint64 doneBefore = -1;
    connect(&engine, &MyHttp::valueChange, this,
            [&](qint64 dirDone, qint64, qint64, qint64, int, const QString &) {
                if (doneBefore < 0)
                    doneBefore = dirDone;
            });
    engine.setStopNum(3);
    engine.downloadDir(1, folder, local);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(downloadedPaths(m_box), QStringList{folder + QStringLiteral("/d.txt")});
    // The skipped files count as done: the first report, after d.txt, holds all four.
    QCOMPARE(doneBefore, qint64(1000 + 2000 + 24 * 1024 * 1024 + 4000));
    // Folders are made again, the skipped files are not fetched.
    QVERIFY(QFileInfo(local + QStringLiteral("/sub")).isDir());
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/a.txt")));
    QCOMPARE(fileHash(local + QStringLiteral("/d.txt")), fileHash(boxDisk(folder + QStringLiteral("/d.txt"))));
}

void DownloadDirTest::stopInTheThirdFile_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("pause") << false;
    QTest::newRow("cancel") << true;
}

void DownloadDirTest::stopInTheThirdFile()
{
    QFETCH(bool, cancel);
    // The third file in walk order is the big one: a.txt, b.txt, then c.bin.
    const QString folder = cancel ? QStringLiteral("share/stop-c") : QStringLiteral("share/stop-p");
    m_box.putFile(folder + QStringLiteral("/a.txt"), randomBytes(1000, 1));
    m_box.putFile(folder + QStringLiteral("/b.txt"), randomBytes(2000, 2));
    m_box.putFile(folder + QStringLiteral("/c.bin"), randomBytes(24 * 1024 * 1024, 3));
    m_box.putFile(folder + QStringLiteral("/d.txt"), randomBytes(4000, 4));
    const QString local = m_dir.filePath(folder.mid(6));
    const QString temp = local + QStringLiteral("/c.bin.tempdata");

    int stopnum = -1;
    {
        MyHttp engine;
        connect(&engine, &MyHttp::resumePointChanged, this,
                [&](int point, qint64, const QString &) { stopnum = point; });
        connect(&engine, &MyHttp::valueChange, this,
                [&](qint64, qint64, qint64 sent, qint64, int point, const QString &) {
                    if (point == 2 && sent > 0)
                        cancel ? engine.cancel() : engine.pause();
                });
        engine.downloadDir(1, folder, local);
        QCOMPARE(transferResultValue(engine.m_Result), cancel ? 1 : 2);
    }
    QCOMPARE(stopnum, 2);
    QCOMPARE(QFileInfo::exists(temp), !cancel);
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/c.bin")));
    const qint64 held = cancel ? 0 : QFileInfo(temp).size();
    QVERIFY(cancel || held > 0);

    m_box.sim.clearRequests();
    MyHttp engine;
    engine.setStopNum(stopnum);
    engine.downloadDir(1, folder, local);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(treeOf(local), treeOf(boxDisk(folder)));
    const auto requests = m_box.requestsTo(kDownloadRoute);
    QCOMPARE(downloadedPaths(m_box), (QStringList{folder + "/c.bin", folder + "/d.txt"}));
    QCOMPARE(requests.front().range, cancel ? std::string() : "bytes=" + std::to_string(held) + "-");
}

void DownloadDirTest::listingErrorOnTheSecondPage()
{
    const QString folder = QStringLiteral("share/broken");
    for (int i = 0; i < 250; ++i)
        m_box.putFile(folder + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
    boxsim::Fault refused;
    refused.errorCode = -40004;
    refused.after = 1;
    refused.times = 1;
    m_box.sim.setFault(kListRoute, refused);
    MyHttp engine;
    int lastPoint = -1;
    connect(&engine, &MyHttp::resumePointChanged, this,
            [&](int stopnum, qint64, const QString &) { lastPoint = stopnum; });
    engine.downloadDir(1, folder, m_dir.filePath(QStringLiteral("broken")));
    QCOMPARE(transferResultValue(engine.m_Result), 9);
    // Pages are walked as they arrive: the first page's 200 files are in, and the resume point
    // is after them, so a new run lists again and fetches only the rest.
    QCOMPARE(downloadedPaths(m_box).size(), 200);
    QCOMPARE(lastPoint, 200);
    QCOMPARE(m_box.requestsTo("/nexum/v1/file").size(), size_t(2));
}

void DownloadDirTest::emptyFolder()
{
    QVERIFY(QDir().mkpath(boxDisk(QStringLiteral("share/hollow"))));
    const QString local = m_dir.filePath(QStringLiteral("hollow"));
    MyHttp engine;
    engine.downloadDir(1, QStringLiteral("share/hollow"), local);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(QFileInfo(local).isDir());
    QVERIFY(QDir(local).isEmpty());
}

void DownloadDirTest::boxNamesStayInsideTheChosenFolder()
{
    // The listing is the box's word; a box (or anything posing as one) may name entries so that
    // a plain join would leave the folder. Each one's content comes from a real file.
    m_box.putFile(QStringLiteral("share/src/1.bin"), randomBytes(100, 1));
    m_box.putFile(QStringLiteral("share/src/sub/inner.txt"), randomBytes(50, 2));
    const QString longName = QString(296, QLatin1Char('n')) + QStringLiteral(".txt");
    const QString nul = QStringLiteral("x") + QChar(0) + QStringLiteral("y");
    // The empty name comes last: it maps to the same local name as "." and is not written over it.
    const QStringList names{QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("c\\d"),
                            nul, longName, QStringLiteral("."), QString()};
    QJsonArray files;
    QJsonObject folderEntry{{"name", "../escape"}, {"path", "share/src/sub"}, {"type", "dir"}, {"size", 0}};
    files.append(folderEntry);
    for (const QString &name : names)
        files.append(QJsonObject{{"name", name}, {"path", "share/src/1.bin"}, {"type", "other"}, {"size", 100}});
    const QJsonObject reply{{"result", true}, {"data", QJsonObject{{"pages", 1}, {"files", files}}}};
    boxsim::Fault hostile;
    hostile.replyBody = QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
    hostile.times = 1;
    m_box.sim.setFault(kListRoute, hostile);

    const QString parent = m_dir.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(parent));
    const QString local = parent + QStringLiteral("/hostile");
    MyHttp engine;
    engine.downloadDir(1, QStringLiteral("share/hostile"), local);
    QCOMPARE(transferResultValue(engine.m_Result), 5);
    // The one file whose name was taken is named as the walk's failure.
    QCOMPARE(engine.m_ErrorText, QStringLiteral("1个文件失败：_（本地已有同名文件）"));
    QCOMPARE(engine.m_FailedCount, 1);

    // Everything is inside the chosen folder, one name per entry; nothing beside it.
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("hostile")});
    QStringList expected{QStringLiteral("__"), QStringLiteral("a_b"), QStringLiteral("c_d"), QStringLiteral("x_y"),
                         QStringLiteral("_"), QStringLiteral(".._escape")};
    const QStringList got = QDir(local).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : expected)
        QVERIFY2(got.contains(name), qPrintable(got.join(QLatin1Char('|'))));
    QString shortened;
    for (const QString &name : got)
        if (name.endsWith(QLatin1String(".txt")) && name.startsWith(QLatin1String("nnn")))
            shortened = name;
    QVERIFY(!shortened.isEmpty());
    // As long as the file system takes, and the walk says which name it was saved under.
    QCOMPARE(shortened.toUtf8().size(), 255);
    QCOMPARE(engine.m_ShortenedCount, 1);
    QCOMPARE(engine.m_FirstShortened.first, longName);
    QCOMPARE(engine.m_FirstShortened.second, shortened);
    QCOMPARE(fileHash(local + QLatin1Char('/') + shortened), fileHash(boxDisk(QStringLiteral("share/src/1.bin"))));
    QCOMPARE(fileHash(local + QStringLiteral("/.._escape/inner.txt")),
             fileHash(boxDisk(QStringLiteral("share/src/sub/inner.txt"))));
}

void DownloadDirTest::symlinkedFolderIsNotWrittenThrough()
{
    m_box.putFile(QStringLiteral("share/linked/sub/f.txt"), randomBytes(10, 1));
    const QString local = m_dir.filePath(QStringLiteral("linked"));
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(local));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, local + QStringLiteral("/sub")));
    MyHttp engine;
    engine.downloadDir(1, QStringLiteral("share/linked"), local);
    QCOMPARE(transferResultValue(engine.m_Result), 5);
    QVERIFY(QDir(elsewhere).isEmpty());
}

QTEST_GUILESS_MAIN(DownloadDirTest)
#include "tst_DownloadDir.moc"
