// The file browser inside the real main window after a real sign-in against the box,
// cloud and tunnel doubles: the first listing of the PC backups, double-clicks into "家里的电脑",
// "上传", "照片" with their thumbnails, both context menus, Ctrl+A and Ctrl+C onto the real
// clipboard, an empty folder's placeholder, paging through the folder of 1,000 files, and the
// folder chooser's name for this computer. Screenshots at scale 1 and 2, on a private X server
// where the window can grow to its size at scale 2.
#include "FileModel.h"
#include "FileNullWidget.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "LeftWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "SignInUser.h"
#include "SigninPeersMain.h"
#include "StatusBar.h"
#include "ThumbnailCache.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

SigninPeers *g_peers = nullptr;
const QString kPc = QStringLiteral("DEMO-PC-0001");

// Every picture of the listing shows its thumbnail, not the type picture.
bool thumbnailsShown(FileModel *model)
{
    return QTest::qWaitFor([model] {
        const FileInfoList files = model->files();
        if (files.isEmpty())
            return false;
        for (int row = 0; row < files.size(); ++row) {
            const QPixmap shown = model->data(model->index(row, 0), Qt::DecorationRole).value<QPixmap>();
            if (!IsThumbnailCached(files.at(row)) || shown.width() == shown.height())
                return false;
        }
        return true;
    }, 30000);
}

QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(FILES_SCREENSHOT_DIR));
    return QStringLiteral(FILES_SCREENSHOT_DIR "/") + name;
}

} // namespace

class BrowserWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void road();

private:
    bool waitListed();
    int rowNamed(const QString &name) const;
    QPoint centreOf(int row) const;
    void doubleClickRow(int row);
    void shootMenu(const QString &name, const QPoint &at);
    void shoot(const QString &name);

    MainWidget *m_window = nullptr;
    FileView *m_view = nullptr;
};

void BrowserWindowTest::initTestCase()
{
    g_peers->box().addDemoContent("demo", "demo");
    QDir().mkpath(QString::fromStdString(g_peers->box().boxRoot()) + "/backup/" + kPc + "/上传/空文件夹");
}

// A person waits for the list before the next click.
bool BrowserWindowTest::waitListed()
{
    QTest::qWait(20);
    return QTest::qWaitFor([this] { return !m_view->isRefreshing(); }, 30000);
}

int BrowserWindowTest::rowNamed(const QString &name) const
{
    const FileInfoList files = m_view->fileModel()->files();
    for (int i = 0; i < files.size(); ++i)
        if (files.at(i).name == name)
            return i;
    return -1;
}

QPoint BrowserWindowTest::centreOf(int row) const
{
    return m_view->visualRect(m_view->model()->index(row, 0)).center();
}

void BrowserWindowTest::doubleClickRow(int row)
{
    QVERIFY(row >= 0);
    m_view->scrollTo(m_view->model()->index(row, 0));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(row));
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(row));
}

