// The transfer window's costs on the GUI thread, each beside a baseline measured in the same run:
//  1. the 5 s reload of a history list of 10,000 rows in base.db: how long the GUI thread is
//     blocked per reload (p99), beside the bare selectHistory query run on the GUI thread;
//  2. scrolling that list: the frame time of a viewport repaint (p99) at scale 1 and 2, beside a
//     plain QTreeView over a QStandardItemModel with the same texts;
//  3. twenty live rows fed at the engine's report rate (progress about 50 times and speed
//     5 times a second per task) from a worker thread: how late a 10 ms GUI timer fires (p99),
//     beside the same timer on an idle loop.
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "TransfModel.h"
#include "TransfView.h"
#include "TransferDialog.h"
#include "TransferWindowHost.h"
#include "UpDirErrorDB.h"

#include <QApplication>
#include <QPushButton>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// The insert loop in main() and the waiting loops of the benchmarks share this count, so they must
// change together: a table with fewer rows would leave those loops waiting without end.
constexpr int kRows = 10000;

// Stands in for the application around the transfer views. The controller is a borrowed pointer
// that main() sets before the first benchmark; window is owned here, so the host must outlive the
// views built on it.
class BenchHost : public TransferWindowHost
{
public:
    QWidget *mainWindow() const override { return const_cast<QWidget *>(&window); }
    QString listViewIcon(const QString &) const override { return QStringLiteral(":/listview/ListView/file.png"); }
    QString clientName() const override { return QStringLiteral("PC1"); }
    void showStatusText(const QString &, int) override {}
    TransfControlThread *transfControlThread() const override { return controller; }
    getSpaceTaskThread *spaceTaskThread() override { return nullptr; }
    QWidget window;
    TransfControlThread *controller = nullptr;
};

// Takes the samples by value because it sorts them, and callers pass the same vector more than
// once.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Picks the nearest rank without interpolating. With 300 frames, p99 gives int(0.99 * 299 +
    // 0.5) = 296, the fourth largest; with the 20 samples of a reload case it gives index 19, so
    // p99 is the maximum there.
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

QStringList row(int i)
{
    QStringList r;
    // Filled to full width first, so that the assignments by column index below are in range and
    // the columns not set stay null strings.
    for (int c = 0; c < TransfDB::kColumns; ++c)
        r << QString();
    r[TransfDB::Id] = QStringLiteral("id%1").arg(i);
    r[TransfDB::ProgressType] = QStringLiteral("0");
    r[TransfDB::FileName] = QStringLiteral("holiday photo %1.jpg").arg(i);
    r[TransfDB::SrcPath] = QStringLiteral("/home/u/Pictures/holiday photo %1.jpg").arg(i);
    r[TransfDB::TarPath] = QStringLiteral("backup/ab12/备份/holiday photo %1.jpg").arg(i);
    r[TransfDB::AllSize] = QString::number(1000 + i * 37);
    r[TransfDB::SendSize] = r[TransfDB::AllSize];
    r[TransfDB::IsDir] = QStringLiteral("0");
    r[TransfDB::History] = QStringLiteral("1");
    // Rows 0, 7, 14 and so on get the other status and an error text, so the list mixes rows with
    // and without one.
    r[TransfDB::Status] = i % 7 == 0 ? QStringLiteral("4") : QStringLiteral("1");
    r[TransfDB::StatusText] = i % 7 == 0 ? QStringLiteral("网络错误") : QString();
    r[TransfDB::EndTime] = QString::number(1700000000 + i);
    r[TransfDB::Area] = QStringLiteral("0");
    return r;
}

// Measures how long the event loop is held up: a 1 ms timer notes every gap beyond its interval.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            // The first tick after start() finds m_last at -1 and only sets the baseline. From
            // then on, ticks 9 ms apart count as an 8 ms stall. A gap enters m_worst only when the
            // tick that ends it fires.
            if (m_last >= 0)
                m_worst = std::max(m_worst, double(now - m_last) / 1e6 - 1.0);
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return std::max(0.0, m_worst);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_worst = 0;
};

