#include "BackupControl.h"

#include "BackupControlView.h"
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakFileListThread.h"
#include "FileNotify.h"
#include "FolderPresence.h"
#include "FolderReturnCheck.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "RenameThread.h"
#include "StartRequest.h"
#include "TessaroSettings.h"
#include "WorkerThreadHolder.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace {

const QString kSummaryRow = QStringLiteral("000");
constexpr int kSlots = 5;
constexpr int kAddDirPaceMs = 100;
constexpr int kAutoContinueMs = 3000;
// How long a start waits for the incremental pass to end its upload before going on anyway.
constexpr int kIncrementalStopWaitMs = 10000;
// How long the exit waits for a look at a gone folder's return that is under way.
constexpr int kReturnCheckExitWaitMs = 200;

BakCheckLocalDirThread *fullPass()
{
    return WorkerThreadHolder::instance()->bakCheckLocalDirThread();
}

BakFileListThread *incrementalPass()
{
    return WorkerThreadHolder::instance()->bakFileListThread();
}

QString remoteRoot()
{
    return QStringLiteral("backup/") + g_config.sessionInfo.uuid + QStringLiteral("/备份/");
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString lastComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.mid(slash + 1);
}

} // namespace

BackupControl::BackupControl(BackupControlView *view, QObject *parent)
    : QObject(parent), m_view(view)
{
    m_startWaitTimer = new QTimer(this);
    m_startWaitTimer->setSingleShot(true);
    m_addDirTimer = new QTimer(this);
    m_addDirTimer->setSingleShot(true);
    // A precise timer never fires early, so the pace between two files is kept.
    m_addDirTimer->setTimerType(Qt::PreciseTimer);
    connect(m_addDirTimer, &QTimer::timeout, this, &BackupControl::handOnNextFolderFile);

    m_fileNotify = new FileNotify;
    connect(m_fileNotify, &FileNotify::renamedir, this, &BackupControl::renameDir);
    connect(m_fileNotify, &FileNotify::addfile, this, &BackupControl::addFile);
    connect(m_fileNotify, &FileNotify::adddir, this, &BackupControl::addDir);
    connect(m_fileNotify, &FileNotify::unwatcheddir, this, &BackupControl::folderUnwatched);
    connect(m_fileNotify, &FileNotify::changeslost, this, &BackupControl::changesLost);

    connect(m_fileNotify, &FileNotify::folderunavailable, this, &BackupControl::folderUnavailable);

    m_unwatchedTimer = new QTimer(this);
    connect(m_unwatchedTimer, &QTimer::timeout, this, &BackupControl::checkUnwatched);
    m_returnTimer = new QTimer(this);
    connect(m_returnTimer, &QTimer::timeout, this, &BackupControl::checkReturns);
    m_returnThread = std::make_unique<QThread>();
    m_returnThread->setObjectName(QStringLiteral("FolderReturnCheck"));
    m_returnCheck = new FolderReturnCheck;
    m_returnCheck->moveToThread(m_returnThread.get());
    connect(m_returnThread.get(), &QThread::finished, m_returnCheck, &QObject::deleteLater);
    connect(m_returnCheck, &FolderReturnCheck::looked, this, &BackupControl::returnsChecked);
    m_returnThread->start();
    if (BakCheckLocalDirThread *full = fullPass())
        connect(full, &BakCheckLocalDirThread::slotmissing, this, &BackupControl::folderUnavailable);
}

BackupControl::~BackupControl()
{
    // The monitor library calls back on a thread of its own: it is stopped and joined before the
    // slots it reaches go away, rather than left running into the process's exit.
    m_fileNotify->stopMonitors();
    delete m_fileNotify;
    // A look held by a hung mount must not hold the exit: the thread is then left to the
    // process's end (deleting it while it runs would crash).
    m_returnThread->quit();
    if (!m_returnThread->wait(kReturnCheckExitWaitMs)) {
        qWarning() << "the look for a backup folder's return did not end; left to the exit";
        m_returnThread.release();
    }
}

// ---- The three states ---------------------------------------------------------------------------

void BackupControl::showIdle()
{
    m_backupState = Idle;
    m_view->showIdleState(BakDB::instance()->getEtime(kSummaryRow));
}

void BackupControl::showRunning()
{
    m_backupState = Running;
    m_view->showRunningState();
}

void BackupControl::showPaused()
{
    m_backupState = Paused;
    m_view->showPausedState();
}

// ---- Starting -----------------------------------------------------------------------------------

