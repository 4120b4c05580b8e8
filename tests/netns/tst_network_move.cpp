// A laptop that changes networks while the client is signed in: the real main window, tunnel
// thread, network monitor and event channel on the client's side of the NAT lab, the box double
// and its end of the tunnel behind the box's NAT, the tunnel's servers in the lab's internet. A
// move takes the client's link down, flushes its addresses and brings up another link with a
// new subnet behind another NAT; every wait of the client runs at its real length.
//
// Idle, the listing asked at the moment of the move is answered once the box is reached again,
// with nothing pressed and no new sign-in; the seconds it took are printed per move with their
// median (the goal is 10 s; the test's own bound is generous, for a loaded machine). A folder
// opened five seconds after a move never shows the previous folder's rows under its path, shows
// a wait or a failure while the box is away, and its own rows by themselves once it is back. A
// download cut by a move goes on by itself from the bytes it holds, its speed at zero while no
// byte moves; an upload whose last answer the move took leaves one whole file on the box. A
// cable out for five seconds leaves the tunnel as it was.
#include "ClientFolders.h"
#include "CommonUtils.h"
#include "FileModel.h"
#include "FileNullWidget.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "M2mThread.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "MovingClientWorld.h"
#include "../mainwindow/SignedInBox.h"
#include "TaskId.h"
#include "TitleWidget.h"
#include "TransfControlThread.h"
#include "TransferItem.h"
#include "TunnelControl.h"
#include "WebSocketClient.h"
#include "WorkerThreadHolder.h"

#include <p2p/P2PApi.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>

using QuorixPC::FileInfoList;
using QuorixPC::TransfFileInfo;

namespace {

MovingClientWorld *g_world = nullptr;
// The tunnel type the box's offer leads to (8 the relay, 4 a punched UDP path).
int g_tunnelType = 8;

const char kClient[] = "moving-laptop";
const std::string kListRoute = "/nexum/v1/file:list";
const QString kPc = QStringLiteral("DEMO-PC-0001");
constexpr int kMoves = 5;
// What the issue asks: the box reached again within this many seconds of the new network.
constexpr double kGoalSeconds = 10;
// The tests' own bound, for a machine under load; every wait ends as soon as its condition holds.
constexpr int kGenerousMs = 30000;
// How long a move's figures are waited for before the move counts as not recovered.
constexpr int kGiveUpMs = 75000;
constexpr int kCableOutMs = 5000;
// How long the box's end waits before it answers a new tunnel, in the test of a folder opened
// while the box is away.
constexpr int kSlowKeyMs = 6000;

constexpr qint64 kMiB = 1024 * 1024;
const std::string kDownloadRoute = "/nexum/file/download";
const std::string kUploadRoute = "/nexum/v1/file/upload";
// The download cut by a move, and the pace the box sends it at: slow enough that the move finds
// it at about a third on any machine, fast enough that the test stays short. The punched UDP
// path carries a few MB/s in the lab, so its run moves a smaller file.
qint64 bigDownloadSize()
{
    return (g_tunnelType == 4 ? 100 : 300) * kMiB;
}
constexpr qint64 kBoxSendRate = 24 * kMiB;
// The upload's chunks; the file takes four.
constexpr qint64 kUploadChunk = 4 * kMiB;
// How long a transfer across a move may take on a loaded machine.
constexpr int kTransferGiveUpMs = 240000;

// The figures go to the test's own output: the window's log handler keeps qInfo for its file.
template <class... Args>
void say(const char *format, Args... args)
{
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A file of seeded bytes, written in slices; its MD5 comes back.
QByteArray writeSeeded(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QRandomGenerator random(seed);
    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray slice(int(kMiB), Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const int n = int(qMin<qint64>(left, slice.size()));
        random.fillRange(reinterpret_cast<quint32 *>(slice.data()), slice.size() / int(sizeof(quint32)));
        if (file.write(slice.constData(), n) != n)
            return {};
        md5.addData(slice.constData(), n);
        left -= n;
    }
    return md5.result();
}

QByteArray md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(&file);
    return md5.result();
}

QString boxFilePath(const QString &boxPath)
{
    return QString::fromStdString(g_world->box().boxRoot()) + QLatin1Char('/') + boxPath;
}

TransfControlThread *transfers()
{
    return WorkerThreadHolder::instance()->transfControlThread();
}

// The transfer list's row of a task, wherever the list stands.
TransferItem *transferRow(const QString &id)
{
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *row = qobject_cast<TransferItem *>(widget); row && row->taskId() == id)
            return row;
    return nullptr;
}

