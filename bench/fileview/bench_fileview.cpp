// The file model and the icon view with 100,000 entries, beside a plain icon-mode QListView over
// a QStandardItemModel with the same names and type pictures, in the same run: scrolling frame
// times at scale 1 and 2, the cost of appending pages, memory per entry, decorations from the
// thumbnail memory cache against decoding the files, and select-all. Figures only; no assertion
// on time.
#include "BrowserTestHost.h"
#include "ClientFolders.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "ThumbnailCache.h"
#include "ThumbnailPixmapCache.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QStandardItemModel>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// 100,000 entries in pages of 200 make 500 pages: one that replaces and 499 that append.
constexpr int kEntries = 100000;
constexpr int kPage = 200;

// Bytes in use on the heap (freed memory that the process keeps does not count).
long heapBytes()
{
    return long(mallinfo2().uordblks);
}

// Entries with 60-character paths, a mix of types.
FileInfoList page(int first, int count)
{
    static const char *suffixes[] = {"txt", "pdf", "doc", "zip", "mp3", "xls"};
    FileInfoList list;
    list.reserve(count);
    for (int i = first; i < first + count; ++i) {
        FileInfo f;
        // The number is padded to six digits and picks the type: 42 gives entry_000042.txt, 43
        // gives entry_000043.pdf.
        f.name = QStringLiteral("entry_%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(suffixes[i % 6]);
        f.path = QStringLiteral("share/benchmark/folder-of-many-files/") + f.name;
        // Folder and name come to 53 characters, so 7 x's are added. The last argument would cut a
        // longer path, which keeps the length at exactly 60.
        f.path = f.path.leftJustified(60, QLatin1Char('x'), true);
        // QString shares its data on assignment, so both fields use one buffer here, and that
        // lowers the memory figure per entry.
        f.clientPath = f.path;
        f.size = 1000 + i;
        f.displayTime = 1700000000 + i;
        list << f;
    }
    return list;
}

// Takes the vector by value, so sorting leaves the caller's frames in their order. The rank is
// rounded to the nearest element without interpolation: for 600 frames, p = 0.99 gives 593.01 and
// so index 593. For 20 values, p = 0.5 gives index 10, the upper of the two middle ones.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// Frame times (ms) of scrolling a view from the top by one screen per frame.
std::vector<double> scrollFrames(QListView *view, int frames)
{
    std::vector<double> times;
    QScrollBar *bar = view->verticalScrollBar();
    bar->setValue(0);
    // Paints the starting position before the clock runs, so the first frame does not pay for the
    // jump to the top.
    view->viewport()->repaint();
    // One step is a third of the viewport height, so a height of 650 moves the bar by 216. The
    // lower bound of 1 keeps a very small viewport moving.
    const int step = std::max(1, view->viewport()->height() / 3);
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer t;
        t.start();
        bar->setValue(std::min(bar->maximum(), bar->value() + step));
        // repaint() paints before it returns, unlike update(), so the drawing falls inside the
        // measured time. processEvents then adds whatever the scroll has queued.
        view->viewport()->repaint();
        QApplication::processEvents();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return times;
}

QString uptime()
{
    QProcess p;
    p.start(QStringLiteral("uptime"), QStringList());
    // Waits three seconds at most. If the program cannot be started, the result is an empty string
    // and the benchmark goes on.
    p.waitForFinished(3000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    ClientFolders::ensureBase();
    std::printf("machine load: %s\n", qPrintable(uptime()));

    BrowserTestHost host;
    host.path = "share/benchmark/";
    host.root = "share/";
    host.fileType = 5;
    host.workStation = 1;
    g_config.showMode = 0;

    for (double scale : {1.0, 2.0}) {
        // Set before the window and the view are created, so both are built at this scale. The
        // window is 900 x 650 at scale 1 and 1800 x 1300 at scale 2.
        g_config.dpiScale = scale;
        QWidget window;
        window.resize(int(900 * scale), int(650 * scale));
        // The view lives on the stack and also has the window as its parent. It is declared after
        // the window, so it is destroyed first and detaches itself; in the other order the window
        // would try to delete it.
        FileView view(&host, &window);
        view.setParent(&window);
        view.setGeometry(window.rect());
        host.window = &window;
        host.fileArea = &view;
        window.show();
        FileModel *model = view.fileModel();

        // Appending pages: the first page replaces, later pages append. The model's own work
        // and the view's relayout that follows are timed apart.
        const long heapBefore = heapBytes();
        QElapsedTimer t;
        t.start();
        model->getfiles(QVariant::fromValue(page(0, kPage)), kEntries / kPage);
        QApplication::processEvents();
        const double firstMs = t.nsecsElapsed() / 1e6;
        std::vector<double> appends, relayouts;
        for (int p = 1; p < kEntries / kPage; ++p) {
            // The page is built before the clock restarts, so creating the entries does not count
            // as append time.
            const QVariant v = QVariant::fromValue(page(p * kPage, kPage));
            t.restart();
            model->getfiles2(v, kEntries / kPage);
            appends.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            QApplication::processEvents();
            relayouts.push_back(t.nsecsElapsed() / 1e6);
        }
        // Read before the plain model exists, so its items stay out of the memory figure.
        const long heapAfter = heapBytes();
        // Medians: single appends are noisy on a shared machine.
        auto meanOf = [](const std::vector<double> &v, size_t from, size_t to) {
            std::vector<double> part(v.begin() + long(from), v.begin() + long(to));
            return percentile(part, 0.5);
        };
        // The first 20 appends are set against the last 20 of 499. A ratio near 1 means that the
        // cost of an append does not grow with the entries already loaded.
        const double firstAppend = meanOf(appends, 0, 20);
        const double lastAppend = meanOf(appends, appends.size() - 20, appends.size());
        const double firstRelayout = meanOf(relayouts, 0, 10);
        const double lastRelayout = meanOf(relayouts, relayouts.size() - 10, relayouts.size());

        // The plain view over the same names and type pictures, filled page by page too.
        QStandardItemModel plainModel;
        QListView plain(&window);
        plain.setViewMode(QListView::IconMode);
        plain.setMovement(QListView::Static);
        plain.setResizeMode(QListView::Adjust);
        plain.setSpacing(20);
        plain.setUniformItemSizes(true);
        plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        plain.setModel(&plainModel);
        plain.setGeometry(window.rect());
        view.hide();
        plain.show();
        std::vector<double> plainRelayouts;
        {
            // Each type picture is loaded and scaled once. QIcon shares its data, so the 100,000
            // items refer to a handful of pictures.
            QHash<QString, QIcon> icons;
            for (int p = 0; p < kEntries / kPage; ++p) {
                QList<QStandardItem *> rows;
                for (const FileInfo &f : page(p * kPage, kPage)) {
                    const QString resource = host.browserIconViewIcon(f.suffix());
                    if (!icons.contains(resource))
                        icons.insert(resource,
                                     QIcon(QPixmap(resource).scaled(int(100 * scale), int(85 * scale),
                                                                    Qt::KeepAspectRatio,
                                                                    Qt::SmoothTransformation)));
                    auto *item = new QStandardItem(icons.value(resource), f.name);
                    item->setSizeHint(QSize(int(120 * scale), int(130 * scale)));
                    rows << item;
                }
                for (QStandardItem *item : rows)
                    plainModel.appendRow(item);
                // Restarted after the rows are in, so only the event processing is timed, as for
                // the icon view's relayouts. The cost of appendRow is not in the figure.
                t.restart();
                QApplication::processEvents();
                plainRelayouts.push_back(t.nsecsElapsed() / 1e6);
            }
        }
        // Skips index 0, the page that also carries the first showing of the view. Entries 1 to 10
        // are the same pages that the icon view's early median covers, since its list starts at
        // page 1.
        const double plainFirstRelayout = meanOf(plainRelayouts, 1, 11);
        const double plainLastRelayout =
            meanOf(plainRelayouts, plainRelayouts.size() - 10, plainRelayouts.size());
        plain.hide();

        // Only one of the two views is visible while frames are timed, and pending show and layout
        // events are handled first, so neither pays for the other.
        view.show();
        QApplication::processEvents();
        const std::vector<double> ours = scrollFrames(&view, 600);
        view.hide();
        plain.show();
        QApplication::processEvents();
        const std::vector<double> base = scrollFrames(&plain, 600);
        plain.hide();

        // Select-all over every entry.
        t.restart();
        model->selectAll();
        const double selectAllMs = t.nsecsElapsed() / 1e6;
        model->clearSelection();

        std::printf("scale %.0f: %d entries\n", scale, model->rowCount());
        std::printf("  scroll frame p50/p99: icon view %.2f/%.2f ms, plain QListView %.2f/%.2f ms, "
                    "p99 ratio %.2f\n",
                    percentile(ours, 0.5), percentile(ours, 0.99), percentile(base, 0.5),
                    percentile(base, 0.99), percentile(ours, 0.99) / std::max(0.001, percentile(base, 0.99)));
        std::printf("  page append (model, median of 20): first page %.2f ms, early appends %.3f ms, last "
                    "appends %.3f ms, last/early %.2f\n",
                    firstMs, firstAppend, lastAppend, lastAppend / std::max(0.001, firstAppend));
        std::printf("  view relayout after an append (median of 10): icon view early %.2f ms, last %.2f "
                    "ms; plain QListView early %.2f ms, last %.2f ms\n",
                    firstRelayout, lastRelayout, plainFirstRelayout, plainLastRelayout);
        std::printf("  memory: %.0f heap bytes per entry (60-character paths, model and view)\n",
                    double(heapAfter - heapBefore) / kEntries);
        std::printf("  select-all over %d: %.2f ms\n", model->rowCount(), selectAllMs);
    }

    // Decorations of a visible screen of pictures with cached thumbnails: from the memory cache
    // against decoding every file, as each request did before.
    g_config.dpiScale = 1.0;
    // A separate model without a view, so the figures below contain the data() calls alone and no
    // painting.
    FileModel model(&host);
    FileInfoList pictures;
    for (int i = 0; i < 40; ++i) {
        FileInfo f;
        f.name = QStringLiteral("IMG_%1.jpg").arg(i);
        f.path = "share/benchmark/" + f.name;
        f.size = 5000 + i;
        f.displayTime = 1700000000 + i;
        QImage image(160, 120, QImage::Format_RGB32);
        // Steps of 9 degrees give 40 different hues, from 0 to 351, so no two pictures are alike.
        image.fill(QColor::fromHsv(i * 9 % 360, 200, 200));
        // Writes the thumbnail to the path that GetThumbnailCachePath gives for this entry. The
        // decoding loop below asks for the same path, so f must not change in between.
        image.save(GetThumbnailCachePath(f), "PNG");
        pictures << f;
    }
    model.getfilesdb(QVariant::fromValue(pictures), 1);
    // An untimed first pass over all 40 entries, so the cost of their first request stays out of
    // the figure.
    for (int i = 0; i < 40; ++i)
        model.data(model.index(i, 0), Qt::DecorationRole);
    QElapsedTimer t;
    t.start();
    for (int round = 0; round < 20; ++round)
        for (int i = 0; i < 40; ++i)
            model.data(model.index(i, 0), Qt::DecorationRole);
    // Divided by the 20 rounds only, so the result is the time for a whole screen of 40 pictures,
    // not for one.
    const double cachedMs = t.nsecsElapsed() / 1e6 / 20;
    t.restart();
    for (int round = 0; round < 20; ++round)
        for (const FileInfo &f : pictures)
            ThumbnailPixmapCache::decode(GetThumbnailCachePath(f), 100, 85);
    const double diskMs = t.nsecsElapsed() / 1e6 / 20;
    std::printf("visible screen of 40 thumbnails: data() from the memory cache %.3f ms, decoding "
                "the files %.3f ms, ratio %.3f\n",
                cachedMs, diskMs, cachedMs / std::max(0.001, diskMs));
    std::printf("machine load: %s\n", qPrintable(uptime()));
    return 0;
}
