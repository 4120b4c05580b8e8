// The backup record list over a real record store: paging (200 a page, each page oldest first),
// the clean time, the automatic refresh and its skip, the result column, the painted buttons and
// their clicks at scale 1 and 2, the width of the name column, and end times after 2038.
#include "BakDB.h"
#include "BakTreeDelegate.h"
#include "BakTreeModel.h"
#include "BakTreeView.h"
#include "GlobalConfig.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <QHeaderView>
#include <QLabel>
#include <QPixmapCache>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Takes the desktop's place for file URLs, so the test sees what would have been opened.
class OpenedUrls : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl &url) { urls << url; }

public:
    QList<QUrl> urls;
};

class BakTreeViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pagesOfTwoHundredOldestFirst();
    void exactlyOnePage();
    void cleanTimeHidesOlderRecords();
    void automaticRefreshSkipsWhileReadingFurtherPages();
    void resultColumn();
    void clicksOnTheButtons_data();
    void clicksOnTheButtons();
    void repaintsAddNothingToThePixmapCache();
    void nameColumnMakesRoomForTheScrollBar();
    void endTimesAfter2038AreListed();
    void recordFileOpenedOnlyWhenSafe_data();
    void recordFileOpenedOnlyWhenSafe();
    void datesAreShownWhole_data();
    void datesAreShownWhole();
    void fileWithoutAnOpenerSaysSo();
    void buttonTipsStayWhileThePointerRests_data();
    void buttonTipsStayWhileThePointerRests();

private:
    static constexpr qint64 kBase = 1700000000;
    // A finished record; status 1 succeeded, 3 cancelled, 4 failed.
    static void addRecord(int n, qint64 etime, int status = 1, const QString &text = QString())
    {
        const QString id = QStringLiteral("rec%1").arg(n, 6, 10, QLatin1Char('0'));
        QStringList row{id, "001", QStringLiteral("file%1.txt").arg(n), QStringLiteral("/home/u/Docs/file%1.txt").arg(n),
                        QStringLiteral("backup/U/备份/Docs/file%1.txt").arg(n), "100", "100", "0", "1",
                        status == 1 ? "1" : "0", QString::number(status), text, QString::number(etime - 5),
                        QString::number(etime), "pid"};
        QVERIFY(BakDB::instance()->insertRecord(row));
    }
    static QString fileOf(const QModelIndex &index) { return index.sibling(index.row(), 0).data().toString(); }
    void fill(int count, int first = 0)
    {
        for (int i = first; i < first + count; ++i)
            addRecord(i, kBase + i);
    }
    void scrollToEnd()
    {
        // The scroll range follows the rows once the view has laid them out.
        m_view->doItemsLayout();
        QCoreApplication::processEvents();
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }

    std::unique_ptr<BakTreeView> m_view;
};

void BakTreeViewTest::initTestCase()
{
    QVERIFY(BakDB::instance()->openForSession("u1", "SN1"));
}