QStringList namesOf(const FileInfoList &files)
{
    QStringList names;
    for (const auto &file : files)
        names << file.name;
    return names;
}

} // namespace

class NetworkMoveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void idleClientFindsTheBoxAfterAMove();
    void folderOpenedDuringAMoveFillsIn();
    void downloadCutByAMoveGoesOnFromItsBytes();
    void uploadWhoseLastAnswerTheMoveTookLeavesOneFile();
    void shortCableOutKeepsTheTunnel();

private:
    FileView *view() const { return m_window->getFileView(); }
    FileModel *model() const { return view()->fileModel(); }
    WebSocketClient *channel() const { return m_window->getWebSocketClient(); }
    // List requests the box answered.
    int answeredListings() const;
    bool waitListed(int timeoutMs = kGenerousMs);
    int rowNamed(const QString &name) const;
    void doubleClickRow(int row);
    // Back in the PC backups' top folder, listed, with the event channel up.
    void settle();

    std::unique_ptr<MainWidget> m_window;
};

void NetworkMoveTest::initTestCase()
{
    if (!g_world->ready())
        QSKIP(g_world->error().c_str());
    g_world->box().addDemoContent("demo", "demo");
    QVERIFY(ClientFolders::ensureBase());
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    g_config.isShowTray = true;
    g_config.showMode = 0;
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    m_window = std::make_unique<MainWidget>();
    g_config.isFirstUse = false;
    // The client's own network monitor reads the client's side of the lab.
    QVERIFY(g_config.isOnline);

    // What the login window does once the user picked the box: tokens, tunnel, box login.
    const boxsim::SimSession session = g_world->box().signIn("demo", kClient);
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    s.token = QString::fromStdString(session.accessToken);
    s.refreshToken = QString::fromStdString(session.refreshToken);
    s.uuid = QString::fromLatin1(kClient);
    QuorixPC::DevInfo box;
    box.sn = QString::fromStdString(g_world->box().serial());
    box.m2m.sid = QString::fromLatin1(MovingClientWorld::kBoxSid);
    box.m2m.domain = QString::fromStdString(g_world->domain());
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    QVERIFY(tools->m2mConnect(box.m2m.sid, box.m2m.domain));
    const TunnelInfo tunnel = GetClientTunnelInfomation(g_m2mPortInfo.key);
    say("the tunnel to the box runs over type %d", tunnel.m_nP2PType);
    QCOMPARE(tunnel.m_nP2PType, g_tunnelType);
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(TunnelControl::current()->localPort());
    QString message;
    QVERIFY2(tools->loginDevice(message), qPrintable(message));
    QVERIFY2(tools->checkBackupClient(message), qPrintable(message));
    noteSignedInBox(QStringLiteral("demo"), box);
    g_config.saveCurrentUser();
    QVERIFY(g_config.save());

    m_window->enterStartLocation();
    m_window->showWidgetFromLogin();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE_WITH_TIMEOUT(channel()->state(), int(WebSocketClient::Connected), kGenerousMs);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("家里的电脑")) >= 0, kGenerousMs);
    QVERIFY(waitListed());
}

void NetworkMoveTest::cleanupTestCase()
{
    m_window.reset();
}

