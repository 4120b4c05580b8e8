// Opening a box file from the main window, through the tunnel the client opens itself:
//  1. a 50 MiB file, from the double-click on it in the icon view until the desktop is asked to
//     open the copy (the fetch with its progress tip), median of 25, beside libcurl fetching the
//     same file through the same tunnel into a file in the same run (median of 25); each fetch
//     starts once what the one before wrote is written back;
//  2. opening the unchanged copy again by a double-click (no request), median of 20.
// Figures only; the machine's load is printed beside them.
#include "DownloadTempFileThread.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "M2mThread.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "NavigationTypes.h"
#include "OpenFileRoute.h"
#include "PhaseSettle.h"
#include "SigninPeers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTemporaryDir>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

namespace {

constexpr qint64 kSize = 50LL * 1024 * 1024;
// A document: program and script kinds (".bin" among them) are refused before any fetch, and
// media are streamed, so neither would measure the fetch.
const char kBoxPath[] = "share/bench/scans.pdf";

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t discard(char *, size_t size, size_t count, void *userdata)
{
    *static_cast<qint64 *>(userdata) += qint64(size * count);
    return size * count;
}

// The same download as the open action's, with nothing but libcurl, into memory's void: the
// tunnel's own speed, without any disk.
bool curlFetch(const std::string &url, qint64 *bytes)
{
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, bytes);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    return ok;
}

// The same download as the curl tool's "-o": libcurl's own fwrite into a new file beside the
// client's copy. Opening needs the bytes on disk, so this is the baseline the goal compares with.
bool curlFetchToFile(const std::string &url, const QString &path, qint64 *bytes)
{
    QFile::remove(path);
    FILE *out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return false;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    *bytes = std::ftell(out);
    return std::fclose(out) == 0 && ok;
}

// CPU time of the whole process: the client, the tunnel and the box double all run in it, so the
// figure of one fetch counts both ends of the same road and moves little with the machine's load.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

}  // namespace

// Stands in for the desktop: notes when it was asked to open something.
class OpenerClock : public QObject
{
    Q_OBJECT
public:
    QElapsedTimer clock;
    std::atomic<qint64> openedAtNs{-1};
    // The process's CPU time when the desktop was asked: the tip's closing that follows is not
    // part of the opening, as nothing follows libcurl's fetch on the other side.
    std::atomic<double> openedAtCpuMs{-1};
public slots:
    void open(const QUrl &)
    {
        openedAtNs.store(clock.nsecsElapsed());
        openedAtCpuMs.store(processCpuMs());
    }
};

