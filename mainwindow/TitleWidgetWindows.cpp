// The windows the title bar owns and the pictures that say whether transfers run: the two
// transfer lists (normal area and safebox), their busy and idle pictures, the question after a
// folder upload with failed files, and the start of a session. The backup settings dialog and
// the backup passes' pictures are in TitleWidgetBackup.cpp.
#include "TitleWidget.h"

#include "BakCheckLocalDirThread.h"
#include "ImageButton.h"
#include "MainWidget.h"
#include "MainWindowTransferHost.h"
#include "SMessageBox.h"
#include "TransfControlThread.h"
#include "TransferDialog.h"
#include "TransferIndicatorRules.h"
#include "UpDirErrorDB.h"
#include "UserMsgPopup.h"
#include "WorkerThreadHolder.h"

namespace {

void setTransferPictures(ImageButton *button, bool busy)
{
    const QString stem = QStringLiteral(":/title/Title/") + (busy ? QStringLiteral("Transporting") : QStringLiteral("Transport"));
    button->setNormalPixmap(stem + QStringLiteral("_2x.png"));
    button->setHoverPixmap(stem + QStringLiteral("_h_2x.png"));
    button->setPressedPixmap(stem + QStringLiteral("_P_2x.png"));
    button->setDisabledPixmap(stem + QStringLiteral("_2x.png"));
    button->update();
}

TransfControlThread *controller()
{
    return WorkerThreadHolder::instance()->transfControlThread();
}

} // namespace

void TitleWidget::createTransferWindows()
{
    if (!m_mainWidget) {
        // A bar without its main window has no windows to open.
        m_transferButton->setEnabled(false);
        m_safeboxTransferButton->setEnabled(false);
        return;
    }
    m_transferHost = std::make_unique<MainWindowTransferHost>(m_mainWidget);
    m_transferDialog = new TransferDialog(m_transferHost.get(), 0);
    m_transferDialog->setModal(true);
    m_safeboxTransferDialog = new TransferDialog(m_transferHost.get(), 2);
    m_safeboxTransferDialog->setModal(true);
    MainWidget *main = m_mainWidget;
    for (TransferDialog *dialog : {m_transferDialog, m_safeboxTransferDialog}) {
        connect(dialog, &TransferDialog::pathChanged, main,
                [main](const QString &path, const QString &root, int workStation, int reason) {
                    main->handlePathChanged(path, root, static_cast<WorkStation>(workStation),
                                            static_cast<PathChangedReason>(reason));
                });
    }
    if (TransfControlThread *control = controller()) {
        // The state report may come from a task's thread, and the rule reads the controller
        // under its lock: it must run later, on this thread.
        connect(control, &TransfControlThread::OnTransfStateChangedSignal, this,
                &TitleWidget::OnTransferStateChangedSlot, Qt::QueuedConnection);
        connect(control, &TransfControlThread::OnAskRedoErrorFileSignal, this,
                &TitleWidget::OnAskRedoErrorFileSlot, Qt::QueuedConnection);
    }
}

void TitleWidget::destroyTransferWindows()
{
    delete m_transferDialog;
    m_transferDialog = nullptr;
    delete m_safeboxTransferDialog;
    m_safeboxTransferDialog = nullptr;
    m_transferHost.reset();
}

void TitleWidget::OnBtnTransferSlot()
{
    if (m_transferDialog)
        m_transferDialog->showCentered();
}

void TitleWidget::OnBtnSafeBoxTransferSlot()
{
    if (m_safeboxTransferDialog)
        m_safeboxTransferDialog->showCentered();
}

void TitleWidget::setTransferBusy(bool safebox, bool busy)
{
    setTransferPictures(safebox ? m_safeboxTransferButton : m_transferButton, busy);
}

bool TitleWidget::isTransferBusy(bool safebox) const
{
    // The pictures are the state: the backup passes set the same ones.
    const ImageButton *button = safebox ? m_safeboxTransferButton : m_transferButton;
    return button->normalPath().contains(QLatin1String("Transporting"));
}

void TitleWidget::OnTransferStateChangedSlot(TransferListKind kind, TransferState state)
{
    const int list = int(kind);
    const int other = TransferIndicatorRules::otherDirection(list);
    if (other < 0)
        return;
    TransferState otherState = Empty;
    if (state == Empty)
        if (TransfControlThread *control = controller())
            otherState = control->transferState(TransferListKind(other));
    const auto look = TransferIndicatorRules::afterStateChange(list, state, otherState, backupState());
    if (look == TransferIndicatorRules::Unchanged)
        return;
    setTransferBusy(TransferIndicatorRules::buttonOf(list) == TransferIndicatorRules::SafeboxButton,
                    look == TransferIndicatorRules::Busy);
}

void TitleWidget::OnAskRedoErrorFileSlot(const QString &id, const QString &folder, int area, int failed)
{
    const int answer = SMessageBox::showMessage(this, tr("警告"), TransferIndicatorRules::failedFilesText(folder, failed),
                                                SMessageBox::ConfirmCancel, QStringLiteral(":/common/Common/tip.png"));
    if (answer == 0) {
        QuorixPC::TransfFileInfo task;
        task.area = TransferArea(area);
        task.progresstype = TransferKind::FileUpload;
        task.id = id;
        if (TransfControlThread *control = controller())
            control->redoErrorFiles(task, true);
        return;
    }
    // "取消" or a closed box: the failed files are not asked about again.
    UpDirErrorDB::instance()->deleteById(id);
}

PassState TitleWidget::backupState() const
{
    BakCheckLocalDirThread *pass = WorkerThreadHolder::instance()->bakCheckLocalDirThread();
    return pass ? pass->backupState() : PassState::Idle;
}

void TitleWidget::startSession()
{
    m_safeboxMode = false;
    if (m_transferDialog)
        m_transferDialog->clearItemLists();
    if (m_safeboxTransferDialog)
        m_safeboxTransferDialog->clearItemLists();
    // The unfinished transfers of this user and box come back into their lists, not started;
    // then the backup folders, whose end-of-pass look leaves the transfer button busy only when
    // transfers were restored.
    if (TransfControlThread *control = controller())
        control->loadTasks();
    startBackupSession();
    if (m_popup)
        m_popup->updateDeregisterButton();
}