int NetworkMoveTest::answeredListings() const
{
    int answered = 0;
    for (const auto &record : g_world->box().requests())
        answered += record.route == kListRoute && record.status == 200;
    return answered;
}

bool NetworkMoveTest::waitListed(int timeoutMs)
{
    QTest::qWait(20);
    return QTest::qWaitFor([this] { return !view()->isRefreshing(); }, timeoutMs);
}

int NetworkMoveTest::rowNamed(const QString &name) const
{
    return namesOf(model()->files()).indexOf(name);
}

void NetworkMoveTest::doubleClickRow(int row)
{
    QVERIFY(row >= 0);
    view()->scrollTo(view()->model()->index(row, 0));
    const QPoint at = view()->visualRect(view()->model()->index(row, 0)).center();
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void NetworkMoveTest::settle()
{
    QTRY_VERIFY_WITH_TIMEOUT(g_config.isOnline, kGiveUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(channel()->state(), int(WebSocketClient::Connected), kGiveUpMs);
    if (m_window->getCurrentPath() != QLatin1String("backup/")) {
        m_window->handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), WorkStation(3),
                                    PathChangedReason(6));
    }
    // A listing that failed in the move before is asked again here, as a person would with 刷新.
    QElapsedTimer waited;
    waited.start();
    while (rowNamed(QStringLiteral("家里的电脑")) < 0 || view()->isRefreshing()) {
        QVERIFY2(waited.elapsed() < 2 * kGiveUpMs, "the top folder did not come back");
        if (!view()->isRefreshing())
            m_window->onRefresh();
        const bool listed = QTest::qWaitFor(
            [this] { return !view()->isRefreshing() && rowNamed(QStringLiteral("家里的电脑")) >= 0; }, 5000);
        Q_UNUSED(listed);
    }
}

void NetworkMoveTest::idleClientFindsTheBoxAfterAMove()
{
    QVector<double> tunnelBack, channelBack, listingAnswered;
    int notRecovered = 0;
    for (int move = 1; move <= kMoves; ++move) {
        settle();
        QElapsedTimer sinceUp;
        double tunnelAt = -1, channelAt = -1, listingAt = -1;
        QMetaObject::Connection tunnelSeen =
            connect(TunnelControl::current(), &TunnelControl::connectstate, this, [&](int state) {
                if (state == 0 && tunnelAt < 0)
                    tunnelAt = sinceUp.elapsed() / 1000.0;
            });
        QMetaObject::Connection channelSeen = connect(channel()->socket(), &QWebSocket::connected, this, [&] {
            if (channelAt < 0)
                channelAt = sinceUp.elapsed() / 1000.0;
        });
        QVERIFY(g_world->moveClient());
        sinceUp.start();
        const int answeredBefore = answeredListings();
        // The user asks for the folder again at once, as with 刷新, and then only watches.
        m_window->onRefresh();
        // Every figure measured, or the move counts as not recovered.
        const bool measured = QTest::qWaitFor(
            [&] {
                if (listingAt < 0 && answeredListings() > answeredBefore && !view()->isRefreshing()
                    && rowNamed(QStringLiteral("家里的电脑")) >= 0)
                    listingAt = sinceUp.elapsed() / 1000.0;
                return listingAt >= 0 && tunnelAt >= 0 && channelAt >= 0;
            },
            kGiveUpMs);
        Q_UNUSED(measured);
        disconnect(tunnelSeen);
        disconnect(channelSeen);
        say("move %d (to site %d): the tunnel open again after %.1f s, the event channel after %.1f s, the "
              "listing asked at the move answered after %.1f s (-1: not within %d s)",
              move, g_world->site(), tunnelAt, channelAt, listingAt, kGiveUpMs / 1000);
        if (listingAt < 0 || listingAt * 1000 > kGenerousMs)
            ++notRecovered;
        if (tunnelAt >= 0)
            tunnelBack << tunnelAt;
        if (channelAt >= 0)
            channelBack << channelAt;
        if (listingAt >= 0)
            listingAnswered << listingAt;
    }
    say("median of %d moves: the tunnel open again after %.1f s, the event channel after %.1f s, the listing "
          "answered after %.1f s (goal: %.0f s); moves whose listing was not answered within %d s: %d",
          kMoves, median(tunnelBack), median(channelBack), median(listingAnswered), kGoalSeconds,
          kGenerousMs / 1000, notRecovered);
    QCOMPARE(notRecovered, 0);
    // No new sign-in: the session, its token and the window are the ones from before the moves.
    QVERIFY(g_config.isLoggedIn);
    QVERIFY(m_window->isVisible());
}

