// A client process runs the transfer controller with eight mixed tasks (uploads and downloads of
// files and folders) and is killed outright at random moments. After every restart the queues
// come back from the store and resume; in the end every file is byte-identical on both sides, no
// task that had finished ran again, and no temporary download file is left.
//
// The box sets the pace (a pause before each upload request, downloads sent at a fixed rate), and
// each kill is planned at an amount of download bytes the child has saved, short of the whole by
// more than it can fetch before the kill comes; every run gets further than the one before, and
// every planned kill lands on a child that is still working, whatever the machine's speed.
#include "QueueFixture.h"

#include "TaskId.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <map>
#include <set>

using namespace queue_test;
using namespace transfers_test;

namespace {

constexpr int kKills = 20;
// The box's pace: each upload request waits this long, each download is sent at this rate. The
// uploads then last through the first kills instead of ending before them on an idle machine.
constexpr int kUploadRequestDelayMs = 300;
constexpr qint64 kDownloadBytesPerSecond = 512 * 1024;
// Kills come before this share of the download bytes is held: the rest takes seconds to come.
constexpr double kLastKillShare = 0.7;

struct KillTask {
    int progresstype;
    QString src;
    QString tar;
    qint64 size;
    QString id;
    // Files of the task: path under the task's root → bytes.
    std::map<QString, QByteArray> files;
    QString boxRoot() const { return progresstype < 2 ? tar : src; }
    QString localRoot() const { return progresstype < 2 ? src : tar; }
};

struct StoredRow {
    QString history;
    QString status;
    QString pid;
};

// The task rows as a second reader of the store sees them.
std::map<QString, StoredRow> readRows(const QString &file)
{
    std::map<QString, StoredRow> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("killreader"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("select id, history, status, pid from \"transferu1SN1\""));
            while (query.next())
                rows[query.value(0).toString()] = StoredRow{query.value(1).toString(),
                                                            query.value(2).toString(),
                                                            query.value(3).toString()};
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("killreader"));
    return rows;
}

// The bytes the child holds of its downloads, under any name: what it has saved so far.
qint64 heldBytes(const QString &folder)
{
    qint64 held = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        held += it.fileInfo().size();
    }
    return held;
}

} // namespace

class QueueKillTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedQueueResumesToTheEnd();

private:
    void addUpload(const QString &name, bool folder, const std::map<QString, qint64> &files);
    void addDownload(const QString &name, bool folder, const std::map<QString, qint64> &files);
    QProcess *startChild(const QString &mode);
    void checkRun(size_t requestsBefore, const std::map<QString, StoredRow> &before);
    void checkNoPartialFiles();

    QTemporaryDir m_dir;
    TransferBox m_box;
    QList<KillTask> m_tasks;
    QRandomGenerator m_random{20261214};
    quint32 m_seed = 1;
    int m_runs = 0;
};

void QueueKillTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    // The children run with the client's own waits: nothing here fails on purpose, so no retry
    // pause needs shortening, and shortened request time-outs (a listing's 30 s became 0.3 s)
    // turned a box slowed by a busy machine into failed tasks.
    qunsetenv("TESSARO_TEST_WAIT_DIVISOR");
    QVERIFY(m_dir.isValid());
    m_dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP"));
    qputenv("QT_MESSAGE_PATTERN", "%{time process} %{threadid} %{message}");
    QVERIFY(m_box.start());
    QDir().mkpath(m_dir.filePath("up"));
    QDir().mkpath(m_dir.filePath("dl"));
    QDir().mkpath(m_dir.filePath("store"));
}

void QueueKillTest::addUpload(const QString &name, bool folder, const std::map<QString, qint64> &files)
{
    KillTask t;
    t.progresstype = folder ? 1 : 0;
    t.src = m_dir.filePath("up/" + name);
    t.tar = "share/k/" + name;
    t.size = 0;
    for (const auto &[path, size] : files) {
        const QByteArray bytes = randomBytes(size, m_seed++);
        const QString local = folder ? t.src + "/" + path : t.src;
        QDir().mkpath(QFileInfo(local).path());
        QVERIFY(writeFile(local, bytes));
        t.files[path] = bytes;
        t.size += size;
    }
    if (!folder)
        t.tar = "share/k/" + name + "/" + name;
    t.id = transferTaskId(t.src, t.tar);
    m_tasks << t;
}

