// The transfer windows as a person meets them in the running client: signed in through the real
// main window against the box, cloud and tunnel doubles, the title bar's "传输列表" button opens
// the list; live rows pause, resume and cancel; finished transfers land in the history, whose
// open-folder button leads the main window to the folder; the button's busy picture follows the
// queues; the safebox button opens the safebox window with its move tab. Screenshots at scale 1
// and 2.
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "ImageButton.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "NavigationTypes.h"
#include "OperateFileThread.h"
#include "ShellTestKit.h"
#include "BoxSessionSteps.h"
#include "SigninPeers.h"
#include "SigninPeersMain.h"
#include "TaskId.h"
#include "TessaroSettings.h"
#include "TitleWidget.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "TransfDelegate.h"
#include "TransfModel.h"
#include "TransfView.h"
#include "TransferDialog.h"
#include "TransferItem.h"
#include "UpDirErrorDB.h"
#include "UploadTasks.h"
#include "WorkerThreadHolder.h"

#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;
const char kClient[] = "road-client";
const std::string kDownloadRoute = "/nexum/file/download";

TransfControlThread *control()
{
    return WorkerThreadHolder::instance()->transfControlThread();
}

std::string bytes(int size, char seed)
{
    std::string data(size_t(size), '\0');
    for (int i = 0; i < size; ++i)
        data[size_t(i)] = char(seed + i * 31);
    return data;
}

QuorixPC::TransfFileInfo downloadTask(const QString &boxPath, const QString &folder, qint64 size, bool isDir)
{
    // What the file views' download action queues.
    QuorixPC::TransfFileInfo task;
    task.progresstype = isDir ? TransferKind::FolderDownload : TransferKind::FileDownload;
    task.filename = boxPath.section(QLatin1Char('/'), -1);
    task.srcpath = boxPath;
    task.allsize = size;
    task.isdir = isDir;
    task.tarpath = folder + QLatin1Char('/') + task.filename;
    task.area = TransferArea::Normal;
    return task;
}

int modelRowOf(TransfView *view, const QString &name)
{
    QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data(Qt::DisplayRole).toString() == name)
            return row;
    return -1;
}

// -1 while the box has no such file.
int boxFileSize(const QString &boxPath)
{
    try {
        return int(g_peers->box().readFile(boxPath.toStdString()).size());
    } catch (const std::exception &) {
        return -1;
    }
}

void saveShot(QWidget *window, const QString &name)
{
    QVERIFY(window->grab().save(shellScreenshotPath(name + QStringLiteral("_x%1.png").arg(g_config.dpiScale))));
}

}  // namespace

class TransferWindowsRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void picturesOfTheBarAndTheLists();
    void emptyListOpensFromTheTitleBar();
    void liveRowsPauseResumeAndCancel();
    void finishedUploadLeadsToItsFolder();
    void safeboxButtonOpensTheMoveTab();
    void failedFilesQuestion_data();
    void failedFilesQuestion();

private:
    void startSession();
    void stopTransfers();

    std::unique_ptr<MainWidget> m_window;
    QTemporaryDir m_local;
};

void TransferWindowsRoadTest::initTestCase()
{
    QVERIFY(m_local.isValid());
    g_peers->box().addUser("alice", "pw", "Alice", true);
}

void TransferWindowsRoadTest::init()
{
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    g_config.isFirstUseMini = false;
    g_config.isLoggedIn = false;
    g_config.startHidden = false;
    g_peers->box().clearFaults();
    g_config.userList.clear();
    m_window = std::make_unique<MainWidget>();
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    m_window->OnNetWorkStatusChanged(true);
    g_config.isOnline = true;
}

void TransferWindowsRoadTest::stopTransfers()
{
    g_peers->box().clearFaults();
    if (TransfControlThread *c = control()) {
        c->cancelAllTasks();
        QVERIFY(c->joinRunning(20000));
        for (int kind = 0; kind < 4; ++kind)
            QTRY_COMPARE_WITH_TIMEOUT(c->taskCount(TransferListKind(kind)), 0, 10000);
    }
}

void TransferWindowsRoadTest::cleanup()
{
    stopTransfers();
    if (g_config.dpiScale != 1.0)
        m_window->OnLogicalDotsPerInchChanged(96);
    m_window.reset();
}

// What the login window does once the user picked the box, then the hand-over to the window.
void TransferWindowsRoadTest::startSession()
{
    const QString failed = takeBoxSession(*g_peers, "alice", kClient);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    m_window->showWidgetFromLogin();
    QVERIFY(g_config.isLoggedIn);
    QVERIFY(TransfDB::instance()->isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 10000);
}