void NetworkMoveTest::folderOpenedDuringAMoveFillsIn()
{
    settle();
    doubleClickRow(rowNamed(QStringLiteral("家里的电脑")));
    QVERIFY(waitListed());
    QCOMPARE(m_window->getCurrentPath(), QStringLiteral("backup/") + kPc);
    const QStringList parentRows = namesOf(model()->files());
    QVERIFY(parentRows.contains(QStringLiteral("上传")));
    const QString folder = QStringLiteral("backup/") + kPc + QStringLiteral("/上传");
    const QStringList folderRows = [&] {
        QStringList names;
        for (const auto &entry : QDir(QString::fromStdString(g_world->box().boxRoot()) + QLatin1Char('/') + folder)
                                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            names << entry;
        return names;
    }();
    QVERIFY(!folderRows.isEmpty());

    // Whatever the view shows while the path names the new folder: only that folder's rows, or
    // nothing with a wait or a failure in its place.
    QStringList foreignRows;
    bool failureShown = false;
    bool waitShown = false;
    bool offlineShown = false;
    auto look = [&] {
        if (m_window->getTitleWidget()->nameLabel()->accessibleName() == QStringLiteral("离线"))
            offlineShown = true;
        if (!m_window->getCurrentPath().startsWith(folder))
            return;
        for (const QString &name : namesOf(model()->files()))
            if (!folderRows.contains(name))
                foreignRows << name;
        FileNullWidget *placeholder = m_window->getFileNullWidget();
        if (placeholder && placeholder->isVisible() && placeholder->firstLine() == QStringLiteral("获取文件列表失败！"))
            failureShown = true;
        if (view()->isRefreshing())
            waitShown = true;
    };
    QMetaObject::Connection onReset = connect(model(), &QAbstractItemModel::modelReset, this, look);
    QMetaObject::Connection onRows = connect(model(), &QAbstractItemModel::rowsInserted, this, look);
    QMetaObject::Connection onOver = connect(model(), &FileModel::getfilesover, this, look);

    // The box takes its time over the new tunnel, so that the folder is opened while it is away.
    p2psim::BoxPeerFaults slowBox;
    slowBox.keyRequestDelayMs = kSlowKeyMs;
    g_world->boxPeer().setFaults(slowBox);
    QVERIFY(g_world->moveClient());
    QElapsedTimer sinceUp;
    sinceUp.start();
    // Five seconds after the move, watched as they pass.
    const bool never = QTest::qWaitFor([&] {
        look();
        return false;
    }, 5000);
    Q_UNUSED(never);
    const int row = rowNamed(QStringLiteral("上传"));
    doubleClickRow(row);
    look();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->getCurrentPath().startsWith(folder), 5000);
    // Nothing pressed from here on: the folder's rows come by themselves.
    const bool filled = QTest::qWaitFor(
        [&] {
            look();
            const QStringList shown = namesOf(model()->files());
            return !view()->isRefreshing() && !shown.isEmpty() && shown.size() == folderRows.size();
        },
        kGiveUpMs);
    disconnect(onReset);
    disconnect(onRows);
    disconnect(onOver);
    g_world->boxPeer().setFaults(p2psim::BoxPeerFaults());
    say("the folder opened 5 s after the move showed its rows %.1f s after the new network was up (%s%s%s)",
        filled ? sinceUp.elapsed() / 1000.0 : -1.0, failureShown ? "a failure shown meanwhile" : "no failure shown",
        waitShown ? ", a wait shown" : "", offlineShown ? ", the title said 离线" : "");
    foreignRows.removeDuplicates();
    QVERIFY2(foreignRows.isEmpty(), qPrintable(QStringLiteral("rows of another folder under %1: %2")
                                                   .arg(folder, foreignRows.join(QStringLiteral(", ")))));
    QVERIFY2(filled, "the folder's rows did not come by themselves");
    // While the box was away the title said so, and it names the user again now.
    QVERIFY(offlineShown);
    QVERIFY(failureShown || waitShown);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->getTitleWidget()->nameLabel()->accessibleName() != QStringLiteral("离线"),
                             kGenerousMs);
    QVERIFY(!m_window->getFileNullWidget()->isVisible());
}

