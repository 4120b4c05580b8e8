// The main window's costs, each beside a baseline measured in the same run:
//  1. process start until the login window is up, the CPU the process used until then and its
//     resident memory, for the client (TessaroApp, offscreen, a fresh home each run) beside a bare
//     QApplication showing one empty frameless window (bench_mainwindow_bare, linked against Qt
//     Widgets only); medians of 5 alternating runs;
//  2. CPU time of the GUI thread over 10 s with a first-use guide page shown over the main
//     window, beside the same window without the overlay;
//  3. the quit with five downloads running from the box double, beside the same quit with
//     nothing running: a child process that holds the window as the program's main() does ends
//     its event loop, and the time runs until the process has exited (the window's destructor with
//     the tunnel, stores, workers and settings, the request connections, curl's clean-up and the
//     process's own exit); medians of 10.
// The machine is shared: its load average is printed with the figures.
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "MaskWidget.h"
#include "MetaTypes.h"
#include "RequestConnections.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"
#include "WorkerThreadHolder.h"
#include "boxsim/BoxSim.h"
#include "ClientSandbox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <ctime>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

double rssMiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of every live thread of a process so far (the scheduler's nanosecond figure, not
// the 10 ms ticks of /proc/PID/stat).
double processCpuMs(qint64 pid)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

struct StartFigure {
    double ms = 0;
    double cpu = 0;
    double rss = 0;
};

// Starts a program in a fresh home and waits for its sign of a shown window: a line on its
// standard output (the bare window) or in its debug log (the client).
StartFigure startOnce(const QString &program, const QStringList &args, bool client)
{
    const ClientSandbox sandbox;
    const QString log = sandbox.logPath();

    QProcess p;
    p.setProcessEnvironment(sandbox.env);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    p.waitForStarted();
    StartFigure figure;
    QByteArray out;
    for (;;) {
        if (clock.elapsed() > 30000)
            break;
        if (client) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("MyFirstLoginShow"))
                break;
            QThread::msleep(2);
        } else {
            p.waitForReadyRead(5);
            out += p.readAllStandardOutput();
            if (out.contains("shown"))
                break;
        }
    }
    figure.ms = clock.nsecsElapsed() / 1e6;
    figure.cpu = processCpuMs(p.processId());
    QThread::msleep(500);
    figure.rss = rssMiB(p.processId());
    p.kill();
    p.waitForFinished(10000);
    return figure;
}

void startFigures()
{
    std::vector<double> clientMs, clientCpu, clientRss, bareMs, bareCpu, bareRss;
    for (int i = 0; i < 5; ++i) {
        const StartFigure bare = startOnce(QStringLiteral(BARE_WINDOW), {}, false);
        const StartFigure client = startOnce(QStringLiteral(TESSARO_APP), {}, true);
        bareMs.push_back(bare.ms);
        bareCpu.push_back(bare.cpu);
        bareRss.push_back(bare.rss);
        clientMs.push_back(client.ms);
        clientCpu.push_back(client.cpu);
        clientRss.push_back(client.rss);
    }
    std::printf("start to window shown (median of 5), load %s\n", qPrintable(loadAverage()));
    std::printf("  bare frameless window: %8.1f ms  %6.1f ms CPU  %6.1f MiB RSS\n", median(bareMs), median(bareCpu),
                median(bareRss));
    std::printf("  client login window:   %8.1f ms  %6.1f ms CPU  %6.1f MiB RSS\n", median(clientMs),
                median(clientCpu), median(clientRss));
    std::printf("  difference:            %8.1f ms  %6.1f ms CPU  %6.1f MiB   (goal: at most 300 ms and 60 MiB)\n",
                median(clientMs) - median(bareMs), median(clientCpu) - median(bareCpu),
                median(clientRss) - median(bareRss));
}

double guiCpuOver(int ms)
{
    const double before = threadCpuMs();
    QTest::qWait(ms);
    return threadCpuMs() - before;
}

void overlayFigures()
{
    g_config.isFirstUse = true;
    g_config.isLoggedIn = true;
    MainWidget window;
    window.showWidget();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("GUI thread CPU: the window was never exposed\n");
    QTest::qWait(1000);
    const int span = 10000;
    const double plain = guiCpuOver(span);
    window.showMaskWidget();
    QTest::qWait(500);
    const double guide = guiCpuOver(span);
    std::printf("GUI thread CPU over %d s, load %s\n", span / 1000, qPrintable(loadAverage()));
    std::printf("  window alone:          %8.1f ms  (%.2f %%)\n", plain, plain * 100 / span);
    std::printf("  with a guide page:     %8.1f ms  (%.2f %%)   (goal: within 2 points)\n", guide,
                guide * 100 / span);
    window.getMaskWidget()->myHide();
}

double monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The child's side of one quit: the window is held as main() holds it, n downloads are started
// and given time to run, then the event loop ends as after "退出" and the process leaves main()
// the way the client does. The moment the loop is told to end goes to standard output.
int quitChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    curl_global_init(CURL_GLOBAL_ALL);
    const QStringList args = app.arguments();
    const QString folder = args.value(2);
    const int downloads = args.value(3).toInt();
    const QString key = QStringLiteral("bench%1").arg(args.value(4));
    {
        RequestConnections requestConnections;
        MainWidget window;
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = qEnvironmentVariable("BENCH_BOX_PORT");
        g_config.sessionInfo.token = qEnvironmentVariable("BENCH_BOX_TOKEN");
        TransfDB::instance()->initTable(key, QString(), folder + "/base.db", "transfer" + key);
        UpDirErrorDB::instance()->initTable(key, QString(), folder + "/upbase.db", "uptransfer" + key);
        TransfControlThread *controller = WorkerThreadHolder::instance()->transfControlThread();
        for (int i = 0; i < downloads; ++i) {
            QuorixPC::TransfFileInfo t;
            t.progresstype = TransferKind::FileDownload;
            t.srcpath = QStringLiteral("share/big%1.bin").arg(i);
            t.tarpath = QStringLiteral("%1/%2-%3.bin").arg(folder, key).arg(i);
            t.filename = QStringLiteral("big%1.bin").arg(i);
            t.allsize = 8 << 20;
            controller->addDownloadTask(t, true);
        }
        QTimer::singleShot(1500, &app, [&app] {
            std::printf("quitting %.3f\n", monotonicMs());
            std::fflush(stdout);
            app.quit();
        });
        app.exec();
    }
    curl_global_cleanup();
    return 0;
}

// One quit, measured from the child's word that its loop ends until the child has exited.
double quitOnce(const QString &folder, int downloads, int round)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--quit-child"), folder, QString::number(downloads), QString::number(round)});
    QByteArray out;
    while (!out.contains('\n') && child.waitForReadyRead(30000))
        out += child.readAllStandardOutput();
    if (!child.waitForFinished(30000))
        return -1;
    const double exited = monotonicMs();
    const QList<QByteArray> words = out.trimmed().split(' ');
    return words.value(0) == "quitting" ? exited - words.value(1).toDouble() : -1;
}

void quitFigures()
{
    boxsim::BoxSim box;
    if (!box.start()) {
        std::printf("quit: the box double did not start\n");
        return;
    }
    box.addUser("bench", "pw");
    const boxsim::SimSession session = box.signIn("bench");
    qputenv("BENCH_BOX_PORT", QByteArray::number(box.port()));
    qputenv("BENCH_BOX_TOKEN", QByteArray::fromStdString(session.accessToken));
    for (int i = 0; i < 5; ++i)
        box.putFile("share/big" + std::to_string(i) + ".bin", std::string(8 << 20, char('a' + i)));
    // Slow enough that every download is still running when the program quits.
    boxsim::Fault slow;
    slow.bytesPerSecond = 256 * 1024;
    box.setFault("/nexum/file/download", slow);
    QTemporaryDir folder;
    std::vector<double> idle, busy;
    for (int round = 0; round < 10; ++round) {
        idle.push_back(quitOnce(folder.path(), 0, 2 * round));
        busy.push_back(quitOnce(folder.path(), 5, 2 * round + 1));
    }
    std::printf("quit to process exit (median of 10; -1 is a child that did not end), load %s\n",
                qPrintable(loadAverage()));
    std::printf("  nothing running:       %8.1f ms  (max %.1f)\n", median(idle), *std::max_element(idle.begin(), idle.end()));
    std::printf("  five downloads:        %8.1f ms  (max %.1f)   (goal: under 1000 ms, never above 3000)\n",
                median(busy), *std::max_element(busy.begin(), busy.end()));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--quit-child") == 0)
        return quitChild(argc, argv);
    startFigures();
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    overlayFigures();
    quitFigures();
    return 0;
}
