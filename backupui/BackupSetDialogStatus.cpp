// The status page of the backup dialog: its three states, its text and its folder rows, as the
// backup's control tells them, and the passes' progress. The control itself is BackupControl.
#include "BackupSetDialog.h"

#include "BackupControl.h"
#include "BackupsPathWidget.h"
#include "BakCheckLocalDirThread.h"
#include "BakFileListThread.h"
#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "PlainText.h"
#include "WorkerThreadHolder.h"

#include <QDateTime>
#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kRed = QStringLiteral("color: rgb(255, 0, 0);");
const char kFailedStatePicture[] = ":/backups/backups/StateFail_2x.png";
// Bound for the slot check in showChosenFolder: slots 0 to 4 pass, and -1 or 5 is ignored.
constexpr int kStatusSlots = 5;

} // namespace

// ---- What the control tells -----------------------------------------------------------------------

void BackupSetDialog::showIdleState(qint64 lastEnded)
{
    m_pPauseBtn->setText(QStringLiteral("立即备份"));
    m_pStatePicLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/StateFree_2x.png")));
    m_pStateLabel->setText(QStringLiteral("未检测到文件变动"));
    m_pStateLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#4A81FD")));
    // lastEnded counts seconds, not milliseconds, and is shown in local time: 86400 reads
    // 1970-01-02 00:00:00 where local time is UTC. Zero or less shows no date at all. The date
    // borrows the label that carries the file name while a backup runs.
    if (lastEnded > 0) {
        m_pFileLabel->setText(QDateTime::fromSecsSinceEpoch(lastEnded).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        m_pFileLabel->show();
    } else {
        m_pFileLabel->hide();
    }
    m_pSpeedLabel->hide();
}

void BackupSetDialog::showRunningState()
{
    m_pPauseBtn->setText(QStringLiteral("暂停备份"));
    m_pStatePicLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/StateBusy_2x.png")));
    m_pStateLabel->setText(QStringLiteral("正在备份中"));
    m_pStateLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#4A81FD")));
    // Only the visibility changes here. The texts of these two labels come from onFilenameChanged
    // and onSpeedChanged as the passes report.
    m_pFileLabel->show();
    m_pSpeedLabel->show();
}

void BackupSetDialog::showPausedState()
{
    m_pPauseBtn->setText(QStringLiteral("继续备份"));
    m_pStatePicLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/StatePause_2x.png")));
    m_pStateLabel->setText(QStringLiteral("备份已暂停"));
    m_pStateLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#4A81FD")));
    m_pFileLabel->hide();
    m_pSpeedLabel->hide();
}

// Replaces the text of the current state and leaves the button as it is. Without failure the
// picture and colour stay too, so they are those of the last state method or of an earlier
// failure.
void BackupSetDialog::showStateText(const QString &text, bool failure)
{
    PlainText::setText(m_pStateLabel, text);
    if (failure) {
        m_pStateLabel->setStyleSheet(kRed);
        // A backup that did not complete never shows the done tick beside its text.
        m_pStatePicLabel->setPixmap(QPixmap(QString::fromLatin1(kFailedStatePicture)));
    }
}

// An empty text clears the notice and hides its label, so the same call both raises and withdraws
// it.
void BackupSetDialog::showUnwatchedNotice(const QString &text)
{
    PlainText::setText(m_pUnwatchedLabel, text);
    m_pUnwatchedLabel->setVisible(!text.isEmpty());
}

void BackupSetDialog::showUnavailableNotice(const QString &text)
{
    m_unavailableText = text;
    // One line per folder, each shortened in the middle to the state box's width, the whole
    // text in the tool tip.
    const QFontMetrics metrics(m_pUnavailableLabel->font());
    const int width = m_pStateGroupBox->width();
    QStringList lines;
    // Empty parts are dropped, so "A\n\nB" gives two lines and an empty text gives none, which
    // leaves the label blank and then hidden below. Each folder is shortened by itself; shortening
    // the joined text would cut out whole folders from its middle.
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << metrics.elidedText(line, Qt::ElideMiddle, width);
    PlainText::setText(m_pUnavailableLabel, lines.join(QLatin1Char('\n')));
    m_pUnavailableLabel->setToolTip(text);
    m_pUnavailableLabel->setVisible(!text.isEmpty());
}

// The rows are deleted at once, so the pointers in the list are dangling until the clear at the
// end. Nothing may read m_statusRowList between the two.
void BackupSetDialog::clearStatusRows()
{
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
    // The base size of 400 by 20 is scaled and cut to whole pixels: a scale of 1.25 gives 500 by
    // 25. The row's own parts were already scaled by its constructor, so setPath below shortens
    // the folder to the final label width.
    row->setFixedSize(int(400 * s), int(20 * s));
    row->setBackgroundColor(QColor("#333134"));
    row->setPath(folder);
    m_pFolderRowsLayout->addWidget(row);
    m_statusRowList << row;
}

QStringList BackupSetDialog::chosenFolders() const
{
    QStringList folders;
    // Slots without a folder are kept as empty strings, so an index in the result is also the slot
    // number. With folders in the first and third of five slots the result has five entries, of
    // which the second, fourth and fifth are empty.
    for (BackupsPathWidget *row : m_folderWidgetList)
        folders << row->path();
    return folders;
}

void BackupSetDialog::showChosenFolder(int slot, const QString &folder)
{
    if (slot < 0 || slot >= kStatusSlots)
        return;
    // The choice button and the folder row of a slot take turns: exactly one of them is set
    // visible, depending on whether there is a folder. An empty folder also empties the row, so
    // chosenFolders no longer reports the old path. Both lists need an entry for each slot that
    // passes the check above.
    m_choiceBtnList[slot]->setVisible(folder.isEmpty());
    m_folderWidgetList[slot]->setVisible(!folder.isEmpty());
    m_folderWidgetList[slot]->setPath(folder);
}

void BackupSetDialog::showStartPage()
{
    m_pStackedWidget->setCurrentIndex(0);
}

void BackupSetDialog::showStatusPage()
{
    // The number is the page's position in the stacked widget, so adding or removing a page before
    // it means changing it here. The same goes for the start page's 0.
    m_pStackedWidget->setCurrentIndex(3);
}

void BackupSetDialog::endEditing()
{
    m_isEditing = false;
}

void BackupSetDialog::hideWindow()
{
    hide();
}

// ---- The passes' progress and the control's slots ---------------------------------------------------

void BackupSetDialog::connectPasses()
{
    connect(m_control, &BackupControl::backupsDeleted, this, &BackupSetDialog::OnDeleteBackupsDBSignal);
    // First half of a relay: the control's signal is passed on as the dialog's own, which the last
    // connection below hands to the incremental pass. Without that pass the relay ends at the
    // dialog.
    connect(m_control, &BackupControl::addfilesignal, this, &BackupSetDialog::addfilesignal);
    connect(m_control, &BackupControl::pausedAtLogin, this, &BackupSetDialog::OnInitPauseSignal);
    // Member pointers: the passes' signals carry qlonglong where these slots take qint64, which
    // a connection by name would refuse.
    if (BakCheckLocalDirThread *full = WorkerThreadHolder::instance()->bakCheckLocalDirThread()) {
        connect(full, &BakCheckLocalDirThread::filenamechanged, this, &BackupSetDialog::onFilenameChanged);
        connect(full, &BakCheckLocalDirThread::speedchanged, this, &BackupSetDialog::onSpeedChanged);
        connect(full, &BakCheckLocalDirThread::isitemrunning, this, &BackupSetDialog::onIsRunning);
        connect(full, &BakCheckLocalDirThread::getfilesover, this, &BackupSetDialog::onBakOver);
    }
    if (BakFileListThread *incremental = WorkerThreadHolder::instance()->bakFileListThread()) {
        // Both passes write to the same file and speed labels, while their running and finished
        // signals go to separate slots, because the control handles the two kinds of pass
        // differently.
        connect(incremental, &BakFileListThread::filenamechanged, this, &BackupSetDialog::onFilenameChanged);
        connect(incremental, &BakFileListThread::speedchanged, this, &BackupSetDialog::onSpeedChanged);
        connect(incremental, &BakFileListThread::isitemrunning, this, &BackupSetDialog::OnIncrementalBackupRunning);
        connect(incremental, &BakFileListThread::getfilesover, this, &BackupSetDialog::OnIncrementalBackupOverSlot);
        connect(this, &BackupSetDialog::addfilesignal, incremental, &BakFileListThread::onAddFileList);
    }
}

void BackupSetDialog::onFilenameChanged(QString name)
{
    qDebug().noquote() << "start bak file " + name;
    PlainText::setText(m_pFileLabel,
                       QFontMetrics(m_pFileLabel->font()).elidedText(name, Qt::ElideMiddle, m_pFileLabel->width()));
}

void BackupSetDialog::onSpeedChanged(qint64 bytesPerSecond)
{
    qDebug().noquote() << "bak speed " + QString::number(bytesPerSecond);
    // A negative speed is raised to 0 before the cast, as -1 would otherwise turn into
    // 18446744073709551615 bytes per second.
    m_pSpeedLabel->setText(QStringLiteral("传输速度：%1/秒").arg(FormatSize(quint64(qMax<qint64>(0, bytesPerSecond)), 2)));
}

// From here on the methods only hand over to the control, which holds the backup's state; the
// dialog keeps no copy. They use m_control directly, so it must be set before the first of these
// calls or signals.
int BackupSetDialog::backupState() const { return m_control->backupState(); }
bool BackupSetDialog::isIncrementalActive() const { return m_control->isIncrementalActive(); }
bool BackupSetDialog::isMoveDeferred() const { return m_control->isMoveDeferred(); }
int BackupSetDialog::queuedFolderFiles() const { return m_control->queuedFolderFiles(); }
FileNotify *BackupSetDialog::fileNotify() const { return m_control->fileNotify(); }

void BackupSetDialog::startBackup(bool onlyIfChanged) { m_control->startBackup(onlyIfChanged); }
void BackupSetDialog::reloadFolderRows() { m_control->reloadFolderRows(); }
void BackupSetDialog::onIsRunning(bool running) { m_control->onFullPassRunning(running); }
// The pass reports its outcome as a single character, which is turned into a verdict here so that
// the control doesn't deal with raw codes. The text goes through unchanged.
void BackupSetDialog::onBakOver(char code, QString text) { m_control->onFullPassOver(fullPassVerdictFromCode(code), text); }
void BackupSetDialog::OnIncrementalBackupRunning(bool running) { m_control->onIncrementalRunning(running); }
void BackupSetDialog::OnIncrementalBackupOverSlot(bool noSpace) { m_control->onIncrementalOver(noSpace); }
void BackupSetDialog::OnPauseBtnClickedSlot() { m_control->pauseOrResume(); }
void BackupSetDialog::OnCancelBackupBtnClickedSlot() { m_control->cancelBackup(); }
void BackupSetDialog::OnAutoContinueSlot() { m_control->autoContinue(); }
void BackupSetDialog::OnBackMoveStartSlot() { m_control->moveStarted(); }
void BackupSetDialog::OnBackMoveDoneSlot() { m_control->moveDone(); }
void BackupSetDialog::OnLogoutSlot() { m_control->logOut(); }
void BackupSetDialog::renameDir(QString oldPath, QString newPath) { m_control->renameDir(oldPath, newPath); }
void BackupSetDialog::addFile(QString path) { m_control->addFile(path); }
void BackupSetDialog::addDir(QString path) { m_control->addDir(path); }
