// The detail view over the file model with 100,000 entries, beside a plain QTreeView over a
// QStandardItemModel with the same rows, texts and row height, in the same run: frame times of
// scrolling one third of a screen per frame at scale 1 and 2. Figures only; no assertion on time.
#include "FileBrowserHost.h"
#include "FileModel.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "TreeDelegate.h"
#include "TreeView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>
#include <QStandardItemModel>

#include <algorithm>
#include <cstdio>
#include <vector>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// The label passed to report() spells out 100000 and has to change with this.
constexpr int kEntries = 100000;
// Frames per call of scrollFrames(). Two measured calls give 1200 samples per view and scale, so
// the p99 has 12 slower frames above it.
constexpr int kFrames = 600;

// Gives the view fixed answers with no window behind it; the widget and controller getters return
// null.
class BenchHost : public FileBrowserHost
{
public:
    QString browserPath() const override { return QStringLiteral("share/benchmark/"); }
    QString browserRoot() const override { return QStringLiteral("share/"); }
    int browserFileType() const override { return 5; }
    int browserWorkStation() const override { return 1; }
    StatusBar *browserStatusBar() const override { return nullptr; }
    QString browserClientUuid() const override { return QStringLiteral("all"); }
    QString browserClientType() const override { return QStringLiteral("win"); }
    QList<int> browserDetailSelectedRows() const override { return {}; }
    QString browserIconViewIcon(const QString &) const override { return QStringLiteral(":/iconview/IconView/file.png"); }
    // Suffixes without a picture of their own get file.png. The ":/" paths are compiled-in
    // resources, so the check does not touch the disk.
    QString browserListViewIcon(const QString &suffix) const override
    {
        const QString path = QStringLiteral(":/listview/ListView/%1.png").arg(suffix);
        return QFile::exists(path) ? path : QStringLiteral(":/listview/ListView/file.png");
    }
    TransfControlThread *browserTransferController() const override { return nullptr; }
    void browserTokenTimeOut() override {}
    void browserRefreshPCClients() override {}
    QWidget *browserWindow() const override { return nullptr; }
    QWidget *browserFileArea() const override { return nullptr; }
    int browserPageIndex() const override { return 1; }
    void browserSwitchPathEditor() override {}
    void browserSetClipboardFiles(const QuorixPC::FileInfoList &, bool) override {}
    void browserGetFileNull(NullFileType) override {}
};

// Row 7 becomes entry_000007.pdf, as 7 % 6 is 1. The six-digit padding makes name order the same
// as number order, and size and time rise with it, so the rows are distinct and the same in every
// run.
FileInfoList entries()
{
    static const char *suffixes[] = {"txt", "pdf", "doc", "zip", "mp3", "xls"};
    FileInfoList list;
    list.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        FileInfo f;
        f.name = QStringLiteral("entry_%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(suffixes[i % 6]);
        f.path = QStringLiteral("share/benchmark/") + f.name;
        f.clientPath = f.path;
        f.size = 1000 + i;
        f.displayTime = 1700000000 + i;
        list << f;
    }
    return list;
}

