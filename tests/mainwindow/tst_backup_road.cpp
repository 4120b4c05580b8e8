// The backup through the real main window against the box, cloud and tunnel doubles: sign in,
// open the backup settings from the title bar, pick a folder, watch the full pass upload it and
// the title bar follow it; the next session's start rebuilds the dialog from the store; an
// unfinished pass held paused at the start shows on the backup button. Screenshots of the dialog
// at scale 1 and 2.
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakTreeModel.h"
#include "BakTreeView.h"
#include "BackupSetDialog.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "ImageButton.h"
#include "M2mThread.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "MyRelaySingleton.h"
#include "ShellTestKit.h"
#include "BoxSessionSteps.h"
#include "ClientFolders.h"
#include "FileView.h"
#include "LeftWidget.h"
#include "PathWidget.h"
#include "ProcessPrivacy.h"
#include "SigninPeers.h"
#include "ThumbnailCache.h"
#include "TimeAxisWidget.h"
#include "TitleWidget.h"
#include "TransfControlThread.h"
#include "TransferDialog.h"
#include "TransferItem.h"
#include "UploadTasks.h"
#include "WorkerThreadHolder.h"
#include "XPushButton.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDirIterator>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace {

SigninPeers *g_peers = nullptr;
const char kClient[] = "backup-road-client";

const QString kBackupIdle = QStringLiteral(":/title/Title/Backups_2x.png");
const QString kBackupBusy = QStringLiteral(":/title/Title/Backups_R_2x.png");
const QString kTransferBusy = QStringLiteral(":/title/Title/Transporting_2x.png");

void click(QWidget *button)
{
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool makeFolderFile(const QString &path, int size, char fill)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, fill)) == size;
}

// Stands in for the desktop's handler of local files.
class FileUrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void noteUrl(const QUrl &url) { urls << url; }
};

const char kPhonePc[] = "c2000000000000000000000000000002";
constexpr int kPictures = 9;

QByteArray jpeg(int seed)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

XPushButton *paneEntry(MainWidget &window, const char *key)
{
    for (XPushButton *entry : window.getLeftWidget()->entries())
        if (entry->objectName() == QLatin1String(key))
            return entry;
    return nullptr;
}

// Every entry under the base folder with its mode, as "mode kind path" rows, and the entries
// that are not private to the user: folders other than 0700, files other than 0600 (or 0400, the
// read-only copies of opened files).
QStringList modesTable(const QString &base, QStringList *open)
{
    QStringList rows;
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;  // gone meanwhile (a store's side file, a finished temporary file)
        const int mode = int(st.st_mode & 07777);
        const bool folder = S_ISDIR(st.st_mode);
        const QString row = QStringLiteral("%1 %2 %3")
                                .arg(mode, 4, 8, QLatin1Char('0'))
                                .arg(folder ? QStringLiteral("folder") : S_ISREG(st.st_mode) ? QStringLiteral("file  ") : QStringLiteral("other "))
                                .arg(QDir(base).relativeFilePath(path));
        rows << row;
        const bool privateEntry = folder ? mode == 0700 : S_ISREG(st.st_mode) && (mode == 0600 || mode == 0400);
        if (!privateEntry)
            *open << row;
    }
    rows.sort();
    return rows;
}

} // namespace

class BackupRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dialogIsBuiltOnFirstUse();
    void backupFromTheTitleBar();
    void recordTabShowsTheBackup();
    void nextSessionRebuildsTheDialog();
    void unfinishedPassHeldPausedShowsOnTheButton();
    void everythingUnderTheBaseFolderIsPrivate();

private:
    void startSession();
    BackupSetDialog *dialog() const { return m_window->getTitleWidget()->backupDialog(); }
    ImageButton *backupButton() const { return m_window->getTitleWidget()->backupButton(); }
    QStackedWidget *pages() const { return dialog()->findChild<QStackedWidget *>("m_pStackedWidget"); }
    QPushButton *button(const QString &name) const { return dialog()->findChild<QPushButton *>(name); }
    QString stateText() const { return dialog()->findChild<QLabel *>("m_pStateLabel")->text(); }
    // The box's copy of a file of the backed-up folder, wherever the box keeps it.
    QByteArray boxCopy(const QString &name) const;
    void saveShots(const QString &name);
    bool makeFolder();

    QTemporaryDir m_dir;
    std::unique_ptr<MainWidget> m_window;
    QStringList m_picked;
};

void BackupRoadTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const boxsim::SimUser alice = g_peers->box().addUser("alice", "pw", "Alice", true);
    // Pictures of three days for the time line, and a file to download.
    g_peers->box().addBackupClient(alice.uid, kPhonePc, "windows", "家里的电脑");
    for (int n = 0; n < kPictures; ++n) {
        const std::string path = std::string("backup/") + kPhonePc + "/上传/照片" + std::to_string(n) + ".jpg";
        g_peers->box().putFile(path, jpeg(n).toStdString());
        boxsim::SimMediaInfo info;
        info.shootingTime = double(QDateTime(QDate(2024, 6, 1 + n % 3), QTime(12, n)).toSecsSinceEpoch());
        g_peers->box().setMediaInfo(path, info);
    }
    g_peers->box().putFile("share/road/film.bin", std::string(300000, 'f'));
    BackupSetDialog::setFolderPicker([this](QWidget *) {
        return m_picked.isEmpty() ? QString() : m_picked.takeFirst();
    });
    BackupSetDialog::setUsbProbe([](const QString &) { return false; });
    QVERIFY(makeFolder());
}

void BackupRoadTest::init()
{
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    g_config.isFirstUseMini = false;
    g_config.isLoggedIn = false;
    g_config.startHidden = false;
    g_config.currentUser.isContinue = false;
    g_config.userList.clear();
    m_window = std::make_unique<MainWidget>();
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    m_window->OnNetWorkStatusChanged(true);
    g_config.isOnline = true;
}

void BackupRoadTest::cleanup()
{
    if (BakCheckLocalDirThread *full = WorkerThreadHolder::instance()->bakCheckLocalDirThread())
        full->stopBackup(false);
    m_window.reset();
}

// What the login window does once the user picked the box, then the hand-over to the window.
void BackupRoadTest::startSession()
{
    const QString failed = takeBoxSession(*g_peers, "alice", kClient);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_window->showWidgetFromLogin();
    QVERIFY(g_config.isLoggedIn);
}

QByteArray BackupRoadTest::boxCopy(const QString &name) const
{
    const QString root = QString::fromStdString(g_peers->box().boxRoot());
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/备份/Docs/")) && path.endsWith(QLatin1Char('/') + name))
            return readAll(path);
    }
    return QByteArray();
}

void BackupRoadTest::saveShots(const QString &name)
{
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        MyRelaySingleton::instance()->OnDpiChangeSlot();
        QCoreApplication::processEvents();
        const QString tag = scale == 1.0 ? QStringLiteral("1x") : QStringLiteral("2x");
        QVERIFY(dialog()->grab().save(shellScreenshotPath(name + QLatin1Char('-') + tag + ".png")));
    }
    g_config.dpiScale = 1.0;
    MyRelaySingleton::instance()->OnDpiChangeSlot();
}

bool BackupRoadTest::makeFolder()
{
    const QString docs = m_dir.filePath("Docs/");
    return makeFolderFile(docs + "plan.txt", 3000, 'p') && makeFolderFile(docs + "sub/notes.txt", 200 * 1024, 'n');
}

// The window comes up without the backup dialog, its button ready; a box move before any session
// finds nothing to pause; the session's start builds the dialog once and later starts reuse it.
void BackupRoadTest::dialogIsBuiltOnFirstUse()
{
    QVERIFY(!dialog());
    QVERIFY(backupButton()->isEnabled());
    emit m_window->OnBackMoveStartSignal();
    emit m_window->OnBackMoveDoneSignal();
    QCoreApplication::processEvents();
    QVERIFY(!dialog());

    startSession();
    QPointer<BackupSetDialog> built = dialog();
    QVERIFY(built);
    QVERIFY(built->isModal());
    QVERIFY(built->isHidden());
    QCOMPARE(pages()->currentIndex(), 0);
    m_window->getTitleWidget()->startBackupSession();
    QCOMPARE(dialog(), built.data());
    click(backupButton());
    QTRY_VERIFY(built->isVisible());
    QCOMPARE(dialog(), built.data());
    click(button("m_pCloseBtn"));
    QTRY_VERIFY(built->isHidden());
}

