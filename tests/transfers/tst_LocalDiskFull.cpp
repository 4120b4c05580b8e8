// Downloads that meet a full local disk: a tmpfs of the test's own (root), too small from the
// start or filled while the file arrives. A download ends with the disk's own result and text,
// nothing under the final name, and once there is room the next run completes the file from what
// the first one kept.
#include "ClientFolders.h"
#include "FolderTrees.h"
#include "MyHttp.h"
#include "SmallDisk.h"
#include "TransferBox.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace transfers_test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileSize = 60 * kMiB;
const QString kDiskFullText = QStringLiteral("本地磁盘空间不足");

} // namespace

class LocalDiskFullTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void tooLittleRoomEndsAtOnce();
    void diskFillingDuringTheTransfer();
    void copyForOpeningOnAFullDisk();
    void folderDownloadStopsAtTheFileThatDidNotFit();

private:
    QString diskFolder(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    TransferBox m_box;
    QByteArray m_bytes;
};

void LocalDiskFullTest::initTestCase()
{
    shortenWaits();
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    m_bytes = randomBytes(kFileSize, 79);
    m_box.putFile(QStringLiteral("share/big/movie.bin"), m_bytes);
}

void LocalDiskFullTest::init()
{
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
}

// 60 MB into 20 MB free: refused before a byte is asked for, and done once the disk is larger.
void LocalDiskFullTest::tooLittleRoomEndsAtOnce()
{
    SmallDisk disk(diskFolder(QStringLiteral("small")), 20 * kMiB);
    if (!disk.available())
        QSKIP("a tmpfs of the test's own needs root");
    const QString target = disk.path(QStringLiteral("movie.bin"));

    MyHttp first;
    first.downloadFile(QStringLiteral("share/big/movie.bin"), target, kFileSize);
    QCOMPARE(transferResultValue(first.m_Result), transferResultValue(TransferResult::LocalDiskFull));
    QCOMPARE(first.m_ErrorText, kDiskFullText);
    // Neither the file nor an empty temporary file that the refused run had made.
    QCOMPARE(treeOf(disk.path(QString())), (QMap<QString, QString>{}));
    QCOMPARE(m_box.requestsTo(kDownloadRoute).size(), size_t(0));

    QVERIFY(disk.resize(80 * kMiB));
    MyHttp redo;
    redo.downloadFile(QStringLiteral("share/big/movie.bin"), target, kFileSize);
    QCOMPARE(transferResultValue(redo.m_Result), 0);
    QCOMPARE(md5Hex(readFile(target)), md5Hex(m_bytes));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tempdata")));
}

// Room enough when the download starts, none once 8 MB have arrived: the write's own refusal
// ends it, the bytes that arrived stay in the temporary file, and the redo asks only for the rest.
void LocalDiskFullTest::diskFillingDuringTheTransfer()
{
    SmallDisk disk(diskFolder(QStringLiteral("filling")), 80 * kMiB);
    if (!disk.available())
        QSKIP("a tmpfs of the test's own needs root");
    const QString target = disk.path(QStringLiteral("movie.bin"));
    const QString temp = target + QStringLiteral(".tempdata");

    MyHttp first;
    bool filled = false;
    // Progress comes on the engine's own thread, between two writes of the file.
    connect(&first, &MyHttp::valueChange, &first,
            [&](qint64, qint64 offset, qint64 sent, qint64, int, const QString &) {
                if (!filled && offset + sent >= 8 * kMiB)
                    filled = disk.fill(0);
            },
            Qt::DirectConnection);
    first.downloadFile(QStringLiteral("share/big/movie.bin"), target, kFileSize);
    QVERIFY(filled);
    QCOMPARE(transferResultValue(first.m_Result), transferResultValue(TransferResult::LocalDiskFull));
    QCOMPARE(first.m_ErrorText, kDiskFullText);
    QVERIFY(!QFileInfo::exists(target));
    const QByteArray kept = readFile(temp);
    QVERIFY2(kept.size() >= 8 * kMiB && kept.size() < kFileSize, qPrintable(QString::number(kept.size())));
    QVERIFY(kept == m_bytes.left(kept.size()));

    // A run that finds no room for the rest keeps what the earlier one received.
    const size_t requestsBefore = m_box.requestsTo(kDownloadRoute).size();
    MyHttp refused;
    refused.downloadFile(QStringLiteral("share/big/movie.bin"), target, kFileSize);
    QCOMPARE(transferResultValue(refused.m_Result), transferResultValue(TransferResult::LocalDiskFull));
    QCOMPARE(refused.m_ErrorText, kDiskFullText);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(readFile(temp) == kept);
    QCOMPARE(m_box.requestsTo(kDownloadRoute).size(), requestsBefore);

    disk.clear();
    m_box.sim.clearRequests();
    MyHttp redo;
    redo.downloadFile(QStringLiteral("share/big/movie.bin"), target, kFileSize);
    QCOMPARE(transferResultValue(redo.m_Result), 0);
    QCOMPARE(md5Hex(readFile(target)), md5Hex(m_bytes));
    QVERIFY(!QFileInfo::exists(temp));
    const auto requests = m_box.requestsTo(kDownloadRoute);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests.front().range, QStringLiteral("bytes=%1-").arg(kept.size()).toStdString());
}