// Right-clicks at `at`, grabs the menu that opens with the window behind it, and closes it.
void BrowserWindowTest::shootMenu(const QString &name, const QPoint &at)
{
    QStringList entries;
    QTimer::singleShot(100, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY2(menu, "no context menu");
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                entries << action->text();
        QVERIFY(menu->grab().save(screenshotPath(name)));
        menu->close();
    });
    QTest::mousePress(m_view->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(m_view->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QTRY_VERIFY(!entries.isEmpty());
    QVERIFY2(entries.contains(QStringLiteral("刷新")) || entries.contains(QStringLiteral("下载")),
             qPrintable(entries.join(',')));
}

void BrowserWindowTest::shoot(const QString &name)
{
    QTest::qWait(100);
    QVERIFY(m_window->grab().save(screenshotPath(name)));
}

void BrowserWindowTest::road()
{
    auto window = std::make_unique<MainWidget>();
    MainWidget &w = *window;
    m_window = window.get();
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    g_config.showMode = 0;
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    w.OnNetWorkStatusChanged(true);

    SignInUser user(QStringLiteral("demo"), QStringLiteral("demo"));
    w.showFirstLogin();
    auto *login = static_cast<LoginWidget *>(w.getLoginWidget());
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !login->loginButtonWidget()->isEnabled())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 60000);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    m_view = w.getFileView();
    FileModel *model = m_view->fileModel();

    // The first listing: the icon view shows the PC backups' top folder with the demo computer.
    QCOMPARE(g_config.showMode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("家里的电脑")) >= 0, 30000);
    QVERIFY(waitListed());
    QCOMPARE(w.getCurrentPath(), QStringLiteral("backup/"));

    // Into "家里的电脑", "上传", "照片" by double-clicks: the window's location follows.
    doubleClickRow(rowNamed(QStringLiteral("家里的电脑")));
    QVERIFY(waitListed());
    QCOMPARE(w.getCurrentPath(), QStringLiteral("backup/") + kPc);
    doubleClickRow(rowNamed(QStringLiteral("上传")));
    QVERIFY(waitListed());
    const QString upload = w.getCurrentPath();
    QVERIFY2(upload.endsWith(QStringLiteral("/上传")), qPrintable(upload));
    doubleClickRow(rowNamed(QStringLiteral("照片")));
    QVERIFY(waitListed());
    QCOMPARE(model->rowCount(), 6);
    QVERIFY(!w.getFileNullWidget() || !w.getFileNullWidget()->isVisible());

    // The loader fetches the six thumbnails through the tunnel.
    QVERIFY(thumbnailsShown(model));

    // Ctrl+A selects all, with the count in the status bar.
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(model->selectedCount(), 6);
    QCOMPARE(w.getStatusBar()->statusText(), QStringLiteral("选中6个文件"));
    shoot(QStringLiteral("window-photos-1x.png"));

    // The item menu and the blank-area menu.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(0));
    QCOMPARE(model->selectedCount(), 1);
    shootMenu(QStringLiteral("window-item-menu-1x.png"), centreOf(0));
    QCOMPARE(model->selectedCount(), 1);
    const QPoint blank(m_view->viewport()->width() - 10, m_view->viewport()->height() - 10);
    shootMenu(QStringLiteral("window-blank-menu-1x.png"), blank);

    // Ctrl+C on one file puts its link on the real clipboard.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(0));
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QCOMPARE(copied->urls().size(), 1);
    const QString link = copied->text();
    QVERIFY2(link.contains(QStringLiteral("/backup/") + kPc + "/"), qPrintable(QString(link).section('?', 0, 0)));
    QVERIFY(link.contains(QStringLiteral("?s=")));
    QCOMPARE(copied->data(QStringLiteral("Preferred DropEffect")), QByteArray::fromHex("01000000"));

    // An empty folder explains itself; leaving it takes the placeholder away.
    w.undo();
    QVERIFY(waitListed());
    QCOMPARE(w.getCurrentPath(), upload);
    doubleClickRow(rowNamed(QStringLiteral("空文件夹")));
    QVERIFY(waitListed());
    QCOMPARE(model->rowCount(), 0);
    QTRY_VERIFY(w.getFileNullWidget() && w.getFileNullWidget()->isVisible());
    QCOMPARE(w.getFileNullWidget()->firstLine(), QStringLiteral("没有任何文件哦"));
    shoot(QStringLiteral("window-empty-1x.png"));

    // The folder of 1,000 files pages in while scrolling.
    w.undo();
    QVERIFY(waitListed());
    QTRY_VERIFY(!w.getFileNullWidget()->isVisible());
    doubleClickRow(rowNamed(QStringLiteral("一千个文件")));
    QVERIFY(waitListed());
    QCOMPARE(model->rowCount(), 200);
    QScrollBar *bar = m_view->verticalScrollBar();
    for (int round = 0; round < 10 && model->rowCount() < 1000; ++round) {
        bar->setValue(bar->maximum());
        QVERIFY(waitListed());
    }
    QCOMPARE(model->rowCount(), 1000);

    // The folder chooser names this computer as the pane's client list does.
    QVERIFY(!w.getLeftWidget()->getClientName().isEmpty());
    QCOMPARE(w.browserClientName(), w.getLeftWidget()->getClientName());

    // The same window at scale 2.
    w.undo();
    QVERIFY(waitListed());
    doubleClickRow(rowNamed(QStringLiteral("照片")));
    QVERIFY(waitListed());
    w.OnLogicalDotsPerInchChanged(192);
    QTest::qWait(600);
    QVERIFY(thumbnailsShown(model));
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    shoot(QStringLiteral("window-photos-2x.png"));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(0));
    shootMenu(QStringLiteral("window-item-menu-2x.png"), centreOf(0));
    shootMenu(QStringLiteral("window-blank-menu-2x.png"),
              QPoint(m_view->viewport()->width() - 10, m_view->viewport()->height() - 10));
    w.undo();
    QVERIFY(waitListed());
    doubleClickRow(rowNamed(QStringLiteral("空文件夹")));
    QVERIFY(waitListed());
    QTRY_VERIFY(w.getFileNullWidget()->isVisible());
    shoot(QStringLiteral("window-empty-2x.png"));
    w.OnLogicalDotsPerInchChanged(96);

    w.getLeftWidget()->stopDiskSizeTimer();
    w.quitApp();
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<BrowserWindowTest>(argc, argv, g_peers);
}

#include "tst_browser_window.moc"
