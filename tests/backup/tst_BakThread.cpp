// One backup upload through the real engine against the box double: the outcome, the record's
// columns and the flags a pass stops for, per way an upload can end.
#include "BakDB.h"
#include "BakThread.h"
#include "BackupRules.h"
#include "TransferBox.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace transfers_test;


namespace {

// Drives BakThread through eight table rows, each a mix of a starting condition (Setup) and an
// action taken mid-upload (Control), and checks signals, getters, the database record and the
// box's copy against each other. Initialisation starts the box and opens one database that all
// rows share, and init() restores the session and clears faults before each test function call.
// outcomes() then prepares the file and faults, starts the thread, optionally interferes once two
// chunks are answered, and reads results only after the thread has ended.
enum class Control { None, Pause, Cancel, DeleteRow };
enum class Setup { Normal, DiskFull, Offline, Vanished, BecameALink };

// Reads the row afresh on each call, so a caller can poll it while the upload writes. An empty
// list is how the tests recognise a record that is gone.
QStringList record(const QString &id)
{
    QStringList row;
    BakDB::instance()->getRecord(row, id);
    return row;
}

} // namespace

// QTest columns and QFETCH carry values through the meta-type system, so both enums must be
// declared to it, at global scope, before the test class uses them.
Q_DECLARE_METATYPE(Control)
Q_DECLARE_METATYPE(Setup)

class BakThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recordIdIsTheMd5OfBothPaths();
    void outcomes_data();
    void outcomes();

private:
    QuorixPC::BakFileInfo fileInfo(const QString &name, qint64 size);

    // Holds both the database and the source files, and removes them when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    TransferBox m_box;
};

void BakThreadTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    QVERIFY(BakDB::instance()->initTable("u", "p", m_dir.filePath("bakbase.db"), "baktransferuSN"));
    // The lock is held until the function returns, so the flag is changed under the mutex of the
    // shared configuration.
    QMutexLocker lock(&g_config.mutex);
    g_config.currentUser.overwriting = true;
}

void BakThreadTest::init()
{
    // Faults and the session outlive a row: without this, the offline row's port 1 would still be
    // in force for the row after it.
    m_box.sim.clearFaults();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
}

QuorixPC::BakFileInfo BakThreadTest::fileInfo(const QString &name, qint64 size)
{
    QuorixPC::BakFileInfo file;
    file.fileName = name;
    file.localPath = m_dir.filePath(name);
    file.size = size;
    // The target lies under the box's own uuid, so it is known only once the box has started.
    file.targetPath = QString::fromStdString("backup/" + m_box.uuid + "/备份/t/") + name;
    file.backupRoot = "002";
    return file;
}

void BakThreadTest::recordIdIsTheMd5OfBothPaths()
{
    const QString local = "/home/a/照片/a b.jpg";
    const QString target = "backup/U/备份/照片/a b.jpg";
    QCOMPARE(BackupRules::recordId(local, target),
             md5Hex((local + "$$$" + target).toLocal8Bit()));
    QCOMPARE(BackupRules::recordId(local, target).size(), 32);
    // Two names of the same length must not share a record.
    QVERIFY(BackupRules::recordId("/a/照片.jpg", "b/照片.jpg") != BackupRules::recordId("/a/文档.jpg", "b/文档.jpg"));
}

