// The live rows of the transfer window: the controller's queued tasks of the window's area.
#include "TransferDialog.h"

#include "ImageButton.h"
#include "NavigationTypes.h"
#include "TransfControlThread.h"
#include "TransfModel.h"
#include "TransfView.h"
#include "TransferItem.h"
#include "TransferWindowHost.h"

#include <QListWidget>
#include <QPushButton>

using QuorixPC::TransfFileInfo;

// Without a host or a controller the window stays without live rows. The signals are not sorted by
// window: OnUpDownAddTask takes only tasks of its own area, and the later signals look up their
// row by id, so one for a task that has no row here changes no row.
void TransferDialog::connectTransferController()
{
    TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
    if (!controller)
        return;
    connect(controller, &TransfControlThread::addtask, this, &TransferDialog::OnUpDownAddTask);
    connect(controller, &TransfControlThread::itemfinished, this, &TransferDialog::OnUpDownItemFinished);
    connect(controller, &TransfControlThread::valuechanged, this, &TransferDialog::OnUpDownValueChanged);
    connect(controller, &TransfControlThread::speedchanged, this, &TransferDialog::OnUpDownSpeedChanged);
    connect(controller, &TransfControlThread::isitemrunning, this, &TransferDialog::OnUpDownIsItemRunning);
    connect(controller, &TransfControlThread::OnTransfStateChangedSignal, this,
            &TransferDialog::OnTransferStateChangedSlot);
    connect(controller, &TransfControlThread::OnGetUploadFolderSizeSignal, this,
            &TransferDialog::OnGetUploadFolderSizeSlot);
    connect(controller, &TransfControlThread::OnDownDoneSignal, this, &TransferDialog::OnDownDoneSlot);
}

bool TransferDialog::isOwnArea(TransferArea area) const
{
    // Restored tasks may carry area 1, which is the normal area as well: the normal window shows
    // everything that is not the safebox's, so that no task is left without a window.
    const bool safebox = area == TransferArea::Safebox;
    return m_areaType == SafeboxStation ? safebox : !safebox;
}

// Folds four progress types into two lists: 0 and 1 are uploads, 2 and 3 downloads. Any other
// value gives null, which callers treat as nothing to do.
QListWidget *TransferDialog::rowsFor(int progresstype) const
{
    if (progresstype == 2 || progresstype == 3)
        return m_downloadList;
    if (progresstype == 0 || progresstype == 1)
        return m_uploadList;
    return nullptr;
}

// Searches the list on each call, so there is no index to keep in step when rows come and go.
// Returns null for an unknown id or type.
TransferItem *TransferDialog::findTaskRow(const QString &id, int progresstype) const
{
    QListWidget *list = rowsFor(progresstype);
    if (!list)
        return nullptr;
    for (int i = 0; i < list->count(); ++i) {
        auto *row = qobject_cast<TransferItem *>(list->itemWidget(list->item(i)));
        if (row && row->taskId() == id)
            return row;
    }
    return nullptr;
}

// Tasks of the other area are turned away here, which is what keeps their later signals from
// finding a row in this window.
void TransferDialog::OnUpDownAddTask(const QVariant &value)
{
    const TransfFileInfo task = value.value<TransfFileInfo>();
    if (!isOwnArea(task.area))
        return;
    QListWidget *list = rowsFor(transferKindValue(task.progresstype));
    if (!list)
        return;
    auto *row = new TransferItem(list, m_host, m_areaType, task.id);
    auto *item = new QListWidgetItem(list);
    list->addItem(item);
    list->setItemWidget(item, row);
    row->setTask(task.filename, task.allsize, task.isdir);
    // A task may arrive with part of its work done. With a sendsize of 300 and an fsendsize of 200
    // the row starts at 500; at 0 it is left as setTask made it.
    const qint64 done = task.sendsize + task.fsendsize;
    if (done != 0)
        row->setProgress(done);
}

void TransferDialog::OnUpDownItemFinished(const QString &id, int progresstype)
{
    QListWidget *list = rowsFor(progresstype);
    if (!list)
        return;
    for (int i = 0; i < list->count(); ++i) {
        auto *row = qobject_cast<TransferItem *>(list->itemWidget(list->item(i)));
        if (row && row->taskId() == id) {
            takeRow(list, i);
            // Taking the row out shifts the indexes behind it, so the loop must not go on.
            break;
        }
    }
    // The task's end is in the store before it is announced: the finished list shows it now,
    // not at its next timed reload, however the task ran (paused, resumed, retried).
    const int tab = list == m_uploadList ? 0 : 1;
    // Reloads only a history that is on screen. The move tab needs its own test because shownTab
    // tells apart just uploads, downloads and backups.
    if (isVisible() && shownTab() == tab && !m_moveTab->isChecked()) {
        m_transfView->transfModel()->refresh();
        waitForPage(tab);
    }
}

// Progress follows the done value; the offset is ignored.
void TransferDialog::OnUpDownValueChanged(const QString &id, qint64, qint64 done, int progresstype)
{
    if (TransferItem *row = findTaskRow(id, progresstype))
        row->setProgress(done);
}

void TransferDialog::OnUpDownSpeedChanged(const QString &id, qint64 speed, int progresstype)
{
    if (TransferItem *row = findTaskRow(id, progresstype))
        row->setSpeed(speed);
}

void TransferDialog::OnUpDownIsItemRunning(const QString &id, bool running, int progresstype)
{
    TransferItem *row = findTaskRow(id, progresstype);
    if (!row)
        return;
    if (running) {
        row->showRunning();
    } else {
        row->showPaused();
        // A paused task is one that can be started, so the start button must be usable. The early
        // return above keeps a task without a row here from enabling it.
        m_startButton->setEnabled(true);
    }
}

void TransferDialog::OnTransferStateChangedSlot(TransferListKind kind, TransferState state)
{
    updateAllButtons(int(kind), state);
}

// Gives a row its total once the folder's size is known. The safebox flag must match this window's
// area.
void TransferDialog::OnGetUploadFolderSizeSlot(const QString &id, bool safebox, qint64 size, bool upload)
{
    if (safebox != (m_areaType == 2))
        return;
    // Types 1 and 3 serve only to pick the upload or the download list; rowsFor treats them like 0
    // and 2.
    if (TransferItem *row = findTaskRow(id, upload ? 1 : 3))
        row->setTotalSize(size);
}
