// A search typed into the title bar of the main window, from Return until the icon view has
// painted the results, median of 15, beside the bare search request (SearchFileInfoListThread
// with the same arguments, from its start until its reply is delivered on the GUI thread) in the
// same run. The box holds 2000 files in this computer's backup, 100 of them matching.
// Figures only; the machine's load is printed beside them.
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "NavigationTypes.h"
#include "SearchFileInfoListThread.h"
#include "TitleWidget.h"

#include <boxsim/BoxSim.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 2000;
constexpr int kMatching = 100;
const char kPc[] = "c2000000000000000000000000000002";

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Notes when the icon view has finished painting a page that holds the results.
class PaintWatch : public QObject
{
public:
    PaintWatch(FileView *view, int rows) : m_view(view), m_rows(rows) { view->viewport()->installEventFilter(this); }
    QElapsedTimer clock;
    qint64 shownAtNs = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && shownAtNs < 0 && !m_view->isRefreshing()
            && m_view->model()->rowCount() == m_rows) {
            // The stamp is taken once this paint has run.
            QTimer::singleShot(0, this, [this] {
                if (shownAtNs < 0) {
                    shownAtNs = clock.nsecsElapsed();
                    m_loop.quit();
                }
            });
        }
        return false;
    }

public:
    // Runs the GUI loop until the results are painted; an event loop wakes at once for every
    // event, where QTest::qWaitFor sleeps 10 ms between its passes and would add that to the
    // figure.
    bool waitShown(int timeoutMs)
    {
        if (shownAtNs >= 0)
            return true;
        QTimer::singleShot(timeoutMs, &m_loop, &QEventLoop::quit);
        m_loop.exec();
        return shownAtNs >= 0;
    }

private:
    FileView *m_view;
    int m_rows;
    QEventLoop m_loop;
};

double bareRequestMs(const QString &order)
{
    QElapsedTimer clock;
    clock.start();
    auto *thread = new SearchFileInfoListThread(QStringLiteral("Lake"), {QStringLiteral("win")},
                                                 QStringLiteral("backup/"), QStringLiteral("all"),
                                                 QStringLiteral("all"), order);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QSignalSpy done(thread, &SearchFileInfoListThread::myfinished);
    QObject::connect(thread, &SearchFileInfoListThread::myerror, thread, [](int code, const QString &text) {
        std::fprintf(stderr, "the bare search failed: %d %s\n", code, qPrintable(text));
    });
    thread->start();
    if (!done.wait(30000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    boxsim::BoxSim box;
    if (!box.start())
        return 1;
    const boxsim::SimUser alice = box.addUser("alice", "pw", "Alice", true);
    box.addBackupClient(alice.uid, kPc, "windows", "家里的电脑");
    for (int i = 0; i < kFiles; ++i) {
        const bool match = i % (kFiles / kMatching) == 0;
        const std::string name = match ? "IMG_2024_" + std::to_string(i) + "_Lake.jpg"
                                       : "IMG_2024_" + std::to_string(i) + "_Hill.jpg";
        box.putFile(std::string("backup/") + kPc + "/上传/相册/" + name, "x");
    }
    const boxsim::SimSession session = box.signIn("alice", kPc);

    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    g_config.isFirstUse = false;
    g_config.showMode = 0;

    MainWidget window;
    // The window's login part clears the box address and works out this computer's id when it
    // is built: the signed-in session goes in afterwards, as the login road would leave it.
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(box.port());
    s.token = QString::fromStdString(session.accessToken);
    s.uid = QString::fromStdString(session.uid);
    s.uuid = QString::fromLatin1(kPc);
    s.isAdmin = true;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    window.handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonJump);
    FileView *view = window.getFileView();
    (void)QTest::qWaitFor([&] { return !view->isRefreshing(); }, 30000);
    TitleWidget *title = window.getTitleWidget();
    QLineEdit *edit = title->searchEdit();
    const QString order = FileModel::searchSortKey(g_config.sortTypeOne, g_config.sortTypeTwo, window.getFileType());

    // One of each first, so neither side pays for the first connection or the first paint.
    bareRequestMs(order);
    std::vector<double> bare, typed;
    for (int run = 0; run < 16; ++run) {
        const double request = bareRequestMs(order);
        if (request >= 0 && run > 0)
            bare.push_back(request);

        // Back to the folder's own listing, so every search replaces a full page.
        window.handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonJump);
        (void)QTest::qWaitFor([&] { return !view->isRefreshing(); }, 30000);
        QTest::qWait(50);
        edit->setFocus();
        edit->setText(QStringLiteral("Lake"));
        PaintWatch watch(view, kMatching);
        watch.clock.start();
        QTest::keyClick(edit, Qt::Key_Return);
        if (!watch.waitShown(30000)) {
            std::printf("search run %d: the results were not shown (%d rows)\n", run, view->model()->rowCount());
            continue;
        }
        if (run > 0)
            typed.push_back(double(watch.shownAtNs) / 1e6);
    }

    const double shown = median(typed), request = median(bare);
    std::printf("machine load (1, 5, 15 min): %s\n", qPrintable(loadAverage()));
    std::printf("search \"Lake\" among %d files (%d found), Return to the results painted, median of %zu: %.1f ms\n",
                kFiles, kMatching, typed.size(), shown);
    std::printf("baseline: the bare search request with the same arguments, median of %zu:            %.1f ms\n",
                bare.size(), request);
    std::printf("extra over the request: %.1f ms (goal: at most 30 ms)\n", shown - request);
    window.quitApp();
    box.stop();
    return 0;
}
