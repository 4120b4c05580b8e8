// The status page of the backup dialog and its link to the backup machinery: starting, pausing,
// resuming and cancelling the two passes, their progress and results, the folder monitor's
// events, a move of the box's backup folder, and the rebuild after each login.
#include "BackupSetDialog.h"

#include "BackupsPathWidget.h"
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakFileListThread.h"
#include "CommonUtils.h"
#include "FileNotify.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "RenameThread.h"
#include "TessaroSettings.h"
#include "WorkerThreadHolder.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Cannot clash with a slot's key, since slotId() yields "001" to "005". This row holds the end
// time, status and text of the backup as a whole, not of one folder.
const QString kSummaryRow = QStringLiteral("000");
const QString kRed = QStringLiteral("color: rgb(255, 0, 0);");
// The loops index m_choiceBtnList and m_folderWidgetList up to this number, so both lists must
// hold at least this many entries.
constexpr int kSlots = 5;
// Gap between two files handed on from a reported folder: about ten files a second, so a folder of
// 600 files takes about a minute.
constexpr int kAddDirPaceMs = 100;
constexpr int kAutoContinueMs = 3000;
// How long a start waits for the incremental pass to end its upload before going on anyway.
constexpr int kIncrementalStopWaitMs = 10000;

// Turns a zero-based slot index into its three-digit store key: 0 gives "001" and 4 gives "005".
// Without the + 1, slot 0 would share the summary row's key.
QString slotId(int index)
{
    return QStringLiteral("%1").arg(index + 1, 3, 10, QLatin1Char('0'));
}

BakCheckLocalDirThread *fullPass()
{
    return WorkerThreadHolder::instance()->bakCheckLocalDirThread();
}

BakFileListThread *incrementalPass()
{
    return WorkerThreadHolder::instance()->bakFileListThread();
}

// Built afresh on each call, so it follows the uuid of the current session. The closing slash
// matters: renameDir() appends the folder's name straight to the stored value.
QString remoteRoot()
{
    return QStringLiteral("backup/") + g_config.sessionInfo.uuid + QStringLiteral("/备份/");
}

// Trailing slashes are dropped first, so "D:/work/photos/" gives "photos" rather than an empty
// string. Only forward slashes count, so callers must convert backslashes before. A path without a
// slash, or "/" alone, gives an empty string.
QString lastComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.mid(slash + 1);
}

} // namespace

// ---- The three states of the status page -------------------------------------------------------

