// The time-axis page over 10,000 pictures of 1,000 days listed from the box double, thumbnails
// already cached, beside a single icon-mode QListView over one model of the same 10,000 records
// showing the same cached thumbnails, in one run: the first screen (listing asked for -> first
// page painted), frame times while scrolling to the end (the time line loads its pages on the
// way; the single view has them all), heap, resident memory and widgets at the end. Figures
// only; no assertion on time. A frame is a scroll step with the events it causes, then a paint
// of all that is in view. TIMEAXIS_BENCH_SIDE=single or =line runs one side alone (profiling).
#include "../../tests/files/BrowserTestHost.h"

#include "ClientFolders.h"
#include "FileDBThread.h"
#include "FileDelegate.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "ThumbnailCache.h"
#include "TimeAxisListModel.h"
#include "TimeAxisWidget.h"

#include <boxsim/BoxSim.h>

#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>

#include <curl/curl.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

constexpr int kDays = 1000;
constexpr int kPerDay = 10;
constexpr int kPage = 200;

long heapBytes()
{
    return long(mallinfo2().uordblks);
}

long rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

struct Listing {
    FileInfoList files;
    int pages = 0;
};

// One page of the category listing, as the page asks for it.
Listing fetchPage(int page)
{
    Listing out;
    bool done = false;
    auto *thread = new FileDBThread({0}, QStringLiteral("all"), QStringLiteral("pic"), QStringLiteral("sttime_desc"), page, kPage);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &FileDBThread::myfinished, [&](QVariant files, int pages) {
        out.files = files.value<FileInfoList>();
        out.pages = pages;
        done = true;
    });
    QObject::connect(thread, &FileDBThread::myerror, [&](int, QString) { done = true; });
    thread->start();
    while (!done)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return out;
}

struct Figures {
    double firstScreenMs = 0;
    std::vector<double> frames;
    // The GUI thread's own CPU time per frame: what a frame costs, without the time other
    // programs of a busy machine took the processor away.
    std::vector<double> cpuFrames;
    long heap = 0;
    long rss = 0;
    int widgets = 0;
};

void print(const char *name, const Figures &f)
{
    std::printf("%-22s first screen %8.1f ms | scroll frames %5zu p50 %6.2f ms p95 %6.2f ms max %7.2f ms | heap %7.1f MiB | "
                "rss +%7.1f MiB | widgets %5d\n",
                name, f.firstScreenMs, f.frames.size(), percentile(f.frames, 0.5), percentile(f.frames, 0.95),
                percentile(f.frames, 1.0), f.heap / 1048576.0, f.rss / 1024.0, f.widgets);
    std::printf("%-22s scroll frames' GUI-thread CPU p50 %6.2f ms p95 %6.2f ms\n", name, percentile(f.cpuFrames, 0.5),
                percentile(f.cpuFrames, 0.95));
}