void BakThreadTest::outcomes_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Control>("control");
    // 1 is done, 2 paused, 3 cancelled and 4 failed. The same number is expected from the signal,
    // from result() and in the record's Status column.
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("statustext");  // "*": the engine's text, not empty
    // "0" is expected only for a paused upload; every other ending that keeps its record expects
    // "1". An empty value means that no record may be left at all.
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("success");

    QTest::newRow("done") << Setup::Normal << Control::None << 1 << false << false << "" << "1" << "1";
    QTest::newRow("paused") << Setup::Normal << Control::Pause << 2 << false << false << "" << "0" << "0";
    QTest::newRow("cancelled") << Setup::Normal << Control::Cancel << 3 << false << false << "取消" << "1" << "0";
    QTest::newRow("disk full") << Setup::DiskFull << Control::None << 4 << true << false << "*" << "1" << "0";
    QTest::newRow("offline") << Setup::Offline << Control::None << 4 << false << true << "网络异常" << "1" << "0";
    QTest::newRow("vanished") << Setup::Vanished << Control::None << 4 << false << false << "文件不存在" << "1" << "0";
    // The pass found a file; a link to another file of the same size stands there now.
    QTest::newRow("became a link") << Setup::BecameALink << Control::None << 4 << false << false << "读取文件失败"
                                   << "1" << "0";
    QTest::newRow("row deleted meanwhile") << Setup::Normal << Control::DeleteRow << 1 << false << false << "" << "" << "";
}