// Runs a nested event loop instead of sleeping, so timers, queued signals and paint events are
// still handled on the GUI thread during the wait.
void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void reloadBench(BenchHost &host)
{
    TransfView view(&host);
    view.resize(620, 400);
    view.show();
    view.showList(0);
    view.stopRefresh();
    TransfModel *model = view.transfModel();
    // Waits for exactly kRows, so this benchmark must run before anything else adds history rows;
    // it adds 20 of its own further down.
    while (model->rowCount() != kRows)
        waitMs(20);

    std::vector<double> unchanged, changed, bare, idle;
    StallProbe probe;
    for (int i = 0; i < 40; ++i) {
        // Every other reload finds one record more, so that half of them reset the table.
        const bool change = i % 2 == 1;
        // The ids run 10001, 10003, up to 10039, above the highest one from main(), 9999, so each
        // insert is a new record.
        if (change)
            TransfDB::instance()->insertRow(row(kRows + i));
        // Read before refresh() is called, so that the loop below sees the counter move however
        // soon the reload is applied.
        const int applied = model->reloadsApplied();
        probe.start();
        model->refresh();
        while (model->reloadsApplied() == applied)
            waitMs(1);
        // Leaves the probe time to tick once more after the reload was applied. Stopping at once
        // could lose the gap that the reload caused, since its closing tick might not have fired
        // yet.
        waitMs(5);
        (change ? changed : unchanged).push_back(probe.stop());

        // The same probe over a loop with nothing to do, for the machine's own scheduling delays.
        probe.start();
        waitMs(25);
        idle.push_back(probe.stop());

        QElapsedTimer clock;
        clock.start();
        QList<QStringList> rows;
        TransfDB::instance()->selectHistory(0, rows);
        bare.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("reload of %d history rows, GUI thread blocked per reload: p99 %.2f ms (rows unchanged), "
                "p99 %.2f ms (one row more, table reset); bare selectHistory on the GUI thread: p50 %.2f ms, "
                "p99 %.2f ms; idle loop's worst gap p99 %.2f ms; p50: unchanged %.2f, reset %.2f, idle %.2f ms\n",
                kRows, percentile(unchanged, 0.99), percentile(changed, 0.99), percentile(bare, 0.5),
                percentile(bare, 0.99), percentile(idle, 0.99), percentile(unchanged, 0.5), percentile(changed, 0.5),
                percentile(idle, 0.5));
}

// Works for any view with verticalScrollBar() and viewport(), so both lists go through the same
// steps.
template <typename View>
std::vector<double> scrollFrames(View &view)
{
    std::vector<double> frames;
    QScrollBar *bar = view.verticalScrollBar();
    // Spreads up to 300 frames over the list. A maximum of 1000 gives step 3, and the cap ends the
    // loop at v = 897; a maximum of 200 would divide to 0, which the lower bound of 1 prevents, as
    // v would never advance.
    const int step = std::max(1, bar->maximum() / 300);
    for (int v = 0; v <= bar->maximum() && frames.size() < 300; v += step) {
        bar->setValue(v);
        QElapsedTimer clock;
        clock.start();
        // repaint() paints before it returns, so the clock covers the painting itself; update()
        // would only schedule it. The scroll bar is moved before the clock starts.
        view.viewport()->repaint();
        frames.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return frames;
}

void scrollBench(BenchHost &host)
{
    for (double scale : {1.0, 2.0}) {
        // Global state, set before the view is built so that construction and layout already see
        // this scale. It is put back to 1.0 after the loop because liveRowsBench() runs later in
        // the same process.
        g_config.dpiScale = scale;
        TransfView view(&host);
        view.resize(int(620 * scale), int(400 * scale));
        view.show();
        view.showList(0);
        view.stopRefresh();
        // Accepts more than kRows, since reloadBench() has inserted further records by now.
        while (view.transfModel()->rowCount() < kRows)
            waitMs(20);
        view.changeColumnWidth();
        const std::vector<double> ours = scrollFrames(view);

        QStandardItemModel plainModel(0, 7);
        const QuorixPC::TransfFileInfoList records = view.transfModel()->taskList();
        for (const auto &record : records) {
            QList<QStandardItem *> items;
            items << new QStandardItem(record.filename) << new QStandardItem(QString::number(record.allsize))
                  << new QStandardItem(QString::number(record.endtime))
                  << new QStandardItem(TransfModel::statusText(record.status));
            for (int c = 4; c < 7; ++c)
                items << new QStandardItem;
            // The model takes ownership of the items here, so nothing has to delete them.
            plainModel.appendRow(items);
        }
        QTreeView plain;
        // The view does not own the model. Being declared after it, the view is destroyed first.
        plain.setModel(&plainModel);
        plain.setUniformRowHeights(true);
        plain.resize(view.size());
        plain.show();
        // Laid out and exposed before it is timed, as the list above is after its rows arrived.
        waitMs(100);
        const std::vector<double> base = scrollFrames(plain);
        std::printf("scrolling %d rows at scale %.0f: frame p99 %.2f ms (p50 %.2f); plain QTreeView p99 %.2f ms "
                    "(p50 %.2f)\n",
                    records.size(), scale, percentile(ours, 0.99), percentile(ours, 0.5), percentile(base, 0.99),
                    percentile(base, 0.5));
    }
    g_config.dpiScale = 1.0;
}

// Emits a task's reports from its own thread, as the controller's task threads do.
class ReportSource : public QObject
{
    Q_OBJECT

public:
    // Atomic because the GUI thread clears it while the worker thread reads it in run().
    std::atomic<bool> running{true};
    void run(int tasks, int seconds)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 done = 0;
        int tick = 0;
        // Each pass sleeps 20 ms, which gives about 50 passes a second. With 20 tasks that makes
        // roughly 1000 progress reports a second, and 100 speed reports because those go out on
        // every tenth pass only.
        while (running && clock.elapsed() < seconds * 1000) {
            done += 1 << 20;
            for (int t = 0; t < tasks; ++t) {
                emit valuechanged(QStringLiteral("task%1").arg(t), 0, done, 2);
                if (tick % 10 == 0)
                    emit speedchanged(QStringLiteral("task%1").arg(t), 5 << 20, 2);
            }
            ++tick;
            QThread::msleep(20);
        }
    }

signals:
    void valuechanged(const QString &id, qint64 offset, qint64 done, int progresstype);
    void speedchanged(const QString &id, qint64 speed, int progresstype);
};

std::vector<double> timerLateness(int seconds)
{
    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // A gap of 13.2 ms is recorded as 3.2 ms late, an early tick as 0. One long stall adds one
        // large sample, not one for each 10 ms missed.
        late.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
        last = now;
    });
    timer.start(10);
    waitMs(seconds * 1000);
    return late;
}

