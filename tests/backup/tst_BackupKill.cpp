// A client process running a full backup pass is killed outright at seeded random moments and
// started again until a pass ends with its verdict. The box then holds the folder byte for byte,
// no file recorded as done before a kill was sent again, an interrupted file started again from
// its first byte, and the record store is whole and complete.
// The same for the incremental pass in the middle of a burst of reported files: after each kill,
// every file the store records as done is on the box byte for byte (its record was written only
// after the box confirmed it), and a later run backs up the rest.
#include "FolderTrees.h"
#include "PassFixture.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QMultiMap>

#include <algorithm>

using namespace backup_test;

namespace {

constexpr int kKills = 10;
const QString kStore = QStringLiteral("bakbase.db");
const QString kTable = QStringLiteral("\"baktransfer10001NVX1\"");

QList<QStringList> query(const QString &file, const QString &sql, int columns)
{
    QList<QStringList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(sql);
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < columns; ++i)
                    row << q.value(i).toString();
                rows << row;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return rows;
}

} // namespace

class BackupKillTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedPassesEndInACompleteBackup();
    void killedBurstLeavesOnlyConfirmedRecords();

private:
    // One child run; true when it was killed. verdict: its exit status when it ended itself.
    bool runChild(bool lastRun, int *verdict, const QString &folder = QString(),
                  const QStringList &extra = {});
    QString storeFile() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
               + "/TessaroApp/db/" + kStore;
    }

    QTemporaryDir m_dir;
    TransferBox m_box;
    QRandomGenerator m_random{20261214};
    QString m_folder;
};

void BackupKillTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    m_folder = m_dir.filePath("备份源") + '/';
    QVERIFY(makeFile(m_folder + "empty.txt", 0));
    QVERIFY(makeFile(m_folder + "chunk-1.bin", kChunk - 1, 1));
    QVERIFY(makeFile(m_folder + "chunk.bin", kChunk, 2));
    QVERIFY(makeFile(m_folder + "大文件/chunk+1.bin", kChunk + 1, 3));
    QVERIFY(makeFile(m_folder + "大文件/forty.bin", 40 * 1024 * 1024, 4));
    for (int i = 0; i < 500; ++i) {
        const QString sub = QString("层%1/子%2/").arg(i % 10).arg(i % 7);
        QVERIFY(makeFile(m_folder + sub + QString("小文件 %1.txt").arg(i), qint64(m_random.bounded(8192)), quint32(100 + i)));
    }
}

bool BackupKillTest::runChild(bool lastRun, int *verdict, const QString &folder,
                              const QStringList &extra)
{
    QProcess child;
    child.setProgram(QStringLiteral(BACKUP_CHILD));
    child.setArguments(QStringList{QString::number(m_box.sim.port()),
                                   QString::fromStdString(m_box.session.accessToken),
                                   QString::fromStdString(m_box.uuid),
                                   folder.isEmpty() ? m_folder : folder}
                       + extra);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    const size_t before = m_box.sim.requests().size();
    child.start();
    if (!child.waitForStarted())
        return false;
    if (lastRun) {
        child.waitForFinished(300000);
        *verdict = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        return false;
    }
    // Once the run has sent something of its own, anywhere after it: inside a chunk, between
    // files, while folders are made or records written.
    QElapsedTimer clock;
    clock.start();
    auto uploads = [&] {
        const auto requests = m_box.sim.requests();
        int n = 0;
        for (size_t i = before; i < requests.size(); ++i)
            n += requests[i].path == kUploadRoute;
        return n;
    };
    while (child.state() == QProcess::Running && uploads() == 0 && clock.elapsed() < 60000)
        QThread::usleep(500);
    QThread::msleep(ulong(m_random.bounded(150)));
    const bool killed = child.state() == QProcess::Running;
    if (killed)
        child.kill();
    child.waitForFinished(30000);
    if (killed) {
        // What the killed run had sent may still be read and logged by the box after the kill:
        // the next run's part of the log starts once the log has stayed still for a while.
        size_t logged = m_box.sim.requests().size();
        QElapsedTimer still;
        still.start();
        while (still.elapsed() < 500) {
            QThread::msleep(20);
            const size_t now = m_box.sim.requests().size();
            if (now != logged) {
                logged = now;
                still.restart();
            }
        }
    }
    *verdict = killed ? -1 : child.exitCode();
    return killed;
}