void BackupControl::startBackup(bool onlyIfChanged)
{
    BakCheckLocalDirThread *full = fullPass();
    BakFileListThread *incremental = incrementalPass();
    if (!full || !incremental)
        return;
    BakDB *store = BakDB::instance();

    // This start's full pass covers whatever a catch-up was for.
    m_catchUpRunning = false;
    m_catchUpAgain = false;
    m_catchUpEvery = false;
    m_catchUpSlots.clear();
    stopMonitors();
    m_view->clearStatusRows();

    const QStringList chosen = m_view->chosenFolders();
    bool changed = false;
    if (onlyIfChanged) {
        int count = 0;
        for (const QString &path : chosen) {
            if (path.isEmpty())
                continue;
            ++count;
            bool stored = false;
            for (int i = 0; i < kSlots && !stored; ++i)
                stored = store->getFolderPath(BakDB::slotId(i)) == path;
            if (!stored) {
                changed = true;
                break;
            }
        }
        if (!changed && count != full->queueSize())
            changed = true;
    }

    if (!onlyIfChanged || changed) {
        QStringList folders;
        for (int i = 0; i < kSlots && i < chosen.size(); ++i) {
            QString path = chosen.at(i);
            if (!path.isEmpty()) {
                path.replace(QLatin1Char('\\'), QLatin1Char('/'));
                if (!path.endsWith(QLatin1Char('/')))
                    path += QLatin1Char('/');
            }
            folders << path;
        }
        if (onlyIfChanged) {
            // A folder that stays in the set keeps what is known of its files, whatever row it
            // takes now; only the folders that leave it are forgotten.
            QHash<QString, QString> moves;
            for (int i = 0; i < kSlots; ++i) {
                const QString stored = store->getFolderPath(BakDB::slotId(i));
                const int row = stored.isEmpty() ? -1 : int(folders.indexOf(stored));
                if (row >= 0)
                    moves.insert(BakDB::slotId(i), BakDB::slotId(row));
            }
            store->changeFolderSet(moves);
        }
        full->clearQueue();
        for (int i = 0; i < folders.size(); ++i) {
            const QString &path = folders.at(i);
            if (path.isEmpty())
                continue;
            const QString remote = remoteRoot();
            m_view->addStatusRow(path);
            store->saveFolder(BakDB::slotId(i), path, remote);
            full->addFolder(BakDB::slotId(i), path, remote);
        }
    } else {
        for (const QString &path : chosen)
            if (!path.isEmpty())
                m_view->addStatusRow(path);
    }

    const PassState incrementalState = incremental->backupState();
    if (incrementalState != PassState::Idle && incrementalState != PassState::Waiting) {
        // The incremental pass is uploading or paused: the start goes on once it has ended. A
        // start that was already waiting is replaced by this one.
        afterIncrementalEnds([this, onlyIfChanged, changed] { continueStartBackup(onlyIfChanged, changed); });
        return;
    }
    // A start that was already waiting is replaced by this one.
    m_startPending = false;
    m_pendingNext = nullptr;
    if (m_pendingStart)
        disconnect(m_pendingStart);
    m_startWaitTimer->stop();
    disconnect(m_startWaitTimer, nullptr, this, nullptr);
    continueStartBackup(onlyIfChanged, changed);
}

void BackupControl::afterIncrementalEnds(std::function<void()> next)
{
    BakFileListThread *incremental = incrementalPass();
    m_startPending = false;
    if (m_pendingStart)
        disconnect(m_pendingStart);
    m_startWaitTimer->stop();
    disconnect(m_startWaitTimer, nullptr, this, nullptr);

    m_pendingNext = std::move(next);
    // The file it sends is let through: cut off, its box copy would be left half made and the
    // full pass would send it again.
    incremental->stopAfterUpload();
    m_startPending = true;
    auto goOn = [this] {
        // The end of the thread and the bounded wait may both arrive; only the first counts.
        if (!m_startPending)
            return;
        m_startPending = false;
        disconnect(m_pendingStart);
        m_startWaitTimer->stop();
        disconnect(m_startWaitTimer, nullptr, this, nullptr);
        const std::function<void()> next = std::move(m_pendingNext);
        m_pendingNext = nullptr;
        if (next)
            next();
    };
    m_pendingStart = connect(incremental, &QThread::finished, this, goOn, Qt::QueuedConnection);
    connect(m_startWaitTimer, &QTimer::timeout, this, [goOn] {
        qWarning("the incremental backup pass did not end in time; the backup starts anyway");
        goOn();
    });
    m_startWaitTimer->start(TessaroSettings::get().waitMs(kIncrementalStopWaitMs));
    if (incremental->isFinished() || !incremental->isRunning())
        goOn();
}

