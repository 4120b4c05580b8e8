// The browser's road on the demo box, through the real widgets under offscreen: double-clicks
// from the PC backup root into "家里的电脑", "上传", "照片" with the thumbnails the loader fetches,
// paging through the folder of 1,000 files by scrolling, a band selection copied to the
// clipboard, an empty folder's placeholder; screenshots at scale 1 and 2.
#include "BrowserTestHost.h"
#include "ClientFolders.h"
#include "ClipboardFiles.h"
#include "FileModel.h"
#include "FileNullWidget.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "StatusBar.h"
#include "ThumbnailCache.h"
#include "boxsim/BoxSim.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <curl/curl.h>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// The window around the browser: it records the path a view opens and lists it, as the main
// window does, and puts copies on the real clipboard.
class RoadHost : public BrowserTestHost
{
public:
    // Both pointers are set by build() and belong to the widgets of the window. They are stale
    // once the window is destroyed, until build() sets them again.
    FileView *view = nullptr;
    FileNullWidget *placeholder = nullptr;

    // Path and root are stored before the view is called, so that a view asking its host while it
    // lists already gets the new folder.
    void open(const QString &newPath, const QString &newRoot)
    {
        path = newPath;
        root = newRoot;
        view->handlePathChanged(newPath, newRoot, workStation, 0);
    }
    // The base class is called first and keeps its own handling. If mimeData() gives null, the
    // system clipboard stays as it was; otherwise the clipboard takes ownership of the data.
    void browserSetClipboardFiles(const FileInfoList &files, bool cut) override
    {
        BrowserTestHost::browserSetClipboardFiles(files, cut);
        if (QMimeData *data = ClipboardFiles::mimeData(files, cut, g_config.sessionInfo.ip,
                                                      g_config.sessionInfo.port,
                                                      g_config.sessionInfo.token))
            QApplication::clipboard()->setMimeData(data);
    }
    // Any type other than NullNone sets the placeholder to that type. The pointer is used
    // unchecked, so build() has to create the placeholder before the first listing.
    void browserGetFileNull(NullFileType type) override
    {
        BrowserTestHost::browserGetFileNull(type);
        if (type == NullNone)
            placeholder->hideNull();
        else
            placeholder->setNullType(type);
    }
};

} // namespace

class BrowserRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void road_data();
    void road();

private:
    void build(double scale);
    bool waitListed(int timeoutMs = 30000);
    int rowNamed(const QString &name) const;
    void doubleClickRow(int row);
    void shoot(const QString &name);

    std::unique_ptr<boxsim::BoxSim> m_sim;
    RoadHost m_host;
    std::unique_ptr<QWidget> m_window;
    QStackedWidget *m_stack = nullptr;
    StatusBar *m_bar = nullptr;
};

void BrowserRoadTest::initTestCase()
{
    // curl wants its global setup done before other threads use it, so this comes ahead of the box
    // and the widgets.
    curl_global_init(CURL_GLOBAL_ALL);
    QVERIFY(ClientFolders::ensureBase());
    // Lets the Chinese labels be drawn where the first font is not installed, which the
    // screenshots depend on.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(msg));
    });
    m_sim = std::make_unique<boxsim::BoxSim>();
    QVERIFY(m_sim->start());
    m_sim->addDemoContent("demo", "demo");
    // Made directly in the box's directory on disk, for the step in road() that opens a folder
    // without files.
    QDir().mkpath(QString::fromStdString(m_sim->boxRoot()) + "/backup/DEMO-PC-0001/上传/空文件夹");
    // The session belongs to VIEWER-PC while the folders visited belong to DEMO-PC-0001. So the
    // browser looks at another computer's backup, and build() sets isOwnBackup to false.
    const boxsim::SimSession session = m_sim->signIn("demo", "VIEWER-PC");
    g_config.sessionInfo.ip = "127.0.0.1";
    g_config.sessionInfo.port = QString::number(m_sim->port());
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
}

// The widgets go before the box they talk to, and curl's global cleanup comes last, when neither
// is left to use it.
void BrowserRoadTest::cleanupTestCase()
{
    m_window.reset();
    m_sim.reset();
    curl_global_cleanup();
}