void BackupSetDialog::showIdleState()
{
    // 0 is idle, 1 running, 2 paused. OnPauseBtnClickedSlot() and the move slots branch on this
    // number, so it must change together with the button text.
    m_backupState = 0;
    m_pPauseBtn->setText(QStringLiteral("立即备份"));
    m_pStatePicLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/StateFree_2x.png")));
    m_pStateLabel->setText(QStringLiteral("未检测到文件变动"));
    m_pStateLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#4A81FD")));
    // The end time is in seconds since the epoch; zero or less means there is nothing to show, and
    // the label is hidden.
    const qint64 ended = BakDB::instance()->getEtime(kSummaryRow);
    if (ended > 0) {
        m_pFileLabel->setText(QDateTime::fromSecsSinceEpoch(ended).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        m_pFileLabel->show();
    } else {
        m_pFileLabel->hide();
    }
    m_pSpeedLabel->hide();
}

void BackupSetDialog::showRunningState()
{
    m_backupState = 1;
    m_pPauseBtn->setText(QStringLiteral("暂停备份"));
    m_pStatePicLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/StateBusy_2x.png")));
    m_pStateLabel->setText(QStringLiteral("正在备份中"));
    m_pStateLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#4A81FD")));
    m_pFileLabel->show();
    m_pSpeedLabel->show();
}

void BackupSetDialog::showPausedState()
{
    m_backupState = 2;
    m_pPauseBtn->setText(QStringLiteral("继续备份"));
    m_pStatePicLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/StatePause_2x.png")));
    m_pStateLabel->setText(QStringLiteral("备份已暂停"));
    m_pStateLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#4A81FD")));
    m_pFileLabel->hide();
    m_pSpeedLabel->hide();
}

// Changes only the text and its colour. Where the state must change too, showIdleState() has to
// run first, because it writes its own text and sets the colour back to blue.
void BackupSetDialog::showFailure(const QString &text)
{
    m_pStateLabel->setText(text);
    m_pStateLabel->setStyleSheet(kRed);
}

// ---- Status rows ------------------------------------------------------------------------------

void BackupSetDialog::clearStatusRows()
{
    // The rows are deleted at once, not later, so the list must be emptied before anything else
    // walks through it.
    for (BackupsPathWidget *row : qAsConst(m_statusRowList)) {
        m_pFolderRowsLayout->removeWidget(row);
        delete row;
    }
    m_statusRowList.clear();
}

void BackupSetDialog::addStatusRow(const QString &folder)
{
    const double s = g_config.dpiScale;
    auto *row = new BackupsPathWidget(m_pDetailPage);
    row->hideButtons();
    // Sizes are given for a scale of 1.0; at 1.5 the row becomes 600 by 30 pixels.
    row->setFixedSize(int(400 * s), int(20 * s));
    row->setBackgroundColor(QColor("#333134"));
    row->setPath(folder);
    m_pFolderRowsLayout->addWidget(row);
    m_statusRowList << row;
}

// ---- Starting -----------------------------------------------------------------------------------

void BackupSetDialog::startBackup(bool onlyIfChanged)
{
    // Works in two halves: this one brings the status rows, the store and the full pass's queue in
    // line with the folder page, and continueStartBackup() starts the pass. Between them there may
    // be a wait for the incremental pass, during which this method has already returned.
    BakCheckLocalDirThread *full = fullPass();
    BakFileListThread *incremental = incrementalPass();
    if (!full || !incremental)
        return;
    BakDB *store = BakDB::instance();

    // The monitors stay stopped while the folder set is rewritten; continueStartBackup() restarts
    // them.
    m_pFileNotify->stopMonitors();
    clearStatusRows();

    // With A and B stored, a page showing A and C is a change because C is found in no slot. The
    // paths are compared as exact text, and the slot a folder sits in does not matter.
    bool changed = false;
    if (onlyIfChanged) {
        int count = 0;
        for (BackupsPathWidget *row : qAsConst(m_folderWidgetList)) {
            const QString path = row->path();
            if (path.isEmpty())
                continue;
            ++count;
            bool stored = false;
            for (int i = 0; i < kSlots && !stored; ++i)
                stored = store->getFolderPath(slotId(i)) == path;
            if (!stored) {
                changed = true;
                break;
            }
        }
        // Catches a removed folder, which the loop cannot see: with A and B queued and only A left
        // on the page, A is still found, but the count of 1 differs from the queue size of 2.
        if (!changed && count != full->queueSize())
            changed = true;
    }

    if (!onlyIfChanged || changed) {
        if (onlyIfChanged)
            store->deleteAll();
        // The queue is refilled from nothing so that its size equals the number of folders on the
        // page, which the comparison above relies on at the next start.
        full->clearQueue();
        for (int i = 0; i < kSlots; ++i) {
            QString path = m_folderWidgetList[i]->path();
            if (path.isEmpty())
                continue;
            // "D:\work\photos" is stored as "D:/work/photos/". renameDir() needs this form: the
            // closing slash keeps "D:/work/" from matching a path in "D:/workshop/".
            path.replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (!path.endsWith(QLatin1Char('/')))
                path += QLatin1Char('/');
            const QString remote = remoteRoot();
            addStatusRow(path);
            store->saveFolder(slotId(i), path, remote);
            full->addFolder(slotId(i), path, remote);
        }
    } else {
        // Nothing has changed, so the store and the queue are left alone and only the rows cleared
        // above are rebuilt.
        for (BackupsPathWidget *row : qAsConst(m_folderWidgetList))
            if (!row->path().isEmpty())
                addStatusRow(row->path());
    }

    // A start that was already waiting is replaced by this one.
    m_startPending = false;
    if (m_pendingStart)
        disconnect(m_pendingStart);
    m_pStartWaitTimer->stop();
    // Each wait connects a new timeout handler, so the old one has to go or the handlers would
    // pile up.
    disconnect(m_pStartWaitTimer, nullptr, this, nullptr);

    // In states 0 and 3 there is nothing to wait for, and the start goes on at once.
    const int incrementalState = incremental->backupState();
    if (incrementalState != 0 && incrementalState != 3) {
        // The incremental pass is uploading or paused: it is told to stop, and the start goes on
        // once its thread has ended (or after a bounded wait), without blocking the window.
        m_pendingOnlyIfChanged = onlyIfChanged;
        m_pendingChanged = changed;
        incremental->stopBackup();
        // Must be set before goOn can run, since goOn returns at once when it is false; the direct
        // call below depends on this.
        m_startPending = true;
        auto goOn = [this] {
            // The end of the thread and the bounded wait may both arrive; only the first counts.
            if (!m_startPending)
                return;
            m_startPending = false;
            disconnect(m_pendingStart);
            m_pStartWaitTimer->stop();
            disconnect(m_pStartWaitTimer, nullptr, this, nullptr);
            continueStartBackup(m_pendingOnlyIfChanged, m_pendingChanged);
        };
        // The signal comes from the worker thread; the queued connection makes goOn run on the GUI
        // thread, where it may touch the widgets.
        m_pendingStart = connect(incremental, &QThread::finished, this, goOn, Qt::QueuedConnection);
        connect(m_pStartWaitTimer, &QTimer::timeout, this, [this, goOn] {
            qWarning("the incremental backup pass did not end in time; the backup starts anyway");
            goOn();
        });
        m_pStartWaitTimer->start(TessaroSettings::get().waitMs(kIncrementalStopWaitMs));
        // The thread may have ended before the connection was made, and then finished would never
        // arrive. If a signal does still come later, it finds m_startPending false and does
        // nothing.
        if (incremental->isFinished() || !incremental->isRunning())
            goOn();
        return;
    }
    continueStartBackup(onlyIfChanged, changed);
}

void BackupSetDialog::continueStartBackup(bool onlyIfChanged, bool changed)
{
    BakCheckLocalDirThread *full = fullPass();
    if (!full)
        return;
    // Done before the checks below, so that the folders are watched again even when the start is
    // refused.
    m_pFileNotify->restartMonitors();
    if (!g_config.isOnline) {
        showIdleState();
        showFailure(QStringLiteral("备份未完成，网络异常"));
        return;
    }
    if (!GlobalReqMgrTools::instance()->checkSpace()) {
        showIdleState();
        showFailure(QStringLiteral("备份未完成，设备空间不足"));
        return;
    }
    // State 2 of the pass means paused. It is resumed only if the folder set is the same; after a
    // change it is told to stop instead.
    if (onlyIfChanged && full->backupState() == 2) {
        if (!changed) {
            full->resumeBackup();
            return;
        }
        full->stopBackup(false);
    }
    if (full->isRunning())
        return;
    showRunningState();
    startFullPass();
}

// Starts the thread without touching the page, so a caller that wants the running state shown sets
// it itself. QThread::start() does nothing while the thread is running.
void BackupSetDialog::startFullPass()
{
    if (BakCheckLocalDirThread *full = fullPass())
        full->start(QThread::InheritPriority);
}

void BackupSetDialog::startIncrementalPass()
{
    if (BakFileListThread *incremental = incrementalPass())
        incremental->start(QThread::InheritPriority);
}

void BackupSetDialog::reloadFolderRows()
{
    // Rebuilds the folder page and the status rows from the store. Each slot shows either its
    // choice button or its folder widget, and an unused slot gets an empty path, which
    // startBackup() skips.
    clearStatusRows();
    bool any = false;
    for (int i = 0; i < kSlots; ++i) {
        const QString folder = BakDB::instance()->getFolderPath(slotId(i));
        if (folder.isEmpty()) {
            m_choiceBtnList[i]->show();
            m_folderWidgetList[i]->hide();
            m_folderWidgetList[i]->setPath(QString());
        } else {
            any = true;
            m_choiceBtnList[i]->hide();
            m_folderWidgetList[i]->show();
            m_folderWidgetList[i]->setPath(folder);
            addStatusRow(folder);
        }
    }
    if (!any) {
        m_pStackedWidget->setCurrentIndex(0);
    } else {
        m_pStackedWidget->setCurrentIndex(3);
        // Read before the incremental pass starts, so that the choice below rests on what the
        // previous run left behind.
        const int status = BakDB::instance()->getStatus(kSummaryRow);
        startIncrementalPass();
        m_pFileNotify->restartMonitors();
        if (status == 1) {
            showIdleState();
            m_pStateLabel->setText(QStringLiteral("备份完成"));
        } else if (g_config.currentUser.isContinue) {
            // The page state is not set here. OnAutoContinueSlot() starts the pass only if the
            // page is still idle when the delay ends, so a start or pause made meanwhile is left
            // as it is.
            QTimer::singleShot(TessaroSettings::get().waitMs(kAutoContinueMs), this,
                               &BackupSetDialog::OnAutoContinueSlot);
        } else {
            // No pass is really paused here. When the user presses continue,
            // OnPauseBtnClickedSlot() finds the full pass not in state 2 and starts it from the
            // beginning of its thread instead of resuming it.
            showPausedState();
            emit OnInitPauseSignal();
        }
    }
    resetRulePage();
}

// ---- The passes' reports ------------------------------------------------------------------------

void BackupSetDialog::onFilenameChanged(QString name)
{
    qDebug().noquote() << "start bak file " + name;
    // Shortened in the middle, so that both the start of the name and its extension stay visible.
    m_pFileLabel->setText(QFontMetrics(m_pFileLabel->font()).elidedText(name, Qt::ElideMiddle, m_pFileLabel->width()));
}

void BackupSetDialog::onSpeedChanged(qint64 bytesPerSecond)
{
    qDebug().noquote() << "bak speed " + QString::number(bytesPerSecond);
    // A negative value must be raised to 0 before the cast, because as an unsigned number -1 would
    // show as an enormous speed.
    m_pSpeedLabel->setText(QStringLiteral("传输速度：%1/秒").arg(FormatSize(quint64(qMax<qint64>(0, bytesPerSecond)), 2)));
}

void BackupSetDialog::onIsRunning(bool running)
{
    // Sends later pause, resume and move requests to the full pass; OnIncrementalBackupRunning()
    // sets the same flag to send them to the incremental one.
    m_isIncrementalActive = false;
    qDebug().noquote() << "bak isrunning " + QString::number(running);
    if (running)
        showRunningState();
    else
        showPausedState();
}

void BackupSetDialog::onBakOver(char code, QString text)
{
    // Comes first because it resets text and colour, which the lines below then replace. The code
    // is compared by its numeric value, so the character '2' (50) would not match 2.
    showIdleState();
    m_pStateLabel->setText(text);
    // 2 no room on the box, 4 network failure: nothing more is started. 5: finished with failed
    // files, which must not look like a success.
    if (code == 2 || code == 4) {
        m_pStateLabel->setStyleSheet(kRed);
        return;
    }
    if (code == 5)
        m_pStateLabel->setStyleSheet(kRed);
    // Reached after code 5 as well: some failed files do not keep the incremental pass from
    // starting, but the red text stays until a later report replaces it.
    startIncrementalPass();
}

void BackupSetDialog::OnIncrementalBackupRunning(bool running)
{
    m_isIncrementalActive = true;
    qDebug().noquote() << "OnIncrementalBackupRunning " + QString::number(running);
    if (running) {
        showRunningState();
        return;
    }
    // Must precede the offline text, which it would otherwise overwrite.
    showPausedState();
    if (!g_config.isOnline)
        m_pStateLabel->setText(QStringLiteral("备份已暂停,网络异常"));
}

void BackupSetDialog::OnIncrementalBackupOverSlot(bool noSpace)
{
    m_isIncrementalActive = false;
    showIdleState();
    if (noSpace) {
        showFailure(QStringLiteral("增量备份未完成,设备空间不足"));
        return;
    }
    // A batch whose uploads failed leaves its text on the summary row with status 0; showing
    // "备份完成" then would report a failure as a success.
    QStringList summary;
    BakDB::instance()->getRecord(summary, kSummaryRow);
    // The size is tested first so that at() stays within bounds; a list of another length is
    // treated as having no failure to show.
    if (summary.size() == BakDB::kColumns && summary.at(BakDB::Status).toInt() == 0
        && !summary.at(BakDB::StatusText).isEmpty()) {
        showFailure(summary.at(BakDB::StatusText));
        return;
    }
    m_pStateLabel->setText(QStringLiteral("备份完成"));
}

// ---- Buttons --------------------------------------------------------------------------------------

void BackupSetDialog::OnPauseBtnClickedSlot()
{
    BakCheckLocalDirThread *full = fullPass();
    BakFileListThread *incremental = incrementalPass();
    if (!full || !incremental)
        return;
    switch (m_backupState) {
    case 0:
        m_pFileNotify->stopMonitors();
        // Passing false skips the comparison with the stored folders: the slots in use are saved
        // and queued again from the page.
        startBackup(false);
        break;
    case 1:
        if (m_isIncrementalActive)
            incremental->pauseBackup();
        else
            full->pauseBackup();
        break;
    case 2:
        if (m_isIncrementalActive)
            incremental->resumeBackup();
        else if (full->backupState() == 2)
            full->resumeBackup();
        else
            startFullPass();
        break;
    default:
        break;
    }
}

void BackupSetDialog::OnCancelBackupBtnClickedSlot()
{
    BakCheckLocalDirThread *full = fullPass();
    BakFileListThread *incremental = incrementalPass();
    // The passes are told to stop before the store is emptied; the other way round, a pass would
    // still be at work on folders whose rows are gone.
    if (incremental && incremental->isRunning())
        incremental->stopBackup();
    if (full && full->isRunning())
        full->stopBackup(true);
    BakDB::instance()->deleteAll();
    m_pStackedWidget->setCurrentIndex(0);
    m_isEditing = false;
    m_pFileNotify->stopMonitors();
    g_config.resetBackupSettings();
    resetRulePage();
    for (int i = 0; i < kSlots; ++i) {
        m_choiceBtnList[i]->show();
        m_folderWidgetList[i]->hide();
        m_folderWidgetList[i]->setPath(QString());
    }
    emit OnDeleteBackupsDBSignal();
}

void BackupSetDialog::OnAutoContinueSlot()
{
    // While the box's backup folder is being moved, the start is only noted; OnBackMoveDoneSlot()
    // makes up for it once the move has ended.
    if (g_config.backupDirMoveState == 1) {
        m_isMoveDeferred = true;
        return;
    }
    if (m_backupState == 0) {
        showRunningState();
        startFullPass();
    }
}

void BackupSetDialog::OnBackMoveStartSlot()
{
    // A backup that is idle or paused is left alone and not marked as deferred, so the end of the
    // move does not resume what the user had paused.
    if (m_backupState != 1)
        return;
    if (m_isIncrementalActive) {
        if (BakFileListThread *incremental = incrementalPass())
            incremental->pauseBackup();
    } else if (BakCheckLocalDirThread *full = fullPass()) {
        full->pauseBackup();
    }
    m_isMoveDeferred = true;
}

void BackupSetDialog::OnBackMoveDoneSlot()
{
    if (!m_isMoveDeferred)
        return;
    m_isMoveDeferred = false;
    // Idle here means that an automatic start was held back, so the pass is started; in the other
    // states a pass was interrupted and is resumed.
    if (m_backupState == 0) {
        showRunningState();
        startFullPass();
    } else if (m_backupState == 1 || m_backupState == 2) {
        // The pass paused for the move, but its report may still be on its way to this window: a
        // short move must not leave it paused.
        if (m_isIncrementalActive) {
            if (BakFileListThread *incremental = incrementalPass())
                incremental->resumeBackup();
        } else if (BakCheckLocalDirThread *full = fullPass()) {
            full->resumeBackup();
        }
    }
}

void BackupSetDialog::OnLogoutSlot()
{
    // reloadFolderRows() starts the monitors again after the next login if folders are stored.
    m_pFileNotify->stopMonitors();
    hide();
}

// ---- Folder monitor events ----------------------------------------------------------------------

void BackupSetDialog::addFile(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    emit addfilesignal(path);
}

void BackupSetDialog::addDir(QString path)
{
    // The path may be gone by the time the report arrives. The link test is needed as well,
    // because the iterator's filter applies to entries inside the folder, not to the starting path
    // itself.
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir() || info.isSymLink())
        return;
    // Regular files only (no devices, pipes or sockets), hidden ones included; symbolic links are
    // neither listed nor followed, so nothing outside the folder is handed on.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    // The whole tree is listed in one go on the GUI thread; only the handing on is paced.
    while (it.hasNext()) {
        it.next();
        const QFileInfo found = it.fileInfo();
        m_addDirQueue.push_back(found.absolutePath() + QLatin1Char('/') + found.fileName());
    }
    // Later reports append to the queue; only one timer ever hands the files on.
    if (!m_pAddDirTimer->isActive())
        handOnNextFolderFile();
}