// The baseline: one model, one icon view, every record of the box.
Figures singleView(BrowserTestHost *host)
{
    Figures f;
    TimeAxisListModel::dropDecodedThumbnails();
    const long heap0 = heapBytes();
    const long rss0 = rssKb();
    const int widgets0 = QApplication::allWidgets().size();
    QElapsedTimer clock;
    clock.start();
    auto *view = new QListView;
    auto *model = new TimeAxisListModel(view, host);
    view->setModel(model);
    view->setViewMode(QListView::IconMode);
    view->setResizeMode(QListView::Adjust);
    view->setMovement(QListView::Static);
    view->setSpacing(20);
    view->setUniformItemSizes(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto *delegate = new FileDelegate(view);
    delegate->setParent(view);
    view->setItemDelegate(delegate);
    view->resize(1040, 600);
    view->show();
    Listing first = fetchPage(0);
    model->addItems(first.files);
    view->viewport()->repaint();
    f.firstScreenMs = clock.nsecsElapsed() / 1e6;
    for (int p = 1; p < first.pages; ++p)
        model->addItems(fetchPage(p).files);
    QApplication::processEvents();

    QScrollBar *bar = view->verticalScrollBar();
    const int step = std::max(1, view->viewport()->height() / 3);
    while (bar->value() < bar->maximum()) {
        QElapsedTimer t;
        const double cpu0 = threadCpuMs();
        t.start();
        bar->setValue(bar->value() + step);
        QApplication::processEvents();
        view->viewport()->repaint();
        f.frames.push_back(t.nsecsElapsed() / 1e6);
        f.cpuFrames.push_back(threadCpuMs() - cpu0);
    }
    f.heap = heapBytes() - heap0;
    f.rss = rssKb() - rss0;
    f.widgets = QApplication::allWidgets().size() - widgets0;
    delete view;
    return f;
}

Figures timeLine(BrowserTestHost *host)
{
    Figures f;
    TimeAxisListModel::dropDecodedThumbnails();
    const long heap0 = heapBytes();
    const long rss0 = rssKb();
    const int widgets0 = QApplication::allWidgets().size();
    auto *page = new TimeAxisWidget(host);
    page->setDateMode(true);
    page->resize(1040, 600);
    page->show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    page->reload();
    while (page->groupKeys().isEmpty())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QApplication::processEvents();
    page->repaint();
    f.firstScreenMs = clock.nsecsElapsed() / 1e6;

    QScrollBar *bar = page->scrollArea()->verticalScrollBar();
    const int step = std::max(1, page->scrollArea()->viewport()->height() / 3);
    for (;;) {
        const bool more = page->pageIndex() < page->pageCount() - 1 || page->isLoading();
        if (bar->value() >= bar->maximum() && !more)
            break;
        if (bar->value() >= bar->maximum()) {
            // At the end before the next page is in: wait for it as a person would.
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            continue;
        }
        QElapsedTimer t;
        const double cpu0 = threadCpuMs();
        t.start();
        bar->setValue(bar->value() + step);
        QApplication::processEvents();
        // Everything the scroll area shows is painted again, as the single view's viewport is.
        // (The content covers the viewport and paints all of it, so a repaint of the viewport
        // alone would paint nothing.)
        page->content()->repaint();
        f.frames.push_back(t.nsecsElapsed() / 1e6);
        f.cpuFrames.push_back(threadCpuMs() - cpu0);
    }
    f.heap = heapBytes() - heap0;
    f.rss = rssKb() - rss0;
    f.widgets = QApplication::allWidgets().size() - widgets0;
    int records = 0;
    for (const QString &key : page->groupKeys())
        records += page->groupFiles(key).size();
    std::printf("time line: %d groups, %d records\n", page->groupKeys().size(), records);
    delete page;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QuorixPC::registerMetaTypes();
    ClientFolders::ensureBase();
    g_config.dpiScale = 1.0;
    g_config.timeAxisMode = true;

    boxsim::BoxSimOptions options;
    options.unlimitedSpace = true;
    boxsim::BoxSim sim(options);
    if (!sim.start())
        qFatal("the box double did not start");
    sim.addUser("alice");
    const boxsim::SimSession alice = sim.signIn("alice", "a11ce0000000000000000000000000a1");
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(sim.port());
    g_config.sessionInfo.token = QString::fromStdString(alice.accessToken);

    // The box's pictures and, for each as the listing will report it, its cached thumbnail.
    QImage thumb(200, 170, QImage::Format_ARGB32);
    thumb.fill(QColor(90, 140, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "PNG");
    QElapsedTimer setup;
    setup.start();
    const std::string folder = "backup/" + alice.uuid + "/上传/";
    const std::string content = "jpeg";
    for (int d = 0; d < kDays; ++d) {
        const double noon = double(QDateTime(QDate(2024, 6, 1).addDays(-d), QTime(12, 0)).toSecsSinceEpoch());
        for (int i = 0; i < kPerDay; ++i) {
            const std::string name = "p" + std::to_string(d * kPerDay + i) + ".jpg";
            sim.putFile(folder + name, content);
            boxsim::SimMediaInfo info;
            info.shootingTime = noon - i;
            sim.setMediaInfo(folder + name, info);
            FileInfo f;
            f.path = QString::fromStdString(folder + name);
            f.size = double(content.size());
            f.displayTime = info.shootingTime;
            QFile cached(GetThumbnailCachePath(f));
            if (cached.open(QIODevice::WriteOnly))
                cached.write(png);
        }
    }
    std::printf("setup: %d pictures over %d days in %.1f s\n", kDays * kPerDay, kDays, setup.elapsed() / 1000.0);

    BrowserTestHost host;
    host.fileType = 2;
    host.clientUuid = QStringLiteral("all");
    std::printf("machine load before: %s\n", qPrintable(loadAverage()));
    const QByteArray side = qgetenv("TIMEAXIS_BENCH_SIDE");
    const Figures base = side == "line" ? Figures() : singleView(&host);
    const Figures line = side == "single" ? Figures() : timeLine(&host);
    std::printf("machine load after: %s\n", qPrintable(loadAverage()));
    print("single QListView", base);
    print("time line", line);
    std::printf("ratios (time line / single view): first screen %.2f, scroll p95 %.2f, heap %.2f, rss %.2f\n",
                line.firstScreenMs / std::max(0.001, base.firstScreenMs),
                percentile(line.frames, 0.95) / std::max(0.001, percentile(base.frames, 0.95)),
                double(line.heap) / std::max(1L, base.heap), double(line.rss) / std::max(1L, base.rss));
    std::printf("ratio of the scroll frames' GUI-thread CPU p95: %.2f\n",
                percentile(line.cpuFrames, 0.95) / std::max(0.001, percentile(base.cpuFrames, 0.95)));
    sim.stop();
    curl_global_cleanup();
    return 0;
}
