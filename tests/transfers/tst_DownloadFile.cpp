// One-file downloads through the engine against the box double: the temporary file as the only
// resume state, what each kind of reply does to it, and the local names.
#include "MyHttp.h"
#include "TransferBox.h"
#include "vistra.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>
#include <sys/resource.h>

using namespace transfers_test;

class DownloadFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void roundTrip_data();
    void roundTrip();
    void resumesFromTheTemporaryFile();
    void wholeFileInsteadOfRangeStartsAgain();
    void errorStatus_data();
    void errorStatus();
    void stalledReply();
    void lostConnectionGoesOnFromWhatArrived_data();
    void lostConnectionGoesOnFromWhatArrived();
    void pauseKeepsAndCancelRemovesTheTemporaryFile_data();
    void pauseKeepsAndCancelRemovesTheTemporaryFile();
    void stopWithTheLastBlockIsDone();
    void sizeTolerance_data();
    void sizeTolerance();
    void sessionChangeRepeatsFromWhatIsHeld();
    void forbiddenCharactersAreMapped();
    void chosenFolderKeepsItsName();
    void pathLeavingItsFolderIsRefused();
    void targetThatCannotBeReplacedKeepsTheTemporaryFile();
    void failedLocalWriteIsAFailure_data();
    void failedLocalWriteIsAFailure();
    void bodyLongerThanListedLeavesNoFile_data();
    void bodyLongerThanListedLeavesNoFile();
    void targetCreatedBeforeTheRenameSurvives();
    void approvedTargetIsReplaced();

private:
    QString local(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    TransferBox m_box;
};

void DownloadFileTest::initTestCase()
{
    shortenWaits();
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    m_box.sim.createSafebox(m_box.session.uid, m_box.uuid);
}

void DownloadFileTest::init()
{
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
}

void DownloadFileTest::roundTrip_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("one block and a byte") << qint64(65537);
    QTest::newRow("5 MiB") << qint64(5 * 1024 * 1024 + 3);
    // Large enough for the writer thread to go round its blocks more than twice.
    QTest::newRow("12 MiB and 5 bytes") << qint64(12 * 1024 * 1024 + 5);
}

void DownloadFileTest::roundTrip()
{
    QFETCH(qint64, size);
    const QByteArray bytes = randomBytes(size, quint32(size) + 1);
    const QString boxPath = QStringLiteral("share/down/文件 %1.bin").arg(size);
    m_box.putFile(boxPath, bytes);
    const QString target = local(QStringLiteral("round-%1.bin").arg(size));
    MyHttp engine;
    engine.downloadFile(boxPath, target, size);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(readFile(target) == bytes);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tempdata")));
    QVERIFY(!(QFileInfo(target).permissions() & QFileDevice::ExeUser));

    const auto requests = m_box.requestsTo(kDownloadRoute);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests.front().params.at("path"), boxPath.toStdString());
    QCOMPARE(requests.front().headers.find("User-Agent")->second, std::string("veltrana3.0"));
    QVERIFY(requests.front().range.empty());
}

void DownloadFileTest::resumesFromTheTemporaryFile()
{
    const QByteArray bytes = randomBytes(3 * 1024 * 1024, 21);
    m_box.putFile(QStringLiteral("share/down/resume.bin"), bytes);
    const QString target = local(QStringLiteral("resume.bin"));
    QVERIFY(writeFile(target + QStringLiteral(".tempdata"), bytes.left(1000)));
    MyHttp engine;
    engine.downloadFile(QStringLiteral("share/down/resume.bin"), target, bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(readFile(target) == bytes);
    const auto requests = m_box.requestsTo(kDownloadRoute);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests.front().range, std::string("bytes=1000-"));
    QCOMPARE(requests.front().status, 206);
}

