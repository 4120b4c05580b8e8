// A client process is killed outright at random moments of a folder upload and of a folder
// download; every restart continues from the point it had saved, and in the end the two trees are
// identical, file by file.
#include "FolderTrees.h"
#include "TransferBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace transfers_test;

namespace {

constexpr int kKills = 8;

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
    bool runChild(const QStringList &arguments, bool lastRun, int *exitCode);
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

bool FolderKillTest::runChild(const QStringList &arguments, bool lastRun, int *exitCode)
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
    // Once the run has saved a point of its own, anywhere after it: between files, inside a
    // chunk or a block, while listing a folder.
    const QString stateFile = arguments.last();
    const QByteArray before = readFile(stateFile);
    QElapsedTimer clock;
    clock.start();
    while (child.state() == QProcess::Running && readFile(stateFile) == before
           && clock.elapsed() < 5000)
        QThread::usleep(500);
    QThread::msleep(ulong(m_random.bounded(300)));
    const bool killed = child.state() == QProcess::Running;
    if (killed)
        child.kill();
    child.waitForFinished(10000);
    *exitCode = child.exitCode();
    return killed;
}

void FolderKillTest::killedFolderUploadResumes()
{
    const QString root = m_dir.filePath(QStringLiteral("up"));
    qint64 total = 0;
    for (int i = 0; i < 60; ++i) {
        const QString folder = root + (i % 3 == 0 ? QString() : QStringLiteral("/d%1/e%2").arg(i % 3).arg(i % 5));
        QVERIFY(QDir().mkpath(folder));
        const qint64 size = i == 7 ? 12 * 1024 * 1024 : qint64(m_random.bounded(1024 * 1024));
        QVERIFY(writeFile(folder + QStringLiteral("/f%1.bin").arg(i), randomBytes(size, quint32(i))));
        total += size;
    }
    QVERIFY(QDir().mkpath(root + QStringLiteral("/empty/folder")));
    const QString state = m_dir.filePath(QStringLiteral("up.state"));
    m_box.sim.clearRequests();

    int kills = 0;
    int exitCode = -1;
    QStringList points;
    for (int run = 0; run <= kKills; ++run) {
        if (runChild({QStringLiteral("updir"), root, QStringLiteral("share/killed-up"), state},
                     run == kKills, &exitCode))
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
    QVERIFY(kills > 0);
    QVERIFY2(accepted <= total + kills * kChunk,
             qPrintable(QStringLiteral("%1 bytes accepted after %2 kills").arg(accepted).arg(kills)));
}

void FolderKillTest::killedFolderDownloadResumes()
{
    const QString folder = QStringLiteral("share/killed-down");
    qint64 total = 0;
    for (int i = 0; i < 60; ++i) {
        const QString sub = i % 4 == 0 ? QString() : QStringLiteral("/s%1/t%2").arg(i % 4).arg(i % 3);
        const qint64 size = i == 11 ? 12 * 1024 * 1024 : qint64(m_random.bounded(1024 * 1024));
        m_box.putFile(folder + sub + QStringLiteral("/g%1.bin").arg(i), randomBytes(size, quint32(100 + i)));
        total += size;
    }
    QVERIFY(QDir().mkpath(boxDisk(folder + QStringLiteral("/hollow"))));
    const QString local = m_dir.filePath(QStringLiteral("down"));
    const QString state = m_dir.filePath(QStringLiteral("down.state"));
    m_box.sim.clearRequests();

    QStringList points;
    int kills = 0;
    int exitCode = -1;
    for (int run = 0; run <= kKills; ++run) {
        if (runChild({QStringLiteral("downdir"), folder, local, state}, run == kKills, &exitCode))
            ++kills;
        points << QString::fromUtf8(readFile(state));
    }
    qInfo("saved counts: %s", qPrintable(points.join(QLatin1Char(' '))));
    QCOMPARE(exitCode, 0);
    QCOMPARE(treeOf(local), treeOf(boxDisk(folder)));
    qInfo("%d kills during the folder download of %lld bytes", kills, total);
    QVERIFY(kills > 0);
}

QTEST_GUILESS_MAIN(FolderKillTest)
#include "tst_FolderKill.moc"
