// The file actions the title bar and the file views hand to the main window: uploading local
// files or a folder into the folder being browsed, and opening a file of the box.
#include "MainWidget.h"

#include "ClientFileDialog.h"
#include "DebugLog.h"
#include "DownloadTempFileThread.h"
#include "DownloadTempTip.h"
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "LocalOpenTexts.h"
#include "MediaPlayer.h"
#include "OpenFileRoute.h"
#include "SMessageBox.h"
#include "StartRequest.h"
#include "TessaroSettings.h"
#include "TransfControlThread.h"
#include "UploadTasks.h"
#include "WorkerThreadHolder.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace {

const char kActionsTipIcon[] = ":/common/Common/tip.png";

// Set only while the free-space check of its action waits: a second click meanwhile is ignored.
bool s_uploadFileRunning = false;
// Kept apart from the file flag, so a waiting check for a file upload does not block a folder
// upload.
bool s_uploadFolderRunning = false;

// Holds a flag at true for the length of a scope and clears it on every way out, early returns
// included. It keeps a reference, so the flag must outlive the guard; a copy would clear the flag
// when the first of the two died, hence the deleted copies.
class FlagGuard
{
public:
    explicit FlagGuard(bool &flag) : m_flag(flag) { m_flag = true; }
    ~FlagGuard() { m_flag = false; }
    FlagGuard(const FlagGuard &) = delete;
    FlagGuard &operator=(const FlagGuard &) = delete;

private:
    bool &m_flag;
};

}  // namespace

void MainWidget::showActionMessage(const QString &title, const QString &text)
{
    SMessageBox::showMessage(this, title, text, 0, QString::fromLatin1(kActionsTipIcon));
}

// Returns true when the upload may go on to the file dialog. The flag belongs to the calling
// action and is false again once this returns.
bool MainWidget::checkUploadStart(bool &flag)
{
    // Must come before the guard is built: a guard made by the second click would clear the flag
    // on return while the first check still waits.
    if (flag)
        return false;
    if (!g_config.isOnline) {
        showActionMessage(tr("错误"), tr("网络异常！"));
        return false;
    }
    FlagGuard running(flag);
    return checkDeviceSpace();
}

// An empty list means the dialog was cancelled, and both upload slots then stop without a message.
QStringList MainWidget::askUploadSources(bool folder)
{
    const QString caption = folder ? tr("上传文件夹") : tr("上传");
    ClientFileDialog dialog(this, caption);
    dialog.setObjectName(QStringLiteral("uploadFileDialog"));
    if (folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFiles);
    }
    dialog.setLabelText(QFileDialog::Accept, caption);
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    QStringList chosen = dialog.selectedFiles();
    // A folder upload takes one folder: if the dialog hands back three, only the first is kept.
    if (folder && chosen.size() > 1)
        chosen = chosen.mid(0, 1);
    return chosen;
}

// The destination is the folder being browsed when this runs, after the dialog has closed.
void MainWidget::queueUploads(const QStringList &sources, bool folder)
{
    const bool safebox = UploadTasks::isSafeboxLocation(static_cast<int>(getWorkStation()), getCurrentPath());
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    if (!control)
        return;
    const int listed = control->taskCount(safebox ? TransferListKind::SafeboxUploads : TransferListKind::NormalUploads);
    // The batch is taken or refused as a whole. With room for two more tasks, choosing three
    // queues none, while choosing two fills the list exactly and passes.
    if (listed + sources.size() > UploadTasks::kListLimit) {
        showActionMessage(tr("错误"), tr("当前上传任务超过最大上传数量，请重试！"));
        return;
    }
    bool refused = false;
    // One refused task does not stop the rest: if the second of three is refused, the first and
    // third are still queued and a single message follows.
    for (const QString &source : sources) {
        const QuorixPC::TransfFileInfo task = UploadTasks::makeTask(source, getCurrentPath(), safebox, folder);
        const bool added = safebox ? control->addSafeboxUploadTask(task, true) : control->addUploadTask(task, true);
        refused = refused || !added;
    }
    if (refused)
        showActionMessage(tr("错误"), tr("存在相同的上传任务！"));
}