void BakTreeViewTest::init()
{
    QVERIFY(BakDB::instance()->deleteAll());
    QVERIFY(BakDB::instance()->saveFolder("000", QString(), QString()));
    g_config.dpiScale = 1.0;
    m_view = std::make_unique<BakTreeView>(nullptr);
    m_view->resize(700, 300);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void BakTreeViewTest::cleanup()
{
    m_view.reset();
}

void BakTreeViewTest::pagesOfTwoHundredOldestFirst()
{
    fill(450);
    QSignalSpy empty(m_view.get(), &BakTreeView::OnRecordEmptySignal);
    QCOMPARE(m_view->refreshRecords(), 200);
    QCOMPARE(empty.size(), 1);
    QCOMPARE(empty.at(0).at(0).toBool(), false);
    QCOMPARE(empty.at(0).at(1).toInt(), 4);
    BakTreeModel *model = m_view->recordModel();
    QCOMPARE(model->pageCount(), 3);
    // The 200 newest, the oldest of them on top.
    QCOMPARE(fileOf(model->index(0, 0)), "file250.txt");
    QCOMPARE(fileOf(model->index(199, 0)), "file449.txt");
    scrollToEnd();
    QCOMPARE(model->rowCount(), 400);
    QCOMPARE(fileOf(model->index(200, 0)), "file50.txt");
    QCOMPARE(fileOf(model->index(399, 0)), "file249.txt");
    scrollToEnd();
    QCOMPARE(model->rowCount(), 450);
    QCOMPARE(fileOf(model->index(400, 0)), "file0.txt");
    QCOMPARE(fileOf(model->index(449, 0)), "file49.txt");
    scrollToEnd();
    QCOMPARE(model->rowCount(), 450);
    QVERIFY(!model->hasMorePages());
    QVERIFY(model->isAutoRefreshing());
    m_view->cleanAllRecords();
    QVERIFY(!model->isAutoRefreshing());
    QCOMPARE(model->rowCount(), 0);
}

void BakTreeViewTest::exactlyOnePage()
{
    fill(200);
    QCOMPARE(m_view->refreshRecords(), 200);
    QCOMPARE(m_view->recordModel()->pageCount(), 1);
    scrollToEnd();
    QCOMPARE(m_view->recordModel()->rowCount(), 200);

    // No records: an empty list, said so.
    QVERIFY(BakDB::instance()->deleteFinished());
    QSignalSpy empty(m_view.get(), &BakTreeView::OnRecordEmptySignal);
    QCOMPARE(m_view->recordModel()->refresh(), 0);
    QCOMPARE(empty.size(), 1);
    QCOMPARE(empty.at(0).at(0).toBool(), true);
}

void BakTreeViewTest::cleanTimeHidesOlderRecords()
{
    fill(10);
    QVERIFY(BakDB::instance()->setCleanTime(kBase + 6));
    QCOMPARE(m_view->refreshRecords(), 4);
    QCOMPARE(fileOf(m_view->recordModel()->index(0, 0)), "file6.txt");
    // The clear button: everything goes and stays gone at the next refresh.
    m_view->cleanRecords();
    QCOMPARE(m_view->recordModel()->rowCount(), 0);
    QVERIFY(m_view->recordModel()->isAutoRefreshing());
    QCOMPARE(m_view->recordModel()->timerrefresh(), 0);
    QCOMPARE(m_view->recordModel()->rowCount(), 0);
    addRecord(100, QDateTime::currentSecsSinceEpoch() + 10);
    QCOMPARE(m_view->recordModel()->timerrefresh(), 1);
}

void BakTreeViewTest::automaticRefreshSkipsWhileReadingFurtherPages()
{
    fill(450);
    BakTreeModel *model = m_view->recordModel();
    m_view->refreshRecords();
    scrollToEnd();
    QCOMPARE(model->page(), 1);
    // Well down the list with a further page loaded: skipped, nothing changes.
    QCOMPARE(model->timerrefresh(), 0);
    QCOMPARE(model->rowCount(), 400);
    // Back near the top: the refresh runs and returns to the first page.
    m_view->verticalScrollBar()->setValue(0);
    QCOMPARE(model->timerrefresh(), 200);
    QCOMPARE(model->page(), 0);
    // A scroll range of 0 never counts as scrolled down.
    scrollToEnd();
    m_view->resize(700, 200000);
    QCoreApplication::processEvents();
    QCOMPARE(m_view->verticalScrollBar()->maximum(), 0);
    QCOMPARE(model->timerrefresh(), 200);
}

void BakTreeViewTest::resultColumn()
{
    addRecord(1, kBase + 1, 1);
    addRecord(2, kBase + 2, 3, QStringLiteral("取消"));
    addRecord(3, kBase + 3, 4, QStringLiteral("文件不存在"));
    QCOMPARE(m_view->refreshRecords(), 3);
    BakTreeModel *model = m_view->recordModel();
    struct Row { QString text; QVariant tip; QVariant colour; };
    const QList<Row> expected = {
        {QStringLiteral("已完成"), QVariant(), QVariant()},
        {QStringLiteral("取消"), QVariant(), QVariant()},
        {QStringLiteral("失败"), QStringLiteral("文件不存在"), QColor(255, 0, 0, 255)},
    };
    for (int row = 0; row < 3; ++row) {
        const QModelIndex cell = model->index(row, 3);
        QCOMPARE(cell.data().toString(), expected.at(row).text);
        QCOMPARE(cell.data(Qt::ToolTipRole), expected.at(row).tip);
        QCOMPARE(cell.data(Qt::ForegroundRole), expected.at(row).colour);
        QCOMPARE(cell.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("100B"));
    QCOMPARE(model->index(0, 2).data().toString(),
             QDateTime::fromSecsSinceEpoch(kBase + 1).toString("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(model->index(0, 0).data(Qt::ToolTipRole).toString(), "file1.txt");
    QVERIFY(!model->index(0, 4).data().isValid());
    QCOMPARE(model->columnCount(), 7);
}

void BakTreeViewTest::clicksOnTheButtons_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 2") << 2.0;
}

void BakTreeViewTest::clicksOnTheButtons()
{
    QFETCH(double, scale);
    g_config.dpiScale = scale;
    // Wide enough for the fixed columns at this scale.
    m_view->resize(int(700 * scale), int(300 * scale));
    addRecord(1, kBase + 1, 1);
    addRecord(2, kBase + 2, 4, QStringLiteral("网络异常"));
    addRecord(3, kBase + 3, 3, QStringLiteral("取消"));
    m_view->refreshRecords();
    m_view->changeColumnWidth();
    QCoreApplication::processEvents();
    QSignalSpy open(m_view->recordDelegate(), &BakTreeDelegate::openfile);
    QSignalSpy folder(m_view.get(), &BakTreeView::opendir);
    QSignalSpy remove(m_view->recordDelegate(), &BakTreeDelegate::deltiem);
    auto clickCell = [this](int row, int column) {
        const QRect cell = m_view->visualRect(m_view->recordModel()->index(row, column));
        QTest::mouseMove(m_view->viewport(), cell.center());
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    };
    // Beside the button: nothing.
    const QRect cell = m_view->visualRect(m_view->recordModel()->index(0, 4));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.topLeft() + QPoint(1, 1));
    QCOMPARE(open.size(), 0);

    clickCell(0, 4);
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.at(0).at(0).toString(), "/home/u/Docs/file1.txt");
    clickCell(0, 5);
    QCOMPARE(folder.size(), 1);
    QCOMPARE(folder.at(0).at(0).toString(), QStringLiteral("backup/U/备份/Docs/file1.txt"));
    // The failed and the cancelled record offer only delete.
    for (int row : {1, 2}) {
        clickCell(row, 4);
        clickCell(row, 5);
    }
    QCOMPARE(open.size(), 1);
    QCOMPARE(folder.size(), 1);
    QCOMPARE(remove.size(), 0);
    clickCell(1, 6);
    QCOMPARE(remove.size(), 1);
    QCOMPARE(remove.at(0).at(0).toInt(), 1);
    QCOMPARE(remove.at(0).at(1).toString(), "rec000002");
    // Deleted in the store, and the list read again.
    QCOMPARE(m_view->recordModel()->rowCount(), 2);
    QVERIFY(!BakDB::instance()->hasRecord("rec000002"));

    const QString out = qEnvironmentVariable("TESSARO_SCREENSHOTS", QDir::tempPath() + "/tessaro-shots");
    QDir().mkpath(out);
    m_view->setStyleSheet("QTreeView{background:#242326;}");
    QVERIFY(m_view->grab().save(out + QStringLiteral("/backup-records-%1x.png").arg(int(scale))));
    g_config.dpiScale = 1.0;
}

// Repainting the buttons, as every pointer move over the list does, adds nothing to Qt's
// process-wide pixmap cache: the scaled copy of a button's picture is kept there under the
// picture's identity, so a picture read afresh per paint would leave a copy per paint that nothing
// finds again, piling up to the cache's limit and pushing out what the rest of the program keeps
// there. A picture put in the cache before the paints is still there after them.
void BakTreeViewTest::repaintsAddNothingToThePixmapCache()
{
    g_config.dpiScale = 2.0;
    m_view->resize(1400, 600);
    addRecord(1, kBase + 1, 1);
    addRecord(2, kBase + 2, 4, QStringLiteral("网络异常"));
    m_view->refreshRecords();
    m_view->changeColumnWidth();
    QCoreApplication::processEvents();
    QPixmapCache::clear();
    // The pointer on a button, then off the buttons: every picture of the buttons is drawn.
    const QRect cell = m_view->visualRect(m_view->recordModel()->index(0, 5));
    QTest::mouseMove(m_view->viewport(), cell.center());
    m_view->viewport()->grab();
    QTest::mouseMove(m_view->viewport(), m_view->visualRect(m_view->recordModel()->index(0, 0)).center());
    m_view->viewport()->grab();

    // A cache of 1 MiB, a fifth of what 300 paints of four 32-pixel pictures would add.
    const int limit = QPixmapCache::cacheLimit();
    QPixmapCache::setCacheLimit(1024);
    QPixmap kept(64, 64);
    kept.fill(Qt::red);
    const QPixmapCache::Key key = QPixmapCache::insert(kept);
    for (int paint = 0; paint < 300; ++paint)
        m_view->viewport()->grab();
    QPixmap found;
    const bool stays = QPixmapCache::find(key, &found);
    QPixmapCache::setCacheLimit(limit);
    g_config.dpiScale = 1.0;
    QVERIFY(stays);
}

void BakTreeViewTest::nameColumnMakesRoomForTheScrollBar()
{
    m_view->resize(700, 200);
    fill(3);
    m_view->refreshRecords();
    m_view->changeColumnWidth();
    const int roomy = m_view->columnWidth(0);
    int others = 0;
    for (int column = 1; column < 7; ++column)
        others += m_view->columnWidth(column);
    QCOMPARE(roomy, m_view->width() - others);
    fill(60, 3);
    m_view->recordModel()->refresh();
    m_view->changeColumnWidth();
    QCOMPARE(m_view->columnWidth(0), roomy - 12);
}

void BakTreeViewTest::endTimesAfter2038AreListed()
{
    const qint64 in2100 = 4102444800;
    addRecord(1, kBase);
    addRecord(2, in2100);
    QCOMPARE(m_view->refreshRecords(), 2);
    const QModelIndex late = m_view->recordModel()->index(1, 2);
    QVERIFY(late.data().toString().startsWith("2100-01-01") || late.data().toString().startsWith("2099-12-31"));
    QCOMPARE(m_view->recordModel()->getRecords().at(1).etime, in2100);
}

void BakTreeViewTest::recordFileOpenedOnlyWhenSafe_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opened");
    QTest::newRow("plain document") << "plain" << true;
    QTest::newRow("executable bit") << "exec" << false;
    QTest::newRow("script by name") << "script" << false;
    QTest::newRow("symbolic link") << "link" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("missing") << "missing" << false;
}