// Sends one file per call and arms the timer for the next. Three files go out at about 0, 100 and
// 200 ms; the call at 300 ms finds the queue empty and does not arm the timer again.
void BackupSetDialog::handOnNextFolderFile()
{
    if (m_addDirQueue.empty())
        return;
    const QString next = m_addDirQueue.front();
    // Removed before the signal is emitted, so that a connected slot which leads back here cannot
    // send the same file twice.
    m_addDirQueue.pop_front();
    emit addfilesignal(next);
    // Armed after the last file too, so the pace also holds before the first file of a report
    // that comes within it.
    m_pAddDirTimer->start(kAddDirPaceMs);
}

// Repeats a local rename on the box. With "D:/work/photos/" stored, renaming
// "D:/work/photos/2023/a" to "D:/work/photos/2023/b" gives the box path remote + "photos/2023/a"
// and the new name "b".
void BackupSetDialog::renameDir(QString oldPath, QString newPath)
{
    oldPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    newPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    BakDB *store = BakDB::instance();
    QString folder;
    QString remote;
    for (int i = 0; i < kSlots; ++i) {
        const QString candidate = store->getFolderPath(slotId(i));
        // The first slot whose folder is a prefix wins. Since stored folders end in a slash, only
        // paths below the folder match, not the folder's own path written without one.
        if (!candidate.isEmpty() && oldPath.startsWith(candidate)) {
            folder = candidate;
            remote = store->getTargetPath(slotId(i));
            break;
        }
    }
    if (folder.isEmpty() || remote.isEmpty())
        return;
    const QString rest = oldPath.mid(folder.size());
    // The stored target does not contain the folder's own name, so it is put in between the target
    // and the rest of the path.
    const QString boxPath = remote + lastComponent(folder) + QLatin1Char('/') + rest;
    const QString newName = lastComponent(newPath);
    auto *rename = new RenameThread(boxPath, newName);
    // Connected before start(), so that even a very short run frees the object; nothing else here
    // keeps a pointer to it.
    connect(rename, &QThread::finished, rename, &QObject::deleteLater);
    rename->start();
}