// A download at about a third when the client moves: it asks the box again by itself from the
// bytes it holds, ends with the box's bytes, and its speed falls to zero while nothing moves
// instead of showing the last rate through the stall.
void NetworkMoveTest::downloadCutByAMoveGoesOnFromItsBytes()
{
    settle();
    const qint64 bigSize = bigDownloadSize();
    const QString boxPath = QStringLiteral("share/move/big.bin");
    QVERIFY(QDir().mkpath(boxFilePath(QStringLiteral("share/move"))));
    const QByteArray boxMd5 = writeSeeded(boxFilePath(boxPath), bigSize, 95);
    QVERIFY(!boxMd5.isEmpty());
    QTemporaryDir local;
    QVERIFY(local.isValid());
    TransfFileInfo task;
    task.area = TransferArea::Normal;
    task.progresstype = TransferKind::FileDownload;
    task.srcpath = boxPath;
    task.filename = QStringLiteral("big.bin");
    task.allsize = bigSize;
    task.tarpath = local.filePath(task.filename);
    const QString id = transferTaskId(task.srcpath, task.tarpath);

    // What the engine reports, in the order it came: the bytes held, and the speed.
    QElapsedTimer clock;
    clock.start();
    qint64 progress = 0;
    struct SpeedReport
    {
        qint64 ms;
        qint64 bytesPerSecond;
        bool askedAgain;  // the box had a request made after the move
    };
    QVector<SpeedReport> speeds;  // from the move until bytes flow again
    bool moved = false;
    bool finished = false;
    qint64 heldBeforeResume = -1;
    double resumedAfter = -1;
    QElapsedTimer sinceUp;
    qint64 moveStartMs = -1;
    size_t logAtMove = 0;
    auto askedSinceMove = [&] {
        for (const auto &request : g_world->box().requestsFrom(logAtMove))
            if (request.path == kDownloadRoute)
                return true;
        return false;
    };
    QMetaObject::Connection onValue = connect(transfers(), &TransfControlThread::valuechanged, this,
                                              [&](const QString &of, qint64, qint64 done, int) {
        if (of != id)
            return;
        const qint64 now = done;
        // Bytes count as flowing again once they come from a request made after the move.
        const bool askedAgain = moved && resumedAfter < 0 && askedSinceMove();
        if (now > progress) {
            if (askedAgain && now > heldBeforeResume) {
                resumedAfter = sinceUp.elapsed() / 1000.0;
                // The engine reports a sample's speed just before its bytes: that speed is the
                // new request's.
                if (!speeds.isEmpty() && speeds.last().bytesPerSecond > 0 && speeds.last().askedAgain)
                    speeds.removeLast();
            }
            progress = now;
        }
        if (moved && resumedAfter < 0)
            heldBeforeResume = qMax(heldBeforeResume, now);
    });
    QMetaObject::Connection onSpeed = connect(transfers(), &TransfControlThread::speedchanged, this,
                                              [&](const QString &of, qint64 speed, int) {
        if (of == id && moved && resumedAfter < 0)
            speeds << SpeedReport{clock.elapsed(), speed, askedSinceMove()};
    });
    QMetaObject::Connection onEnd = connect(transfers(), &TransfControlThread::itemfinished, this,
                                            [&](const QString &of, int) { finished = finished || of == id; });
    // What the transfer list is told of a task that succeeded.
    QSignalSpy succeeded(transfers(), &TransfControlThread::OnDownDoneSignal);

    g_world->box().clearRequests();
    boxsim::Fault paced;
    paced.bytesPerSecond = kBoxSendRate;
    g_world->box().setFault(kDownloadRoute, paced);
    QVERIFY(transfers()->addDownloadTask(task, true));
    QTRY_VERIFY_WITH_TIMEOUT(progress >= bigSize * 3 / 10 || finished, kTransferGiveUpMs);
    QVERIFY2(!finished, "the download ended before the move");
    const qint64 atMove = progress;
    logAtMove = g_world->box().requests().size();
    moved = true;
    heldBeforeResume = atMove;
    moveStartMs = clock.elapsed();
    QVERIFY(g_world->moveClient());
    sinceUp.start();
    // The row as the user sees it once the engine said zero and before the box was asked again,
    // when no byte can move.
    const QString zeroShown = FormatSize(0, 2) + QStringLiteral("/S");
    QStringList rowShownStill;
    int rowLooks = 0;
    const bool ended = QTest::qWaitFor(
        [&] {
            const bool stillAfterZero = std::any_of(speeds.cbegin(), speeds.cend(),
                                                    [](const SpeedReport &r) { return r.bytesPerSecond == 0; });
            if (resumedAfter < 0 && stillAfterZero && !askedSinceMove()) {
                if (TransferItem *row = transferRow(id)) {
                    ++rowLooks;
                    if (row->speedText() != zeroShown)
                        rowShownStill << row->speedText();
                }
            }
            return finished;
        },
        kTransferGiveUpMs);
    const double endedAfter = sinceUp.elapsed() / 1000.0;
    disconnect(onValue);
    disconnect(onSpeed);
    disconnect(onEnd);
    g_world->box().clearFaults();

    std::vector<boxsim::RequestRecord> asked;
    for (const auto &request : g_world->box().requests())
        if (request.path == kDownloadRoute && request.params.count("path") && request.params.at("path") == boxPath.toStdString())
            asked.push_back(request);
    QStringList ranges;
    for (const auto &request : asked)
        ranges << QString::fromStdString(request.range.empty() ? std::string("(whole)") : request.range);
    // The bytes the box sent twice: what the client held when it asked again, less where its
    // Range began.
    qint64 rangeFrom = -1;
    if (asked.size() >= 2) {
        const QString range = QString::fromStdString(asked.back().range);
        if (range.startsWith(QLatin1String("bytes=")) && range.endsWith(QLatin1Char('-')))
            rangeFrom = range.mid(6, range.size() - 7).toLongLong();
    }
    const qint64 sentAgain = rangeFrom >= 0 ? qMax<qint64>(0, heldBeforeResume - rangeFrom) : -1;
    // The speed reported from the move until bytes flowed again.
    qint64 zeroAfterMs = -1;
    bool speedAfterZero = false;
    qint64 lastSpeedInStall = -1;
    for (const SpeedReport &report : speeds) {
        lastSpeedInStall = report.bytesPerSecond;
        if (report.bytesPerSecond == 0 && zeroAfterMs < 0)
            zeroAfterMs = report.ms - moveStartMs;
        else if (report.bytesPerSecond > 0 && zeroAfterMs >= 0)
            speedAfterZero = true;
    }
    say("download of %lld MB cut by a move at %lld MB: bytes flowed again %.1f s after the new network was up, "
        "asked with %s, bytes sent again: %lld; its speed fell to zero %.1f s after the move began (-1: never), "
        "its row showing %s in %d looks until the box was asked again; it ended %.1f s after the new network was up "
        "holding %lld bytes",
        bigSize / kMiB, atMove / kMiB, resumedAfter, qPrintable(ranges.join(QStringLiteral(", "))),
        sentAgain, zeroAfterMs >= 0 ? zeroAfterMs / 1000.0 : -1.0,
        qPrintable(rowShownStill.isEmpty() ? zeroShown : rowShownStill.join(QStringLiteral(", "))), rowLooks,
        ended ? endedAfter : -1.0,
        qMax(QFileInfo(task.tarpath).size(), QFileInfo(task.tarpath + QStringLiteral(".tempdata")).size()));
    QVERIFY2(ended, "the download did not end");
    QVERIFY2(QFileInfo(task.tarpath).size() == bigSize,
             qPrintable(QStringLiteral("the download ended without the whole file (%1 bytes held in %2)")
                            .arg(QFileInfo(task.tarpath + QStringLiteral(".tempdata")).size())
                            .arg(task.tarpath)));
    QCOMPARE(md5Of(task.tarpath), boxMd5);
    QVERIFY(!QFileInfo::exists(task.tarpath + QStringLiteral(".tempdata")));
    QCOMPARE(succeeded.count(), 1);
    // It went on by itself from what it held.
    QVERIFY(resumedAfter >= 0);
    QVERIFY2(asked.size() >= 2, qPrintable(ranges.join(QStringLiteral(", "))));
    QVERIFY(rangeFrom >= atMove);
    QCOMPARE(sentAgain, qint64(0));
    // While no byte moved the speed went to zero and stayed there.
    QVERIFY2(zeroAfterMs >= 0, "a speed other than zero stood through the stall");
    QVERIFY(!speedAfterZero);
    QCOMPARE(lastSpeedInStall, qint64(0));
    QVERIFY2(rowLooks > 0, "the transfer list had no row of the download during the stall");
    rowShownStill.removeDuplicates();
    QVERIFY2(rowShownStill.isEmpty(), qPrintable(rowShownStill.join(QStringLiteral(", "))));
    QFile::remove(boxFilePath(boxPath));
}

