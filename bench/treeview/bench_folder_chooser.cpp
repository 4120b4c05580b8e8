// The destination-folder chooser opening a folder of 200 sub-folders through the tunnel, after a
// real sign-in against the box, cloud and tunnel doubles: how late a 10 ms GUI timer fires while
// the listing runs, beside the same timer in an idle loop (goal: p99 under 16 ms), and how long
// the rows take to show beside the listing's own time through the tunnel (goal: within 20 ms).
#include "FileBrowserHost.h"
#include "FileInfoListThread.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "M2mThread.h"
#include "MetaTypes.h"
#include "MyOperateFileTreeModel.h"
#include "MyOperateFileTreeWidget.h"
#include "SigninPeers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Both measured loops use this count, so the listing median and the chooser median each rest on 20
// samples.
constexpr int kRounds = 20;
// Serves as the timer's interval and as the amount taken off each gap in TickWatch, so the two
// cannot drift apart. The printed texts spell out "10 ms" and need changing by hand.
constexpr int kTickMs = 10;
const QString kUuid = QStringLiteral("bench-chooser-pc");

// It is a widget itself, so it can hand itself out as the browser's window and file area. There is
// no status bar or transfer controller behind it, and those two answers are null.
class ChooserHost : public QWidget, public FileBrowserHost
{
public:
    QString browserPath() const override { return QString(); }
    QString browserRoot() const override { return QStringLiteral("backup/"); }
    int browserFileType() const override { return 7; }
    int browserWorkStation() const override { return 3; }
    StatusBar *browserStatusBar() const override { return nullptr; }
    QString browserClientUuid() const override { return QStringLiteral("all"); }
    QString browserClientType() const override { return QStringLiteral("win"); }
    QList<int> browserDetailSelectedRows() const override { return {}; }
    QString browserIconViewIcon(const QString &) const override { return QString(); }
    QString browserListViewIcon(const QString &) const override { return QString(); }
    TransfControlThread *browserTransferController() const override { return nullptr; }
    void browserTokenTimeOut() override {}
    void browserRefreshPCClients() override {}
    QWidget *browserWindow() const override { return const_cast<ChooserHost *>(this); }
    QWidget *browserFileArea() const override { return const_cast<ChooserHost *>(this); }
    int browserPageIndex() const override { return 1; }
    void browserSwitchPathEditor() override {}
    void browserSetClipboardFiles(const QuorixPC::FileInfoList &, bool) override {}
    void browserGetFileNull(NullFileType) override {}
};

double percentile(std::vector<double> v, double p)
{
    // Without this, size() - 1 would wrap round on an empty vector and the index would point
    // outside it.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Lateness (ms) of every tick of a 10 ms timer while the loop runs until done() is true.
class TickWatch
{
public:
    TickWatch()
    {
        // Qt's default coarse timer may be off by 5% of the interval, which would be counted as
        // lateness of the loop.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = m_clock.nsecsElapsed() / 1e6;
            // A gap of 37 ms since the last tick counts as 27 ms late, and a tick that comes early
            // counts as 0. QTimer does not queue up missed ticks, so one long block gives one
            // large sample, not several.
            late.push_back(std::max(0.0, now - m_last - kTickMs));
            m_last = now;
        });
    }
    // Keeps what is already in late, so main can start and stop one watch in every round and get a
    // single pooled series. m_last must go back to 0 with the clock, or the first gap of a new
    // round would be measured from a time of the previous one.
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start(kTickMs);
    }
    void stop() { m_timer.stop(); }
    std::vector<double> late;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
};

