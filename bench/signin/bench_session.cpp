// The session of the main window through a real tunnel on loopback, timed, each figure beside a
// baseline measured in the same run:
//  1. session start: from the tunnel up (the tunnel thread's connectstate 0) through what the
//     login window does next (box login, access-PIN state, backup-client record, the hand-over)
//     to the main window shown with its event channel connected; median of 20, beside one small
//     listing through the same tunnel; the hand-over is split where the main window's session
//     start logs its first line;
//  2. event latency: from the box double's push of a box-name event to the main window's
//     hostNameChanged, p50 and p99 of 200, beside a plain QWebSocket subscribed to the same box
//     through the same tunnel, which receives the same pushes.
// Between the runs of 1 the session ends the way a box-side unbind ends it; only that ending's
// wait is shortened (the test wait divisor, also applied to the tunnel's keep-alive pace). Nothing
// in the timed spans waits on a timer.
#include "BoxSessionSteps.h"
#include "FileInfoListThread.h"
#include "GlobalConfig.h"
#include "SessionLifecycle.h"
#include "GlobalReqMgrTools.h"
#include "LoginWidget.h"
#include "M2mThread.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "RequestConnections.h"
#include "SigninPeers.h"
#include "WebSocketClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr int kWaitDivisor = 20;
constexpr int kStartRuns = 20;
constexpr int kEvents = 200;
const char kClient[] = "bench-session-client";

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

double msSince(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// When the main window's session start began: it logs "showWidgetFromLogin:" first, so the hand-over
// splits into the login window's part and the main window's without touching either.
QElapsedTimer g_windowStartClock;
qint64 g_windowStartNs = -1;
QtMessageHandler g_previousHandler = nullptr;

void noteWindowStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_windowStartNs < 0 && message.startsWith(QLatin1String("showWidgetFromLogin:")))
        g_windowStartNs = g_windowStartClock.nsecsElapsed();
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Runs the event loop until done() holds or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool listShare()
{
    auto *thread = new FileInfoListThread(1, QStringLiteral("share/"), QString(), QStringLiteral("all"),
                                          QStringLiteral("name_asc"), 0, 200);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QSignalSpy done(thread, &FileInfoListThread::myfinished);
    thread->start();
    return done.wait(10000);
}

struct Bench {
    SigninPeers &peers;
    MainWidget &window;
    boxsim::SimSession session;
    QuorixPC::DevInfo box;

    void setTokens()
    {
        QuorixPC::SessionInfo &s = g_config.sessionInfo;
        s.token = QString::fromStdString(session.accessToken);
        s.refreshToken = QString::fromStdString(session.refreshToken);
        s.uuid = QString::fromLatin1(kClient);
    }

    bool openTunnel()
    {
        if (!GlobalReqMgrTools::instance()->m2mConnect(box.m2m.sid, box.m2m.domain))
            return false;
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(peers.localPort());
        return true;
    }

    // The time of each step of the last startSession(), in order.
    std::vector<std::pair<const char *, double>> steps = {};

    // What the device list and the login window do once the tunnel is up, then the main window's
    // session start, until the window shows with its channel connected.
    bool startSession()
    {
        steps.clear();
        QElapsedTimer clock;
        clock.start();
        const auto step = [&](const char *name) {
            steps.emplace_back(name, msSince(clock));
            clock.restart();
        };
        GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
        QString message;
        if (!tools->loginDevice(message))
            return false;
        step("box login");
        QString salt;
        if (!tools->getPinInfo(salt, box.sn))
            return false;
        step("access-PIN state");
        if (!tools->checkBackupClient(message))
            return false;
        step("backup-client record");
        noteSignedInBox(QStringLiteral("alice"), box);
        g_windowStartNs = -1;
        g_windowStartClock.start();
        static_cast<LoginWidget *>(window.getLoginWidget())->enterMainWindow(false);
        const double handOver = msSince(clock);
        const double loginPart = g_windowStartNs >= 0 ? g_windowStartNs / 1e6 : handOver;
        steps.emplace_back("hand-over, login window", loginPart);
        steps.emplace_back("session start, main window", handOver - loginPart);
        clock.restart();
        WebSocketClient *channel = window.getWebSocketClient();
        const bool up = waitUntil(
            [&] { return window.isVisible() && channel->state() == WebSocketClient::Connected; }, 15000);
        step("channel connected after");
        return up;
    }

    // The box unbinds this user: the window's teardown, back to the login page.
    bool endSession()
    {
        emit window.serverunbind();
        return waitUntil([] { return !g_config.isLoggedIn; }, 30000)
               && waitUntil([&] { return peers.box().eventSubscribers() == 0; }, 10000);
    }
};