// Takes a copy to sort, then the nearest rank: with 5 values, p = 0.5 gives 2.5, cut to index 2,
// the middle one.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// Frame times (ms): each frame scrolls a third of a screen and paints the viewport at once.
std::vector<double> scrollFrames(QTreeView *view)
{
    std::vector<double> times;
    QScrollBar *bar = view->verticalScrollBar();
    // Back to the top with an untimed repaint, so every call starts from the same position and the
    // jump there is not part of the first frame.
    bar->setValue(0);
    view->viewport()->repaint();
    // Taken as pixels, so the bar must count pixels too. The lower bound of 1 keeps the view
    // moving when the viewport is under 3 pixels high.
    const int step = std::max(1, view->viewport()->height() / 3);
    for (int i = 0; i < kFrames; ++i) {
        QElapsedTimer t;
        t.start();
        // Wraps near the end: with a maximum of 1000 and a step of 300, 900 goes to 200. The inner
        // max() avoids a modulo by zero when all rows fit and the maximum is 0.
        bar->setValue((bar->value() + step) % std::max(1, bar->maximum()));
        // repaint() paints before it returns; update() would only schedule the work and the frame
        // would look too cheap. The processEvents() after it charges whatever the scroll left
        // queued to the same frame.
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return times;
}

// Builds every text up front, so the baseline view only fetches finished strings. The items belong
// to the model, but the model comes back without a parent and the caller has to take ownership.
QStandardItemModel *plainModel(const FileInfoList &list)
{
    auto *model = new QStandardItemModel(list.size(), 4);
    model->setHorizontalHeaderLabels({QStringLiteral("文件名"), QStringLiteral("时间"), QStringLiteral("大小"),
                                      QStringLiteral("时长")});
    // One icon made once; the copies in the items share its data.
    const QIcon icon(QStringLiteral(":/listview/ListView/file.png"));
    for (int row = 0; row < list.size(); ++row) {
        const FileInfo &f = list.at(row);
        auto *name = new QStandardItem(icon, f.name);
        model->setItem(row, 0, name);
        model->setItem(row, 1, new QStandardItem(f.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        model->setItem(row, 2, new QStandardItem(QString::number(qint64(f.size))));
        model->setItem(row, 3, new QStandardItem(QStringLiteral("-")));
    }
    return model;
}

// The ratio compares the two p99 values: 12 ms against 10 ms prints 1.20. It prints 0 when the
// baseline is 0, to avoid the division.
void report(const char *what, double scale, const std::vector<double> &ours, const std::vector<double> &plain)
{
    const double p99 = percentile(ours, 0.99);
    const double base = percentile(plain, 0.99);
    std::printf("%-28s scale %.0f: p50 %.2f ms, p99 %.2f ms | plain QTreeView p50 %.2f ms, p99 %.2f ms | "
                "ratio p99 %.2f (goal <= 16 ms and <= 1.5)\n",
                what, scale, percentile(ours, 0.5), p99, percentile(plain, 0.5), base, base > 0 ? p99 / base : 0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Qt uses the substitute when the first family is not installed. Set before any view is built,
    // so that both take their fonts under the same rule.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    QProcess uptime;
    uptime.start(QStringLiteral("uptime"), QStringList());
    uptime.waitForFinished(2000);
    std::printf("machine load: %s", uptime.readAllStandardOutput().constData());

    g_config.showMode = 1;
    // Built once and used for both models at both scales, so every measurement shows the same
    // rows.
    const FileInfoList list = entries();
    BenchHost host;
    for (double scale : {1.0, 2.0}) {
        // Set ahead of the TreeView's construction and of the rowHeight() call below, so that
        // neither can see the previous pass's scale.
        g_config.dpiScale = scale;
        TreeView view(&host, nullptr, nullptr);
        view.resize(int(1000 * scale), int(560 * scale));
        view.updateDpi(scale);
        view.show();
        // The entries go straight into the model, with no listing request to wait for.
        view.fileModel()->getfiles(QVariant::fromValue(list), 1);
        view.changeColumnWidth();
        // Settles the detail view before its size and column widths are copied to the plain one.
        QCoreApplication::processEvents();

        QTreeView plain;
        QStandardItemModel *model = plainModel(list);
        // setModel() does not take ownership. With the view as parent, the 400,000 items go away
        // at the end of each pass.
        model->setParent(&plain);
        plain.setModel(model);
        // Spares QTreeView from asking for the height of each row, so the baseline is a fast one
        // and the ratio is not flattered.
        plain.setUniformRowHeights(true);
        plain.setRootIsDecorated(false);
        // Needed by scrollFrames(): if the bar counted rows, a step of 186 for a 560-pixel
        // viewport would jump 186 rows, not a third of a screen.
        plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        plain.setStyleSheet(QStringLiteral("QTreeView::item{height: %1px}").arg(TreeDelegate::rowHeight()));
        plain.resize(view.size());
        // Same widths in all four columns, so both views paint the same area of cells per frame.
        for (int c = 0; c < 4; ++c)
            plain.setColumnWidth(c, view.columnWidth(c));
        plain.show();
        QCoreApplication::processEvents();

        // Warm both, then measure alternately so that a burst of load hits both alike.
        scrollFrames(&view);
        scrollFrames(&plain);
        std::vector<double> ours, base;
        for (int round = 0; round < 2; ++round) {
            const auto a = scrollFrames(&view);
            const auto b = scrollFrames(&plain);
            // The rounds are pooled before the percentiles are taken, so a slow burst in one round
            // stays visible in the p99.
            ours.insert(ours.end(), a.begin(), a.end());
            base.insert(base.end(), b.begin(), b.end());
        }
        report("detail view, 100000 rows", scale, ours, base);
    }
    return 0;
}