namespace {

int rowOf(FileModel *model, const QString &name)
{
    const QuorixPC::FileInfoList files = model->files();
    for (int i = 0; i < files.size(); ++i)
        if (files.at(i).name == name)
            return i;
    return -1;
}

// A person's double-click on the item: the first click selects it; the clock runs from the
// second until the desktop is asked to open the copy. -1 when it was not asked.
qint64 openByDoubleClick(FileView *view, int row, OpenerClock *opener)
{
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    opener->openedAtNs.store(-1);
    opener->clock.start();
    // Returns once the progress tip has closed, after the opener was called.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return opener->openedAtNs.load();
}

}  // namespace

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(1))
        return 1;
    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    peers.box().addUser("alice", "pw");
    peers.box().putFile(kBoxPath, std::string(size_t(kSize), 'm'));
    const boxsim::SimSession session = peers.box().signIn("alice", "bench-client");

    M2mThread tunnel;
    g_config.isFirstUse = false;
    g_config.showMode = 0;
    MainWidget window;
    // The window's login part clears the box address when it is built: the signed-in session
    // goes in afterwards, as the login road would leave it.
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.uuid = QStringLiteral("bench-client");
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(peers.localPort());
    const QString sid = QStringLiteral("sid-") + peers.serial();
    const QString domain = QString::fromStdString(peers.tunnel().directoryDomain());
    if (!GlobalReqMgrTools::instance()->m2mConnect(sid, domain)) {
        std::printf("the tunnel did not open\n");
        return 1;
    }

    OpenerClock opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");

    // The file as the icon view lists it, in the shared folder.
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    window.handlePathChanged(QStringLiteral("share/bench"), QStringLiteral("share/bench"), ShareStation,
                             ReasonJump);
    FileView *view = window.getFileView();
    FileModel *model = window.getFileModel();
    const QString name = QStringLiteral("scans.pdf");
    (void)QTest::qWaitFor([&] { return !view->isRefreshing() && rowOf(model, name) >= 0; }, 30000);
    if (rowOf(model, name) < 0) {
        std::printf("the bench folder was not listed; nothing measured\n");
        return 1;
    }
    const QuorixPC::FileInfo file = model->files().at(rowOf(model, name));
    const QString copy = DownloadTempFileThread::localCopyPath(file);
    QFile::remove(copy);
    // A refusal would wait on its message box for ever: say so and stop instead.
    if (OpenFileRules::route(file, false) != OpenRoute::Fetch) {
        std::printf("the bench file would not be fetched for opening; nothing measured\n");
        return 1;
    }

    const std::string url = "http://127.0.0.1:" + std::to_string(peers.localPort())
                            + "/nexum/file/download?session=" + session.accessToken + "&path=share%2Fbench%2Fscans.pdf";
    qint64 warm = 0;
    curlFetch(url, &warm);

    const QString curlCopy = copy + QStringLiteral(".curl");
    std::vector<double> opened, curled, curledToFile, reopened, openedCpu, curledToFileCpu;
    const auto openOnce = [&](int run) {
        QFile::remove(copy);
        const double cpu = processCpuMs();
        const qint64 ns = openByDoubleClick(view, rowOf(model, name), &opener);
        if (ns < 0) {
            std::printf("open run %d: the copy was not opened\n", run);
        } else {
            opened.push_back(double(ns) / 1e6);
            openedCpu.push_back(opener.openedAtCpuMs.load() - cpu);
        }
    };
    const auto curlToMemory = [&](int run) {
        QElapsedTimer clock;
        clock.start();
        qint64 bytes = 0;
        if (curlFetch(url, &bytes) && bytes == kSize)
            curled.push_back(double(clock.nsecsElapsed()) / 1e6);
        else
            std::printf("curl run %d failed (%lld bytes)\n", run, static_cast<long long>(bytes));
    };
    const auto curlToFile = [&](int run) {
        QFile::remove(curlCopy);
        const double cpu = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        qint64 bytes = 0;
        if (curlFetchToFile(url, curlCopy, &bytes) && bytes == kSize) {
            curledToFile.push_back(double(clock.nsecsElapsed()) / 1e6);
            curledToFileCpu.push_back(processCpuMs() - cpu);
        } else {
            std::printf("curl to a file, run %d failed (%lld bytes)\n", run, static_cast<long long>(bytes));
        }
    };
    // The three take turns going first, and each starts once the kernel has written back what the
    // one before wrote: a fetch that follows a 50 MiB write would otherwise pay for its writeback,
    // and rounds of the same code moved between 64 and 230 ms.
    std::vector<double> settleMs;
    const auto settled = [&settleMs](const std::function<void(int)> &fetch) {
        return [&settleMs, fetch](int run) {
            settleMs.push_back(double(phasesettle::settle()));
            fetch(run);
        };
    };
    const std::function<void(int)> fetches[] = {settled(openOnce), settled(curlToMemory), settled(curlToFile)};
    // With five rounds the ratio moved from 0.95 to 1.19 between runs on an idle machine, and with
    // eleven from 0.92 to 1.19 (single fetches of the same code lie between 40 and 80 ms): more than
    // the goal's margin. Twenty-five rounds take about ten seconds; TESSARO_BENCH_ROUNDS asks for
    // more.
    const int rounds = std::max(25, qEnvironmentVariableIntValue("TESSARO_BENCH_ROUNDS"));
    for (int run = 0; run < rounds; ++run)
        for (int k = 0; k < 3; ++k)
            fetches[(run + k) % 3](run);
    QFile::remove(curlCopy);
    for (int run = 0; run < 20; ++run) {
        const qint64 ns = openByDoubleClick(view, rowOf(model, name), &opener);
        if (ns >= 0)
            reopened.push_back(double(ns) / 1e6);
    }

    const double open = median(opened), base = median(curledToFile), wire = median(curled);
    std::printf("machine load (1, 5, 15 min): %s\n", qPrintable(loadAverage()));
    std::printf("open a 50 MiB box file through the tunnel, double-click until the desktop opener is called, median of %zu: "
                "%.1f ms\n",
                opened.size(), open);
    std::printf("baseline: libcurl fetching the same file through the same tunnel into a file, median of %zu: "
                "%.1f ms\n",
                curledToFile.size(), base);
    std::printf("ratio: %.2f (goal: at most 1.10)\n", base > 0 ? open / base : -1.0);
    std::printf("each round, ms (open / libcurl into a file):");
    for (size_t i = 0; i < opened.size() || i < curledToFile.size(); ++i)
        std::printf(" %.1f/%.1f", i < opened.size() ? opened[i] : -1.0,
                    i < curledToFile.size() ? curledToFile[i] : -1.0);
    std::printf("\n");
    std::printf("before each fetch, until what the one before wrote was written back: median %.0f ms, longest %.0f ms\n",
                median(settleMs), settleMs.empty() ? 0.0 : *std::max_element(settleMs.begin(), settleMs.end()));
    std::printf("CPU of the whole process (client, tunnel and box double) per fetch, median: open %.1f ms, "
                "libcurl into a file %.1f ms (ratio %.2f)\n",
                median(openedCpu), median(curledToFileCpu),
                median(curledToFileCpu) > 0 ? median(openedCpu) / median(curledToFileCpu) : -1.0);
    std::printf("for reference: libcurl through the same tunnel into memory (no disk), median of %zu: %.1f ms "
                "(ratio %.2f)\n",
                curled.size(), wire, wire > 0 ? open / wire : -1.0);
    std::printf("reopen the unchanged copy by a double-click (no request), median of %zu: %.2f ms (goal: under 50 ms)\n",
                reopened.size(), median(reopened));
    tunnel.stopAndWait(5000);
    return 0;
}

#include "bench_open.moc"