void TransferWindowsRoadTest::picturesOfTheBarAndTheLists()
{
    // Names the bar and the lists ask for, spelled as they ask; each must load.
    const char *const names[] = {
        "title/Title/Transport_2x.png",          "title/Title/Transport_h_2x.png",
        "title/Title/Transport_P_2x.png",        "title/Title/Transporting_2x.png",
        "title/Title/Transporting_h_2x.png",     "title/Title/Transporting_P_2x.png",
        "title/Title/UploadFolder_2x.png",       "title/Title/UploadFolder_H_2x.png",
        "title/Title/UploadFolder_P_2x.png",     "title/Title/refresh_2x.png",
        "title/Title/refresh_H_2x.png",          "title/Title/refresh_p_2x.png",
        "listview/ListView/folder.png",          "backups/backups/OpenFile_N_2x.png",
        "backups/backups/OpenFile_H_2x.png",     "backups/backups/OpenFile_P_2x.png",
        "backups/backups/Cancel_2x.png",         "backups/backups/Delete_H_2x.png",
        "backups/backups/Pause_H_2x.png",        "backups/backups/Start_H_2x.png",
        "common/Common/tip.png",
    };
    for (const char *name : names)
        QVERIFY2(!QPixmap(QStringLiteral(":/") + QLatin1String(name)).isNull(), name);
}

