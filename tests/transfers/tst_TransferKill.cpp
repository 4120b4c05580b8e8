// A client process is killed outright at random moments of an upload and of a download; every
// restart continues from what it had saved and the file ends byte-identical, with at most one
// chunk sent again per restart.
//
// The box sets the pace (a pause before each upload chunk, the download sent at a fixed rate) and
// each kill is planned at a point of the file the child reports having saved, short of its end by
// more than the child can do before the kill, so every planned kill lands whatever the machine's
// speed.
#include "TransferBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace transfers_test;

namespace {

constexpr qint64 kSize = 64 * 1024 * 1024;
constexpr int kKills = 10;
constexpr qint64 kChunks = kSize / kChunk;
// The box's pace: each upload chunk waits this long before it is answered; the download is sent
// at this rate.
constexpr int kChunkDelayMs = 100;
constexpr qint64 kDownloadBytesPerSecond = 16 * 1024 * 1024;
// Upload kills come at most this many chunks into the file, so at least six chunks (600 ms of
// the box's pauses) are left when the kill is due; download kills leave at least this much (a
// second of the box's rate).
constexpr qint64 kLastKillChunk = kChunks - 6;
constexpr qint64 kDownloadLeft = 16 * 1024 * 1024;

// Kill points in ascending order, so that every run gets a little further than the one before.
QList<qint64> plannedPoints(QRandomGenerator &random, qint64 highest)
{
    QList<qint64> points;
    for (int i = 0; i < kKills; ++i)
        points << qint64(random.bounded(quint32(highest + 1)));
    std::sort(points.begin(), points.end());
    return points;
}

qint64 savedOffset(const QString &stateFile)
{
    const QList<QByteArray> parts = readFile(stateFile).split(' ');
    return parts.size() == 3 ? parts.at(0).toLongLong() : -1;
}

} // namespace

class TransferKillTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedUploadResumes();
    void killedDownloadResumes();

private:
    QProcess *startChild(const QString &mode, const QStringList &arguments);

    QTemporaryDir m_dir;
    TransferBox m_box;
    QRandomGenerator m_random{20261214};
};

void TransferKillTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
}

QProcess *TransferKillTest::startChild(const QString &mode, const QStringList &arguments)
{
    auto *child = new QProcess(this);
    child->setProgram(QStringLiteral(TRANSFER_CHILD));
    child->setArguments(QStringList{mode, QString::number(m_box.sim.port()),
                                    QString::fromStdString(m_box.session.accessToken)}
                        + arguments);
    child->setStandardOutputFile(QProcess::nullDevice());
    child->setStandardErrorFile(QProcess::nullDevice());
    child->start();
    return child;
}

void TransferKillTest::killedUploadResumes()
{
    const QString source = m_dir.filePath(QStringLiteral("big.bin"));
    QVERIFY(writeFile(source, randomBytes(kSize, 41)));
    const QString stateFile = m_dir.filePath(QStringLiteral("upload.state"));
    const QString remote = QStringLiteral("share/kill/big.bin");
    m_box.sim.clearRequests();
    m_box.sim.setFault(kUploadRoute, boxsim::Fault{.delayMs = kChunkDelayMs});
    const QList<qint64> targets = plannedPoints(m_random, kLastKillChunk);

    int restarts = 0;
    for (int run = 0;; ++run) {
        const bool lastRun = run == kKills;
        QProcess *child = startChild(QStringLiteral("upload"), QStringList{source, remote, stateFile});
        QVERIFY(child->waitForStarted());
        if (!lastRun) {
            // Once the child has saved the planned chunk (the first plans: before any chunk),
            // some way into the next one.
            const qint64 targetOffset = targets.at(run) * kChunk;
            const int extraMs = int(m_random.bounded(kChunkDelayMs));
            QElapsedTimer clock;
            clock.start();
            while (child->state() == QProcess::Running && savedOffset(stateFile) < targetOffset
                   && clock.elapsed() < 20000)
                child->waitForFinished(1);
            QThread::msleep(ulong(extraMs));
            child->kill();
            if (child->state() != QProcess::NotRunning)
                QVERIFY(child->waitForFinished(10000));
            // A child that had finished on its own exits normally; a killed one does not.
            if (child->exitStatus() == QProcess::CrashExit)
                ++restarts;
        } else {
            QVERIFY(child->waitForFinished(30000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }
        delete child;
        if (lastRun)
            break;
    }
    QVERIFY(m_box.boxFile(QStringLiteral("share/kill/big.bin")) == readFile(source));

    // Every accepted chunk counted: the file once, plus at most one chunk per killed run.
    qint64 accepted = 0;
    for (const auto &request : m_box.requestsTo(kUploadRoute)) {
        if (request.errorCode != 0)
            continue;
        for (const auto &part : request.formParts)
            if (part.name == "file")
                accepted += qint64(part.size);
    }
    qInfo("%d kills, %lld bytes accepted for a file of %lld", restarts, accepted, kSize);
    QCOMPARE(restarts, kKills);
    QVERIFY2(accepted <= kSize + restarts * kChunk,
             qPrintable(QStringLiteral("%1 bytes accepted after %2 kills").arg(accepted).arg(restarts)));
}

void TransferKillTest::killedDownloadResumes()
{
    const QByteArray bytes = randomBytes(kSize, 43);
    m_box.putFile(QStringLiteral("share/kill/down.bin"), bytes);
    const QString target = m_dir.filePath(QStringLiteral("down.bin"));
    const QString temp = target + QStringLiteral(".tempdata");
    m_box.sim.clearRequests();
    m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.bytesPerSecond = kDownloadBytesPerSecond});
    const QList<qint64> killPoints = plannedPoints(m_random, kSize - kDownloadLeft);

    int kills = 0;
    for (int run = 0;; ++run) {
        const bool lastRun = run == kKills;
        const qint64 heldBefore = QFileInfo::exists(temp) ? QFileInfo(temp).size() : -1;
        const size_t requestsBefore = m_box.requestsTo(kDownloadRoute).size();
        QProcess *child = startChild(QStringLiteral("download"),
                                      QStringList{QStringLiteral("share/kill/down.bin"), target,
                                                 QString::number(kSize)});
        QVERIFY(child->waitForStarted());
        if (!lastRun) {
            // Once the child holds the planned number of bytes.
            const qint64 killAt = killPoints.at(run);
            QElapsedTimer clock;
            clock.start();
            while (child->state() == QProcess::Running
                   && (!QFileInfo::exists(temp) || QFileInfo(temp).size() < killAt)
                   && clock.elapsed() < 20000)
                child->waitForFinished(1);
            child->kill();
            if (child->state() != QProcess::NotRunning)
                QVERIFY(child->waitForFinished(10000));
            if (child->exitStatus() == QProcess::CrashExit)
                ++kills;
        } else {
            QVERIFY(child->waitForFinished(30000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }
        delete child;

        // The run's request asked for the rest of what the temporary file held when it started.
        const auto requests = m_box.requestsTo(kDownloadRoute);
        if (requests.size() > requestsBefore) {
            const std::string expected =
                heldBefore > 0 ? "bytes=" + std::to_string(heldBefore) + "-" : std::string();
            QCOMPARE(requests.at(requestsBefore).range, expected);
        }
        if (lastRun)
            break;
    }
    qInfo("%d kills during the download", kills);
    QCOMPARE(kills, kKills);
    QVERIFY(readFile(target) == bytes);
    QVERIFY(!QFileInfo::exists(temp));
}

QTEST_GUILESS_MAIN(TransferKillTest)
#include "tst_TransferKill.moc"