// Makes a complete window for one scale, so the 2x round has nothing left over from the 1x round.
// Sizes are multiplied by the scale: 820 by 560 becomes 1640 by 1120.
void BrowserRoadTest::build(double scale)
{
    g_config.dpiScale = scale;
    g_config.showMode = 0;
    g_config.isOwnBackup = false;
    m_window = std::make_unique<QWidget>();
    m_window->setStyleSheet("QWidget#road { background-color: #272629; }");
    m_window->setObjectName("road");
    m_window->resize(int(820 * scale), int(560 * scale));
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(m_window.get());
    m_stack->setStyleSheet("QStackedWidget{background-color: #272629;}");
    m_bar = new StatusBar(m_window.get());
    m_bar->applyDpiScale(scale);
    layout->addWidget(m_stack);
    layout->addWidget(m_bar);
    // A fresh host drops the path, clipboard and pointers of the round before. It has to be
    // assigned before the fields below are filled in, or it would wipe them.
    m_host = RoadHost();
    m_host.path = "backup/";
    m_host.root = "backup/";
    m_host.fileType = 7;
    m_host.workStation = 3;
    m_host.window = m_window.get();
    m_host.fileArea = m_stack;
    m_host.statusBar = m_bar;
    m_host.view = new FileView(&m_host, m_window.get());
    m_stack->addWidget(m_host.view);
    m_host.placeholder = new FileNullWidget(m_stack, &m_host);
    m_host.placeholder->updateDpi(scale);
    m_host.placeholder->setFileView(m_host.view);
    FileView *view = m_host.view;
    // This closes the circle: a double-click makes the view emit pathChanged, and open() stores
    // the path and has the same view list it. With the view as context, the connection ends
    // together with it.
    connect(view, &FileView::pathChanged, view, [this](QString path, QString root, int, int) {
        m_host.open(path, root);
    });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    view->setFocus();
}

// Polls the refreshing flag while events keep running, up to the time limit. A listing that never
// began also counts as finished, so callers check the path or the rows afterwards.
bool BrowserRoadTest::waitListed(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (m_host.view->isRefreshing() && t.elapsed() < timeoutMs)
        QTest::qWait(20);
    QApplication::processEvents();
    return !m_host.view->isRefreshing();
}

// Looks only at the rows loaded so far, so a name on a later page is not found. The result is then
// -1, which is no valid row.
int BrowserRoadTest::rowNamed(const QString &name) const
{
    const FileInfoList files = m_host.view->fileModel()->files();
    for (int i = 0; i < files.size(); ++i)
        if (files.at(i).name == name)
            return i;
    return -1;
}

void BrowserRoadTest::doubleClickRow(int row)
{
    QWidget *vp = m_host.view->viewport();
    // Scrolling comes first, because it moves the items and the rectangle read afterwards must
    // match what is on screen.
    m_host.view->scrollTo(m_host.view->model()->index(row, 0));
    const QPoint at = m_host.view->visualRect(m_host.view->model()->index(row, 0)).center();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, at);
}

void BrowserRoadTest::shoot(const QString &name)
{
    const QString folder = QDir::currentPath() + "/screenshots";
    QDir().mkpath(folder);
    QVERIFY(m_window->grab().save(folder + "/" + name));
}

void BrowserRoadTest::road_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

