// A client process is killed outright at random moments of an upload and of a download; every
// restart continues from what it had saved and the file ends byte-identical, with at most one
// chunk sent again per restart.
#include "TransferBox.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace transfers_test;

namespace {

constexpr qint64 kSize = 64 * 1024 * 1024;
constexpr int kKills = 10;

qint64 savedOffset(const QString &stateFile)
{
    const QList<QByteArray> parts = readFile(stateFile).split(' ');
    return parts.size() == 2 ? parts.at(0).toLongLong() : -1;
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

    int restarts = 0;
    for (int run = 0;; ++run) {
        const bool lastRun = run == kKills;
        QProcess *child = startChild(QStringLiteral("upload"), QStringList{source, remote, stateFile});
        QVERIFY(child->waitForStarted());
        if (!lastRun) {
            // Kill at a random point: before any chunk, or some way into a random chunk.
            const qint64 targetOffset = qint64(m_random.bounded(17)) * kChunk;
            const int extraMs = int(m_random.bounded(25));
            QElapsedTimer clock;
            clock.start();
            while (child->state() == QProcess::Running && savedOffset(stateFile) < targetOffset
                   && clock.elapsed() < 20000)
                QThread::usleep(500);
            QThread::msleep(ulong(extraMs));
            if (child->state() == QProcess::Running) {
                child->kill();
                ++restarts;
            }
            QVERIFY(child->waitForFinished(10000));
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
    QVERIFY(restarts > 0);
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
            const qint64 killAt = qint64(m_random.bounded(quint32(kSize)));
            QElapsedTimer clock;
            clock.start();
            while (child->state() == QProcess::Running
                   && (!QFileInfo::exists(temp) || QFileInfo(temp).size() < killAt)
                   && clock.elapsed() < 20000)
                QThread::usleep(200);
            if (child->state() == QProcess::Running) {
                child->kill();
                ++kills;
            }
            QVERIFY(child->waitForFinished(10000));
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
    QVERIFY(kills > 0);
    QVERIFY(readFile(target) == bytes);
    QVERIFY(!QFileInfo::exists(temp));
}

QTEST_GUILESS_MAIN(TransferKillTest)
#include "tst_TransferKill.moc"