void startFigures(Bench &bench)
{
    std::vector<double> starts, listings;
    std::vector<std::pair<const char *, std::vector<double>>> perStep;
    for (int run = 0; run < kStartRuns; ++run) {
        bench.setTokens();
        if (!bench.openTunnel()) {
            std::printf("run %d: the tunnel did not open\n", run);
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        if (!bench.startSession()) {
            std::printf("run %d: the session did not start\n", run);
            bench.endSession();
            continue;
        }
        starts.push_back(msSince(clock));
        for (size_t i = 0; i < bench.steps.size(); ++i) {
            if (perStep.size() <= i)
                perStep.emplace_back(bench.steps[i].first, std::vector<double>());
            perStep[i].second.push_back(bench.steps[i].second);
        }
        clock.restart();
        if (listShare())
            listings.push_back(msSince(clock));
        if (!bench.endSession())
            std::printf("run %d: the session did not end\n", run);
    }
    const double start = percentile(starts, 0.5);
    const double listing = percentile(listings, 0.5);
    std::printf("session start, tunnel up to window shown with the channel connected, median of %zu, load %s\n",
                starts.size(), qPrintable(loadAverage()));
    std::printf("  session start:                 %8.1f ms   (goal: at most 300 ms)\n", start);
    for (const auto &step : perStep)
        std::printf("    %-28s %8.1f ms\n", step.first, percentile(step.second, 0.5));
    std::printf("  baseline, one small listing:   %8.1f ms\n", listing);
    std::printf("  ratio:                         %8.1f x    (goal: at most 15 x)\n\n",
                listing > 0 ? start / listing : 0.0);
}

void eventFigures(Bench &bench)
{
    bench.setTokens();
    if (!bench.openTunnel() || !bench.startSession()) {
        std::printf("event latency: the session did not start\n");
        return;
    }
    QWebSocket plain;
    plain.open(QUrl(SessionLifecycle::eventChannelUrl()));
    if (!waitUntil([&] { return plain.state() == QAbstractSocket::ConnectedState; }, 15000)
        || !waitUntil([&] { return bench.peers.box().eventSubscribers() == 2; }, 10000)) {
        std::printf("event latency: the plain subscriber did not connect\n");
        return;
    }

    QElapsedTimer clock;
    double windowAt = -1;
    double plainAt = -1;
    QObject::connect(&bench.window, &MainWidget::hostNameChanged, &bench.window,
                     [&] { windowAt = msSince(clock); });
    QObject::connect(&plain, &QWebSocket::textMessageReceived, &plain, [&] { plainAt = msSince(clock); });
    std::vector<double> windowMs, plainMs;
    for (int i = 0; i < kEvents; ++i) {
        windowAt = plainAt = -1;
        const std::string event = R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":"box-)"
                                  + std::to_string(i) + R"("}})";
        clock.start();
        bench.peers.box().pushEvent(event);
        if (!waitUntil([&] { return windowAt >= 0 && plainAt >= 0; }, 5000)) {
            std::printf("event %d was not received by both\n", i);
            continue;
        }
        windowMs.push_back(windowAt);
        plainMs.push_back(plainAt);
        QTest::qWait(10);
    }
    const double window99 = percentile(windowMs, 0.99);
    const double plain99 = percentile(plainMs, 0.99);
    std::printf("pushed event to its signal, %zu events, load %s\n", windowMs.size(), qPrintable(loadAverage()));
    std::printf("  main window (hostNameChanged): p50 %6.2f ms  p99 %6.2f ms\n", percentile(windowMs, 0.5), window99);
    std::printf("  plain QWebSocket (baseline):   p50 %6.2f ms  p99 %6.2f ms\n", percentile(plainMs, 0.5), plain99);
    std::printf("  p99 ratio:                     %6.2f x    (goal: at most 1.5 x)\n",
                plain99 > 0 ? window99 / plain99 : 0.0);
    plain.close();
    bench.endSession();
}

} // namespace

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(kWaitDivisor))
        return 1;
    QApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    peers.box().addUser("alice", "pw", "Alice", true);
    peers.box().putFile("share/hello.txt", "hello");

    // As the client's main keeps them: the cloud's connections and TLS sessions between requests.
    RequestConnections connections;
    MainWidget window;
    // After the window, which may put in the client's debug log handler; that one still runs.
    g_previousHandler = qInstallMessageHandler(&noteWindowStart);
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    g_config.isShowTray = true;
    window.OnNetWorkStatusChanged(true);
    g_config.isOnline = true;

    Bench bench{peers, window, peers.box().signIn("alice", kClient), {}};
    bench.setTokens();
    QList<QuorixPC::DevInfo> devices;
    QString message;
    if (!GlobalReqMgrTools::instance()->getDeviceList(devices, message) || devices.isEmpty()) {
        std::printf("no device list: %s\n", qPrintable(message));
        return 1;
    }
    bench.box = devices.first();

    startFigures(bench);
    eventFigures(bench);
    if (g_m2mThread)
        g_m2mThread->stopAndWait(10000);
    return 0;
}