void BackupControl::continueStartBackup(bool onlyIfChanged, bool changed)
{
    BakCheckLocalDirThread *full = fullPass();
    if (!full)
        return;
    restartMonitors();
    if (!g_config.isOnline) {
        showIdle();
        m_view->showStateText(QStringLiteral("备份未完成，网络异常"), true);
        return;
    }
    if (!GlobalReqMgrTools::instance()->checkSpace()) {
        showIdle();
        m_view->showStateText(QStringLiteral("备份未完成，设备空间不足"), true);
        return;
    }
    if (onlyIfChanged && full->backupState() == PassState::Paused) {
        if (!changed) {
            full->resumeBackup();
            return;
        }
        full->stopBackup(false);
    }
    if (full->isRunning())
        return;
    showRunning();
    startFullPass();
}

void BackupControl::startFullPass()
{
    if (BakCheckLocalDirThread *full = fullPass())
        full->start(QThread::InheritPriority);
}

void BackupControl::startIncrementalPass()
{
    if (BakFileListThread *incremental = incrementalPass())
        incremental->startPass();
}

void BackupControl::reloadFolderRows()
{
    m_view->clearStatusRows();
    bool any = false;
    for (int i = 0; i < kSlots; ++i) {
        const QString folder = BakDB::instance()->getFolderPath(BakDB::slotId(i));
        m_view->showChosenFolder(i, folder);
        if (!folder.isEmpty()) {
            any = true;
            m_view->addStatusRow(folder);
        }
    }
    if (!any) {
        m_view->showStartPage();
    } else {
        m_view->showStatusPage();
        const int status = BakDB::instance()->getStatus(kSummaryRow);
        startIncrementalPass();
        restartMonitors();
        if (status == 1) {
            showIdle();
            m_view->showStateText(QStringLiteral("备份完成"), false);
        } else if (g_config.currentUser.isContinue) {
            QTimer::singleShot(TessaroSettings::get().waitMs(kAutoContinueMs), this, &BackupControl::autoContinue);
        } else {
            showPaused();
            emit pausedAtLogin();
        }
    }
    m_view->resetRulePage();
}

// ---- The passes' reports ------------------------------------------------------------------------

void BackupControl::onFullPassRunning(bool running)
{
    m_isIncrementalActive = false;
    qDebug().noquote() << "bak isrunning " + QString::number(running);
    if (running)
        showRunning();
    else
        showPaused();
}

void BackupControl::onFullPassOver(FullPassVerdict verdict, const QString &text)
{
    const bool again = m_catchUpAgain;
    m_catchUpRunning = false;
    m_catchUpAgain = false;
    if (again && !endedShort(verdict)) {
        // Changes were missed while this pass ran: the view stays at running for the next one.
        beginCatchUp();
        return;
    }
    showIdle();
    // No room on the box or no network: nothing more is started. Failed files must not look like
    // a success.
    if (endedShort(verdict)) {
        m_view->showStateText(text, true);
        return;
    }
    m_view->showStateText(text, verdict == FullPassVerdict::DoneWithFailures
                                    || verdict == FullPassVerdict::FolderMissing);
    startIncrementalPass();
}

void BackupControl::onIncrementalRunning(bool running)
{
    // A catch-up stopped the incremental pass; what it reports on its way out is not the state.
    if (m_catchUpRunning)
        return;
    m_isIncrementalActive = true;
    qDebug().noquote() << "OnIncrementalBackupRunning " + QString::number(running);
    if (running) {
        showRunning();
        return;
    }
    showPaused();
    if (!g_config.isOnline)
        m_view->showStateText(QStringLiteral("备份已暂停,网络异常"), false);
}

void BackupControl::onIncrementalOver(bool noSpace)
{
    if (m_catchUpRunning)
        return;
    m_isIncrementalActive = false;
    showIdle();
    if (noSpace) {
        m_view->showStateText(QStringLiteral("增量备份未完成,设备空间不足"), true);
        return;
    }
    // A batch whose uploads failed leaves its text on the summary row with status 0; showing
    // "备份完成" then would report a failure as a success.
    QStringList summary;
    BakDB::instance()->getRecord(summary, kSummaryRow);
    if (summary.size() == BakDB::kColumns && summary.at(BakDB::Status).toInt() == 0
        && !summary.at(BakDB::StatusText).isEmpty()) {
        m_view->showStateText(summary.at(BakDB::StatusText), true);
    } else {
        m_view->showStateText(QStringLiteral("备份完成"), false);
    }
    if (m_catchUpAgain) {
        m_catchUpAgain = false;
        requestCatchUp();
    }
}