// A backup record names a local path that may since have become something else; the view hands it
// to the desktop only when it is a plain, safe file.
void BakTreeViewTest::recordFileOpenedOnlyWhenSafe()
{
    QFETCH(QString, kind);
    QFETCH(bool, opened);
    QTemporaryDir dir;
    const QString plain = dir.filePath("notes.txt");
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    QString path = plain;
    if (kind == "exec") {
        path = dir.filePath("notes2.txt");
        QVERIFY(QFile::copy(plain, path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    } else if (kind == "script") {
        path = dir.filePath("run.sh");
        QVERIFY(QFile::copy(plain, path));
    } else if (kind == "link") {
        path = dir.filePath("link.txt");
        QVERIFY(QFile::link(plain, path));
    } else if (kind == "folder") {
        path = dir.path();
    } else if (kind == "missing") {
        path = dir.filePath("gone.txt");
    }
    OpenedUrls desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    m_view->OnOpenFileSlot(path);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(desktop.urls.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(desktop.urls.first().toLocalFile(), path);
}

void BakTreeViewTest::datesAreShownWhole_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

// The end time and the size are never elided, as in the upload and download lists: the text and
// the margin the delegate keeps on both sides of it fit the column.
void BakTreeViewTest::datesAreShownWhole()
{
    QFETCH(double, scale);
    g_config.dpiScale = scale;
    m_view->resize(int(700 * scale), 300);
    // Dates whose digits are as wide as they come in this font.
    addRecord(1, QDateTime(QDate(2028, 8, 28), QTime(20, 58, 38)).toSecsSinceEpoch());
    addRecord(2, QDateTime(QDate(2026, 12, 16), QTime(22, 7, 30)).toSecsSinceEpoch());
    QCOMPARE(m_view->refreshRecords(), 2);
    m_view->changeColumnWidth();
    const QFontMetrics metrics(BakTreeModel::rowFont(scale));
    const int margin = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view.get()) + 1);
    for (int row = 0; row < 2; ++row)
        for (int column : {1, 2}) {
            const QString text = m_view->recordModel()->index(row, column).data().toString();
            QVERIFY2(metrics.horizontalAdvance(text) + margin <= m_view->columnWidth(column),
                     qPrintable(QStringLiteral("%1 needs %2, has %3")
                                    .arg(text)
                                    .arg(metrics.horizontalAdvance(text) + margin)
                                    .arg(m_view->columnWidth(column))));
        }
    // The name column takes what is left.
    int others = 0;
    for (int column = 1; column < 7; ++column)
        others += m_view->columnWidth(column);
    QCOMPARE(m_view->columnWidth(0), m_view->width() - others);
    const QString out = qEnvironmentVariable("TESSARO_SCREENSHOTS", QDir::tempPath() + "/tessaro-shots");
    QDir().mkpath(out);
    m_view->setStyleSheet("QTreeView{background:#242326;}");
    QVERIFY(m_view->grab().save(out + QStringLiteral("/backup-records-dates-%1x.png").arg(int(scale))));
    g_config.dpiScale = 1.0;
}

// On a desktop with nothing that opens files (the offscreen platform has no opener at all), a
// record's file that cannot be opened is reported, with the cause, instead of nothing happening.
void BakTreeViewTest::fileWithoutAnOpenerSaysSo()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath("notes.txt");
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    QStringList shown;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&shown] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        for (QLabel *label : modal->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                shown << label->text();
        modal->close();
    });
    answer.start(20);
    m_view->OnOpenFileSlot(plain);
    answer.stop();
    // The box wraps a long text over lines.
    QVERIFY2(shown.join(QString()).remove(QStringLiteral("<br/>")).contains(QStringLiteral("打开文件失败：没有可以打开此文件的程序")),
             qPrintable(shown.join('|')));
}

