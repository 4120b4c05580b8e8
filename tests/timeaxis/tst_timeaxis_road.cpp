// The media time line through the real main window after a real sign-in against the box, cloud
// and tunnel doubles: pictures of many days on the box, the pane's 图片 entry, the path bar's
// 时间轴, the groups with their thumbnails, the time line, scrolling that brings the next page,
// a jump from the time line and a picture opened by a double click. Screenshots at scale 1 and 2.
#include "DevItem.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "LeftWidget.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "PathWidget.h"
#include "SPushButton.h"
#include "SdkListeners.h"
#include "SignInUser.h"
#include "SigninPeers.h"
#include "SigninPeersMain.h"
#include "StatusBar.h"
#include "ThumbnailCache.h"
#include "TimeAxisListModel.h"
#include "TimeAxisListView.h"
#include "TimeAxisTitleWidget.h"
#include "TimeAxisWidget.h"
#include "TimeLineWidget.h"
#include "XPushButton.h"
#include "DownloadTempFileThread.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeWidgetItem>
#include <QtTest>

#include <memory>

#include <utime.h>

namespace {

SigninPeers *g_peers = nullptr;
const std::string kHomePc = "c1000000000000000000000000000001";
constexpr int kDays = 33;
constexpr int kPerDay = 7;
constexpr int kUnknown = 3;

class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void noteUrl(const QUrl &url) { urls << url; }
};

XPushButton *entry(MainWidget &w, const char *key)
{
    for (XPushButton *e : w.getLeftWidget()->entries())
        if (e->objectName() == QLatin1String(key))
            return e;
    return nullptr;
}

QByteArray jpeg(int seed)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 160, 200));
    for (int y = 60; y < 180; ++y)
        for (int x = 100; x < 220; ++x)
            image.setPixel(x, y, qRgb(250, 250, 250));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Day d (0 the newest) at noon local time, counting back from 1 June 2024.
double dayTime(int d)
{
    return double(QDateTime(QDate(2024, 6, 1).addDays(-3 * d), QTime(12, 0)).toSecsSinceEpoch());
}

QString shot(const QString &name)
{
    QDir().mkpath(QStringLiteral(AXIS_SCREENSHOT_DIR));
    return QStringLiteral(AXIS_SCREENSHOT_DIR "/") + name;
}

} // namespace

class TimeAxisRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void picturesOnTheTimeLine();

private:
    UrlSink m_sink;
};

void TimeAxisRoadTest::initTestCase()
{
    boxsim::BoxSim &box = g_peers->box();
    const boxsim::SimUser alice = box.addUser("alice", "pw", "Alice", true);
    box.addBackupClient(alice.uid, kHomePc, "windows", "家里的电脑");
    const std::string folder = "backup/" + kHomePc + "/上传/";
    int n = 0;
    for (int d = 0; d < kDays; ++d) {
        for (int i = 0; i < kPerDay; ++i, ++n) {
            const std::string path = folder + "照片" + std::to_string(n) + ".jpg";
            box.putFile(path, jpeg(n).toStdString());
            boxsim::SimMediaInfo info;
            info.shootingTime = dayTime(d) - i * 60;
            box.setMediaInfo(path, info);
        }
    }
    for (int i = 0; i < kUnknown; ++i) {
        const std::string path = folder + "无日期" + std::to_string(i) + ".jpg";
        box.putFile(path, jpeg(100 + i).toStdString());
        // Neither a shooting time nor a file time the box could report: the epoch itself.
        const QByteArray onDisk = QFile::encodeName(QString::fromStdString(box.boxRoot() + "/" + path));
        struct utimbuf epoch{0, 0};
        QVERIFY(::utime(onDisk.constData(), &epoch) == 0);
    }
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_sink, "noteUrl");
}

