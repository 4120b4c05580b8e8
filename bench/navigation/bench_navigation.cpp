// Navigation on the GUI thread, measured through the real main window after a real sign-in
// against the box, cloud and tunnel doubles.
//
// 1. A click on a navigation entry, a PC row or a crumb, until the pane, the crumbs and the path
//    bar are updated (the click plus the events it leaves behind), p50 and p99 over 1,000 clicks
//    at a depth of 20 with six PCs; beside one listing of the same folder through the tunnel (the
//    wait the user has anyway), goal: p99 at most 5 % of it.
// 2. The storage gauge's time on the GUI thread per tick (the tick itself and the delivery of the
//    answer), beside an idle timer tick; goal: under 2 ms.
#include "DevItem.h"
#include "FileView.h"
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "SdkListeners.h"
#include "LeftWidget.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "PPushButton.h"
#include "PathGroup.h"
#include "PathWidget.h"
#include "RequestPool.h"
#include "SigninPeers.h"
#include "XPushButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

SigninPeers *g_peers = nullptr;
const std::string kHomePc = "c1000000000000000000000000000001";
constexpr int kClicks = 1000;
constexpr int kDepth = 20;
constexpr int kGaugeTicks = 200;
constexpr int kListings = 20;

// Times every event delivered to one object, for the GUI thread's share of the gauge.
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    QObject *watched = nullptr;
    std::vector<double> *sink = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!sink || receiver != watched)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool done = QApplication::notify(receiver, event);
        sink->push_back(t.nsecsElapsed() / 1e6);
        return done;
    }
};

// With TESSARO_PERF_CONTROL and TESSARO_PERF_ACK naming the control and answer fifos of
// `perf record -D -1 --control=fifo:CONTROL,ACK`,
// only the measured spans of one part are recorded: the clicks, or with TESSARO_PERF_PART=gauge
// the gauge's ticks.
class PerfControl
{
public:
    explicit PerfControl(const char *part)
    {
        const QByteArray path = qgetenv("TESSARO_PERF_CONTROL");
        const QByteArray wanted = qgetenv("TESSARO_PERF_PART");
        if (path.isEmpty() || (wanted.isEmpty() ? QByteArray("clicks") : wanted) != part)
            return;
        m_fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        m_ack = ::open(qgetenv("TESSARO_PERF_ACK").constData(), O_RDONLY | O_CLOEXEC);
    }
    ~PerfControl()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_ack >= 0)
            ::close(m_ack);
    }
    void enable() { send("enable\n", 7); }
    void disable() { send("disable\n", 8); }

private:
    void send(const char *text, size_t size)
    {
        if (m_fd < 0 || ::write(m_fd, text, size) < 0)
            return;
        // perf reads the fifo in its own time: wait for its answer, so the recording starts and
        // ends with the measured span.
        char answer[5];
        if (m_ack >= 0 && ::read(m_ack, answer, sizeof answer) < 0)
            m_ack = -1;
    }
    int m_fd = -1;
    int m_ack = -1;
};

// Notes the first paint of the icon view's rows once its listing has ended.
class RowsPaintWatch : public QObject
{
public:
    explicit RowsPaintWatch(FileView *view) : m_view(view) { view->viewport()->installEventFilter(this); }
    ~RowsPaintWatch() override { m_view->viewport()->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_view->isRefreshing())
            painted = true;
        return false;
    }

private:
    FileView *m_view;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// The GUI thread's own CPU time: on a machine shared with busy neighbours the wall time of a
// click also holds the waits for a CPU; this shows the work apart from them.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

QString load()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
}

bool signIn(MainWidget &w)
{
    QTimer driver;
    bool used = false;
    QObject::connect(&driver, &QTimer::timeout, [&used] {
        IdraLoginDialog *dialog = g_idraSdk->loginDialog();
        if (dialog && dialog->isVisible() && dialog->submitButton()->isEnabled()) {
            dialog->accountEdit()->setText(QStringLiteral("alice"));
            dialog->passwordEdit()->setText(QStringLiteral("pw"));
            dialog->submitButton()->click();
        }
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *devices = qobject_cast<LoginDevWidget *>(top);
            if (used || !devices || !devices->isVisible() || devices->rows().isEmpty())
                continue;
            DevItem *row = devices->rows().value(0);
            if (row && row->useButton()->text() == QStringLiteral("使用")) {
                used = true;
                QTest::mouseClick(row->useButton(), Qt::LeftButton);
            }
        }
    });
    driver.start(20);
    w.showFirstLogin();
    auto *login = static_cast<LoginWidget *>(w.getLoginWidget());
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !login->loginButtonWidget()->isEnabled())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    return QTest::qWaitFor([&w] { return w.isVisible(); }, 60000);
}