// Waits in a nested event loop, not a sleep, so timers and paint events go on being handled; the
// idle measurement depends on that.
void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// The goals are only printed, never checked: the program returns 0 whatever the figures, and stops
// early through qFatal when the setup fails.
int main(int argc, char **argv)
{
    // Declared first and so destroyed last, after the tunnel and the dialogs that talk to the
    // doubles.
    SigninPeers peers;
    if (!peers.start(1))
        qFatal("the doubles did not start");
    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    QProcess uptime;
    uptime.start(QStringLiteral("uptime"), QStringList());
    uptime.waitForFinished(2000);
    std::printf("machine load: %s", uptime.readAllStandardOutput().constData());

    boxsim::BoxSim &box = peers.box();
    const boxsim::SimUser user = box.addUser("alice", "pw", "Alice", true);
    const boxsim::SimSession session = box.signIn("alice", kUuid.toStdString());
    // One small file in each of d000 to d199 is what makes the sub-folders. The 200 appears again
    // in the listing's last argument and in the report's text.
    for (int i = 0; i < 200; ++i)
        box.putFile(QStringLiteral("backup/%1/上传/d%2/x").arg(kUuid).arg(i, 3, 10, QLatin1Char('0')).toStdString(), "x");
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.uuid = kUuid;
    g_config.sessionInfo.uid = QString::fromStdString(user.uid);

    M2mThread tunnel;
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    QList<QuorixPC::DevInfo> devices;
    QString message;
    // The test for an empty list also guards the devices.first() calls below.
    if (!tools->getDeviceList(devices, message) || devices.isEmpty())
        qFatal("no device list: %s", qPrintable(message));
    if (!tools->m2mConnect(devices.first().m2m.sid, devices.first().m2m.domain))
        qFatal("the tunnel did not open");
    // Set only now, after the tunnel is open: the bare listing and the chooser are both measured
    // with the session pointing at this local port.
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(peers.localPort());
    g_config.sessionInfo.device.sn = peers.serial();

    // The listing's own time through the tunnel.
    std::vector<double> listing;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer t;
        t.start();
        // Made on the heap and never deleted by hand: finished triggers deleteLater. The time
        // covers starting the thread and the arrival of finished in this loop, not just the
        // request.
        auto *thread = new FileInfoListThread(0, {QStringLiteral("win")}, QStringLiteral("backup/%1/上传").arg(kUuid),
                                              QString(), QStringLiteral("dir"), QStringLiteral("none"), 0, 200);
        QEventLoop loop;
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        thread->start();
        loop.exec();
        listing.push_back(t.nsecsElapsed() / 1e6);
    }

    // An idle loop with the same timer.
    TickWatch idle;
    idle.start();
    // About 200 ticks, so the idle p99 is the third largest of them.
    waitMs(2000);
    idle.stop();

    // The chooser opening the folder, a fresh dialog each round.
    ChooserHost host;
    TickWatch during;
    std::vector<double> shown;
    int rows = 0;
    for (int i = 0; i < kRounds; ++i) {
        // A new dialog each round, so no round finds the folder already loaded by the one before.
        MyOperateFileTreeWidget dialog(&host, false, false);
        dialog.show();
        // Lets the first show and paint finish before the clock starts.
        waitMs(50);
        QTreeView *tree = dialog.treeView();
        // The folder is picked by position, the second top-level row. The row count in the report
        // tells whether it was the one with 200 sub-folders.
        const QModelIndex upload = tree->model()->index(1, 0);
        QEventLoop loop;
        // This signal is the only thing that ends the loop, so the connection has to stand before
        // expand() sets the fetch going.
        QObject::connect(dialog.model(), &MyOperateFileTreeModel::getfilelistover, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        during.start();
        t.start();
        tree->expand(upload);
        loop.exec();
        QCoreApplication::processEvents();
        // repaint() draws inside the call, so the time taken next includes the painted rows and
        // not just the filled model.
        tree->viewport()->repaint();
        shown.push_back(t.nsecsElapsed() / 1e6);
        // Stopped before the next dialog is built, so that its construction and first paint do not
        // count as lateness.
        during.stop();
        rows = tree->model()->rowCount(upload);
    }

    std::printf("chooser, 200 sub-folders through the tunnel (%d rounds, %d rows shown):\n", kRounds, rows);
    std::printf("  10 ms timer lateness during the fetch: p50 %.2f ms, p99 %.2f ms | idle loop p50 %.2f ms, "
                "p99 %.2f ms (goal p99 < 16 ms)\n",
                percentile(during.late, 0.5), percentile(during.late, 0.99), percentile(idle.late, 0.5),
                percentile(idle.late, 0.99));
    // The difference is between two medians, not a median of paired rounds, as the two loops ran
    // one after the other: 48 ms shown and 35 ms listed would give 13 ms.
    std::printf("  rows shown after p50 %.2f ms | the listing alone p50 %.2f ms | difference %.2f ms "
                "(goal within 20 ms)\n",
                percentile(shown, 0.5), percentile(listing, 0.5), percentile(shown, 0.5) - percentile(listing, 0.5));
    tunnel.stopAndWait(5000);
    return 0;
}
