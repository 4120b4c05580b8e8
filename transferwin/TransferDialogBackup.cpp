// The backup tab of the normal transfer window: one row for the file the running backup pass is
// uploading, above the finished backup records. Only the clear button acts on this tab; the row's
// own buttons pause, resume and cancel the pass.
#include "TransferDialog.h"

#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakFileListThread.h"
#include "BakTreeView.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "TransfView.h"
#include "TransferItem.h"
#include "TransferWindowHost.h"

#include <QListWidget>
#include <QStackedWidget>

namespace {

const int kBackupTab = 2;
const int kBackupRecordsKind = 4;

} // namespace

// The view is created as a child of parent, which destroys it, so m_bakTreeView and the returned
// pointer own nothing. OnBackupsBtnClickedSlot uses m_bakTreeView unchecked, so this must have run
// before the backup tab can be clicked.
QWidget *TransferDialog::buildBackupRecords(QWidget *parent)
{
    m_bakTreeView = new BakTreeView(m_host, parent);
    m_bakTreeView->setObjectName(QStringLiteral("BakTreeView"));
    m_bakTreeView->setMinimumHeight(180);
    m_bakTreeView->setFrameShape(QFrame::NoFrame);
    // The window's dark ground under the records, as under the transfer history beside them.
    QPalette colours = m_bakTreeView->palette();
    // The palette is a copy, so these colours take effect only through the setPalette call below.
    colours.setColor(QPalette::Base, QColor("#333134"));
    colours.setColor(QPalette::Text, QColor("#DFDCE1"));
    m_bakTreeView->setPalette(colours);
    connect(m_bakTreeView, &BakTreeView::OnRecordEmptySignal, this, &TransferDialog::OnRecordEmptySlot);
    connect(m_bakTreeView, &BakTreeView::opendir, this, &TransferDialog::OnOpenUploadDirSlot);
    return m_bakTreeView;
}

// Both backup threads feed the same single row, so they share the slots for name, speed, running
// state and size. Only the start of a file and the end of a pass have a slot for each thread,
// since the row must know whether the pass is incremental and the end signals carry different
// arguments. A thread that the host does not have is skipped. Call this once: connect does not
// look for duplicates, and a second call would run every slot twice per signal.
void TransferDialog::connectBackupThreads()
{
    if (!m_host)
        return;
    if (BakCheckLocalDirThread *full = m_host->bakCheckLocalDirThread()) {
        connect(full, &BakCheckLocalDirThread::filenamechanged, this, &TransferDialog::OnFilenameChanged);
        connect(full, &BakCheckLocalDirThread::speedchanged, this, &TransferDialog::OnSpeedChanged);
        connect(full, &BakCheckLocalDirThread::isitemrunning, this, &TransferDialog::OnIsRunning);
        connect(full, &BakCheckLocalDirThread::getfilesover, this, &TransferDialog::OnBakOver);
        connect(full, &BakCheckLocalDirThread::getfiles, this, &TransferDialog::OnGetFiles);
        connect(full, &BakCheckLocalDirThread::valuechanged, this, &TransferDialog::OnTransferSizeChanged);
    }
    if (BakFileListThread *incremental = m_host->bakFileListThread()) {
        connect(incremental, &BakFileListThread::filenamechanged, this, &TransferDialog::OnFilenameChanged);
        connect(incremental, &BakFileListThread::speedchanged, this, &TransferDialog::OnSpeedChanged);
        connect(incremental, &BakFileListThread::isitemrunning, this, &TransferDialog::OnIsRunning);
        connect(incremental, &BakFileListThread::getfilesover, this, &TransferDialog::OnIncrementalBakOver);
        connect(incremental, &BakFileListThread::getfiles, this, &TransferDialog::OnIncrementalBackupFiles);
        connect(incremental, &BakFileListThread::valuechanged, this, &TransferDialog::OnTransferSizeChanged);
    }
}

// Swaps both stacks over to the backup widgets and hides the three buttons that act on whole
// transfer lists. The records are read first because their count decides whether there is anything
// to clear.
void TransferDialog::OnBackupsBtnClickedSlot()
{
    const int count = m_bakTreeView->refreshRecords();
    m_historyStack->setCurrentIndex(1);
    m_runningStack->setCurrentIndex(kBackupTab);
    m_clearButton->setEnabled(count > 0);
    // Room for the one row of the pass, scaled and cut to whole pixels: at a scale of 1.25 this is
    // 62, not 62.5.
    m_runningStack->setFixedHeight(int(50 * g_config.dpiScale));
    m_transfView->stopRefresh();
    m_pauseButton->hide();
    m_startButton->hide();
    m_cancelButton->hide();
    // Passed as not empty even when count is 0; having no records only disables the clear button.
    showPage(kBackupTab, false);
}

void TransferDialog::hidePauseStartButtons()
{
    m_pauseButton->hide();
    m_startButton->hide();
}

// The row is found by its place at the top of the list, not by a task id. Null means that no file
// is being shown, so each caller has to test the result.
TransferItem *TransferDialog::backupRow() const
{
    QListWidgetItem *item = m_backupList->item(0);
    return item ? qobject_cast<TransferItem *>(m_backupList->itemWidget(item)) : nullptr;
}

// Creates the row for the first file and reuses it for the following ones, with setTask replacing
// the name and size.
void TransferDialog::showBackupFile(const QVariant &value, bool incremental)
{
    const auto file = value.value<QuorixPC::BakFileInfo>();
    TransferItem *row = backupRow();
    if (!row) {
        // One row serves every file of a pass.
        row = new TransferItem(m_backupList, m_host, 1, QString());
        auto *item = new QListWidgetItem(m_backupList);
        m_backupList->addItem(item);
        // The item has to be in the list before a widget can be set on it.
        m_backupList->setItemWidget(item, row);
    }
    row->setIncremental(incremental);
    row->setTask(file.fileName, file.size, false);
}

void TransferDialog::OnGetFiles(QVariant value)
{
    showBackupFile(value, false);
}

void TransferDialog::OnIncrementalBackupFiles(QVariant value)
{
    showBackupFile(value, true);
}

// Just the second number moves the progress; the first is ignored. Without a row the report is
// dropped.
void TransferDialog::OnTransferSizeChanged(qint64, qint64 done)
{
    if (TransferItem *row = backupRow())
        row->setProgress(done);
}

void TransferDialog::OnSpeedChanged(qint64 speed)
{
    if (TransferItem *row = backupRow())
        row->setSpeed(speed);
}

// The signal can come while no file is shown, and then there is no row to switch.
void TransferDialog::OnIsRunning(bool running)
{
    TransferItem *row = backupRow();
    if (!row)
        return;
    if (running)
        row->showRunning();
    else
        row->showPaused();
}

void TransferDialog::OnFilenameChanged(QString name)
{
    // The row keeps the name its pass announced with the file.
    if (TransferItem *row = backupRow())
        row->setFileName(name);
}

// The verdict and the text are not used here: however the full pass ended, its row goes. The next
// file announced makes a new one.
void TransferDialog::OnBakOver(char, QString)
{
    clearBackupRows();
}

void TransferDialog::OnIncrementalBakOver(bool)
{
    clearBackupRows();
}

void TransferDialog::clearBackupRows()
{
    clearListWidget(m_backupList);
}

// Removes the live row only; the finished records in m_bakTreeView are not touched here.
void TransferDialog::OnDeleteBackupsDBSlot()
{
    m_pauseButton->setEnabled(false);
    m_startButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    clearBackupRows();
}