// The box completes an upload with its last chunk, and the move takes its answer: the chunk is
// sent again over the new tunnel, the box no longer knows the upload, and the client finds the
// file whole on the box instead of sending it again under a numbered name.
void NetworkMoveTest::uploadWhoseLastAnswerTheMoveTookLeavesOneFile()
{
    settle();
    QTemporaryDir local;
    QVERIFY(local.isValid());
    const QString source = local.filePath(QStringLiteral("up300.bin"));
    const QByteArray sourceMd5 = writeSeeded(source, 3 * kUploadChunk + 1000, 300);
    QVERIFY(!sourceMd5.isEmpty());
    const QString folder = QStringLiteral("share/moveup");
    TransfFileInfo task;
    task.area = TransferArea::Normal;
    task.progresstype = TransferKind::FileUpload;
    task.filename = QStringLiteral("up300.bin");
    task.srcpath = source;
    task.allsize = QFileInfo(source).size();
    task.tarpath = folder + QStringLiteral("/up300.bin");
    const QString id = transferTaskId(task.srcpath, task.tarpath);
    bool finished = false;
    QMetaObject::Connection onEnd = connect(transfers(), &TransfControlThread::itemfinished, this,
                                            [&](const QString &of, int) { finished = finished || of == id; });
    QSignalSpy succeeded(transfers(), &TransfControlThread::OnUploadDoneSignal);

    g_world->box().clearRequests();
    // The first three chunks are answered; the box takes the last one and holds its answer.
    boxsim::Fault lostAnswer;
    lostAnswer.after = 3;
    lostAnswer.times = 1;
    lostAnswer.stallAfterBytes = 0;
    g_world->box().setFault(kUploadRoute, lostAnswer);
    QVERIFY(transfers()->addUploadTask(task, true));
    QTRY_VERIFY_WITH_TIMEOUT(g_world->box().stalledRequests() == 1 || finished, kTransferGiveUpMs);
    QVERIFY2(!finished, "the upload ended before its last answer was held");
    const size_t heldAt = g_world->box().requests().size();
    QVERIFY(g_world->moveClient());
    QElapsedTimer sinceUp;
    sinceUp.start();
    const bool ended = QTest::qWaitFor([&] { return finished; }, kTransferGiveUpMs);
    const double endedAfter = sinceUp.elapsed() / 1000.0;
    disconnect(onEnd);
    g_world->box().clearFaults();

    qint64 sentAgain = 0;
    QStringList after;
    for (const auto &request : g_world->box().requestsFrom(heldAt)) {
        if (request.path != kUploadRoute)
            continue;
        for (const auto &part : request.formParts)
            sentAgain += part.filename.empty() ? 0 : qint64(part.size);
        after << QStringLiteral("offset %1: %2 %3")
                     .arg(QString::fromStdString(request.params.count("offset") ? request.params.at("offset") : ""))
                     .arg(request.status)
                     .arg(request.errorCode);
    }
    const QStringList onBox = QDir(boxFilePath(folder)).entryList(QDir::Files | QDir::NoDotAndDotDot);
    say("upload whose last answer the move took: ended %.1f s after the new network was up; after the move the box "
        "was sent %s, %lld bytes of the file again; the folder holds %s",
        ended ? endedAfter : -1.0, qPrintable(after.join(QStringLiteral(", "))), sentAgain,
        qPrintable(onBox.join(QStringLiteral(", "))));
    QVERIFY2(ended, "the upload did not end");
    QCOMPARE(onBox, QStringList{QStringLiteral("up300.bin")});
    QCOMPARE(md5Of(boxFilePath(task.tarpath)), sourceMd5);
    // The list says it succeeded, as it did.
    QCOMPARE(succeeded.count(), 1);
}