void MainWidget::OnUploadFileSlot()
{
    if (!checkUploadStart(s_uploadFileRunning))
        return;
    const QStringList files = askUploadSources(false);
    if (files.isEmpty())
        return;
    queueUploads(files, false);
}

void MainWidget::OnUploadFolderSlot()
{
    if (!checkUploadStart(s_uploadFolderRunning))
        return;
    const QStringList folders = askUploadSources(true);
    if (folders.isEmpty())
        return;
    queueUploads(folders, true);
}

// The views reach this slot by its signature text, and a mismatch there is skipped silently, so a
// rename must be made in those strings too.
void MainWidget::OnOpenFileSlot(const QVariant &value)
{
    const QuorixPC::FileInfo file = value.value<QuorixPC::FileInfo>();
    const bool inSafebox = UploadTasks::isSafeboxLocation(static_cast<int>(getWorkStation()), getCurrentPath());
    // Every route but Fetch returns inside the switch; whatever leaves it goes on to the download
    // below.
    switch (OpenFileRules::route(file, inSafebox)) {
    case OpenRoute::Stream: {
        qDebug("filename:%s", qUtf8Printable(file.path));
        const QuorixPC::SessionInfo &session = g_config.sessionInfo;
        const qint64 block = OpenFileRules::kStreamBlockSize;
        qDebug("openfilepath: %s", qUtf8Printable(MediaPlayer::loggableAddress(file, session, block)));
        const MediaPlayer player(TessaroSettings::get().mediaPlayer);
        // The desktop may have no player at all: the user hears why nothing plays, in the words
        // the other opens use for the same cause.
        if (player.play(MediaPlayer::streamAddress(file, session, block)) == MediaPlayer::Outcome::NoPlayer)
            showActionMessage(tr("提示"), LocalOpenTexts::noProgramForFile());
        return;
    }
    case OpenRoute::RefuseProgram:
        showActionMessage(tr("提示"), tr("请下载后再打开文件。"));
        return;
    case OpenRoute::RefuseTooLarge:
        showActionMessage(tr("提示"), tr("文件过大，建议下载后再打开。"));
        return;
    case OpenRoute::ReuseCopy:
        // fromLocalFile keeps characters such as # in the path from being parsed as URL syntax.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(DownloadTempFileThread::localCopyPath(file))))
            showActionMessage(tr("提示"), LocalOpenTexts::noProgramForFile());
        return;
    case OpenRoute::Fetch:
        break;
    }

    // The thread opens the copy itself once it is whole, unless the tip stopped it.
    auto *thread = new DownloadTempFileThread(file);
    DownloadTempTip tip(this);
    connect(&tip, &DownloadTempTip::stopdownload, thread, &DownloadTempFileThread::stopdownload);
    // Queued before finished(), so the flags are set by the time the tip has closed.
    bool failed = false;
    bool noProgram = false;
    // Using the tip as context drops this connection when the tip is destroyed, so the lambda
    // cannot touch the local flag after this function ends.
    connect(thread, &DownloadTempFileThread::noprogram, &tip, [&noProgram] { noProgram = true; });
    startRequest(thread, &tip, &DownloadTempFileThread::valuechange, &DownloadTempTip::OnValueChange,
                 &QThread::finished, &DownloadTempTip::OnOtherClose,
                 &DownloadTempFileThread::openfailed, [&failed] { failed = true; });
    // Blocks in a nested event loop, which delivers the thread's queued signals; the flags are
    // meaningful only after it returns.
    tip.exec();
    // Tested first so that, if both flags are set, the user gets only the more specific message.
    if (noProgram)
        showActionMessage(tr("提示"), LocalOpenTexts::noProgramForFile());
    else if (failed)
        showActionMessage(tr("提示"), tr("打开文件失败"));
}