// ---- The user's and the session's orders ----------------------------------------------------------

void BackupControl::pauseOrResume()
{
    BakCheckLocalDirThread *full = fullPass();
    BakFileListThread *incremental = incrementalPass();
    if (!full || !incremental)
        return;
    switch (m_backupState) {
    case Idle:
        stopMonitors();
        startBackup(false);
        break;
    case Running:
        if (m_isIncrementalActive)
            incremental->pauseBackup();
        else
            full->pauseBackup();
        break;
    case Paused:
        if (m_isIncrementalActive)
            incremental->resumeBackup();
        else if (full->backupState() == PassState::Paused)
            full->resumeBackup();
        else
            startFullPass();
        break;
    default:
        break;
    }
}

void BackupControl::cancelBackup()
{
    BakCheckLocalDirThread *full = fullPass();
    BakFileListThread *incremental = incrementalPass();
    if (incremental && incremental->isRunning())
        incremental->stopBackup();
    if (full && full->isRunning())
        full->stopBackup(true);
    m_catchUpRunning = false;
    m_catchUpAgain = false;
    m_catchUpEvery = false;
    m_catchUpSlots.clear();
    BakDB::instance()->deleteAll();
    m_view->showStartPage();
    m_view->endEditing();
    stopMonitors();
    g_config.resetBackupSettings();
    m_view->resetRulePage();
    for (int i = 0; i < kSlots; ++i)
        m_view->showChosenFolder(i, QString());
    emit backupsDeleted();
}

void BackupControl::autoContinue()
{
    if (g_config.backupDirMoveState == 1) {
        m_isMoveDeferred = true;
        return;
    }
    if (m_backupState == Idle) {
        showRunning();
        startFullPass();
    }
}

void BackupControl::moveStarted()
{
    if (m_backupState != Running)
        return;
    if (m_isIncrementalActive) {
        if (BakFileListThread *incremental = incrementalPass())
            incremental->pauseBackup();
    } else if (BakCheckLocalDirThread *full = fullPass()) {
        full->pauseBackup();
    }
    m_isMoveDeferred = true;
}

void BackupControl::moveDone()
{
    if (!m_isMoveDeferred)
        return;
    m_isMoveDeferred = false;
    if (m_backupState == Idle) {
        showRunning();
        startFullPass();
    } else if (m_backupState == Running || m_backupState == Paused) {
        // The pass paused for the move, but its report may still be on its way: a short move
        // must not leave it paused.
        if (m_isIncrementalActive) {
            if (BakFileListThread *incremental = incrementalPass())
                incremental->resumeBackup();
        } else if (BakCheckLocalDirThread *full = fullPass()) {
            full->resumeBackup();
        }
    }
}

void BackupControl::logOut()
{
    m_catchUpRunning = false;
    m_catchUpAgain = false;
    m_catchUpEvery = false;
    m_catchUpSlots.clear();
    stopMonitors();
    m_view->hideWindow();
}

// ---- Folder monitor events ----------------------------------------------------------------------

void BackupControl::addFile(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    emit addfilesignal(path);
}

void BackupControl::addDir(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir() || info.isSymLink())
        return;
    // Regular files only (no devices, pipes or sockets), hidden ones included; symbolic links are
    // neither listed nor followed, so nothing outside the folder is handed on.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo found = it.fileInfo();
        m_addDirQueue.push_back(found.absolutePath() + QLatin1Char('/') + found.fileName());
    }
    // Later reports append to the queue; only one timer ever hands the files on.
    if (!m_addDirTimer->isActive())
        handOnNextFolderFile();
}

void BackupControl::handOnNextFolderFile()
{
    if (m_addDirQueue.empty())
        return;
    const QString next = m_addDirQueue.front();
    m_addDirQueue.pop_front();
    emit addfilesignal(next);
    // Armed after the last file too, so the pace also holds before the first file of a report
    // that comes within it.
    m_addDirTimer->start(kAddDirPaceMs);
}

// ---- Changes the monitor misses --------------------------------------------------------------------