// One long walk in which each step starts from the folder the previous step left open, so the
// order of the steps matters.
void BrowserRoadTest::road()
{
    QFETCH(double, scale);
    const QString sfx = QString("_%1x.png").arg(scale);
    build(scale);
    FileView *view = m_host.view;
    FileModel *model = view->fileModel();

    // The PC backup root lists this account's computers.
    m_host.open("backup/", "backup/");
    QVERIFY(waitListed());
    int row = rowNamed("家里的电脑");
    QVERIFY(row >= 0);
    doubleClickRow(row);
    QVERIFY(waitListed());
    // The row shows the computer's display name, but the path uses its id.
    QCOMPARE(m_host.path, QString("backup/DEMO-PC-0001"));
    doubleClickRow(rowNamed("上传"));
    QVERIFY(waitListed());
    // Kept so that the later steps can return to this folder directly, without walking down from
    // the root again.
    const QString upload = m_host.path;
    const QString uploadRoot = m_host.root;
    doubleClickRow(rowNamed("照片"));
    QVERIFY(waitListed());
    QCOMPARE(model->rowCount(), 6);

    // The loader fetches the six thumbnails; the icons become the pictures.
    const FileInfoList pictures = model->files();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(pictures.begin(), pictures.end(),
                                         [](const FileInfo &f) { return IsThumbnailCached(f); }),
                             30000);
    // Builds the plain type icon at the size used for the comparison, within 100 by 85 pixels at
    // scale 1 and 200 by 170 at scale 2. A decoration that differs from it shows that the
    // thumbnail has taken its place.
    const QImage typePicture = QPixmap(m_host.browserIconViewIcon("jpg"))
                                   .scaled(int(100 * scale), int(85 * scale), Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation)
                                   .toImage();
    for (int i = 0; i < 6; ++i)
        QVERIFY(model->data(model->index(i, 0), Qt::DecorationRole).value<QPixmap>().toImage()
                != typePicture);
    QWidget *vp = view->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, view->visualRect(model->index(1, 0)).center());
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier,
                      view->visualRect(model->index(3, 0)).center());
    QCOMPARE(model->selectedCount(), 2);
    QCOMPARE(m_bar->statusText(), QString("选中2个文件"));
    QTest::qWait(100);
    shoot("road_photos" + sfx);

    // Ctrl+C on one file puts its link on the clipboard.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, view->visualRect(model->index(0, 0)).center());
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QString link = QApplication::clipboard()->mimeData()->text();
    QVERIFY2(link.startsWith(QString("http://127.0.0.1:%1/backup/DEMO-PC-0001/").arg(m_sim->port())),
             qPrintable(link));
    QVERIFY(link.endsWith("?s=" + g_config.sessionInfo.token));

    // An empty folder explains itself.
    m_host.open(upload, uploadRoot);
    QVERIFY(waitListed());
    doubleClickRow(rowNamed("空文件夹"));
    QVERIFY(waitListed());
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(m_host.placeholder->isVisible());
    QCOMPARE(m_host.placeholder->firstLine(), QString("没有任何文件哦"));
    shoot("road_empty" + sfx);

    // The folder of 1,000 files pages in while scrolling.
    m_host.open(upload, uploadRoot);
    QVERIFY(waitListed());
    // Returning to a folder with files must hide the placeholder again.
    QVERIFY(!m_host.placeholder->isVisible());
    doubleClickRow(rowNamed("一千个文件"));
    QVERIFY(waitListed());
    QCOMPARE(model->rowCount(), 200);
    QScrollBar *bar = view->verticalScrollBar();
    // The first page holds 200 rows, so with 200 more in each round four rounds reach 1000. The
    // limit of ten ends the loop when paging gets stuck, and the count below then fails.
    for (int round = 0; round < 10 && model->rowCount() < 1000; ++round) {
        // Moves down by half a page at a time and reads the maximum anew at each step, since the
        // range grows when rows are added.
        for (int v = bar->value(); v <= bar->maximum(); v += bar->pageStep() / 2)
            bar->setValue(v);
        bar->setValue(bar->maximum());
        QVERIFY(waitListed());
    }
    QCOMPARE(model->rowCount(), 1000);
    // Row 999 holds number 1000, because rows count from 0 and the files from 1. It also shows
    // that the pages were appended in order.
    QCOMPARE(model->fileAt(999).name, QString("record_1000.dat"));

    // A band over the first screen selects and copies; the clipboard holds those files.
    bar->setValue(0);
    const QPoint from(5, 5);
    const QPoint to(int(290 * scale), int(320 * scale));
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
    // The move is built by hand so that it carries the left button as held down, which is what
    // makes it a drag.
    QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QApplication::processEvents();
    // Taken before the release, while the band is still drawn.
    shoot("road_band" + sfx);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
    const int selected = model->selectedCount();
    // The exact number depends on the layout, so only a minimum is required, and the checks below
    // use the number found.
    QVERIFY(selected >= 4);
    QCOMPARE(m_bar->statusText(), QString("选中%1个文件").arg(selected));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    QCOMPARE(copied->urls().size(), selected);
    // The private format begins with the file count in four bytes, highest byte first. For 12
    // files the hex text "c" is padded to "0000000c", which gives the bytes 00 00 00 0c.
    QCOMPARE(copied->data("Quillon FileInfos").left(4),
             QByteArray::fromHex(QByteArray::number(selected, 16).rightJustified(8, '0')));
    // This is the Windows drop effect for a copy, the number 1 stored with its lowest byte first.
    QCOMPARE(copied->data("Preferred DropEffect"), QByteArray::fromHex("01000000"));
    m_window.reset();
}

QTEST_MAIN(BrowserRoadTest)
#include "tst_browser_road.moc"
