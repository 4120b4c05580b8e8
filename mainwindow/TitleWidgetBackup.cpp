// The title bar's side of the backup: the backup settings dialog it owns and opens, the backup
// button's pictures that follow the two backup passes, and the backup part of a session's start.
#include "TitleWidget.h"

#include "BakCheckLocalDirThread.h"
#include "BakFileListThread.h"
#include "BackupSetDialog.h"
#include "ImageButton.h"
#include "MainWidget.h"
#include "TransfControlThread.h"
#include "TransferDialog.h"
#include "TransferIndicatorRules.h"
#include "WorkerThreadHolder.h"

namespace {

QString backupTitlePicture(const char *stem)
{
    return QStringLiteral(":/title/Title/") + QLatin1String(stem) + QStringLiteral(".png");
}

// One of the picture sets of the backup and transfer buttons: normal, hover, pressed, and the
// normal picture again while disabled.
void showPictureSet(ImageButton *button, const char *normal, const char *hover, const char *pressed)
{
    button->setNormalPixmap(backupTitlePicture(normal));
    button->setHoverPixmap(backupTitlePicture(hover));
    button->setPressedPixmap(backupTitlePicture(pressed));
    button->setDisabledPixmap(backupTitlePicture(normal));
}

void showBackupBusy(ImageButton *button, bool busy)
{
    if (busy)
        showPictureSet(button, "Backups_R_2x", "Backups_R_h_2x", "Backups_R_P_2x");
    else
        showPictureSet(button, "Backups_2x", "Backups_h_2x", "Backups_P_2x");
}

} // namespace

BackupSetDialog *TitleWidget::ensureBackupDialog()
{
    // Without the main window (a bar built on its own) there is no session to back up.
    if (!m_mainWidget)
        return nullptr;
    if (m_backupDialog)
        return m_backupDialog;
    // Built on first use rather than with the bar: its four pages cost more than the rest of the
    // bar before the login window can show, and nothing reaches it before a session starts. A
    // dialog that did not exist has nothing to pause for a box move, nothing to stop at a logout.
    m_backupDialog = new BackupSetDialog(m_mainWidget);
    m_backupDialog->setModal(true);
    connect(m_mainWidget, &MainWidget::OnBackMoveDoneSignal, m_backupDialog, &BackupSetDialog::OnBackMoveDoneSlot);
    connect(m_mainWidget, &MainWidget::OnBackMoveStartSignal, m_backupDialog, &BackupSetDialog::OnBackMoveStartSlot);
    connect(m_backupDialog, &BackupSetDialog::OnDeleteBackupsDBSignal, this, &TitleWidget::OnDeleteBackupsDBSlot);
    // The dialog's reset also empties the normal transfer window's backup row.
    if (m_transferDialog)
        connect(m_backupDialog, &BackupSetDialog::OnDeleteBackupsDBSignal, m_transferDialog,
                &TransferDialog::OnDeleteBackupsDBSlot);
    connect(m_backupDialog, &BackupSetDialog::OnInitPauseSignal, this, &TitleWidget::OnInitBackupsPauseSlot);
    return m_backupDialog;
}

void TitleWidget::connectBackupPasses()
{
    if (!m_mainWidget)
        return;
    // The passes report from their own threads; the pictures change on this one.
    WorkerThreadHolder *workers = WorkerThreadHolder::instance();
    if (BakCheckLocalDirThread *full = workers->bakCheckLocalDirThread()) {
        connect(full, &BakCheckLocalDirThread::isitemrunning, this, &TitleWidget::OnIsRunning);
        connect(full, &BakCheckLocalDirThread::getfilesover, this, &TitleWidget::OnBakOver);
    }
    if (BakFileListThread *incremental = workers->bakFileListThread()) {
        connect(incremental, &BakFileListThread::isitemrunning, this, &TitleWidget::OnIsRunning);
        connect(incremental, &BakFileListThread::getfilesover, this, &TitleWidget::OnIncrementalBackupOverSlot);
    }
    m_backupButton->setEnabled(true);
}

void TitleWidget::OnBtnBackupsSetSlot()
{
    if (BackupSetDialog *dialog = ensureBackupDialog())
        dialog->showBackupSettings();
}

void TitleWidget::startBackupSession()
{
    // The dialog exists before the full pass queues anything, so it hears every report of it.
    BackupSetDialog *dialog = ensureBackupDialog();
    // This user's folders are queued for the next full pass before the dialog rebuilds its rows
    // from them: the rows decide whether that pass continues, waits or shows itself finished.
    if (BakCheckLocalDirThread *full = WorkerThreadHolder::instance()->bakCheckLocalDirThread())
        full->loadFolders();
    endBackupLook();
    if (dialog)
        dialog->reloadFolderRows();
}

void TitleWidget::OnIsRunning(bool running)
{
    if (!running)
        return;
    // A backup also shows on the transfer button.
    setTransferBusy(false, true);
    showBackupBusy(m_backupButton, true);
}

void TitleWidget::OnInitBackupsPauseSlot()
{
    OnIsRunning(true);
}

void TitleWidget::OnBakOver(char, QString)
{
    endBackupLook();
}

void TitleWidget::OnIncrementalBackupOverSlot(bool)
{
    endBackupLook();
}

void TitleWidget::OnDeleteBackupsDBSlot()
{
    endBackupLook();
}

void TitleWidget::endBackupLook()
{
    showBackupBusy(m_backupButton, false);
    // The transfer button also showed the backup; it goes idle only when the normal area's
    // transfer lists are empty too.
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    if (!control)
        return;
    const TransferIndicatorRules::Look look =
        TransferIndicatorRules::afterBackupOver(control->transferState(TransferListKind::NormalUploads),
                                                  control->transferState(TransferListKind::NormalDownloads));
    if (look == TransferIndicatorRules::Idle)
        setTransferBusy(false, false);
}