void NetworkMoveTest::shortCableOutKeepsTheTunnel()
{
    settle();
    const int tunnelsBefore = g_world->boxPeer().stats().tunnelsEstablished;
    QSignalSpy reports(TunnelControl::current(), &TunnelControl::connectstate);
    QVERIFY(g_world->setLinkUp(false));
    QTRY_VERIFY_WITH_TIMEOUT(!g_config.isOnline, kGenerousMs);
    QTest::qWait(kCableOutMs);
    QVERIFY(g_world->setLinkUp(true));
    QTRY_VERIFY_WITH_TIMEOUT(g_config.isOnline, kGenerousMs);
    // Longer than any check of the tunnel the client makes on the way back.
    QTest::qWait(15000);
    const int answeredBefore = answeredListings();
    m_window->onRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(answeredListings() > answeredBefore && !view()->isRefreshing(), kGenerousMs);
    QCOMPARE(reports.count(), 0);
    QCOMPARE(g_world->boxPeer().stats().tunnelsEstablished, tunnelsBefore);
    QCOMPARE(channel()->state(), int(WebSocketClient::Connected));
}

int main(int argc, char **argv)
{
    // "--udp": the box offers a punched UDP path instead of the relay.
    int boxMask = 8;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--udp") == 0) {
            boxMask = 4;
            g_tunnelType = 4;
            for (int j = i; j < argc - 1; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    // Before any thread of the program's own: from here on every thread is on the client's side.
    MovingClientWorld world(boxMask);
    // A move is measured against the tunnel's own time-out of about 45 s, several times over.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "1200000");
    g_world = &world;
    if (world.ready() && world.enterClientSide() && !world.pointSettingsHere())
        qFatal("the settings could not be pointed at the lab");
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    NetworkMoveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_network_move.moc"