void BackupRoadTest::backupFromTheTitleBar()
{
    startSession();
    QVERIFY(m_window->isVisible());
    QVERIFY(dialog());
    QVERIFY(dialog()->isModal());
    QVERIFY(dialog()->isHidden());
    // No folder yet: the start page, and nothing queued.
    QCOMPARE(pages()->currentIndex(), 0);
    QCOMPARE(backupButton()->normalPath(), kBackupIdle);
    click(backupButton());
    QTRY_VERIFY(dialog()->isVisible());
    QCOMPARE(pages()->currentIndex(), 0);
    saveShots(QStringLiteral("backup-road-start"));

    BakCheckLocalDirThread *full = WorkerThreadHolder::instance()->bakCheckLocalDirThread();
    QSignalSpy running(full, &BakCheckLocalDirThread::isitemrunning);
    QSignalSpy over(full, &BakCheckLocalDirThread::getfilesover);
    click(button("m_pPage1StartBtn"));
    QCOMPARE(pages()->currentIndex(), 1);
    m_picked << m_dir.filePath("Docs/");
    click(button("m_pPage2ChoiceBtn0"));
    click(button("m_pChoiceBtnOK"));
    QCOMPARE(pages()->currentIndex(), 2);
    // Each upload answered a little late, so that the two small files are still on their way when
    // the title bar is looked at, however fast the machine.
    boxsim::Fault slow;
    slow.delayMs = 1000;
    g_peers->box().setFault("/nexum/v1/file/upload", slow);
    click(button("m_pRuleOkBtn"));
    QCOMPARE(pages()->currentIndex(), 3);

    // The pass uploads the folder; the title bar shows it busy while it runs.
    QTRY_VERIFY_WITH_TIMEOUT(!running.isEmpty(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(backupButton()->normalPath(), kBackupBusy, 10000);
    QCOMPARE(m_window->getTitleWidget()->transferButton()->normalPath(), kTransferBusy);
    QTRY_COMPARE_WITH_TIMEOUT(over.size(), 1, 60000);
    g_peers->box().clearFaults();
    QCOMPARE(boxCopy(QStringLiteral("plan.txt")), readAll(m_dir.filePath("Docs/plan.txt")));
    QCOMPARE(boxCopy(QStringLiteral("notes.txt")), readAll(m_dir.filePath("Docs/sub/notes.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("备份完成"), 10000);
    // The end of the pass puts the backup button back; no transfer is listed, so the transfer
    // button too.
    QTRY_COMPARE_WITH_TIMEOUT(backupButton()->normalPath(), kBackupIdle, 10000);
    QCOMPARE(m_window->getTitleWidget()->transferButton()->normalPath(),
             QStringLiteral(":/title/Title/Transport_2x.png"));
    saveShots(QStringLiteral("backup-road-status"));

    // Closed, and opened again on the same page.
    click(button("m_pCloseWindowBtn"));
    QTRY_VERIFY(dialog()->isHidden());
    click(backupButton());
    QTRY_VERIFY(dialog()->isVisible());
    QCOMPARE(pages()->currentIndex(), 3);
}

// The backup tab of the transfer window: the records of the pass before, the file the running
// pass uploads in its row, the row gone with the pass's end, and the clear button.
void BackupRoadTest::recordTabShowsTheBackup()
{
    // A file the folder monitor cannot report (it is not watching yet): only the full pass sends it.
    QVERIFY(makeFolderFile(m_dir.filePath("Docs/big.bin"), 12 * 1024 * 1024, 'b'));
    startSession();
    // The transfer list from the title bar.
    ImageButton *transfers = m_window->getTitleWidget()->transferButton();
    TransferDialog &window = *m_window->getTitleWidget()->transferDialog();
    QVERIFY(window.isModal());
    click(transfers);
    QTRY_VERIFY(window.isVisible());
    QPushButton *tab = window.tabButton(2);
    QVERIFY(tab->isVisible());
    click(tab);
    QCOMPARE(window.mainStack()->currentIndex(), 1);
    QCOMPARE(window.runningStack()->currentIndex(), 2);
    QVERIFY(window.bakTreeView()->isVisible());
    QVERIFY(window.pauseAllButton()->isHidden() && window.startAllButton()->isHidden()
            && window.cancelAllButton()->isHidden());
    BakTreeModel *records = window.bakTreeView()->recordModel();
    QTRY_COMPARE_WITH_TIMEOUT(records->rowCount(), 2, 10000);
    QStringList names;
    for (int row = 0; row < records->rowCount(); ++row)
        names << records->data(records->index(row, 0), Qt::DisplayRole).toString();
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("notes.txt"), QStringLiteral("plan.txt")}));
    QVERIFY(window.clearButton()->isEnabled());

    // A slow box: the running pass shows its file in the tab's row until it ends.
    boxsim::Fault slow;
    // Each piece answered late, though well within the stall guard: the file stays on its way for
    // several seconds.
    slow.delayMs = 2000;
    g_peers->box().setFault("/nexum/v1/file/upload", slow);
    BakCheckLocalDirThread *full = WorkerThreadHolder::instance()->bakCheckLocalDirThread();
    QSignalSpy over(full, &BakCheckLocalDirThread::getfilesover);
    // Both windows are modal: the transfer list is closed, "立即备份" clicked in the backup dialog,
    // which is closed in turn, and the transfer list opened again on its backup tab.
    click(window.findChild<QPushButton *>(QStringLiteral("close")));
    QTRY_VERIFY(window.isHidden());
    click(backupButton());
    QTRY_VERIFY(dialog()->isVisible());
    QCOMPARE(button("m_pPauseBtn")->text(), QStringLiteral("立即备份"));
    click(button("m_pPauseBtn"));
    click(button("m_pCloseWindowBtn"));
    QTRY_VERIFY(dialog()->isHidden());
    click(transfers);
    QTRY_VERIFY(window.isVisible());
    QCOMPARE(window.runningStack()->currentIndex(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(window.backupRows()->count(), 1, 30000);
    QPointer<TransferItem> row =
        qobject_cast<TransferItem *>(window.backupRows()->itemWidget(window.backupRows()->item(0)));
    QVERIFY(row);
    QTRY_VERIFY_WITH_TIMEOUT(!row->isPaused(), 10000);
    // The row's own button pauses the pass.
    click(row->pauseButton());
    QCOMPARE(full->backupState(), PassState::Paused);
    QTRY_VERIFY_WITH_TIMEOUT(!row->isBusy(), 20000);
    QVERIFY(row->isPaused());
    QCOMPARE(row->speedText(), QStringLiteral("已暂停"));
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        MyRelaySingleton::instance()->OnDpiChangeSlot();
        // Opened again at the new scale, as a person would see it.
        window.showCentered();
        QTest::qWait(300);
        QVERIFY(window.grab().save(shellScreenshotPath(QStringLiteral("backup-road-records-%1x.png").arg(int(scale)))));
    }
    g_config.dpiScale = 1.0;
    MyRelaySingleton::instance()->OnDpiChangeSlot();
    // And resumes it; the file then reaches the box.
    g_peers->box().clearFaults();
    QVERIFY(row);
    click(row->pauseButton());
    QCOMPARE(full->backupState(), PassState::Running);
    QTRY_COMPARE_WITH_TIMEOUT(over.size(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(window.backupRows()->count(), 0, 10000);
    QCOMPARE(boxCopy(QStringLiteral("big.bin")), readAll(m_dir.filePath("Docs/big.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(records->rowCount(), 3, 10000);

    // Clearing removes the finished records, in the view and in the store.
    click(window.clearButton());
    QCOMPARE(records->rowCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window.clearButton()->isEnabled(), 10000);
    QCOMPARE(window.bakTreeView()->refreshRecords(), 0);
    QVERIFY(QFile::remove(m_dir.filePath("Docs/big.bin")));
}

void BackupRoadTest::nextSessionRebuildsTheDialog()
{
    // The store still holds the folder and its finished pass from the test before.
    startSession();
    QCOMPARE(pages()->currentIndex(), 3);
    QCOMPARE(stateText(), QStringLiteral("备份完成"));
    QCOMPARE(WorkerThreadHolder::instance()->bakCheckLocalDirThread()->queueSize(), 1);
    QCOMPARE(backupButton()->normalPath(), kBackupIdle);
}

void BackupRoadTest::unfinishedPassHeldPausedShowsOnTheButton()
{
    // A pass that did not finish, and automatic continuation off: the dialog holds it paused and
    // the button shows an unfinished backup.
    g_config.currentUser.isContinue = false;
    startSession();
    QVERIFY(BakDB::instance()->setFolderStatus(QStringLiteral("000"), m_dir.filePath("Docs/"),
                                               QStringLiteral("backup/") + QLatin1String(kClient) + QStringLiteral("/备份/"),
                                               0, 0, QString()));
    QSignalSpy held(dialog(), &BackupSetDialog::OnInitPauseSignal);
    m_window->getTitleWidget()->startBackupSession();
    QCOMPARE(held.size(), 1);
    QCOMPARE(stateText(), QStringLiteral("备份已暂停"));
    QCOMPARE(backupButton()->normalPath(), kBackupBusy);
    QCOMPARE(m_window->getTitleWidget()->transferButton()->normalPath(), kTransferBusy);
    saveShots(QStringLiteral("backup-road-paused"));
}

// After a session with a backup (the tests before), transfers both ways and the time line with
// its thumbnails, nothing under the base folder is open to other users: a walk of the tree while
// the session's stores are open (with their side files), and again after the window is gone.
void BackupRoadTest::everythingUnderTheBaseFolderIsPrivate()
{
    startSession();
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    const QString downloads = m_dir.filePath(QStringLiteral("downloads"));
    QVERIFY(QDir().mkpath(downloads));
    QuorixPC::TransfFileInfo download;
    download.progresstype = TransferKind::FileDownload;
    download.filename = QStringLiteral("film.bin");
    download.srcpath = QStringLiteral("share/road/film.bin");
    download.allsize = 300000;
    download.tarpath = downloads + QStringLiteral("/film.bin");
    QVERIFY(control->addDownloadTask(download, true));
    QVERIFY(control->addUploadTask(UploadTasks::makeTask(m_dir.filePath("Docs/plan.txt"), QStringLiteral("share/road/up"),
                                                         false, false),
                                   true));
    QTRY_COMPARE_WITH_TIMEOUT(control->taskCount(TransferListKind::NormalUploads) + control->taskCount(TransferListKind::NormalDownloads), 0, 60000);
    QCOMPARE(readAll(downloads + QStringLiteral("/film.bin")), QByteArray(300000, 'f'));

    // The time line of the pictures, with their thumbnails.
    MainWidget &w = *m_window;
    auto settle = [&w] { QTRY_VERIFY_WITH_TIMEOUT(!w.getFileView()->isRefreshing(), 20000); };
    settle();
    QTest::mouseClick(paneEntry(w, "mobile"), Qt::LeftButton, Qt::NoModifier, QPoint(3, 10));
    settle();
    QTest::mouseClick(paneEntry(w, "pic"), Qt::LeftButton, Qt::NoModifier, QPoint(3, 10));
    QTRY_VERIFY(w.getPathWidget()->timeAxisButton()->isVisible());
    QTest::mouseClick(w.getPathWidget()->timeAxisButton(), Qt::LeftButton);
    TimeAxisWidget *page = w.getTimeAxisWidget();
    QVERIFY(page);
    QTRY_COMPARE_WITH_TIMEOUT(page->groupKeys().size(), 3, 30000);
    for (const QString &key : page->groupKeys())
        for (const QuorixPC::FileInfo &file : page->groupFiles(key))
            QTRY_VERIFY_WITH_TIMEOUT(IsThumbnailCached(file), 30000);

    // A video played: its playlist is there while the session lasts.
    FileUrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "noteUrl");
    QuorixPC::FileInfo video;
    video.path = QStringLiteral("share/road/clip.mp4");
    video.name = QStringLiteral("clip.mp4");
    video.size = 5000000;
    m_window->OnOpenFileSlot(QVariant::fromValue(video));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(sink.urls.size(), 1);
    QVERIFY(QFile::exists(sink.urls.first().toLocalFile()));

    const QString base = ClientFolders::basePath();
    QStringList open;
    const QStringList table = modesTable(base, &open);
    std::printf("modes under the base folder %s during the session:\n", qPrintable(base));
    for (const QString &row : table)
        std::printf("  %s\n", qPrintable(row));
    std::fflush(stdout);
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
    // The stores were open with their side files, the log and the thumbnails were there.
    for (const char *expected : {"db/base.db-wal", "db/bakbase.db-shm", "debugs/debug.log", "playlists/stream-"})
        QVERIFY2(!table.filter(QLatin1String(expected)).isEmpty(), expected);
    QVERIFY(table.size() > 10);

    w.getLeftWidget()->stopDiskSizeTimer();
    m_window.reset();
    open.clear();
    const QStringList after = modesTable(base, &open);
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
    // The session is over: so is its playlist.
    QVERIFY(after.filter(QStringLiteral("playlists/stream-")).isEmpty());
}

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    // With the settings in place, as the program does before anything else.
    ProcessPrivacy::applyAtStart();
    g_peers = &peers;
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    BackupRoadTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup_road.moc"