void QueueKillTest::addDownload(const QString &name, bool folder, const std::map<QString, qint64> &files)
{
    KillTask t;
    t.progresstype = folder ? 3 : 2;
    t.src = "share/k/" + name;
    t.tar = m_dir.filePath("dl/" + name);
    t.size = 0;
    for (const auto &[path, size] : files) {
        const QByteArray bytes = randomBytes(size, m_seed++);
        m_box.putFile(folder ? t.src + "/" + path : t.src, bytes);
        t.files[path] = bytes;
        t.size += size;
    }
    t.id = transferTaskId(t.src, t.tar);
    m_tasks << t;
}

QProcess *QueueKillTest::startChild(const QString &mode)
{
    auto *child = new QProcess(this);
    child->setProgram(QStringLiteral(QUEUE_CHILD));
    QStringList arguments{mode, QString::number(m_box.sim.port()),
                          QString::fromStdString(m_box.session.accessToken), m_dir.filePath("store")};
    if (mode == QLatin1String("add"))
        arguments << m_dir.filePath("tasks.txt");
    child->setArguments(arguments);
    child->setStandardErrorFile(m_dir.filePath(QString("child-%1.log").arg(m_runs++)));
    child->start();
    return child;
}

// No file appears under its final name before it is whole, on the box or here.
void QueueKillTest::checkNoPartialFiles()
{
    for (const KillTask &t : qAsConst(m_tasks)) {
        const bool folder = t.progresstype == 1 || t.progresstype == 3;
        for (const auto &[path, bytes] : t.files) {
            if (t.progresstype < 2) {
                const QString boxPath = folder ? t.tar + "/" + path : t.tar;
                if (boxHas(m_box, boxPath))
                    QVERIFY2(m_box.boxFile(boxPath) == bytes, qPrintable(boxPath));
            } else {
                const QString local = folder ? t.tar + "/" + path : t.tar;
                if (QFileInfo::exists(local))
                    QVERIFY2(readFile(local) == bytes, qPrintable(local));
            }
        }
    }
}

// A task that had finished before the run sent nothing during it.
void QueueKillTest::checkRun(size_t requestsBefore, const std::map<QString, StoredRow> &before)
{
    const std::vector<boxsim::RequestRecord> all = m_box.sim.requests();
    for (const KillTask &t : qAsConst(m_tasks)) {
        const auto row = before.find(t.id);
        if (row == before.end() || row->second.history != "1")
            continue;
        for (size_t i = requestsBefore; i < all.size(); ++i) {
            const auto &r = all[i];
            auto param = [&r](const char *name) {
                const auto it = r.params.find(name);
                return it == r.params.end() ? QString() : QString::fromStdString(it->second);
            };
            if (t.progresstype < 2 && r.path == kUploadRoute) {
                const QString folder = t.progresstype == 1 ? t.tar + "/" : t.tar.left(t.tar.lastIndexOf('/') + 1);
                QVERIFY2(!param("todir").startsWith(folder), qPrintable("finished upload ran again: " + t.tar));
                QVERIFY2(param("pid").isEmpty() || param("pid") != row->second.pid,
                         qPrintable("finished upload continued: " + t.tar));
            }
            if (t.progresstype >= 2 && r.path == kDownloadRoute) {
                const QString path = param("path");
                QVERIFY2(path != t.src && !path.startsWith(t.src + "/"),
                         qPrintable("finished download ran again: " + t.src));
            }
        }
    }
}