void BakTreeViewTest::buttonTipsStayWhileThePointerRests_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("tip");
    for (double scale : {1.0, 2.0}) {
        const QString at = QStringLiteral(" x%1").arg(scale);
        QTest::newRow(qPrintable("open file" + at)) << scale << 4 << QStringLiteral("打开文件");
        QTest::newRow(qPrintable("open folder" + at)) << scale << 5 << QStringLiteral("打开文件位置");
        QTest::newRow(qPrintable("delete" + at)) << scale << 6 << QStringLiteral("删除记录");
    }
}

// The pointer comes to rest on a row's button: its tip shows and is still there seconds later,
// after the view has asked for the resting pointer's tip (which, answered with the cell's empty
// tip, hid it).
void BakTreeViewTest::buttonTipsStayWhileThePointerRests()
{
    QFETCH(double, scale);
    QFETCH(int, column);
    QFETCH(QString, tip);
    g_config.dpiScale = scale;
    m_view->resize(int(700 * scale), int(300 * scale));
    addRecord(1, kBase + 1, 1);
    m_view->refreshRecords();
    m_view->changeColumnWidth();
    QCoreApplication::processEvents();
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    int restingAsks = 0;
    struct Asks : QObject {
        int *count;
        explicit Asks(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            *count += event->type() == QEvent::ToolTip ? 1 : 0;
            return false;
        }
    } asks(&restingAsks);
    m_view->viewport()->installEventFilter(&asks);
    const QRect cell = m_view->visualRect(m_view->recordModel()->index(0, column));
    const QPoint centre = cell.center();
    QTest::mouseMove(m_view->viewport(), centre - QPoint(0, 1));
    QTest::mouseMove(m_view->viewport(), centre);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tip);
    // The pointer rests: the view asks for its tip, then the pointer stays for a few seconds more.
    QTRY_VERIFY(restingAsks >= 1);
    QTest::qWait(3000);
    QVERIFY2(QToolTip::isVisible(), qPrintable(tip));
    QCOMPARE(QToolTip::text(), tip);
    m_view->viewport()->removeEventFilter(&asks);
    QToolTip::hideText();
    g_config.dpiScale = 1.0;
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toUtf8());
    QDir().mkpath(home.path() + "/run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BakTreeViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BakTreeView.moc"