QString BackupControl::unwatchedNotice()
{
    return QStringLiteral("部分文件夹超出系统的监视数量上限，其中的变动每%1分钟检查一次，不能即时备份")
        .arg(kUnwatchedCheckMinutes);
}

void BackupControl::restartMonitors()
{
    forgetUnwatched();
    forgetGone();
    m_fileNotify->restartMonitors();
    // A folder that is not there now is looked for until it is back.
    for (int i = 0; i < kSlots; ++i) {
        const QString folder = BakDB::instance()->getFolderPath(BakDB::slotId(i));
        if (folder.isEmpty())
            continue;
        FolderPresence::note(folder);
        if (!FolderPresence::isAvailable(folder))
            folderUnavailable(folder);
    }
}

void BackupControl::stopMonitors()
{
    m_fileNotify->stopMonitors();
    forgetUnwatched();
    forgetGone();
}

void BackupControl::forgetUnwatched()
{
    const bool shown = !m_unwatchedFolders.isEmpty();
    m_unwatchedFolders.clear();
    m_unwatchedTimer->stop();
    if (shown)
        m_view->showUnwatchedNotice(QString());
}

void BackupControl::folderUnwatched(const QString &path)
{
    const bool first = m_unwatchedFolders.isEmpty();
    m_unwatchedFolders.insert(path);
    if (!first)
        return;
    qWarning().noquote() << "backup folders past the watch limit are checked every"
                         << kUnwatchedCheckMinutes << "minutes, from" << path;
    m_view->showUnwatchedNotice(unwatchedNotice());
    m_unwatchedTimer->start(TessaroSettings::get().waitMs(kUnwatchedCheckMinutes * 60 * 1000));
}

void BackupControl::checkUnwatched()
{
    if (m_unwatchedFolders.isEmpty()) {
        m_unwatchedTimer->stop();
        return;
    }
    if (m_catchUpRunning || m_startPending || !g_config.isOnline)
        return;
    // A full pass that runs walks those folders too.
    BakCheckLocalDirThread *full = fullPass();
    if (!full || full->isRunning())
        return;
    // The incremental pass's batch (or the user's pause) is let end first.
    if (m_backupState != Idle) {
        m_catchUpEvery = true;
        m_catchUpAgain = true;
        return;
    }
    catchUp();
}

void BackupControl::changesLost(const QString &root)
{
    qWarning().noquote() << "the folder monitor lost changes below" << root << "; a full pass checks them";
    catchUp();
}

void BackupControl::catchUp()
{
    m_catchUpEvery = true;
    requestCatchUp();
}

void BackupControl::catchUpSlot(int slot)
{
    m_catchUpSlots.insert(BakDB::slotId(slot));
    requestCatchUp();
}

void BackupControl::requestCatchUp()
{
    BakCheckLocalDirThread *full = fullPass();
    BakFileListThread *incremental = incrementalPass();
    if (!full || !incremental)
        return;
    if (m_catchUpRunning || full->isRunning() || m_backupState == Paused || !g_config.isOnline) {
        // After the pass that runs, or the one the user holds, ends.
        m_catchUpAgain = true;
        return;
    }
    if (m_startPending)
        return;  // a start is on its way, with a full pass of its own
    if (g_config.backupDirMoveState == 1) {
        // The box's backup folder is moving: the move's end starts the pass.
        m_isMoveDeferred = true;
        return;
    }
    beginCatchUp();
}

void BackupControl::beginCatchUp()
{
    BakFileListThread *incremental = incrementalPass();
    if (!incremental)
        return;
    m_catchUpRunning = true;
    showRunning();
    // The two passes must not upload the same file at once: the incremental pass is stopped and
    // started again after the full pass, and the paths reported meanwhile wait for it.
    if (incremental->isRunning())
        afterIncrementalEnds([this] { startCatchUpPass(); });
    else
        startCatchUpPass();
}

void BackupControl::startCatchUpPass()
{
    BakCheckLocalDirThread *full = fullPass();
    if (!m_catchUpRunning || !full)
        return;
    full->loadFolders();
    if (full->queueSize() == 0) {
        m_catchUpRunning = false;
        showIdle();
        return;
    }
    // The pass that has just reported its end may still be ending its thread (or a start came in
    // between): this one then follows it.
    disconnect(m_catchUpStart);
    m_catchUpStart = connect(full, &QThread::finished, this, &BackupControl::startCatchUpPass,
                             Qt::QueuedConnection);
    if (full->isRunning())
        return;
    disconnect(m_catchUpStart);
    m_isIncrementalActive = false;
    // A catch-up of the slots that came back walks those only; any other walks every slot.
    full->walkOnly(m_catchUpEvery ? QStringList() : QStringList(m_catchUpSlots.values()));
    m_catchUpEvery = false;
    m_catchUpSlots.clear();
    startFullPass();
}