void TransferWindowsRoadTest::emptyListOpensFromTheTitleBar()
{
    startSession();
    TitleWidget *title = m_window->getTitleWidget();
    QVERIFY(title->transferButton()->isEnabled());
    QVERIFY(!title->isTransferBusy(false));
    TransferDialog *dialog = title->transferDialog();
    QVERIFY(dialog && !dialog->isVisible());
    // The session's store is fresh: no task and no record.
    TransfDB::instance()->execute(QStringLiteral("DELETE FROM \"%1\"").arg(TransfDB::instance()->tableName()));
    TransfDB::instance()->flush();

    for (double scale : {1.0, 2.0}) {
        if (scale != g_config.dpiScale)
            m_window->OnLogicalDotsPerInchChanged(96 * scale);
        QTest::mouseClick(title->transferButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        QTRY_COMPARE(dialog->mainStack()->currentIndex(), 0);
        QCOMPARE(dialog->size(), QSize(int(630 * scale), int(550 * scale)));
        QTest::qWait(100);
        saveShot(dialog, QStringLiteral("transfer_empty"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!dialog->isVisible());
    }
}

void TransferWindowsRoadTest::liveRowsPauseResumeAndCancel()
{
    startSession();
    TitleWidget *title = m_window->getTitleWidget();
    TransferDialog *dialog = title->transferDialog();
    // A large file and a folder, both sent slowly enough to be seen running.
    const int big = 12 << 20;
    g_peers->box().putFile("share/road/movie.bin", bytes(big, 3));
    g_peers->box().putFile("share/road/album/a.jpg", bytes(300000, 5));
    g_peers->box().putFile("share/road/album/b.jpg", bytes(200000, 7));
    g_peers->box().setFault(kDownloadRoute, boxsim::Fault{.bytesPerSecond = 1 << 20});
    const QString folder = m_local.filePath(QStringLiteral("live"));
    QDir().mkpath(folder);

    QVERIFY(control()->addDownloadTask(downloadTask("share/road/movie.bin", folder, big, false), true));
    QVERIFY(control()->addDownloadTask(downloadTask("share/road/album", folder, 0, true), true));
    // The button turns busy as soon as the normal area has tasks.
    QTRY_VERIFY(title->isTransferBusy(false));
    QVERIFY(!title->isTransferBusy(true));

    QTest::mouseClick(title->transferButton(), Qt::LeftButton);
    QTRY_VERIFY(dialog->isVisible());
    QTest::mouseClick(dialog->tabButton(1), Qt::LeftButton);
    QTRY_COMPARE(dialog->mainStack()->currentIndex(), 1);
    QCOMPARE(dialog->runningStack()->currentIndex(), 1);
    QListWidget *rows = dialog->downloadRows();
    QVERIFY(rows->count() >= 1);
    const QuorixPC::TransfFileInfo movieTask = downloadTask("share/road/movie.bin", folder, big, false);
    TransferItem *movie = dialog->findTaskRow(transferTaskId(movieTask.srcpath, movieTask.tarpath), 2);
    QVERIFY(movie);
    // Bytes arrive and the row shows them.
    QTRY_VERIFY_WITH_TIMEOUT(movie->progressValue() > 0, 15000);
    QVERIFY(!movie->isPaused());
    QTest::qWait(300);
    saveShot(dialog, QStringLiteral("transfer_live"));

    // Pause from the row: the run stops, the list holds a paused task and the button stays busy.
    QTest::mouseClick(movie->pauseButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(movie->isPaused() && !movie->isBusy(), 10000);
    QTRY_VERIFY(control()->transferState(TransferListKind::NormalDownloads) == NoneRunning || control()->transferState(TransferListKind::NormalDownloads) == SomeRunning);
    QVERIFY(title->isTransferBusy(false));
    // Resume as soon as the row says paused: the run starts again and the bytes go on.
    const int before = movie->progressValue();
    QTest::mouseClick(movie->pauseButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!movie->isPaused() && !movie->isBusy(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(movie->progressValue() > before, 15000);

    // The folder finishes and goes to the history of the download tab.
    TransfView *history = dialog->transfView();
    QTRY_VERIFY_WITH_TIMEOUT(modelRowOf(history, QStringLiteral("album")) >= 0, 30000);
    QVERIFY(QFileInfo(folder + QStringLiteral("/album/a.jpg")).isFile());

    // Cancel from the row: the row goes, the queue empties and the button turns idle.
    const QString movieId = movie->taskId();
    QTest::mouseClick(movie->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->findTaskRow(movieId, 2), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(control()->taskCount(TransferListKind::NormalDownloads), 0, 10000);
    QTRY_VERIFY(!title->isTransferBusy(false));
    QTest::qWait(300);
    saveShot(dialog, QStringLiteral("transfer_history"));

    if (g_config.dpiScale == 1.0)
        m_window->OnLogicalDotsPerInchChanged(192);
    QTest::qWait(300);
    saveShot(dialog, QStringLiteral("transfer_history"));
    dialog->close();
}

void TransferWindowsRoadTest::finishedUploadLeadsToItsFolder()
{
    startSession();
    TitleWidget *title = m_window->getTitleWidget();
    TransferDialog *dialog = title->transferDialog();
    const QString local = m_local.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(bytes(5000, 9)));
    }
    const QString target = QStringLiteral("backup/%1/上传/road").arg(QLatin1String(kClient));
    QVERIFY(control()->addUploadTask(UploadTasks::makeTask(local, target, false, false), true));
    QTRY_COMPARE_WITH_TIMEOUT(control()->taskCount(TransferListKind::NormalUploads), 0, 20000);
    QTRY_VERIFY(!title->isTransferBusy(false));

    QTest::mouseClick(title->transferButton(), Qt::LeftButton);
    QTRY_VERIFY(dialog->isVisible());
    QTest::mouseClick(dialog->tabButton(0), Qt::LeftButton);
    TransfView *history = dialog->transfView();
    QTRY_VERIFY_WITH_TIMEOUT(modelRowOf(history, QStringLiteral("notes.txt")) >= 0, 10000);
    // On a busy machine the rows may come before the window has laid the list out: a click aimed
    // at where the button is before that misses it. The list lies inside its window once laid out.
    QTRY_VERIFY(dialog->rect().contains(QRect(history->mapTo(dialog, QPoint()), history->size())));
    const int row = modelRowOf(history, QStringLiteral("notes.txt"));
    const QRect cell = history->visualRect(history->model()->index(row, 5));
    const QPoint centre = TransfDelegate::buttonRect(cell, g_config.dpiScale).center();
    QTest::mouseMove(history->viewport(), centre);
    QTest::mouseClick(history->viewport(), Qt::LeftButton, {}, centre);
    // The window closes and the main window shows the folder the file went to.
    QTRY_VERIFY(!dialog->isVisible());
    QTRY_COMPARE(m_window->getCurrentPath(), target + QLatin1Char('/'));
    QCOMPARE(int(m_window->getWorkStation()), 3);
}

void TransferWindowsRoadTest::safeboxButtonOpensTheMoveTab()
{
    startSession();
    boxsim::BoxSim &box = g_peers->box();
    box.createSafebox(g_config.sessionInfo.uid.toStdString(), kClient);
    box.setMoveDuration(2500);
    box.putFile("share/road/secret.txt", "moved");
    TitleWidget *title = m_window->getTitleWidget();
    TransferDialog *safebox = title->safeboxTransferDialog();
    QVERIFY(safebox && safebox != title->transferDialog());
    QCOMPARE(safebox->areaType(), 2);
    // Only the safebox shows its button; a click on it opens the safebox list.
    QVERIFY(!title->safeboxTransferButton()->isVisible());
    const QString safeboxFolder = QStringLiteral("safebox/%1/").arg(QLatin1String(kClient));
    m_window->handlePathChanged(safeboxFolder, safeboxFolder, SafeboxStation, PathChangedReason(0));
    QTRY_VERIFY(title->safeboxTransferButton()->isVisible());
    QVERIFY(!title->transferButton()->isVisible());
    QVERIFY(title->safeboxTransferButton()->isEnabled());
    QTest::mouseClick(title->safeboxTransferButton(), Qt::LeftButton);
    QTRY_VERIFY(safebox->isVisible());
    QVERIFY(!title->transferDialog()->isVisible());
    QVERIFY(safebox->tabButton(3)->isVisible());
    QTest::mouseClick(safebox->tabButton(3), Qt::LeftButton);

    // A move into the safebox runs on the box for a while, then is over.
    {
        QEventLoop loop;
        auto *move = new OperateFileThread(QStringLiteral("share/road/secret.txt"), safeboxFolder, true, 0);
        connect(move, &QThread::finished, &loop, &QEventLoop::quit);
        connect(move, &QThread::finished, move, &QObject::deleteLater);
        move->start();
        loop.exec();
    }
    QTRY_COMPARE_WITH_TIMEOUT(safebox->movingRows()->count(), 1, 8000);
    QCOMPARE(safebox->mainStack()->currentIndex(), 2);
    QTest::qWait(200);
    saveShot(safebox, QStringLiteral("transfer_moves_running"));
    QTRY_COMPARE_WITH_TIMEOUT(safebox->finishedMoveRows()->count(), 1, 10000);
    QCOMPARE(safebox->movingRows()->count(), 0);
    m_window->OnLogicalDotsPerInchChanged(192);
    QTest::qWait(300);
    saveShot(safebox, QStringLiteral("transfer_moves_finished"));
    box.setMoveDuration(0);
    QTest::keyClick(safebox, Qt::Key_Escape);
    QTRY_VERIFY(!safebox->isVisible());
}

void TransferWindowsRoadTest::failedFilesQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("sentAgain");
    QTest::newRow("确认") << QStringLiteral("0") << true;
    QTest::newRow("取消") << QStringLiteral("1") << false;
    QTest::newRow("closed") << QStringLiteral("close") << false;
}

void TransferWindowsRoadTest::failedFilesQuestion()
{
    QFETCH(QString, answer);
    QFETCH(bool, sentAgain);
    startSession();
    // A folder upload left three failed files behind.
    const QString id = QStringLiteral("folder-task-") + QTest::currentDataTag();
    const QString remote = QStringLiteral("share/road/redo-%1").arg(answer);
    for (const char *name : {"x.txt", "y.txt", "z.txt"}) {
        const QString local = m_local.filePath(QString::fromLatin1(name));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(bytes(1000, 1)));
        file.close();
        QVERIFY(UpDirErrorDB::instance()->insertFile({QString(), id, QStringLiteral("0"), QString::fromLatin1(name), local,
                                                     remote + QLatin1Char('/') + QLatin1String(name), QStringLiteral("1000")}));
    }
    UpDirErrorDB::instance()->flush();

    auto texts = std::make_shared<QStringList>();
    ModalDialogDriver::whenModal([texts, answer](QWidget *modal) {
        for (QLabel *label : modal->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                // The box breaks long lines itself.
                *texts << QString(label->text()).remove(QStringLiteral("<br/>"));
        ModalDialogDriver::clickButton(modal, answer);
    });
    emit control()->OnAskRedoErrorFileSignal(id, QStringLiteral("photos"), 0, 3);
    QTRY_VERIFY_WITH_TIMEOUT(!texts->isEmpty(), 10000);
    QVERIFY2(texts->contains(QStringLiteral("上传文件夹  photos  时3个文件\n发生错误，是否重新尝试上传")),
             qPrintable(texts->join(QLatin1Char('|'))));
    QVERIFY(texts->contains(QStringLiteral("警告")));

    if (sentAgain) {
        // The three files go up again as one task, which then leaves the queue.
        QTRY_VERIFY_WITH_TIMEOUT(boxFileSize(remote + QStringLiteral("/z.txt")) == 1000, 20000);
        QCOMPARE(boxFileSize(remote + QStringLiteral("/x.txt")), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(control()->taskCount(TransferListKind::NormalUploads), 0, 20000);
        return;
    }
    QList<QStringList> rows;
    QTRY_VERIFY((UpDirErrorDB::instance()->selectById(id, rows), rows.isEmpty()));
    QCOMPARE(control()->taskCount(TransferListKind::NormalUploads), 0);
}

int main(int argc, char **argv)
{
    // The desktop's file manager is not asked to show anything from a test.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return runWithSigninPeers<TransferWindowsRoadTest>(argc, argv, g_peers);
}

#include "tst_transfer_windows_road.moc"