void QueueKillTest::killedQueueResumesToTheEnd()
{
    addUpload("u1.bin", false, {{"", 10 * 1024 * 1024 + 17}});
    addUpload("u2.bin", false, {{"", 5 * 1024 * 1024}});
    addUpload("fu3", true, {{"a.bin", 6 * 1024 * 1024}, {"b.bin", 300 * 1024}, {"sub/c.bin", 2 * 1024 * 1024}});
    addUpload("fu4", true, {{"x.bin", 1024 * 1024}, {"y.bin", 10 * 1024}});
    addDownload("d1.bin", false, {{"", 8 * 1024 * 1024 + 5}});
    addDownload("d2.bin", false, {{"", 2 * 1024 * 1024}});
    addDownload("fd3", true, {{"p.bin", 4 * 1024 * 1024}, {"q.bin", 100 * 1024}, {"r/s.bin", 1024 * 1024}});
    addDownload("fd4", true, {{"m.bin", 500 * 1024}, {"n.bin", 1024}});
    QByteArray lines;
    for (const KillTask &t : qAsConst(m_tasks))
        lines += QStringLiteral("%1\t0\t%2\t%3\t%4\t%5\n")
                     .arg(t.progresstype)
                     .arg(t.src, t.tar)
                     .arg(t.size)
                     .arg(QFileInfo(t.src).fileName())
                     .toUtf8();
    QVERIFY(writeFile(m_dir.filePath("tasks.txt"), lines));

    m_box.sim.setFault(kUploadRoute, boxsim::Fault{.delayMs = kUploadRequestDelayMs});
    m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.bytesPerSecond = kDownloadBytesPerSecond});
    m_box.sim.clearRequests();
    const QString store = m_dir.filePath("store/base.db");

    qint64 downloadBytes = 0;
    for (const KillTask &t : qAsConst(m_tasks))
        if (t.progresstype >= 2)
            downloadBytes += t.size;
    QList<qint64> killPoints;
    for (int i = 0; i < kKills; ++i)
        killPoints << qint64(m_random.bounded(quint32(downloadBytes * kLastKillShare)));
    std::sort(killPoints.begin(), killPoints.end());
    const QString held = m_dir.filePath("dl");

    int kills = 0;
    int interruptedUploads = 0;
    std::map<QString, StoredRow> rows;
    for (int run = 0; run <= kKills; ++run) {
        const bool lastRun = run == kKills;
        const size_t requestsBefore = m_box.sim.requests().size();
        QProcess *child = startChild(run == 0 ? "add" : "resume");
        QVERIFY(child->waitForStarted());
        if (run == 0) {
            // The tasks exist once their rows do; a kill before that is not a restart to test.
            QElapsedTimer clock;
            clock.start();
            while (!child->canReadLine() && child->state() == QProcess::Running && clock.elapsed() < 20000)
                child->waitForReadyRead(50);
            QCOMPARE(child->readLine().trimmed(), QByteArray("rows"));
        }
        if (!lastRun) {
            // Once the child holds the planned amount, and more than when the run started (a run
            // that gets no further within 20 s is killed where it stands).
            const qint64 target = std::max(killPoints.at(run), heldBytes(held) + 1);
            QElapsedTimer clock;
            clock.start();
            while (child->state() == QProcess::Running && heldBytes(held) < target && clock.elapsed() < 20000)
                child->waitForFinished(2);
            // Some way into what it does next.
            QThread::msleep(ulong(m_random.bounded(kUploadRequestDelayMs)));
            child->kill();
            if (child->state() != QProcess::NotRunning)
                QVERIFY(child->waitForFinished(10000));
            // A child that had finished on its own exits normally; a killed one does not.
            if (child->exitStatus() == QProcess::CrashExit)
                ++kills;
        } else {
            QVERIFY(child->waitForFinished(60000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }
        delete child;

        checkRun(requestsBefore, rows);
        checkNoPartialFiles();
        const std::map<QString, StoredRow> after = readRows(store);
        QCOMPARE(after.size(), size_t(m_tasks.size()));
        for (const auto &[id, row] : rows)
            if (row.history == "1")
                QVERIFY2(after.at(id).history == "1", qPrintable("finished task listed again: " + id));
        if (!lastRun)
            for (const KillTask &t : qAsConst(m_tasks))
                if (t.progresstype < 2 && after.at(t.id).history != "1")
                    ++interruptedUploads;
        rows = after;
    }
    qInfo("%d kills in %s", kills, qPrintable(m_dir.path()));
    QCOMPARE(kills, kKills);

    for (const KillTask &t : qAsConst(m_tasks)) {
        QCOMPARE(rows.at(t.id).history, "1");
        QCOMPARE(rows.at(t.id).status, "1");
        const bool folder = t.progresstype == 1 || t.progresstype == 3;
        for (const auto &[path, bytes] : t.files) {
            if (t.progresstype < 2)
                QVERIFY(m_box.boxFile(folder ? t.tar + "/" + path : t.tar) == bytes);
            else
                QVERIFY(readFile(folder ? t.tar + "/" + path : t.tar) == bytes);
        }
    }
    QDirIterator it(m_dir.filePath("dl"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY2(!it.next().endsWith(".tempdata"), qPrintable(it.filePath()));

    // A killed upload sends again at most the chunk it was in. The exception is a resume the box
    // refuses: after a kill that came once the box had stored a file's last chunk but before its
    // answer was recorded here (the box has forgotten the upload id and cannot say the file is
    // whole), or once a chunk of the killed run, handled late, has taken the box's count back.
    // The file then goes again from its first byte: its resumed offset plus the refused chunk.
    qint64 uploadBytes = 0;
    for (const KillTask &t : qAsConst(m_tasks))
        if (t.progresstype < 2)
            uploadBytes += t.size;
    qint64 accepted = 0;
    qint64 sentAgainWhole = 0;
    for (const auto &request : m_box.requestsTo(kUploadRoute)) {
        qint64 chunk = 0;
        for (const auto &part : request.formParts)
            if (part.name == "file")
                chunk += qint64(part.size);
        if (request.errorCode == 0)
            accepted += chunk;
        else if (boxLostTheUpload(request.errorCode))
            sentAgainWhole += QByteArray::fromStdString(request.params.at("offset")).toLongLong() + chunk;
    }
    qInfo("uploads: %lld bytes accepted for %lld, %d interrupted task runs, %lld bytes of files "
          "sent again from the start after the box refused to resume them",
          accepted, uploadBytes, interruptedUploads, sentAgainWhole);
    QVERIFY(accepted <= uploadBytes + interruptedUploads * kChunk + sentAgainWhole);

    // What such a file sent again leaves on the box is a second whole copy beside the first,
    // under the box's free name ("u1(1).bin"), never a part of one.
    std::map<QString, QByteArray> uploaded;
    for (const KillTask &t : qAsConst(m_tasks))
        if (t.progresstype < 2)
            for (const auto &[path, bytes] : t.files)
                uploaded[t.progresstype == 1 ? t.tar + "/" + path : t.tar] = bytes;
    const QString boxFiles = QString::fromStdString(m_box.sim.boxRoot());
    const QRegularExpression copyName(QStringLiteral("^(.*)\\(\\d+\\)(\\.[^.]*)$"));
    int copies = 0;
    QDirIterator onBox(boxFiles + "/share/k", QDir::Files, QDirIterator::Subdirectories);
    while (onBox.hasNext()) {
        const QString boxPath = QDir(boxFiles).relativeFilePath(onBox.next());
        const QRegularExpressionMatch copy = copyName.match(boxPath);
        const auto original = uploaded.find(copy.captured(1) + copy.captured(2));
        if (!copy.hasMatch() || original == uploaded.end())
            continue;
        ++copies;
        QVERIFY2(readFile(onBox.filePath()) == original->second, qPrintable(boxPath));
    }
    qInfo("%d second copies on the box", copies);
    QVERIFY(sentAgainWhole > 0 || copies == 0);
}

QTEST_GUILESS_MAIN(QueueKillTest)
#include "tst_QueueKill.moc"