// One measured click: the click itself, then the events it leaves behind. Kept out of line so
// `valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredClick*'` counts only it.
__attribute__((noinline)) void measuredClick(QAbstractButton *target, double *clickOnly, QElapsedTimer &t)
{
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    *clickOnly = t.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
}

XPushButton *entry(MainWidget &w, const char *key)
{
    for (XPushButton *e : w.getLeftWidget()->entries())
        if (e->objectName() == QLatin1String(key))
            return e;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    const boxsim::SimUser alice = peers.box().addUser("alice", "pw", "Alice", true);
    peers.box().addBackupClient(alice.uid, kHomePc, "windows", "家里的电脑");
    for (int i = 2; i <= 5; ++i)
        peers.box().addBackupClient(alice.uid, "c10000000000000000000000000000" + std::to_string(10 + i), "windows",
                                    "电脑" + std::to_string(i));
    // A folder chain 20 segments deep, with a few files at its end.
    QString deepPath = QString::fromStdString("backup/" + kHomePc + "/备份");
    QString deepDisplay = QStringLiteral("backup/家里的电脑/备份");
    for (int i = 3; i < kDepth; ++i) {
        deepPath += QStringLiteral("/层%1").arg(i);
        deepDisplay += QStringLiteral("/层%1").arg(i);
    }
    for (int i = 0; i < 50; ++i)
        peers.box().putFile((deepPath + QStringLiteral("/文件%1.txt").arg(i)).toStdString(), std::string(1000, 'x'));
    deepPath += QLatin1Char('/');
    deepDisplay += QLatin1Char('/');

    TimingApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    auto window = std::make_unique<MainWidget>();
    MainWidget &w = *window;
    g_config.isFirstUse = false;
    g_config.showMode = 0;
    w.OnNetWorkStatusChanged(true);
    if (!signIn(w))
        qFatal("the sign-in did not reach the main window");
    (void)QTest::qWaitForWindowExposed(&w);
    if (!QTest::qWaitFor([&w] { return w.getLeftWidget()->pcClientButtons().size() == 6; }, 30000))
        qFatal("the six PCs were not listed");
    w.getLeftWidget()->stopDiskSizeTimer();

    // 1. Clicks at depth 20: a crumb in the middle, a PC row, an area entry and back, each from
    // the deep folder the file view would have opened.
    std::vector<double> clicks;
    clicks.reserve(kClicks);
    // The click's own handling (pane, crumbs, path bar), apart from the repaint and the listing
    // start that follow in the event loop.
    std::vector<double> clickOnly;
    std::vector<double> clickCpu;
    // The same clicks by kind: a crumb, a PC row, an area entry.
    std::vector<double> byKind[3];
    QPushButton *pcRow = w.getLeftWidget()->pcClientButtons().at(1);
    PerfControl perf("clicks");
    for (int i = 0; i < kClicks; ++i) {
        w.handlePathChanged(deepPath, deepDisplay, PcStation, ReasonOpenFolder);
        // Entries and crumbs take no clicks while the icon view lists: wait as a person would.
        while (w.getFileView()->isRefreshing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QAbstractButton *target = nullptr;
        switch (i % 3) {
        case 0:
            target = w.getPathWidget()->pathGroup()->crumbs().at(10);
            break;
        case 1:
            target = pcRow->isChecked() ? w.getLeftWidget()->pcClientButtons().at(2) : pcRow;
            break;
        default:
            target = entry(w, "pcserver");
            break;
        }
        perf.enable();
        QElapsedTimer t;
        const double cpu = threadCpuMs();
        t.start();
        double only = 0;
        measuredClick(target, &only, t);
        clickOnly.push_back(only);
        clicks.push_back(t.nsecsElapsed() / 1e6);
        byKind[i % 3].push_back(clicks.back());
        clickCpu.push_back(threadCpuMs() - cpu);
        perf.disable();
    }
    const int crumbs = w.getPathWidget()->pathGroup()->crumbs().size();

    // The wait the user has anyway: the icon view lists the same folder through the tunnel, from
    // its request until its rows are painted.
    w.handlePathChanged(deepPath, deepDisplay, PcStation, ReasonOpenFolder);
    while (w.getFileView()->isRefreshing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    std::vector<double> listings;
    {
        RowsPaintWatch rows(w.getFileView());
        for (int i = 0; i < kListings; ++i) {
            QElapsedTimer t;
            t.start();
            rows.painted = false;
            w.getFileView()->onRefresh();
            if (!w.getFileView()->isRefreshing())
                qFatal("the icon view did not list");
            while (!rows.painted && t.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (!rows.painted)
                qFatal("the icon view's rows were not painted");
            listings.push_back(t.nsecsElapsed() / 1e6);
            if (w.getFileView()->model()->rowCount() != 50)
                qFatal("the deep folder showed %d rows", w.getFileView()->model()->rowCount());
        }
    }

    // The listing request alone, on a reused thread as the view runs it: until its reply is
    // delivered to the GUI thread, without filling and painting the rows.
    std::vector<double> replies;
    RequestPool listingPool;
    for (int i = 0; i < kListings; ++i) {
        QElapsedTimer t;
        t.start();
        auto *thread = new FileInfoListThread(0, deepPath, deepDisplay, QStringLiteral("all"),
                                              QStringLiteral("name_asc"), 0, 200);
        QEventLoop loop;
        int count = -1;
        QObject::connect(thread, &FileInfoListThread::myfinished, &loop, [&](QVariant list, int) {
            count = list.value<QuorixPC::FileInfoList>().size();
            loop.quit();
        });
        QObject::connect(thread, &FileInfoListThread::myerror, &loop, [&](int, QString) { loop.quit(); });
        listingPool.start(thread);
        loop.exec();
        replies.push_back(t.nsecsElapsed() / 1e6);
        if (count != 50)
            qFatal("the deep folder listed %d entries", count);
    }

    // 2. The gauge per tick on the GUI thread, beside an idle timer tick.
    LeftWidget *pane = w.getLeftWidget();
    std::vector<double> gauge;
    app.watched = pane;
    PerfControl gaugePerf("gauge");
    gaugePerf.enable();
    for (int i = 0; i < kGaugeTicks; ++i) {
        std::vector<double> events;
        app.sink = &events;
        QElapsedTimer t;
        t.start();
        pane->OnTimerRefreshDiskSize();
        double busy = t.nsecsElapsed() / 1e6;
        QEventLoop loop;
        QObject::connect(pane, &LeftWidget::diskSizeRefreshed, &loop, &QEventLoop::quit);
        loop.exec();
        app.sink = nullptr;
        for (double e : events)
            busy += e;
        gauge.push_back(busy);
    }
    gaugePerf.disable();
    QObject idle;
    QTimer idleTimer;
    idleTimer.setInterval(1);
    QObject::connect(&idleTimer, &QTimer::timeout, &idle, [] {});
    std::vector<double> idleTicks;
    app.watched = &idleTimer;
    app.sink = &idleTicks;
    idleTimer.start();
    (void)QTest::qWaitFor([&idleTicks] { return idleTicks.size() >= size_t(kGaugeTicks); }, 30000);
    idleTimer.stop();
    app.sink = nullptr;

    const double listingMedian = percentile(listings, 0.5);
    std::printf("machine load (1/5/15 min, runnable/all, last pid): %s\n", qPrintable(load()));
    std::printf("navigation click until pane, crumbs and path bar are updated (%d clicks, depth %d, six PCs, "
                "%d crumbs at the end)\n",
                kClicks, kDepth, crumbs);
    std::printf("  click      p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms\n", percentile(clicks, 0.5),
                percentile(clicks, 0.99), percentile(clicks, 1.0));
    std::printf("  click only p50 %8.3f ms  p99 %8.3f ms\n", percentile(clickOnly, 0.5), percentile(clickOnly, 0.99));
    const char *const kinds[3] = {"crumb", "PC row", "area entry"};
    for (int k = 0; k < 3; ++k)
        std::printf("    %-10s p50 %8.3f ms  p99 %8.3f ms\n", kinds[k], percentile(byKind[k], 0.5),
                    percentile(byKind[k], 0.99));
    std::printf("  click, GUI thread CPU time p50 %8.3f ms  p99 %8.3f ms\n", percentile(clickCpu, 0.5),
                percentile(clickCpu, 0.99));
    std::printf("  listing of the same folder through the tunnel, request until rows painted (%d runs): "
                "p50 %8.3f ms  min %8.3f ms\n",
                kListings, listingMedian, percentile(listings, 0.0));
    std::printf("  (its request alone, until the reply reaches the GUI thread: p50 %8.3f ms  min %8.3f ms)\n",
                percentile(replies, 0.5), percentile(replies, 0.0));
    std::printf("  ratio click p99 / listing p50: %.1f %% (goal: at most 5 %%)\n",
                100.0 * percentile(clicks, 0.99) / listingMedian);
    std::printf("storage gauge on the GUI thread per tick (%d ticks)\n", kGaugeTicks);
    std::printf("  gauge tick p50 %8.3f ms  p99 %8.3f ms  (goal: under 2 ms)\n", percentile(gauge, 0.5),
                percentile(gauge, 0.99));
    std::printf("  idle timer tick p50 %8.3f ms  p99 %8.3f ms\n", percentile(idleTicks, 0.5),
                percentile(idleTicks, 0.99));
    std::fflush(stdout);
    w.quitApp();
    return 0;
}
