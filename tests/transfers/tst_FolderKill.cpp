// A client process is killed outright at random moments of a folder upload and of a folder
// download; every restart continues from the point it had saved, and in the end the two trees are
// identical, file by file.
//
// The box sets the pace (a pause before each upload or download request) and each kill is planned
// at a number of files the child has saved as done, at most three fifths of the tree, and comes a
// short random time after the child reached it: the rest of the tree takes longer than that,
// whatever the machine's speed, so every planned kill lands.
#include "FolderTrees.h"
#include "TransferBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

using namespace transfers_test;

namespace {

constexpr int kKills = 8;
// The box's pause before answering each upload or download request; a kill comes within two of
// them after the run's first new saved point.
constexpr int kRequestDelayMs = 40;
constexpr int kKillWithinMs = 2 * kRequestDelayMs;
constexpr int kFiles = 60;
constexpr int kLastKillFile = kFiles * 3 / 5;

// The number of files done, the first number of the saved point.
int savedCount(const QByteArray &point)
{
    return point.isEmpty() ? 0 : point.split('\n').value(0).split(' ').value(0).toInt();
}

} // namespace

class FolderKillTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedFolderUploadResumes();
    void killedFolderDownloadResumes();

private:
    // Runs the child until it ends (lastRun) or kills it after a random time; true when killed.
    bool runChild(const QStringList &arguments, bool lastRun, int killAfterFiles, int *exitCode);
    QList<int> plannedCounts();
    QString boxDisk(const QString &boxPath) const
    {
        return QString::fromStdString(m_box.sim.boxRoot()) + QLatin1Char('/') + boxPath;
    }

    QTemporaryDir m_dir;
    TransferBox m_box;
    QRandomGenerator m_random{20261215};
};

void FolderKillTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
}

// Kill points in ascending order, so that every run gets a little further than the one before.
QList<int> FolderKillTest::plannedCounts()
{
    QList<int> counts;
    for (int i = 0; i < kKills; ++i)
        counts << int(m_random.bounded(kLastKillFile + 1));
    std::sort(counts.begin(), counts.end());
    return counts;
}

bool FolderKillTest::runChild(const QStringList &arguments, bool lastRun, int killAfterFiles, int *exitCode)
{
    QProcess child;
    child.setProgram(QStringLiteral(TRANSFER_CHILD));
    child.setArguments(QStringList{arguments.at(0), QString::number(m_box.sim.port()),
                                   QString::fromStdString(m_box.session.accessToken)}
                       + arguments.mid(1));
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start();
    if (!child.waitForStarted())
        return false;
    if (lastRun) {
        child.waitForFinished(60000);
        *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        return false;
    }
    // Once the run has saved a point of its own with the planned number of files done, anywhere
    // after it: between files, inside a chunk or a block, while listing a folder. A run that saves
    // no such point within 5 s is killed where it stands.
    const QString stateFile = arguments.last();
    const QByteArray before = readFile(stateFile);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QByteArray point = readFile(stateFile);
        if (child.state() != QProcess::Running || clock.elapsed() >= 5000
            || (point != before && savedCount(point) >= killAfterFiles))
            break;
        child.waitForFinished(1);
    }
    QThread::msleep(ulong(m_random.bounded(kKillWithinMs)));
    child.kill();
    child.waitForFinished(10000);
    *exitCode = child.exitCode();
    // A child that had finished on its own exits normally; a killed one does not.
    return child.exitStatus() == QProcess::CrashExit;
}

void FolderKillTest::killedFolderUploadResumes()
{
    const QString root = m_dir.filePath(QStringLiteral("up"));
    qint64 total = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = root + (i % 3 == 0 ? QString() : QStringLiteral("/d%1/e%2").arg(i % 3).arg(i % 5));
        QVERIFY(QDir().mkpath(folder));
        const qint64 size = i == 7 ? 12 * 1024 * 1024 : qint64(m_random.bounded(1024 * 1024));
        QVERIFY(writeFile(folder + QStringLiteral("/f%1.bin").arg(i), randomBytes(size, quint32(i))));
        total += size;
    }
    QVERIFY(QDir().mkpath(root + QStringLiteral("/empty/folder")));
    const QString state = m_dir.filePath(QStringLiteral("up.state"));
    m_box.sim.clearRequests();
    m_box.sim.setFault(kUploadRoute, boxsim::Fault{.delayMs = kRequestDelayMs});

    const QList<int> plan = plannedCounts();
    int kills = 0;
    int exitCode = -1;
    QStringList points;
    for (int run = 0; run <= kKills; ++run) {
        if (runChild({QStringLiteral("updir"), root, QStringLiteral("share/killed-up"), state},
                     run == kKills, plan.value(run), &exitCode))
            ++kills;
        points << QString::fromUtf8(readFile(state).split('\n').value(0));
    }
    qInfo("saved points: %s", qPrintable(points.join(QStringLiteral(" | "))));
    QCOMPARE(exitCode, 0);
    QCOMPARE(treeOf(boxDisk(QStringLiteral("share/killed-up"))), treeOf(root));

    // Each restart went on from its saved point: at most one chunk per kill was sent again.
    qint64 accepted = 0;
    for (const auto &request : m_box.requestsTo(kUploadRoute)) {
        if (request.errorCode != 0)
            continue;
        for (const auto &part : request.formParts)
            if (part.name == "file")
                accepted += qint64(part.size);
    }
    qInfo("%d kills, %lld bytes accepted for a tree of %lld", kills, accepted, total);
    QCOMPARE(kills, kKills);
    QVERIFY2(accepted <= total + kills * kChunk,
             qPrintable(QStringLiteral("%1 bytes accepted after %2 kills").arg(accepted).arg(kills)));
}

void FolderKillTest::killedFolderDownloadResumes()
{
    const QString folder = QStringLiteral("share/killed-down");
    qint64 total = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QString sub = i % 4 == 0 ? QString() : QStringLiteral("/s%1/t%2").arg(i % 4).arg(i % 3);
        const qint64 size = i == 11 ? 12 * 1024 * 1024 : qint64(m_random.bounded(1024 * 1024));
        m_box.putFile(folder + sub + QStringLiteral("/g%1.bin").arg(i), randomBytes(size, quint32(100 + i)));
        total += size;
    }
    QVERIFY(QDir().mkpath(boxDisk(folder + QStringLiteral("/hollow"))));
    const QString local = m_dir.filePath(QStringLiteral("down"));
    const QString state = m_dir.filePath(QStringLiteral("down.state"));
    m_box.sim.clearRequests();
    m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.delayMs = kRequestDelayMs});

    const QList<int> plan = plannedCounts();
    QStringList points;
    int kills = 0;
    int exitCode = -1;
    for (int run = 0; run <= kKills; ++run) {
        if (runChild({QStringLiteral("downdir"), folder, local, state}, run == kKills, plan.value(run), &exitCode))
            ++kills;
        points << QString::fromUtf8(readFile(state));
    }
    qInfo("saved counts: %s", qPrintable(points.join(QLatin1Char(' '))));
    QCOMPARE(exitCode, 0);
    QCOMPARE(treeOf(local), treeOf(boxDisk(folder)));
    qInfo("%d kills during the folder download of %lld bytes", kills, total);
    QCOMPARE(kills, kKills);
}

QTEST_GUILESS_MAIN(FolderKillTest)
#include "tst_FolderKill.moc"