void liveRowsBench(BenchHost &host)
{
    TransferDialog window(&host, 0);
    window.show();
    window.tabButton(1)->click();
    for (int t = 0; t < 20; ++t) {
        QuorixPC::TransfFileInfo task;
        // Must match the ids that ReportSource::run() builds, as the id is what ties a report to
        // its row.
        task.id = QStringLiteral("task%1").arg(t);
        task.progresstype = TransferKind::FileDownload;
        task.filename = QStringLiteral("movie %1.mkv").arg(t);
        // Widened before the shift, because 4 << 30 does not fit in a 32-bit int.
        task.allsize = qint64(4) << 30;
        window.OnUpDownAddTask(QVariant::fromValue(task));
        window.OnUpDownIsItemRunning(task.id, true, 2);
    }
    // Measured with the window open and the 20 rows already added, so the fed run differs from it
    // by the reports.
    const std::vector<double> idle = timerLateness(4);

    ReportSource source;
    QThread thread;
    source.moveToThread(&thread);
    // The signals are emitted on the worker thread while the window lives on the GUI thread, so
    // the default connection queues each call into the GUI event loop, the one being timed.
    QObject::connect(&source, &ReportSource::valuechanged, &window, &TransferDialog::OnUpDownValueChanged);
    QObject::connect(&source, &ReportSource::speedchanged, &window, &TransferDialog::OnUpDownSpeedChanged);
    thread.start();
    // Queued to the source's thread and returns at once. The source runs for 5 s against 4 s of
    // measuring, so reports keep coming until the last sample.
    QMetaObject::invokeMethod(&source, [&source] { source.run(20, 5); });
    const std::vector<double> fed = timerLateness(4);
    // Lets run() return after its current pass; until then the thread cannot get back to its event
    // loop and finish. wait() must complete before the locals go, as destroying a running QThread
    // aborts the program.
    source.running = false;
    thread.quit();
    thread.wait();
    std::printf("20 live rows fed at the engine's rate (%zu ticks): 10 ms GUI timer lateness p99 %.2f ms (p50 %.2f); "
                "idle loop p99 %.2f ms (p50 %.2f)\n",
                fed.size(), percentile(fed, 0.99), percentile(fed, 0.5), percentile(idle, 0.99), percentile(idle, 0.5));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    QTemporaryDir dir;
    TransfDB::instance()->initTable("bench", "708394", dir.filePath("base.db"), "transferbench");
    for (int i = 0; i < kRows; ++i)
        TransfDB::instance()->insertRow(row(i));
    TransfDB::instance()->flush();
    TransfControlThread controller;
    BenchHost host;
    host.controller = &controller;

    // The order matters: reloadBench() needs the table at exactly kRows rows, while scrollBench()
    // copes with the ones it adds.
    reloadBench(host);
    scrollBench(host);
    liveRowsBench(host);
    // Closed before dir goes out of scope, since its destructor removes the directory holding the
    // database file.
    TransfDB::instance()->closeDb();
    return 0;
}

#include "bench_transferlist.moc"