// The copy for opening says the same, and leaves nothing: it never continues a partial copy.
void LocalDiskFullTest::copyForOpeningOnAFullDisk()
{
    SmallDisk disk(diskFolder(QStringLiteral("open")), 20 * kMiB);
    if (!disk.available())
        QSKIP("a tmpfs of the test's own needs root");
    const QString target = disk.path(QStringLiteral("movie.bin"));
    MyHttp engine;
    engine.downloadTempFile(QStringLiteral("share/big/movie.bin"), target, kFileSize,
                            QDateTime::fromSecsSinceEpoch(1700000000));
    QCOMPARE(transferResultValue(engine.m_Result), transferResultValue(TransferResult::LocalDiskFull));
    QCOMPARE(engine.m_ErrorText, kDiskFullText);
    QCOMPARE(treeOf(disk.path(QString())), (QMap<QString, QString>{}));
}

// a.txt fits, movie.bin does not: the walk ends there with the disk's text, its resume point at
// movie.bin, whose bytes stay for the resumed run.
void LocalDiskFullTest::folderDownloadStopsAtTheFileThatDidNotFit()
{
    m_box.putFile(QStringLiteral("share/trip/a.txt"), randomBytes(3000, 1));
    m_box.putFile(QStringLiteral("share/trip/movie.bin"), m_bytes);
    m_box.putFile(QStringLiteral("share/trip/z.txt"), randomBytes(4000, 2));
    SmallDisk disk(diskFolder(QStringLiteral("folder")), 80 * kMiB);
    if (!disk.available())
        QSKIP("a tmpfs of the test's own needs root");
    const QString local = disk.path(QStringLiteral("trip"));

    MyHttp first;
    int resumePoint = -1;
    connect(&first, &MyHttp::resumePointChanged, &first,
            [&](int stopnum, qint64, const QString &, const QString &) { resumePoint = stopnum; }, Qt::DirectConnection);
    bool filled = false;
    connect(&first, &MyHttp::valueChange, &first,
            [&](qint64, qint64 offset, qint64 sent, qint64, int, const QString &) {
                if (!filled && offset + sent >= 8 * kMiB)
                    filled = disk.fill(0);
            },
            Qt::DirectConnection);
    first.downloadDir(1, QStringLiteral("share/trip"), local);
    QVERIFY(filled);
    QCOMPARE(transferResultValue(first.m_Result), transferResultValue(TransferResult::LocalDiskFull));
    QCOMPARE(first.m_ErrorText, kDiskFullText);
    QCOMPARE(resumePoint, 1);
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/movie.bin")));
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/z.txt")));
    QVERIFY(QFileInfo(local + QStringLiteral("/movie.bin.tempdata")).size() >= 8 * kMiB);

    disk.clear();
    MyHttp resumed;
    resumed.setStopNum(resumePoint);
    resumed.downloadDir(1, QStringLiteral("share/trip"), local);
    QCOMPARE(transferResultValue(resumed.m_Result), 0);
    QCOMPARE(treeOf(local), treeOf(QString::fromStdString(m_box.sim.boxRoot()) + QStringLiteral("/share/trip")));
}

QTEST_GUILESS_MAIN(LocalDiskFullTest)
#include "tst_LocalDiskFull.moc"
