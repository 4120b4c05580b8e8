// The history table of the transfer windows: rows read from a real base.db, their texts and
// pictures, the row buttons by list and status, and the mouse on those buttons at scale 1 and 2.

#include "TransferWinKit.h"

#include "TransfDelegate.h"
#include "TransfModel.h"
#include "TransfView.h"

#include <QFile>
#include <QHeaderView>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

using namespace transferwin_test;
using QuorixPC::TransfFileInfo;

class TransfListTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<TransfControlThread> m_controller;

    void resetStore()
    {
        // A retry clicked by the previous case runs a real task, which records itself when it ends.
        m_controller->cancelAllTasks();
        QVERIFY(m_controller->joinRunning(10000));
        for (int kind = 0; kind < 4; ++kind)
            QTRY_COMPARE(m_controller->taskCount(TransferListKind(kind)), 0);
        TransfDB::instance()->flush();
        QVERIFY(TransfDB::instance()->deleteAll());
    }
    std::unique_ptr<TransfView> shownView(int kind, int expectedRows)
    {
        auto view = std::make_unique<TransfView>(m_host.get());
        view->resize(620, 400);
        view->show();
        view->showList(kind);
        [&] {
            QTRY_VERIFY(view->transfModel()->reloadsApplied() >= 1);
            QTRY_COMPARE(view->transfModel()->rowCount(), expectedRows);
        }();
        view->changeColumnWidth();
        return view;
    }
    // A plain pointer move, as mouse tracking delivers it.
    static void moveTo(QWidget *widget, const QPoint &pos)
    {
        QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    QPoint buttonCentre(TransfView &view, int row, int column)
    {
        const QRect cell = view.visualRect(view.model()->index(row, column));
        return TransfDelegate::buttonRect(cell, g_config.dpiScale).center();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(openStores(m_dir.path()));
        m_controller = std::make_unique<TransfControlThread>();
        m_host = std::make_unique<TestHost>();
        m_host->controller = m_controller.get();
    }
    void init()
    {
        setScale(1.0);
        resetStore();
    }
    void cleanupTestCase()
    {
        m_controller->cancelAllTasks();
        m_controller->joinRunning(10000);
        m_controller.reset();
        TransfDB::instance()->closeDb();
    }

    void historyRowsShowTheirRecords()
    {
        TransfDB *store = TransfDB::instance();
        QVERIFY(store->insertRow(historyRow("a", 0, "A.JPG", 1, QString(), "1700000001")));
        QVERIFY(store->insertRow(historyRow("b", 1, "docs", 3, QString(), "1700000002", 0, QString(), QString(), 4096, true)));
        QVERIFY(store->insertRow(historyRow("c", 0, "report", 4, QStringLiteral("网络错误"), "1700000003")));
        QVERIFY(store->insertRow(historyRow("d", 0, "empty.txt", 4, QString(), "1700000004")));
        QVERIFY(store->insertRow(historyRow("e", 0, "odd.txt", 7, QString(), "1700000005")));
        // A time that is not a number sorts first and shows as the epoch.
        QVERIFY(store->insertRow(historyRow("f", 0, "late.txt", 1, QString(), "soon")));
        // Rows of other lists stay out: downloads, safebox uploads, unfinished tasks.
        QVERIFY(store->insertRow(historyRow("g", 2, "down.bin", 1)));
        QVERIFY(store->insertRow(historyRow("h", 0, "safe.txt", 1, QString(), "1700000006", 2)));
        QStringList unfinished = historyRow("i", 0, "running.txt", 0);
        unfinished[TransfDB::History] = QStringLiteral("0");
        QVERIFY(store->insertRow(unfinished));

        auto view = shownView(0, 6);
        QAbstractItemModel *model = view->model();
        auto text = [&](int row, int column, int role = Qt::DisplayRole) {
            return model->data(model->index(row, column), role);
        };
        QCOMPARE(model->columnCount(), 7);
        // Oldest end first; a time that is not a number sorts as text and shows as the epoch.
        QCOMPARE(text(5, 0).toString(), QStringLiteral("late.txt"));
        QCOMPARE(text(5, 2).toString(), QDateTime::fromSecsSinceEpoch(0).toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(text(0, 0).toString(), QStringLiteral("A.JPG"));
        QCOMPARE(text(0, 0, Qt::ToolTipRole).toString(), QStringLiteral("A.JPG"));
        QCOMPARE(text(0, 1).toString(), QStringLiteral("1.00KB"));
        QCOMPARE(text(0, 2).toString(), QDateTime::fromSecsSinceEpoch(1700000001).toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(text(0, 2, Qt::ToolTipRole), text(0, 2));
        QCOMPARE(text(0, 3).toString(), QStringLiteral("已完成"));
        QCOMPARE(text(1, 3).toString(), QStringLiteral("已取消"));
        QCOMPARE(text(2, 3).toString(), QStringLiteral("失败"));
        QCOMPARE(text(2, 3, Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
        QCOMPARE(text(2, 3, Qt::ToolTipRole).toString(), QStringLiteral("网络错误"));
        QCOMPARE(text(3, 3).toString(), QStringLiteral("失败"));
        QVERIFY(!text(3, 3, Qt::ToolTipRole).isValid());
        QCOMPARE(text(4, 3).toString(), QStringLiteral("未完成"));
        QVERIFY(!text(4, 3, Qt::ForegroundRole).isValid());
        QVERIFY(!text(0, 3, Qt::ToolTipRole).isValid());
        for (int column = 4; column < 7; ++column)
            QVERIFY(!text(0, column).isValid());
        QCOMPARE(text(0, 1, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));

        // Pictures: the list icon of the lower-case suffix, the empty suffix without a ".",
        // the folder picture for a folder; all at 24 pixels times the scale.
        m_host->iconRequests.clear();
        const QPixmap picture = text(0, 0, Qt::DecorationRole).value<QPixmap>();
        QCOMPARE(picture.size(), QSize(24, 24));
        text(2, 0, Qt::DecorationRole);
        text(1, 0, Qt::DecorationRole);
        QCOMPARE(m_host->iconRequests, (QStringList{"jpg", ""}));
        // The same picture at every paint: a view caches what it draws of a decoration under the
        // pixmap's identity, and a new copy each time would fill Qt's pixmap cache with copies.
        QCOMPARE(text(0, 0, Qt::DecorationRole).value<QPixmap>().cacheKey(), picture.cacheKey());

        // The font follows the scale.
        QCOMPARE(text(0, 0, Qt::FontRole).value<QFont>().pixelSize(), 14);
        setScale(2.0);
        QCOMPARE(text(0, 0, Qt::FontRole).value<QFont>().pixelSize(), 22);
        QCOMPARE(text(0, 0, Qt::DecorationRole).value<QPixmap>().size(), QSize(48, 48));
        QCOMPARE(view->itemDelegate()->sizeHint(QStyleOptionViewItem(), model->index(0, 0)).height(), 60);
    }

    void everyReloadReportsItsEmptiness()
    {
        auto view = shownView(1, 0);
        view->stopRefresh();
        QSignalSpy empty(view.get(), &TransfView::OnRecordEmptySignal);
        QTest::qWait(50);
        empty.clear();
        view->transfModel()->refresh();
        QTRY_COMPARE(empty.count(), 1);
        view->transfModel()->refresh();
        QTRY_COMPARE(empty.count(), 2);
        QCOMPARE(empty.at(1), (QList<QVariant>{true, 1}));
        QVERIFY(TransfDB::instance()->insertRow(historyRow("x", 2, "x.bin", 1)));
        view->transfModel()->refresh();
        QTRY_COMPARE(empty.count(), 3);
        QCOMPARE(empty.at(2), (QList<QVariant>{false, 1}));
        view->transfModel()->startautorefresh();
        QCOMPARE(view->transfModel()->rowCount(), 1);
        // Emptied without touching the store: the refresh keeps running and brings it back.
        QVERIFY(view->transfModel()->isRefreshing());
        view->clearList();
        QCOMPARE(view->transfModel()->rowCount(), 0);
        view->transfModel()->refresh();
        QTRY_COMPARE(view->transfModel()->rowCount(), 1);
        view->stopRefresh();
        QVERIFY(!view->transfModel()->isRefreshing());
    }

    void buttonsByListAndStatus_data()
    {
        QTest::addColumn<bool>("safebox");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("buttons");
        using D = TransfDelegate;
        QTest::newRow("normal done") << false << 1 << QList<int>{D::OpenFile, D::OpenFolder, D::Delete};
        QTest::newRow("normal cancelled") << false << 3 << QList<int>{D::NoButton, D::Retry, D::Delete};
        QTest::newRow("normal failed") << false << 4 << QList<int>{D::NoButton, D::Retry, D::Delete};
        QTest::newRow("normal unknown") << false << 0 << QList<int>{D::NoButton, D::Retry, D::Delete};
        QTest::newRow("safebox done") << true << 1 << QList<int>{D::NoButton, D::NoButton, D::Delete};
        QTest::newRow("safebox failed") << true << 4 << QList<int>{D::NoButton, D::NoButton, D::Delete};
    }
    void buttonsByListAndStatus()
    {
        QFETCH(bool, safebox);
        QFETCH(int, status);
        QFETCH(QList<int>, buttons);
        QList<int> found;
        for (int column = 4; column < 7; ++column)
            found << TransfDelegate::buttonAt(safebox, status, column);
        QCOMPARE(found, buttons);
        QCOMPARE(TransfDelegate::buttonAt(safebox, status, 3), TransfDelegate::NoButton);
    }

    void buttonsReactOnTheirSquare_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("scale 2") << 2.0;
    }
    void buttonsReactOnTheirSquare()
    {
        QFETCH(double, scale);
        setScale(scale);
        QVERIFY(TransfDB::instance()->insertRow(historyRow("r0", 0, "one.txt", 1)));
        QVERIFY(TransfDB::instance()->insertRow(historyRow("r1", 0, "two.txt", 4)));
        auto view = shownView(0, 2);
        QCOMPARE(view->visualRect(view->model()->index(0, 0)).height(), int(30 * scale));
        QSignalSpy deleted(view->transfDelegate(), &TransfDelegate::deltiem);
        QSignalSpy redo(view->transfDelegate(), &TransfDelegate::redoitem);
        QWidget *viewport = view->viewport();
        const QRect cell = view->visualRect(view->model()->index(1, 6));
        const QRect square = TransfDelegate::buttonRect(cell, scale);
        QCOMPARE(square.size(), QSize(int(16 * scale), int(16 * scale)));

        // Held down, then released on the square's far corner: one delete of that row.
        QTest::mousePress(viewport, Qt::LeftButton, {}, square.center());
        QCOMPARE(view->transfDelegate()->mode(), int(TransfDelegate::Pressed));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, square.bottomRight());
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(deleted.at(0), (QList<QVariant>{1, QStringLiteral("r1")}));
        QCOMPARE(view->transfDelegate()->mode(), int(TransfDelegate::Hover));

        // Released one pixel past the square: nothing.
        QTest::mousePress(viewport, Qt::LeftButton, {}, square.center());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, square.bottomRight() + QPoint(1, 1));
        QCOMPARE(deleted.count(), 1);

        // Pressed on another row's name, released on the retry square: the retry goes out.
        const QPoint retry = buttonCentre(*view, 1, 5);
        QTest::mousePress(viewport, Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, retry);
        QCOMPARE(redo.count(), 1);
        QCOMPARE(redo.at(0).at(0).value<TransfFileInfo>().id, QStringLiteral("r1"));

        // The pointer over a button names it; moving off it clears the state.
        moveTo(viewport, retry);
        QTRY_COMPARE(view->transfDelegate()->mode(), int(TransfDelegate::Hover));
        QCOMPARE(view->transfDelegate()->stateRow(), 1);
        QCOMPARE(view->transfDelegate()->stateColumn(), 5);
        moveTo(viewport, view->visualRect(view->model()->index(1, 1)).center());
        QTRY_COMPARE(view->transfDelegate()->mode(), int(TransfDelegate::None));

        // Column 4 of an unfinished record holds no button and passes the click on.
        QSignalSpy opened(view->transfDelegate(), &TransfDelegate::openfile);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, buttonCentre(*view, 1, 4));
        QCOMPARE(opened.count(), 0);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, buttonCentre(*view, 0, 4));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("/local/one.txt"));
        QCOMPARE(redo.count(), 1);
        QCOMPARE(deleted.count(), 1);
    }

    void pointerLeavingClearsTheHover_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("leaveTheView");  // else: onto the empty space below the rows
        QTest::newRow("scale 1, out of the list") << 1.0 << true;
        QTest::newRow("scale 1, below the rows") << 1.0 << false;
        QTest::newRow("scale 2, out of the list") << 2.0 << true;
        QTest::newRow("scale 2, below the rows") << 2.0 << false;
    }
    // The red pointer-over picture of a row's delete button goes with the pointer: a stale one
    // would mark a row the person is no longer pointing at.
    void pointerLeavingClearsTheHover()
    {
        QFETCH(double, scale);
        QFETCH(bool, leaveTheView);
        setScale(scale);
        QVERIFY(TransfDB::instance()->insertRow(historyRow("h0", 0, "one.txt", 1)));
        auto view = shownView(0, 1);
        // As wide as the window's list at this scale, so that the button is in sight.
        view->resize(int(620 * scale), int(400 * scale));
        view->changeColumnWidth();
        QWidget *viewport = view->viewport();
        QVERIFY(viewport->rect().contains(view->visualRect(view->model()->index(0, 6))));
        const QRect square = TransfDelegate::buttonRect(view->visualRect(view->model()->index(0, 6)), scale);
        const QImage before = viewport->grab().toImage().copy(square);
        moveTo(viewport, square.center());
        QTRY_COMPARE(view->transfDelegate()->mode(), int(TransfDelegate::Hover));
        QCOMPARE(view->transfDelegate()->stateRow(), 0);
        QVERIFY(viewport->grab().toImage().copy(square) != before);
        if (leaveTheView) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(viewport, &leave);
        } else {
            const QPoint below(square.center().x(), view->visualRect(view->model()->index(0, 0)).bottom() + 20);
            QVERIFY(!view->indexAt(below).isValid());
            moveTo(viewport, below);
        }
        QCOMPARE(view->transfDelegate()->mode(), int(TransfDelegate::None));
        QCOMPARE(view->transfDelegate()->stateRow(), -1);
        QTRY_COMPARE(viewport->grab().toImage().copy(square), before);
    }

    void buttonTipsStayWhileThePointerRests_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("tip");
        for (double scale : {1.0, 2.0}) {
            const QString at = QStringLiteral(" x%1").arg(scale);
            QTest::newRow(qPrintable("open file" + at)) << scale << 1 << 4 << QStringLiteral("打开文件");
            QTest::newRow(qPrintable("open folder" + at)) << scale << 1 << 5 << QStringLiteral("打开文件位置");
            QTest::newRow(qPrintable("delete" + at)) << scale << 1 << 6 << QStringLiteral("删除记录");
            QTest::newRow(qPrintable("retry" + at)) << scale << 4 << 5 << QStringLiteral("重试");
        }
    }
    // The pointer comes to rest on a row's button: its tip shows and is still there seconds
    // later, after the view has asked for the resting pointer's tip (which, answered with the
    // cell's empty tip, hid it).
    void buttonTipsStayWhileThePointerRests()
    {
        QFETCH(double, scale);
        QFETCH(int, status);
        QFETCH(int, column);
        QFETCH(QString, tip);
        setScale(scale);
        QVERIFY(TransfDB::instance()->insertRow(historyRow("t0", 0, "one.txt", status)));
        auto view = shownView(0, 1);
        view->resize(int(620 * scale), int(400 * scale));
        view->changeColumnWidth();
        QWidget *viewport = view->viewport();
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
        viewport->installEventFilter(&asks);
        const QPoint centre = buttonCentre(*view, 0, column);
        QTest::mouseMove(viewport, centre - QPoint(0, 1));
        QTest::mouseMove(viewport, centre);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tip);
        // The pointer rests: the view asks for its tip, then the pointer stays a few seconds more.
        QTRY_VERIFY(restingAsks >= 1);
        QTest::qWait(3000);
        QVERIFY2(QToolTip::isVisible(), qPrintable(tip));
        QCOMPARE(QToolTip::text(), tip);
        viewport->removeEventFilter(&asks);
        QToolTip::hideText();
    }

    void deletedFailedDownloadTakesItsKeptBytes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("keptBytes");
        QTest::addColumn<bool>("goes");
        // Failed for a lost connection or a full disk: its bytes waited for the list's retry.
        QTest::newRow("failed, bytes kept") << 4 << "4096" << true;
        // A record that kept nothing: a file of that name is not its own.
        QTest::newRow("failed, nothing kept") << 4 << "0" << false;
        QTest::newRow("done") << 1 << "4096" << false;
    }
    // The record of a download that kept bytes for a retry is deleted: no retry can come, and the
    // bytes go with it rather than stay hidden beside the file's name.
    void deletedFailedDownloadTakesItsKeptBytes()
    {
        QFETCH(int, status);
        QFETCH(QString, keptBytes);
        QFETCH(bool, goes);
        const QString target = m_dir.filePath(QStringLiteral("kept-%1-%2.bin").arg(status).arg(keptBytes));
        const QString temp = target + QStringLiteral(".tempdata");
        QFile partial(temp);
        QVERIFY(partial.open(QIODevice::WriteOnly));
        QCOMPARE(partial.write(QByteArray(4096, 'k')), qint64(4096));
        partial.close();
        QStringList row = historyRow("k0", 2, "kept.bin", status, QStringLiteral("网络异常"), "1700000000", 0,
                                     QStringLiteral("share/kept.bin"), target, 8192);
        row[TransfDB::FSendSize] = keptBytes;
        QVERIFY(TransfDB::instance()->insertRow(row));
        auto view = shownView(1, 1);
        moveTo(view->viewport(), buttonCentre(*view, 0, 6));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, buttonCentre(*view, 0, 6));
        QTRY_COMPARE(view->transfModel()->rowCount(), 0);
        QCOMPARE(QFileInfo::exists(temp), !goes);
        QFile::remove(temp);
    }

    void safeboxListsOnlyDelete()
    {
        QVERIFY(TransfDB::instance()->insertRow(historyRow("s0", 2, "safe.bin", 1, QString(), "1700000000", 2)));
        QVERIFY(TransfDB::instance()->insertRow(historyRow("s1", 2, "safe2.bin", 4, QString(), "1700000001", 2)));
        auto view = shownView(3, 2);
        QVERIFY(view->transfModel()->isSafeboxList());
        TransfDelegate *delegate = view->transfDelegate();
        QSignalSpy opened(delegate, &TransfDelegate::openfile);
        QSignalSpy dir(delegate, &TransfDelegate::opendir);
        QSignalSpy redo(delegate, &TransfDelegate::redoitem);
        QSignalSpy deleted(delegate, &TransfDelegate::deltiem);
        for (int row = 0; row < 2; ++row)
            for (int column = 4; column < 6; ++column) {
                moveTo(view->viewport(), buttonCentre(*view, row, column));
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, buttonCentre(*view, row, column));
                QCOMPARE(delegate->mode(), int(TransfDelegate::None));
            }
        QCOMPARE(opened.count() + dir.count() + redo.count() + deleted.count(), 0);

        // Columns 4 and 5 paint nothing at all, column 6 its button.
        const QImage shot = view->viewport()->grab().toImage();
        const QRect blank = view->visualRect(view->model()->index(0, 4)).united(view->visualRect(view->model()->index(0, 5)));
        const QColor background = shot.pixelColor(blank.topLeft());
        bool uniform = true;
        for (int x = blank.left(); x <= blank.right(); ++x)
            for (int y = blank.top(); y <= blank.bottom(); ++y)
                uniform = uniform && shot.pixelColor(x, y) == background;
        QVERIFY(uniform);

        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, buttonCentre(*view, 0, 6));
        QCOMPARE(deleted.count(), 1);
        // The record leaves the store and, at the reload, the table.
        QTRY_COMPARE(view->transfModel()->rowCount(), 1);
        QStringList row;
        TransfDB::instance()->selectRow(QStringLiteral("s0"), row);
        QVERIFY(row.isEmpty());
    }

    void openingRecords()
    {
        UrlCatcher catcher;
        const QString file = m_dir.filePath(QStringLiteral("got.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        const QString script = m_dir.filePath(QStringLiteral("got.sh"));
        QVERIFY(QFile::copy(file, script));
        TransfDB *store = TransfDB::instance();
        QVERIFY(store->insertRow(historyRow("d0", 2, "got.txt", 1, QString(), "1700000000", 0, "share/got.txt", file)));
        QVERIFY(store->insertRow(historyRow("d1", 2, "got.sh", 1, QString(), "1700000001", 0, "share/got.sh", script)));
        QVERIFY(store->insertRow(historyRow("d2", 2, "gone.txt", 1, QString(), "1700000002", 0, "share/gone.txt",
                                            m_dir.filePath("gone.txt"))));
        QVERIFY(store->insertRow(historyRow("d3", 2, "dir", 1, QString(), "1700000003", 0, "share/dir", m_dir.path())));
        auto view = shownView(1, 4);
        for (int row = 0; row < 4; ++row)
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, buttonCentre(*view, row, 4));
        // Only the plain, complete, non-program file reaches the desktop.
        QCOMPARE(catcher.opened, QStringList{file});

        // Show in folder: without a file manager on the bus, the folder holding the file opens.
        catcher.opened.clear();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, buttonCentre(*view, 0, 5));
        QTRY_COMPARE(catcher.opened, QStringList{m_dir.path()});
    }

    void uploadFolderGoesToTheWindow()
    {
        QVERIFY(TransfDB::instance()->insertRow(
            historyRow("u0", 0, "a.txt", 1, QString(), "1700000000", 0, "/l/a.txt", "backup/ab12/备份/docs/a.txt")));
        auto view = shownView(0, 1);
        QSignalSpy boxDir(view.get(), &TransfView::opendir);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, buttonCentre(*view, 0, 5));
        QCOMPARE(boxDir.count(), 1);
        QCOMPARE(boxDir.at(0).at(0).toString(), QStringLiteral("backup/ab12/备份/docs/a.txt"));
    }

    void retryIsRefusedWithItsMessage_data()
    {
        QTest::addColumn<int>("progresstype");
        QTest::addColumn<int>("area");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("message");
        const QString same = QStringLiteral("存在相同的上传任务,请稍后重试！");
        QTest::newRow("upload limit") << 0 << 0 << true << QStringLiteral("当前上传任务超过最大上传数量，请稍后重试！");
        QTest::newRow("download limit") << 2 << 0 << true << QStringLiteral("当前下载任务超过最大上传数量，请稍后重试！");
        QTest::newRow("safebox upload limit") << 0 << 2 << true << QStringLiteral("当前上传任务超过最大上传数量，请稍后重试！");
        QTest::newRow("upload queued") << 0 << 0 << false << same;
        QTest::newRow("download queued") << 2 << 0 << false << same;
        QTest::newRow("safebox download queued") << 2 << 2 << false << same;
    }
    void retryIsRefusedWithItsMessage()
    {
        QFETCH(int, progresstype);
        QFETCH(int, area);
        QFETCH(bool, full);
        QFETCH(QString, message);
        TransfFileInfo record;
        record.progresstype = TransferKind(progresstype);
        record.area = TransferArea(area);
        record.srcpath = QStringLiteral("/l/retry.txt");
        record.tarpath = QStringLiteral("share/retry.txt");
        record.filename = QStringLiteral("retry.txt");
        record.status = 4;
        const int kind = (progresstype < 2 ? 0 : 1) + (area == 2 ? 2 : 0);
        auto add = [&](TransfFileInfo t) {
            switch (kind) {
            case 0: return m_controller->addUploadTask(t, false);
            case 1: return m_controller->addDownloadTask(t, false);
            case 2: return m_controller->addSafeboxUploadTask(t, false);
            default: return m_controller->addSafeboxDownloadTask(t, false);
            }
        };
        if (full) {
            for (int i = 0; i < 5; ++i) {
                TransfFileInfo other = record;
                other.srcpath = QStringLiteral("/l/other%1.txt").arg(i);
                QVERIFY(add(other));
            }
        } else {
            QVERIFY(add(record));
        }
        const int before = m_controller->taskCount(TransferListKind(kind));
        TransfView view(m_host.get());
        BoxAnswerer answerer;
        view.OnRedoItemSlot(QVariant::fromValue(record));
        QCOMPARE(answerer.answered, 1);
        QVERIFY2(answerer.texts.at(0).contains(message), qPrintable(answerer.texts.at(0)));
        QVERIFY(answerer.texts.at(0).contains(QStringLiteral("错误|")));
        QCOMPARE(m_controller->taskCount(TransferListKind(kind)), before);
        m_controller->cancelAllTasks();
        QTRY_COMPARE(m_controller->taskCount(TransferListKind(kind)), 0);
    }

    // A finished record's "打开文件" and "打开文件位置" on a desktop with nothing to open files or
    // folders with (the offscreen platform has no opener, and no file manager is on a bus here):
    // each says so, with the cause, instead of doing nothing.
    void openingWithoutAProgramSaysSo()
    {
        const QString path = m_dir.filePath(QStringLiteral("opened.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("text");
        file.close();
        TransfView view(m_host.get());
        BoxAnswerer answerer;
        view.OnOpenFileSlot(path);
        QTRY_COMPARE(answerer.answered, 1);
        QVERIFY2(QString(answerer.texts.at(0)).contains(QStringLiteral("打开文件失败：没有可以打开此文件的程序")),
                 qPrintable(answerer.texts.at(0)));
        view.OnOpenDirSlot(path);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered, 2, 10000);
        QVERIFY2(QString(answerer.texts.at(1)).contains(QStringLiteral("打开文件位置失败：没有可以打开文件夹的程序")),
                 qPrintable(answerer.texts.at(1)));
        // A file that is gone is not handed to the desktop at all.
        view.OnOpenFileSlot(m_dir.filePath(QStringLiteral("gone.txt")));
        QTest::qWait(100);
        QCOMPARE(answerer.answered, 2);
    }

    // Repainting the buttons, as every pointer move over the list does, adds nothing to Qt's
    // process-wide pixmap cache: the scaled copy of a button's picture is kept there under the
    // picture's identity, so a picture read afresh per paint would leave a copy per paint that
    // nothing finds again, piling up to the cache's limit and pushing out what the rest of the
    // program keeps there. A picture put in the cache before the paints is still there after them.
    void repaintsAddNothingToThePixmapCache()
    {
        setScale(2.0);
        QVERIFY(TransfDB::instance()->insertRow(historyRow("p0", 0, "done.txt", 1)));
        QVERIFY(TransfDB::instance()->insertRow(historyRow("p1", 0, "failed.txt", 4)));
        auto view = shownView(0, 2);
        // Wide enough for the button columns at this scale.
        view->resize(1300, 400);
        view->changeColumnWidth();
        QPixmapCache::clear();
        // Pressed on one button and hovering over another: every picture of the buttons is drawn.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, buttonCentre(*view, 1, 5));
        view->viewport()->grab();
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, buttonCentre(*view, 1, 5));
        view->viewport()->grab();
        moveTo(view->viewport(), buttonCentre(*view, 0, 6));
        view->viewport()->grab();
        moveTo(view->viewport(), view->visualRect(view->model()->index(0, 0)).center());
        view->viewport()->grab();

        // A cache of 1 MiB, a fifth of what 300 paints of five 32-pixel pictures would add.
        const int limit = QPixmapCache::cacheLimit();
        QPixmapCache::setCacheLimit(1024);
        QPixmap kept(64, 64);
        kept.fill(Qt::red);
        const QPixmapCache::Key key = QPixmapCache::insert(kept);
        for (int paint = 0; paint < 300; ++paint)
            view->viewport()->grab();
        QPixmap found;
        const bool stays = QPixmapCache::find(key, &found);
        QPixmapCache::setCacheLimit(limit);
        QVERIFY(stays);
    }

    void columnsFollowTheListsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrower") << 620;
        QTest::newRow("wider") << 700;
    }
    // The columns are laid out for the width the list has, also when they were first laid out
    // before the list had its size (a loaded machine may run the delayed layout that early): the
    // name column takes what the others leave and the buttons stay in view.
    void columnsFollowTheListsWidth()
    {
        QFETCH(int, width);
        TransfView view(m_host.get());
        view.changeColumnWidth();
        const int nameBefore = view.columnWidth(0);
        const int widthBefore = view.width();
        QVERIFY(widthBefore != width);
        view.resize(width, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.columnWidth(0) - nameBefore, view.width() - widthBefore);
        QCOMPARE(view.header()->length(), view.viewport()->width());
        int others = 0;
        for (int column = 1; column < view.model()->columnCount(); ++column)
            others += view.columnWidth(column);
        QVERIFY(view.columnWidth(0) + others <= view.viewport()->width());
    }
};

int main(int argc, char **argv)
{
    // The show-in-folder test must take the road without a file manager.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    TransfListTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TransfList.moc"