// The box answers a range request with the whole file: the bytes held (here deliberately wrong)
// are dropped and the file is written from its start.
void DownloadFileTest::wholeFileInsteadOfRangeStartsAgain()
{
    const QByteArray bytes = randomBytes(2 * 1024 * 1024, 23);
    m_box.putFile(QStringLiteral("share/down/norange.bin"), bytes);
    const QString target = local(QStringLiteral("norange.bin"));
    QVERIFY(writeFile(target + QStringLiteral(".tempdata"), QByteArray(5000, 'x')));
    boxsim::Fault fault;
    fault.ignoreRange = true;
    m_box.sim.setFault(kDownloadRoute, fault);
    MyHttp engine;
    engine.downloadFile(QStringLiteral("share/down/norange.bin"), target, bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(readFile(target) == bytes);
    QCOMPARE(m_box.requestsTo(kDownloadRoute).front().status, 200);
}

void DownloadFileTest::errorStatus_data()
{
    QTest::addColumn<bool>("partial");
    QTest::newRow("new download") << false;
    QTest::newRow("resumed download") << true;
}

void DownloadFileTest::errorStatus()
{
    QFETCH(bool, partial);
    const QString target = local(QStringLiteral("missing-%1.bin").arg(partial));
    const QString temp = target + QStringLiteral(".tempdata");
    if (partial)
        QVERIFY(writeFile(temp, QByteArray(100, 'a')));
    MyHttp engine;
    engine.downloadFile(QStringLiteral("share/down/no-such-file.bin"), target, 5000);
    QCOMPARE(transferResultValue(engine.m_Result), 15);
    QVERIFY(!QFileInfo::exists(temp));
    QVERIFY(!QFileInfo::exists(target));
}

void DownloadFileTest::stalledReply()
{
    const QByteArray bytes = randomBytes(10000, 25);
    m_box.putFile(QStringLiteral("share/down/stall.bin"), bytes);
    const QString target = local(QStringLiteral("stall.bin"));
    // The box never answers: only the client's stall guard ends the request. Offline, the
    // download is not asked again: it fails at once, and nothing arrived to keep.
    boxsim::Fault fault;
    fault.stall = true;
    m_box.sim.setFault(kDownloadRoute, fault);
    MyHttp engine;
    std::thread offline([&] {
        while (m_box.sim.stalledRequests() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        setOnline(false);
    });
    engine.downloadFile(QStringLiteral("share/down/stall.bin"), target, bytes.size());
    offline.join();
    setOnline(true);
    m_box.sim.clearFaults();
    QCOMPARE(transferResultValue(engine.m_Result), 10);
    QCOMPARE(engine.m_ErrorText, QStringLiteral("请求超时"));
    QCOMPARE(engine.keptBytes(), qint64(0));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tempdata")));
    // Not asked again: the one request the box saw is the held one, logged once let go.
    QTRY_COMPARE_WITH_TIMEOUT(m_box.sim.stalledRequests(), size_t(0), 30000);
    size_t asked = 0;
    for (const auto &record : m_box.sim.requests())
        asked += record.path == kDownloadRoute ? 1 : 0;
    QCOMPARE(asked, size_t(1));
}

void DownloadFileTest::lostConnectionGoesOnFromWhatArrived_data()
{
    QTest::addColumn<QString>("way");
    // The connection closes after every MiB: each request brings more, none the whole file.
    QTest::newRow("cut again and again") << "cut";
    // The link falls silent with the connection open, as when the network goes: only the stall
    // guard ends the request.
    QTest::newRow("silent link") << "silent";
    // Offline when the connection fails: the download ends as a network failure keeping what
    // arrived, and the next run (the list's 重试) continues it.
    QTest::newRow("offline, then tried again") << "offline";
}

// A download whose connection fails keeps the bytes that arrived, as a pause does, and asks for
// the rest from there: by itself while the client is online, else on its next run. The speed
// shown falls to zero while nothing moves.
void DownloadFileTest::lostConnectionGoesOnFromWhatArrived()
{
    QFETCH(QString, way);
    constexpr qint64 kMiB = 1024 * 1024;
    const QByteArray bytes = randomBytes(5 * kMiB + 123, 41);
    const QString boxPath = QStringLiteral("share/down/cut-%1.bin").arg(way);
    m_box.putFile(boxPath, bytes);
    const QString target = local(QStringLiteral("cut-%1.bin").arg(way));
    const QString temp = target + QStringLiteral(".tempdata");
    boxsim::Fault fault;
    if (way == QLatin1String("cut")) {
        fault.dropAfterBytes = kMiB;
    } else {
        // Slow enough that a speed is shown before the silence.
        fault.bytesPerSecond = kMiB;
        fault.stallAfterBytes = 2 * kMiB;
        fault.times = 1;
    }
    m_box.sim.setFault(kDownloadRoute, fault);

    MyHttp engine;
    QList<QPair<qint64, qint64>> speeds;  // (bytes held, speed) as each speed was reported
    connect(&engine, &MyHttp::speedChange, &engine,
            [&](qint64 speed) { speeds.append(qMakePair(QFileInfo(temp).size(), speed)); },
            Qt::DirectConnection);
    std::thread offline;
    if (way == QLatin1String("offline")) {
        offline = std::thread([&] {
            while (m_box.sim.stalledRequests() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            setOnline(false);
        });
    }
    engine.downloadFile(boxPath, target, bytes.size());
    if (offline.joinable())
        offline.join();
    setOnline(true);
    m_box.sim.clearFaults();

    if (way == QLatin1String("offline")) {
        QCOMPARE(transferResultValue(engine.m_Result), 10);
        QVERIFY(!QFileInfo::exists(target));
        const QByteArray held = readFile(temp);
        QCOMPARE(held.size(), 2 * kMiB);
        QVERIFY(held == bytes.left(held.size()));
        QCOMPARE(engine.keptBytes(), qint64(held.size()));
        MyHttp again;
        again.downloadFile(boxPath, target, bytes.size());
        QCOMPARE(transferResultValue(again.m_Result), 0);
    } else {
        QCOMPARE(transferResultValue(engine.m_Result), 0);
    }
    QVERIFY(readFile(target) == bytes);
    QVERIFY(!QFileInfo::exists(temp));

    // Every request after the first asked for the rest from the bytes held.
    const auto requests = m_box.requestsTo(kDownloadRoute);
    const qint64 step = way == QLatin1String("cut") ? kMiB : 2 * kMiB;
    QCOMPARE(qint64(requests.size()), way == QLatin1String("cut") ? (bytes.size() + kMiB - 1) / kMiB : qint64(2));
    QCOMPARE(requests.front().range, std::string());
    for (size_t i = 1; i < requests.size(); ++i)
        QCOMPARE(requests.at(i).range, QStringLiteral("bytes=%1-").arg(qint64(i) * step).toStdString());

    if (way == QLatin1String("silent")) {
        // Bytes flowed, then while the position stood at the silence the speed shown was zero.
        bool moving = false;
        bool fellToZero = false;
        for (const auto &report : qAsConst(speeds)) {
            moving = moving || (report.second > 0 && report.first < 2 * kMiB);
            fellToZero = fellToZero || (moving && report.first == 2 * kMiB && report.second == 0);
        }
        QVERIFY(moving);
        QVERIFY(fellToZero);
        // The request after the silence is measured on its own bytes: never a speed below zero.
        for (const auto &report : qAsConst(speeds))
            QVERIFY2(report.second >= 0, qPrintable(QString::number(report.second)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_box.sim.stalledRequests(), size_t(0), 30000);
}

void DownloadFileTest::pauseKeepsAndCancelRemovesTheTemporaryFile_data()
{
    QTest::addColumn<bool>("cancel");
    // Where the stop comes: at the first progress, or once the reply is large enough to be
    // written by a thread of its own (blocks taken but maybe not yet written).
    QTest::addColumn<qint64>("stopFrom");
    QTest::newRow("pause") << false << qint64(0);
    QTest::newRow("cancel") << true << qint64(0);
    QTest::newRow("pause, written by the writer thread") << false << qint64(6 * 1024 * 1024);
    QTest::newRow("cancel, written by the writer thread") << true << qint64(6 * 1024 * 1024);
}

void DownloadFileTest::pauseKeepsAndCancelRemovesTheTemporaryFile()
{
    QFETCH(bool, cancel);
    QFETCH(qint64, stopFrom);
    const QByteArray bytes = randomBytes(16 * 1024 * 1024, 27);
    const QString boxPath = QStringLiteral("share/down/stop.bin");
    m_box.putFile(boxPath, bytes);
    const QString target = local(QStringLiteral("stop-%1-%2.bin").arg(cancel).arg(stopFrom));
    const QString temp = target + QStringLiteral(".tempdata");

    MyHttp engine;
    qint64 shown = 0;
    connect(&engine, &MyHttp::valueChange, &engine,
            [&](qint64, qint64 offset, qint64 sent, qint64, int, const QString &) {
                if (shown > 0 || offset + sent < stopFrom)
                    return;
                shown = offset + sent;
                if (cancel)
                    engine.cancel();
                else
                    engine.pause();
            },
            Qt::DirectConnection);
    engine.downloadFile(boxPath, target, bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), cancel ? 1 : 2);
    QVERIFY(shown > 0 && shown < bytes.size());
    QVERIFY(!QFileInfo::exists(target));
    if (cancel) {
        QVERIFY(!QFileInfo::exists(temp));
        return;
    }
    const QByteArray held = readFile(temp);
    // Every byte the progress has shown is in the file, and nothing but the file's own bytes.
    QVERIFY(held.size() >= shown && held.size() < bytes.size());
    QVERIFY(held == bytes.left(held.size()));

    m_box.sim.clearRequests();
    MyHttp again;
    again.downloadFile(boxPath, target, bytes.size());
    QCOMPARE(transferResultValue(again.m_Result), 0);
    QVERIFY(readFile(target) == bytes);
    QCOMPARE(m_box.requestsTo(kDownloadRoute).front().range,
             QStringLiteral("bytes=%1-").arg(held.size()).toStdString());
}

// A cancel that comes with the last block finds every byte received: the file is done.
void DownloadFileTest::stopWithTheLastBlockIsDone()
{
    const QByteArray bytes = randomBytes(1000, 29);
    m_box.putFile(QStringLiteral("share/down/last.bin"), bytes);
    const QString target = local(QStringLiteral("last.bin"));
    MyHttp engine;
    engine.cancel();
    engine.downloadFile(QStringLiteral("share/down/last.bin"), target, bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(readFile(target) == bytes);
}

void DownloadFileTest::sizeTolerance_data()
{
    QTest::addColumn<bool>("safebox");
    QTest::addColumn<qint64>("listedMinusActual");
    QTest::addColumn<int>("result");
    QTest::newRow("safebox, 4096 more listed") << true << qint64(4096) << 0;
    QTest::newRow("safebox, 4096 fewer listed") << true << qint64(-4096) << 0;
    QTest::newRow("safebox, 4097 more listed") << true << qint64(4097) << 11;
    QTest::newRow("safebox, 4097 fewer listed") << true << qint64(-4097) << 11;
    QTest::newRow("share, 1 more listed") << false << qint64(1) << 11;
    QTest::newRow("share, 1 fewer listed") << false << qint64(-1) << 11;
}

void DownloadFileTest::sizeTolerance()
{
    QFETCH(bool, safebox);
    QFETCH(qint64, listedMinusActual);
    QFETCH(int, result);
    const QByteArray bytes = randomBytes(20000, 31);
    const QString boxPath = safebox ? QStringLiteral("safebox/%1/t.bin").arg(QString::fromStdString(m_box.uuid))
                                    : QStringLiteral("share/down/t.bin");
    m_box.putFile(boxPath, bytes);
    const QString target = local(QStringLiteral("tolerance.bin"));
    QFile::remove(target);
    MyHttp engine;
    engine.downloadFile(boxPath, target, bytes.size() + listedMinusActual);
    QCOMPARE(transferResultValue(engine.m_Result), result);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tempdata")));
    QCOMPARE(QFileInfo::exists(target), result == 0);
    if (result == 0)
        QVERIFY(readFile(target) == bytes);
}

// The token is renewed while the reply is cut short: the download asks again with the new token
// from the bytes already held, and reports one transfer time.
void DownloadFileTest::sessionChangeRepeatsFromWhatIsHeld()
{
    const QByteArray bytes = randomBytes(8 * 1024 * 1024, 33);
    m_box.putFile(QStringLiteral("share/down/renew.bin"), bytes);
    const QString target = local(QStringLiteral("renew.bin"));
    const boxsim::SimSession renewed = m_box.sim.signIn("alice", m_box.uuid);
    boxsim::Fault fault;
    fault.dropAfterBytes = 3 * 1024 * 1024;
    fault.times = 1;
    m_box.sim.setFault(kDownloadRoute, fault);
    vistra::clearRecordedCalls();

    MyHttp engine;
    bool renewedOnce = false;
    connect(&engine, &MyHttp::valueChange, &engine,
            [&](qint64, qint64, qint64, qint64, int, const QString &) {
                if (!renewedOnce) {
                    renewedOnce = true;
                    setSession(QString::number(m_box.sim.port()),
                               QString::fromStdString(renewed.accessToken));
                }
            },
            Qt::DirectConnection);
    engine.downloadFile(QStringLiteral("share/down/renew.bin"), target, bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(readFile(target) == bytes);

    const auto requests = m_box.requestsTo(kDownloadRoute);
    QCOMPARE(requests.size(), size_t(2));
    QCOMPARE(requests.at(1).params.at("session"), renewed.accessToken);
    QCOMPARE(requests.at(1).range, std::string("bytes=3145728-"));
    int events = 0;
    for (const auto &call : vistra::recordedCalls())
        events += call.name == QLatin1String("trackEvent2") ? 1 : 0;
    QCOMPARE(events, 1);
}

void DownloadFileTest::forbiddenCharactersAreMapped()
{
    const QByteArray bytes("colon and question mark");
    m_box.putFile(QStringLiteral("share/down/a:b?.txt"), bytes);
    QDir(m_dir.path()).mkpath(QStringLiteral("x"));
    MyHttp engine;
    engine.downloadFile(QStringLiteral("share/down/a:b?.txt"), local(QStringLiteral("x/a:b?.txt")),
                        bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(readFile(local(QString::fromUtf8("x/a：b？.txt"))), bytes);
}

// The folder the user chose keeps its name, colon and all: only the names that came from the box
// are mapped. A folder of the mapped name beside it receives nothing.
void DownloadFileTest::chosenFolderKeepsItsName()
{
    const QByteArray bytes("into the folder the user chose");
    m_box.putFile(QStringLiteral("share/pick/a:b.txt"), bytes);
    m_box.putFile(QStringLiteral("share/pick/in:side/c.txt"), bytes);
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("pick:me")));
    QVERIFY(QDir(m_dir.path()).mkpath(QString::fromUtf8("pick：me")));

    MyHttp engine;
    engine.downloadFile(QStringLiteral("share/pick/a:b.txt"), local(QStringLiteral("pick:me/a:b.txt")), bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(readFile(local(QString::fromUtf8("pick:me/a：b.txt"))), bytes);

    MyHttp folders;
    folders.downloadDir(1, QStringLiteral("share/pick"), local(QStringLiteral("pick:me/pick")));
    QCOMPARE(transferResultValue(folders.m_Result), 0);
    QCOMPARE(readFile(local(QString::fromUtf8("pick:me/pick/a：b.txt"))), bytes);
    QCOMPARE(readFile(local(QString::fromUtf8("pick:me/pick/in：side/c.txt"))), bytes);

    QCOMPARE(QDir(local(QString::fromUtf8("pick：me"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void DownloadFileTest::pathLeavingItsFolderIsRefused()
{
    m_box.putFile(QStringLiteral("share/down/evil.txt"), QByteArray("x"));
    QDir(m_dir.path()).mkpath(QStringLiteral("inner"));
    MyHttp engine;
    engine.downloadFile(QStringLiteral("share/down/evil.txt"),
                        local(QStringLiteral("inner/../escaped.txt")), 1);
    QCOMPARE(transferResultValue(engine.m_Result), 5);
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("escaped.txt"))));
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("escaped.txt.tempdata"))));
    QVERIFY(m_box.requestsTo(kDownloadRoute).empty());
}

// The finished bytes cannot take the target's place (a folder has its name): that is a failure,
// and the bytes stay for the next attempt.
void DownloadFileTest::targetThatCannotBeReplacedKeepsTheTemporaryFile()
{
    const QByteArray bytes = randomBytes(3000, 35);
    m_box.putFile(QStringLiteral("share/down/blocked.bin"), bytes);
    const QString target = local(QStringLiteral("blocked.bin"));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("blocked.bin/inside")));
    MyHttp engine;
    engine.downloadFile(QStringLiteral("share/down/blocked.bin"), target, bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), 5);
    QVERIFY(readFile(target + QStringLiteral(".tempdata")) == bytes);
}

// The disk refuses part of the bytes: the download fails and leaves nothing behind.
void DownloadFileTest::failedLocalWriteIsAFailure_data()
{
    // The largest file the process may write: the write that fails is made on the receiving
    // thread (within the reply's first bytes) or on the writer thread (later).
    QTest::addColumn<qint64>("fileLimit");
    QTest::newRow("first bytes") << qint64(512 * 1024);
    QTest::newRow("one MiB") << qint64(1024 * 1024);
    QTest::newRow("on the writer thread") << qint64(3 * 1024 * 1024 + 1000);
    // Failing after the receiving side has handed over its last bytes.
    QTest::newRow("the last block") << qint64(8 * 1024 * 1024 - 1000);
}

void DownloadFileTest::failedLocalWriteIsAFailure()
{
    QFETCH(qint64, fileLimit);
    const QByteArray bytes = randomBytes(8 * 1024 * 1024, 37);
    m_box.putFile(QStringLiteral("share/down/full.bin"), bytes);
    const QString target = local(QStringLiteral("full-%1.bin").arg(fileLimit));

    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit previous;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    struct rlimit limited = previous;
    limited.rlim_cur = rlim_t(fileLimit);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    MyHttp engine;
    engine.downloadFile(QStringLiteral("share/down/full.bin"), target, bytes.size());
    setrlimit(RLIMIT_FSIZE, &previous);

    QCOMPARE(transferResultValue(engine.m_Result), 11);
    // The write's own refusal (EFBIG) is the cause, not libcurl's aborted request.
    QCOMPARE(engine.m_ErrorText, QStringLiteral("本地文件写入失败"));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tempdata")));
}

void DownloadFileTest::bodyLongerThanListedLeavesNoFile_data()
{
    QTest::addColumn<qint64>("listed");
    QTest::newRow("listed 1000 of 3 MB") << qint64(1000);
    QTest::newRow("listed 0") << qint64(0);
}

// The box sends more than it listed: the download stops at the listed size, fails, and leaves
// neither the file nor its temporary file.
void DownloadFileTest::bodyLongerThanListedLeavesNoFile()
{
    QFETCH(qint64, listed);
    const QByteArray bytes = randomBytes(3 * 1024 * 1024, 41);
    m_box.putFile(QStringLiteral("share/down/long.bin"), bytes);
    const QString target = local(QStringLiteral("long-%1.bin").arg(listed));
    MyHttp engine;
    qint64 mostHeld = 0;
    connect(&engine, &MyHttp::valueChange, &engine,
            [&](qint64, qint64 offset, qint64 sent, qint64, int, const QString &) {
                mostHeld = qMax(mostHeld, offset + sent);
            });
    engine.downloadFile(QStringLiteral("share/down/long.bin"), target, listed);
    QCOMPARE(transferResultValue(engine.m_Result), 11);
    QVERIFY(!engine.m_ErrorText.isEmpty());
    QVERIFY(mostHeld <= listed);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tempdata")));
}

// No one was asked about replacing the target (it was not there when the download was queued);
// a file that takes the name while the bytes arrive is not replaced by the rename.
void DownloadFileTest::targetCreatedBeforeTheRenameSurvives()
{
    const QByteArray bytes = randomBytes(1024 * 1024, 43);
    m_box.putFile(QStringLiteral("share/down/late.bin"), bytes);
    const QString target = local(QStringLiteral("late.bin"));
    const QString temp = target + QStringLiteral(".tempdata");
    boxsim::Fault slow;
    slow.bytesPerSecond = 512 * 1024;
    m_box.sim.setFault(kDownloadRoute, slow);
    const QByteArray users = "the user's own file";

    MyHttp engine;
    std::thread worker([&] { engine.downloadFile(QStringLiteral("share/down/late.bin"), target, bytes.size()); });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temp).size() > 0, 20000);
    QVERIFY(writeFile(target, users));
    worker.join();

    QCOMPARE(transferResultValue(engine.m_Result), 5);
    QCOMPARE(engine.m_ErrorText, QStringLiteral("本地已有同名文件"));
    QVERIFY(readFile(target) == users);
    // The received bytes stay beside it for a later run.
    QVERIFY(readFile(temp) == bytes);
}

// The user chose to replace the existing target: the finished file takes its place.
void DownloadFileTest::approvedTargetIsReplaced()
{
    const QByteArray bytes = randomBytes(5000, 45);
    m_box.putFile(QStringLiteral("share/down/again.bin"), bytes);
    const QString target = local(QStringLiteral("again.bin"));
    QVERIFY(writeFile(target, "older copy"));
    MyHttp engine;
    engine.setReplaceApproved(true);
    engine.downloadFile(QStringLiteral("share/down/again.bin"), target, bytes.size());
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(readFile(target) == bytes);
}

QTEST_GUILESS_MAIN(DownloadFileTest)
#include "tst_DownloadFile.moc"