// ---- Folders that went away ----------------------------------------------------------------------

QString BackupControl::unavailableNotice(const QStringList &folders)
{
    QStringList lines;
    for (const QString &folder : folders)
        lines << QStringLiteral("备份文件夹不可用：%1").arg(folder);
    return lines.join(QLatin1Char('\n'));
}

int BackupControl::slotOf(const QString &path) const
{
    for (int i = 0; i < kSlots; ++i) {
        const QString folder = BakDB::instance()->getFolderPath(BakDB::slotId(i));
        if (folder.isEmpty())
            continue;
        const QString root = withoutTrailingSlash(folder);
        if (path == root || path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/')))
            return i;
    }
    return -1;
}

void BackupControl::folderUnavailable(QString path)
{
    path = withoutTrailingSlash(path);
    const int slot = slotOf(path);
    if (slot < 0 || m_goneFolders.contains(path))
        return;
    qWarning().noquote() << "backup folder not available, looked for every"
                         << TessaroSettings::get().backupFolderCheckSeconds << "s:" << path;
    // Below a slot's folder only a file system unmounted there goes away on its own: the folder
    // it leaves behind is no sign of its return.
    if (path != withoutTrailingSlash(BakDB::instance()->getFolderPath(BakDB::slotId(slot))))
        FolderPresence::expectMountPoint(path);
    m_goneFolders.insert(path, slot);
    showGone();
    if (!m_returnTimer->isActive())
        m_returnTimer->start(TessaroSettings::get().backupFolderCheckSeconds * 1000);
}

void BackupControl::checkReturns()
{
    if (m_returnCheckBusy || m_goneFolders.isEmpty())
        return;
    QStringList folders;
    QStringList roots;
    for (auto it = m_goneFolders.cbegin(); it != m_goneFolders.cend(); ++it) {
        folders << it.key();
        roots << BakDB::instance()->getFolderPath(BakDB::slotId(it.value()));
    }
    m_returnCheckBusy = true;
    QMetaObject::invokeMethod(m_returnCheck, [check = m_returnCheck, folders, roots] {
        check->look(folders, roots);
    }, Qt::QueuedConnection);
}

void BackupControl::returnsChecked(const QStringList &back)
{
    m_returnCheckBusy = false;
    QList<int> backSlots;
    for (const QString &folder : back) {
        // Forgotten meanwhile (a log-out) or given to another slot: not this look's to act on.
        const auto it = m_goneFolders.find(folder);
        if (it == m_goneFolders.end())
            continue;
        qInfo().noquote() << "backup folder is back:" << folder;
        if (!backSlots.contains(it.value()))
            backSlots << it.value();
        m_goneFolders.erase(it);
    }
    if (m_goneFolders.isEmpty())
        m_returnTimer->stop();
    if (backSlots.isEmpty())
        return;
    showGone();
    for (int slot : qAsConst(backSlots)) {
        // Watched before it is walked: what changes during the walk is reported too.
        m_fileNotify->restartMonitor(slot);
        catchUpSlot(slot);
    }
}

void BackupControl::forgetGone()
{
    const bool shown = !m_goneFolders.isEmpty();
    m_goneFolders.clear();
    m_returnTimer->stop();
    if (shown)
        m_view->showUnavailableNotice(QString());
}

void BackupControl::showGone()
{
    m_view->showUnavailableNotice(unavailableNotice(m_goneFolders.keys()));
}

void BackupControl::renameDir(QString oldPath, QString newPath)
{
    oldPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    newPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    BakDB *store = BakDB::instance();
    QString folder;
    QString remote;
    for (int i = 0; i < kSlots; ++i) {
        const QString candidate = store->getFolderPath(BakDB::slotId(i));
        if (!candidate.isEmpty() && oldPath.startsWith(candidate)) {
            folder = candidate;
            remote = store->getTargetPath(BakDB::slotId(i));
            break;
        }
    }
    if (folder.isEmpty() || remote.isEmpty())
        return;
    const QString rest = oldPath.mid(folder.size());
    const QString boxPath = remote + lastComponent(folder) + QLatin1Char('/') + rest;
    const QString newName = lastComponent(newPath);
    startRequest(new RenameThread(boxPath, newName), this);
}