void BackupKillTest::killedPassesEndInACompleteBackup()
{
    m_box.sim.clearRequests();
    QList<size_t> runStarts;
    QSet<QString> doneBeforeKill;  // box paths of records done when a kill came
    QList<QSet<QString>> doneAt;   // per run: what was done before it started
    QMultiMap<QString, int> interrupted;  // files caught uploading by a kill, with that run
    int kills = 0;
    int verdict = -1;
    for (int run = 0; run <= kKills && verdict < 0; ++run) {
        runStarts << m_box.sim.requests().size();
        doneAt << doneBeforeKill;
        if (runChild(run == kKills, &verdict)) {
            ++kills;
            for (const QStringList &row : query(storeFile(), "select tarpath from " + kTable + " where success = '1' and history = '1' and dir = '0' and progresstype = '001' and filename != ''", 1))
                doneBeforeKill.insert(row.at(0));
            for (const QStringList &row : query(storeFile(), "select tarpath from " + kTable + " where history = '0' and progresstype = '001' and filename != ''", 1))
                interrupted.insert(row.at(0), run);
        }
    }
    qInfo("%d kills before the pass ended with %d", kills, verdict);
    QVERIFY(kills > 0);
    QCOMPARE(verdict, 1);

    const QString boxFolder = QString::fromStdString(m_box.sim.boxRoot() + "/backup/" + m_box.uuid) + "/备份/备份源";
    QCOMPARE(treeOf(boxFolder), treeOf(m_folder));

    // By the box's log: per run, which files began and which upload ids went on.
    const auto requests = m_box.sim.requests();
    runStarts << requests.size();
    QSet<QString> earlierPids;
    QMultiMap<QString, int> startedIn;
    for (int run = 0; run + 1 < runStarts.size(); ++run) {
        QSet<QString> pids;
        for (size_t i = runStarts[run]; i < runStarts[run + 1]; ++i) {
            const auto &r = requests[i];
            if (r.path != kUploadRoute)
                continue;
            if (r.params.count("name")) {
                QCOMPARE(QString::fromStdString(r.params.at("offset")), "0");
                const QString target = QString::fromStdString(r.params.at("todir") + r.params.at("name"));
                QVERIFY2(!doneAt[run].contains(target), qPrintable("sent again after it was done: " + target));
                startedIn.insert(target, run);
            } else if (r.params.count("pid")) {
                pids.insert(QString::fromStdString(r.params.at("pid")));
            }
        }
        // No run continues an upload an earlier run began.
        for (const QString &pid : pids)
            QVERIFY2(!earlierPids.contains(pid), qPrintable("upload id reused: " + pid));
        earlierPids += pids;
    }

    // A file a kill caught while uploading began once more, from its first byte, in a later run.
    for (auto it = interrupted.cbegin(); it != interrupted.cend(); ++it) {
        const QList<int> runs = startedIn.values(it.key());
        QVERIFY2(std::any_of(runs.begin(), runs.end(), [&](int r) { return r > it.value(); }),
                 qPrintable("not sent again after the kill: " + it.key()));
    }
    qInfo("%d uploads caught by a kill", int(interrupted.size()));

    const QList<QStringList> files = query(storeFile(), "select srcpath, allsize, history, success from " + kTable + " where progresstype = '001' and filename != ''", 4);
    QCOMPARE(files.size(), 505);
    for (const QStringList &row : files) {
        QCOMPARE(row.at(2), "1");
        QCOMPARE(row.at(3), "1");
        QCOMPARE(row.at(1).toLongLong(), QFileInfo(row.at(0)).size());
    }
    QCOMPARE(query(storeFile(), "select status from " + kTable + " where id = '001'", 1), QList<QStringList>{{"1"}});
    QCOMPARE(query(storeFile(), "select status, statustext from " + kTable + " where id = '000'", 2),
             (QList<QStringList>{{"1", "备份完成"}}));
    QCOMPARE(query(storeFile(), "PRAGMA integrity_check", 1), QList<QStringList>{{"ok"}});
}

void BackupKillTest::killedBurstLeavesOnlyConfirmedRecords()
{
    const QString folder = m_dir.filePath("突发");
    for (int i = 0; i < 300; ++i)
        QVERIFY(makeFile(folder + QString("/组%1/文件 %2.txt").arg(i % 5).arg(i),
                         qint64(m_random.bounded(4096)), quint32(1000 + i)));
    const QString boxRoot = QString::fromStdString(m_box.sim.boxRoot()) + '/';
    const QString records = "select srcpath, tarpath, allsize from " + kTable
                            + " where progresstype = '001' and history = '1' and success = '1'"
                              " and filename != '' and srcpath like '" + folder + "/%'";
    int kills = 0;
    int confirmed = 0;
    for (int run = 0; run < 4; ++run) {
        int verdict = -1;
        if (!runChild(false, &verdict, folder, {QStringLiteral("burst")}))
            continue;
        ++kills;
        // Whatever the kill interrupted, a file recorded as done is whole on the box.
        const QList<QStringList> done = query(storeFile(), records, 3);
        for (const QStringList &row : done) {
            QCOMPARE(fileHash(boxRoot + row.at(1)), fileHash(row.at(0)));
            QCOMPARE(row.at(2).toLongLong(), QFileInfo(row.at(0)).size());
        }
        confirmed = done.size();
        QCOMPARE(query(storeFile(), "PRAGMA integrity_check", 1), QList<QStringList>{{"ok"}});
    }
    qInfo("%d kills in the burst, %d files recorded as done before the last", kills, confirmed);
    QVERIFY(kills > 0);

    int verdict = -1;
    runChild(true, &verdict, folder, {QStringLiteral("burst")});
    QCOMPARE(verdict, 1);
    const QString boxFolder = QString::fromStdString(m_box.sim.boxRoot() + "/backup/" + m_box.uuid) + "/备份/突发";
    QCOMPARE(treeOf(boxFolder), treeOf(folder));
    QCOMPARE(query(storeFile(), records, 3).size(), 300);
    QCOMPARE(query(storeFile(), "select status from " + kTable + " where id = '000'", 1),
             QList<QStringList>{{"1"}});
}

QTEST_GUILESS_MAIN(BackupKillTest)
#include "tst_BackupKill.moc"
