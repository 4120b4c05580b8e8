// A single-file upload task paused by the user, its source edited around the resume point while
// it waits, then resumed: by the user (the task thread runs again) or after the client started
// again (the stored tasks loaded and started). The box ends with the file as it is now, whole;
// a resume continues the box's copy only when the source is the one the stored point was read
// from.
#include "QueueFixture.h"

#include "TaskId.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace queue_test;
using namespace transfers_test;

class ResumeOfAChangedSourceTest : public QObject, protected ControllerFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pausedEditedResumed_data();
    void pausedEditedResumed();

private:
    void restartClient();
};

void ResumeOfAChangedSourceTest::initTestCase()
{
    startBox();
}

void ResumeOfAChangedSourceTest::init()
{
    openController();
}

void ResumeOfAChangedSourceTest::cleanup()
{
    closeController();
}

// What a quit and a new start of the client do with the task list: the controller goes, the
// stores are opened again, and a new controller loads the stored tasks.
void ResumeOfAChangedSourceTest::restartClient()
{
    dropController();
    QVERIFY(openStores(m_dir.path(), m_key));
    newController();
    m_controller->loadTasks();
}

void ResumeOfAChangedSourceTest::pausedEditedResumed_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QString>("edit");
    const qint64 small = 24 * kChunk + 321;
    // Above the size the box is sent a digest for: only the stored identity can tell.
    const qint64 large = qint64(1200) * 1000 * 1000;
    QTest::newRow("under 1 GiB, resumed, edited") << small << false << QStringLiteral("rewrite");
    QTest::newRow("under 1 GiB, restarted, edited") << small << true << QStringLiteral("rewrite");
    QTest::newRow("over 1 GiB, resumed, edited") << large << false << QStringLiteral("rewrite");
    QTest::newRow("over 1 GiB, restarted, edited") << large << true << QStringLiteral("rewrite");
    QTest::newRow("under 1 GiB, restarted, unchanged") << small << true << QString();
    QTest::newRow("under 1 GiB, restarted, row of an older store")
        << small << true << QStringLiteral("older store");
}

void ResumeOfAChangedSourceTest::pausedEditedResumed()
{
    QFETCH(qint64, size);
    QFETCH(bool, restart);
    QFETCH(QString, edit);
    // Random bytes in the first chunks, where the edit lands.
    const QString file = m_dir.filePath(QStringLiteral("edited%1.bin").arg(m_round));
    QVERIFY(makeSparseSource(file, size, 8, quint32(m_round)));
    const QString remote = QStringLiteral("share/edited/edited%1.bin").arg(m_round);
    const QString id = transferTaskId(file, remote);

    // Paced so that the pause comes while the file is under way.
    m_box.sim.setFault(kUploadRoute, boxsim::Fault{.delayMs = 150});
    QVERIFY(m_controller->addUploadTask(task(0, file, remote, 0, size), true));
    QTRY_VERIFY_WITH_TIMEOUT(storedRow(id).value(TransfDB::FSendSize).toLongLong() >= 2 * kChunk, 60000);
    m_controller->pauseTask(id);
    QVERIFY(m_controller->joinRunning(20000));
    m_box.sim.clearFaults();
    const QStringList row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "2");
    const qint64 confirmed = row.at(TransfDB::FSendSize).toLongLong();
    const QString pid = row.at(TransfDB::Pid);
    QVERIFY(confirmed >= 2 * kChunk && confirmed < size);
    QVERIFY(!pid.isEmpty() && pid != "0");
    QVERIFY(!TransfDB::instance()->selectSourceIdentity(id).isEmpty());

    if (edit == QLatin1String("rewrite")) {
        // New bytes on both sides of the point, and the modification time put back as a copy
        // tool that keeps times would: only the change time still tells.
        const QDateTime modified = QFileInfo(file).lastModified();
        QFile source(file);
        QVERIFY(source.open(QIODevice::ReadWrite));
        QVERIFY(source.seek(confirmed - kChunk / 2));
        QCOMPARE(source.write(randomBytes(kChunk, quint32(m_round) + 500)), kChunk);
        QVERIFY(source.setFileTime(modified, QFileDevice::FileModificationTime));
        source.close();
    } else if (edit == QLatin1String("older store")) {
        // What a store written before identities were kept holds for the task: none.
        QVERIFY(TransfDB::instance()->execute(
            QStringLiteral("delete from \"transfer%1_source\"").arg(m_key)));
        QVERIFY(TransfDB::instance()->selectSourceIdentity(id).isEmpty());
    }

    const size_t before = m_box.requestsTo(kUploadRoute).size();
    if (restart) {
        restartClient();
        QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 1);
        m_controller->startAllUploads(true);
    } else {
        m_controller->resumeTask(id);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("uploaddone " + remote), 240000);
    QTRY_VERIFY(m_log->has("itemfinished " + id + " 0"));
    QCOMPARE(storedRow(id).at(TransfDB::Status), "1");
    // Every position the task showed lay within the file.
    const QList<qint64> shown = m_log->progress.value(id);
    QVERIFY(!shown.isEmpty());
    for (const qint64 done : shown)
        QVERIFY2(done >= 0 && done <= size, qPrintable(QString::number(done)));

    // Whole, and the file as it is now.
    const QString onBox = boxDiskPath(m_box, remote);
    QCOMPARE(QFileInfo(onBox).size(), size);
    QCOMPARE(md5OfFile(onBox), md5OfFile(file));

    // The run after the pause went on with the stored upload only when nothing had changed. The
    // chunk the pause cut may reach the box after the run began, at the stored point with the
    // stored id: only a chunk beyond the point is a continuation.
    const auto requests = m_box.requestsTo(kUploadRoute);
    QVERIFY(requests.size() > before);
    bool continued = false;
    for (size_t i = before; i < requests.size(); ++i) {
        const auto requestPid = requests[i].params.find("pid");
        const auto offset = requests[i].params.find("offset");
        if (requestPid != requests[i].params.end() && offset != requests[i].params.end()
            && QString::fromStdString(requestPid->second) == pid
            && QString::fromStdString(offset->second).toLongLong() > confirmed)
            continued = true;
    }
    QCOMPARE(continued, edit.isEmpty());
    QFile::remove(onBox);
    QFile::remove(file);
}

QTEST_GUILESS_MAIN(ResumeOfAChangedSourceTest)
#include "tst_ResumeOfAChangedSource.moc"