void BakThreadTest::outcomes()
{
    QFETCH(Setup, setup);
    QFETCH(Control, control);
    QFETCH(int, result);
    QFETCH(bool, diskFull);
    QFETCH(bool, network);
    QFETCH(QString, statustext);
    QFETCH(QString, history);
    QFETCH(QString, success);

    // The tag gives each row its own file, and so its own record id: "disk full" becomes
    // f-disk_full.bin.
    const QString name = QString("f-%1.bin").arg(QTest::currentDataTag()).replace(' ', '_');
    // Rows with an action use three full chunks and 11 bytes more, so the upload still has work
    // left when the action comes during the third chunk.
    const qint64 size = control == Control::None ? 5 * 1024 * 1024 + 3 : 3 * kChunk + 11;
    const QByteArray bytes = randomBytes(size, quint32(size));
    const QuorixPC::BakFileInfo file = fileInfo(name, size);
    if (setup == Setup::BecameALink) {
        QVERIFY(writeFile(file.localPath + ".target", bytes));
        QVERIFY(QFile::link(file.localPath + ".target", file.localPath));
    } else if (setup != Setup::Vanished) {
        QVERIFY(writeFile(file.localPath, bytes));
    }
    if (setup == Setup::DiskFull) {
        boxsim::Fault full;
        // Expected to surface as result 4 with diskFull() true and networkFailure() false.
        full.errorCode = -42025;
        m_box.sim.setFault(kUploadRoute, full);
    }
    if (setup == Setup::Offline) {
        setSession("1", "t");
        setOnline(false);
    }
    if (control != Control::None) {
        // Every chunk but the first waits at the box, long enough to act during it.
        boxsim::Fault slow;
        slow.delayMs = 900;
        slow.after = 1;
        m_box.sim.setFault(kUploadRoute, slow);
    }
    // The polling loop below counts requests from zero; entries left by an earlier row would end
    // it too soon.
    m_box.sim.clearRequests();

    BakThread upload(file);
    // The spies must be connected before start(), or early signals would be lost. They record
    // directly in the emitting thread, so their lists are read only after wait().
    QSignalSpy finished(&upload, &BakThread::myfinished);
    QSignalSpy next(&upload, &BakThread::todonext);
    QSignalSpy running(&upload, &BakThread::isrunning);
    const qint64 started = QDateTime::currentSecsSinceEpoch();
    const QString id = BackupRules::recordId(file.localPath, file.targetPath);
    upload.start();

    if (control != Control::None) {
        // While it runs, the record's size is never ahead of the chunks the box has answered.
        QElapsedTimer clock;
        clock.start();
        int answered = 0;
        while (answered < 2 && clock.elapsed() < 30000) {
            // The record is read before the requests are counted. In the opposite order a chunk
            // answered between the two reads could make a correct record look ahead of the box.
            const QStringList row = record(id);
            answered = int(m_box.requestsTo(kUploadRoute).size());
            if (row.size() == 15) {
                const qint64 recorded = row.at(BakDB::SendSize).toLongLong();
                // With two chunks answered, the record may say 0, one or two times kChunk, but
                // nothing in between and nothing higher.
                QVERIFY2(recorded % kChunk == 0 && recorded <= answered * kChunk,
                         qPrintable(QString("size %1 with %2 chunks answered").arg(recorded).arg(answered)));
            }
            QTest::qWait(20);
        }
        // The second answer comes after the 900 ms delay and the third is then held as long, so a
        // poll every 20 ms sees exactly 2, and the 200 ms wait below ends well inside the third
        // chunk's delay.
        QCOMPARE(answered, 2);
        QTest::qWait(200);  // the third chunk is at the box now
        if (control == Control::Pause)
            upload.OnPauseSlot();
        else if (control == Control::Cancel)
            emit upload.cancel();
        else
            QVERIFY(BakDB::instance()->deleteRecord(id));
    }
    QVERIFY(upload.wait(60000));

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), result);
    QCOMPARE(next.size(), 1);
    QVERIFY(!running.isEmpty());
    QCOMPARE(running.at(0).at(0).toBool(), true);
    QCOMPARE(int(upload.result()), result);
    QCOMPARE(upload.diskFull(), diskFull);
    QCOMPARE(upload.networkFailure(), network);
    QCOMPARE(upload.recordId(), id);

    const QStringList row = record(id);
    // Deleting the record does not stop the upload: it still ends with 1 and the whole file on the
    // box, but must not bring the record back.
    if (history.isEmpty()) {
        QVERIFY(row.isEmpty());
        QCOMPARE(m_box.boxFile(file.targetPath), bytes);
        return;
    }
    QCOMPARE(row.size(), 15);
    QCOMPARE(row.mid(0, 5), (QStringList{id, "002", name, file.localPath, file.targetPath}));
    // The sent size is back at 0 after every ending, a pause included, while the full size stays.
    QCOMPARE(row.at(BakDB::SendSize), "0");
    QCOMPARE(row.at(BakDB::AllSize), QString::number(size));
    QCOMPARE(row.at(BakDB::History), history);
    QCOMPARE(row.at(BakDB::Success), success);
    QCOMPARE(row.at(BakDB::Status), QString::number(result));
    if (statustext == "*") {
        QVERIFY(!row.at(BakDB::StatusText).isEmpty());
        QCOMPARE(row.at(BakDB::StatusText), upload.errorText());
    } else {
        QCOMPARE(row.at(BakDB::StatusText), statustext);
    }
    QVERIFY(row.at(BakDB::CTime).toLongLong() >= started);
    QVERIFY(row.at(BakDB::ETime).toLongLong() >= row.at(BakDB::CTime).toLongLong());
    if (result == 1)
        QCOMPARE(m_box.boxFile(file.targetPath), bytes);
    if (setup == Setup::BecameALink) {
        // Not a byte of the link's target went out. Only this file's uploads count: a chunk an
        // earlier row gave up on while the box held it back is answered, and logged, when the
        // box's delay ends, which may fall into this row.
        for (const auto &request : m_box.requestsTo(kUploadRoute)) {
            const auto sentName = request.params.find("name");
            QVERIFY(sentName == request.params.end() || sentName->second != name.toStdString());
        }
        QVERIFY(!QFileInfo::exists(QString::fromStdString(m_box.sim.boxRoot()) + QLatin1Char('/') + file.targetPath));
    }
    if (control == Control::Pause) {
        // The box's upload id of the interrupted upload.
        const auto requests = m_box.requestsTo(kUploadRoute);
        QVERIFY(requests.size() >= 2);
        // Index 1 is the second chunk's request, whose pid the paused record must have kept.
        QCOMPARE(row.at(BakDB::Pid), QString::fromStdString(requests.at(1).params.at("pid")));
    }
}

QTEST_GUILESS_MAIN(BakThreadTest)
#include "tst_BakThread.moc"