void TimeAxisRoadTest::picturesOnTheTimeLine()
{
    auto window = std::make_unique<MainWidget>();
    MainWidget &w = *window;
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    w.OnNetWorkStatusChanged(true);

    SignInUser user(QStringLiteral("alice"), QStringLiteral("pw"));
    w.showFirstLogin();
    auto *login = static_cast<LoginWidget *>(w.getLoginWidget());
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !login->loginButtonWidget()->isEnabled())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 60000);
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // 图片 in the pane, then 时间轴 in the path bar; the pane takes no clicks while a list loads,
    // and a person waits for it too.
    auto settle = [&w] { QTRY_VERIFY_WITH_TIMEOUT(!w.getFileView()->isRefreshing(), 20000); };
    settle();
    QTest::mouseClick(entry(w, "mobile"), Qt::LeftButton, Qt::NoModifier, QPoint(3, 10));
    settle();
    QTest::mouseClick(entry(w, "pic"), Qt::LeftButton, Qt::NoModifier, QPoint(3, 10));
    QCOMPARE(w.getFileType(), 2);
    PathWidget *bar = w.getPathWidget();
    QTRY_VERIFY(bar->timeAxisButton()->isVisible());
    QVERIFY(bar->timeAxisButton()->isEnabled());
    QTest::mouseClick(bar->timeAxisButton(), Qt::LeftButton);
    QVERIFY(g_config.timeAxisMode);
    TimeAxisWidget *page = w.getTimeAxisWidget();
    QVERIFY(page);
    QCOMPARE(w.getStackedWidget()->currentWidget(), page);
    QVERIFY(!bar->sortButton()->isEnabled());

    // The first page: 200 pictures, newest day first, one header and grid per day.
    QTRY_COMPARE_WITH_TIMEOUT(page->groupKeys().size(), 29, 30000);
    const QString newest = QDateTime::fromSecsSinceEpoch(qint64(dayTime(0))).toString("yyyyMMdd");
    QCOMPARE(page->keyOrder().first(), newest);
    QCOMPARE(page->grid(newest)->itemCount(), kPerDay);
    QVERIFY(page->title(newest)->titleLabel()->text().endsWith(" 2024  "));
    QCOMPARE(page->timeLine()->topLevelItem(0)->text(0), QStringLiteral("2024"));
    QCOMPARE(page->timeLine()->topLevelItem(0)->child(0)->text(0), QStringLiteral("6月"));
    QCOMPARE(page->pageCount(), 2);
    QTRY_VERIFY(w.getStatusBar()->statusText().isEmpty() || w.getStatusBar()->statusText() == QStringLiteral("获取文件列表完成"));

    // Thumbnails of the first day arrive and are painted.
    for (const QuorixPC::FileInfo &f : page->groupFiles(newest))
        QTRY_VERIFY_WITH_TIMEOUT(IsThumbnailCached(f), 30000);
    QTest::qWait(300);
    QVERIFY(w.grab().save(shot("timeaxis-window.png")));

    // Scrolling down brings the second page; the day cut by the page grows its grid and the
    // pictures without a date come last, under "未知" on the time line.
    QScrollBar *scroll = page->scrollArea()->verticalScrollBar();
    const QString cut = page->keyOrder().last();
    QCOMPARE(page->grid(cut)->itemCount(), 200 - 28 * kPerDay);
    for (int i = 0; i < 50 && page->pageCount() > 0 && !page->grid("0000"); ++i) {
        scroll->setValue(scroll->maximum());
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(page->grid("0000"), 30000);
    QCOMPARE(page->grid(cut)->itemCount(), kPerDay);
    QCOMPARE(page->groupKeys().size(), kDays + 1);
    QCOMPARE(page->grid("0000")->itemCount(), kUnknown);
    QCOMPARE(page->title("0000")->titleLabel()->text(), QStringLiteral("未知时间"));
    TimeLineWidget *line = page->timeLine();
    QCOMPARE(line->topLevelItem(line->topLevelItemCount() - 1)->text(0), QStringLiteral("未知"));
    QTRY_VERIFY(page->title("0000")->y() > page->title(page->keyOrder().last())->y());

    // A jump from the time line: the month's first day under the visible top.
    QTreeWidgetItem *year = line->topLevelItem(0);
    QTreeWidgetItem *april = nullptr;
    for (int i = 0; i < year->childCount(); ++i)
        if (year->child(i)->text(0) == QStringLiteral("4月"))
            april = year->child(i);
    QVERIFY(april);
    year->setExpanded(true);
    const QString aprilKey = april->data(0, Qt::UserRole).toString();
    QTest::mouseClick(line->viewport(), Qt::LeftButton, Qt::NoModifier, line->visualItemRect(april).center());
    QTRY_COMPARE(scroll->value(), page->title(aprilKey)->y() - 5);
    QVERIFY(april->isSelected());

    // A picture opened by a double click: fetched, then handed to the system's viewer.
    TimeAxisListView *grid = page->grid(aprilKey);
    const QPoint cell = grid->visualRect(grid->model()->index(0, 0)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    QCOMPARE(w.getStatusBar()->statusText(), QStringLiteral("选中1个文件"));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.urls.size(), 1, 30000);
    const QuorixPC::FileInfo opened = grid->listModel()->items().first();
    QCOMPARE(m_sink.urls.first(), QUrl::fromLocalFile(DownloadTempFileThread::localCopyPath(opened)));
    QTest::qWait(200);
    QVERIFY(w.grab().save(shot("timeaxis-window-scrolled.png")));

    w.OnLogicalDotsPerInchChanged(192);
    QTest::qWait(800);
    QCOMPARE(page->grid(aprilKey)->iconSize(), QSize(240, 260));
    QVERIFY(w.grab().save(shot("timeaxis-window@2x.png")));
    w.OnLogicalDotsPerInchChanged(96);
    QTest::qWait(300);

    // Leaving for the list empties the page; coming back lists afresh.
    QTest::mouseClick(bar->allButton(), Qt::LeftButton);
    QVERIFY(w.getStackedWidget()->currentWidget() != page);
    QVERIFY(page->groupKeys().isEmpty());
    QTest::mouseClick(bar->timeAxisButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page->groupKeys().size(), 29, 30000);

    w.getLeftWidget()->stopDiskSizeTimer();
    w.quitApp();
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<TimeAxisRoadTest>(argc, argv, g_peers);
}

#include "tst_timeaxis_road.moc"
