/*
 * Turns a user's command on the shown files into a checked request and reports its outcome.
 * Actions on existing items read the selection through FileActionView at the moment they start,
 * and the location comes from the host, with fallbacks when there is none. Downloads are queued as
 * tasks at the transfer controller; the other changes go to a new worker thread through
 * startRequest, which names one handler for the result and, for most of them, another for the
 * error. Successful changes end in refreshView, while failures only show a message.
 */
#include "FileActions.h"

#include "AttributeDialog.h"
#include "ClientFileDialog.h"
#include "CreateDirThread.h"
#include "DelFileThread.h"
#include "DpiPicture.h"
#include "EditorBox.h"
#include "FileActionView.h"
#include "FileBrowserHost.h"
#include "FileNameRules.h"
#include "GlobalConfig.h"
#include "MyOperateFileTreeWidget.h"
#include "MyToastWidget.h"
#include "OperateFileThread.h"
#include "RenameThread.h"
#include "SMessageBox.h"
#include "SafeboxPinGate.h"
#include "StartRequest.h"
#include "StatusBar.h"
#include "TemporaryName.h"
#include "ToLocalPath.h"
#include "TransfControlThread.h"
#include "WorkerThreadHolder.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QRegularExpressionValidator>

namespace {

const QString kTip = QStringLiteral(":/common/Common/tip.png");
// The box's answer when the file is open somewhere.
constexpr int kFileInUse = -40000;
// The value browserWorkStation gives while the safebox is shown.
constexpr int kSafeboxWorkStation = 2;

const QString kRefusedNameText = QStringLiteral("设备名称不支持特殊字符");

} // namespace

// The view becomes the QObject parent and so owns this object. gateBusy is kept as a reference, so
// the flag has to live at least as long as this object does.
FileActions::FileActions(QWidget *view, FileActionView *actionView, FileBrowserHost *host, QWidget *mainWindow,
                         bool &gateBusy, QWidget *renameErrorParent)
    : QObject(view),
      m_view(view),
      m_actionView(actionView),
      m_host(host),
      m_mainWindow(mainWindow),
      m_gateBusy(gateBusy),
      m_renameErrorParent(renameErrorParent)
{
}

// The callers that ask a question read 0 as consent and any other answer as a refusal.
int FileActions::showTip(QWidget *parent, const QString &title, const QString &text, int buttons)
{
    return SMessageBox::showMessage(parent, title, text, buttons, kTip);
}

bool FileActions::checkSafeboxPin()
{
    return SafeboxPinGate::check(m_view, m_gateBusy);
}

// Files go straight to the view; the PIN check concerns folders only. It comes before enterFolder,
// so a failed check leaves the shown folder as it is.
void FileActions::openItem(const QuorixPC::FileInfo &item)
{
    if (!item.dir) {
        m_actionView->openFile(QVariant::fromValue(item));
        return;
    }
    if (FileNameRules::isSafeboxClientFolder(item.path) && !checkSafeboxPin())
        return;
    m_actionView->enterFolder(item.path, item.clientPath, host() ? host()->browserWorkStation() : 0);
}

// Acts on exactly one item; an empty or a multiple selection does nothing.
void FileActions::open()
{
    const QuorixPC::FileInfoList items = m_actionView->actionSelection();
    if (items.size() != 1)
        return;
    openItem(items.first());
}

// Works on the first selected item. The steps run from the queue limit over the folder chooser to
// the question about an existing target, and a task is queued only when none of them ended the
// action.
void FileActions::download()
{
    const QuorixPC::FileInfoList items = m_actionView->actionSelection();
    if (items.isEmpty())
        return;
    const QuorixPC::FileInfo item = items.first();
    const int workStation = host() ? host()->browserWorkStation() : 0;
    // The path is tested as well because safebox items can be shown under another work station:
    // station 3 with a path below "safebox" counts as safebox here.
    const bool safebox = workStation == kSafeboxWorkStation || item.path.startsWith(QLatin1String("safebox"));

    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    const auto list = safebox ? TransferListKind::SafeboxDownloads : TransferListKind::NormalDownloads;
    // Checked before the chooser opens, so that nobody picks a folder in vain. Each list is
    // counted by itself: full normal downloads do not stop a safebox download.
    if (control->taskCount(list) >= TransfControlThread::kQueueLimit) {
        showTip(m_view, QStringLiteral("错误"), QStringLiteral("当前下载任务超过最大下载数量，请重试！"));
        return;
    }

    ClientFileDialog chooser(m_view, QString());
    chooser.setWindowTitle(QStringLiteral("下载"));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    if (chooser.exec() != QDialog::Accepted)
        return;
    // value(0) gives an empty string for an empty list, where first() would not be allowed.
    const QString folder = chooser.selectedFiles().value(0);
    if (folder.isEmpty())
        return;

    QuorixPC::TransfFileInfo task;
    task.progresstype = item.dir ? TransferKind::FolderDownload : TransferKind::FileDownload;
    task.filename = item.name;
    task.srcpath = item.path;
    task.allsize = qint64(item.size);
    task.isdir = item.dir;
    // The name as the engine will write it, so that the question below is about that very file.
    task.tarpath = FileNameRules::downloadTarget(folder, item.name);

    // A partial file under the target's temporary name is asked about too: the download would
    // replace it rather than continue bytes that are not its own.
    if (QFileInfo::exists(ToLocalPath(task.tarpath))
        || QFileInfo::exists(tessaro::transfers::TemporaryPathOf(ToLocalPath(task.tarpath)))) {
        const int answer = showTip(m_mainWindow, QStringLiteral("提示"),
                                   QStringLiteral("发现同名文件，继续下载会覆盖同名文件，如不覆盖，建议修改本地文件名。"),
                                   SMessageBox::ContinueDownload);
        if (answer != 0)
            return;
        // Set only after consent; a task whose target name is free keeps the field's default.
        task.replaceApproved = true;
    }

    // The same flag chose the list that was counted above, so the limit was checked for the list
    // that now grows.
    if (safebox) {
        task.area = TransferArea::Safebox;
        control->addSafeboxDownloadTask(task, true);
    } else {
        task.area = TransferArea::Normal;
        control->addDownloadTask(task, true);
    }
}

void FileActions::attribute()
{
    const QuorixPC::FileInfoList items = m_actionView->actionSelection();
    if (items.size() != 1)
        return;
    const QuorixPC::FileInfo item = items.first();
    // Folders have a fixed picture. A file's picture is looked up by suffix at the host, and
    // without a host the general file picture is used.
    const QString picture = item.dir ? QStringLiteral(":/iconview/IconView/folder.png")
                                     : (host() ? host()->browserIconViewIcon(item.suffix())
                                               : QStringLiteral(":/iconview/IconView/file.png"));
    AttributeDialog dialog(m_mainWindow, item, DpiPicture(picture, g_config.dpiScale), false);
    dialog.exec();
}

void FileActions::onNewDir()
{
    const QString currentPath = host() ? host()->browserPath() : QString();
    // The number of characters a new name may have under this path. Below 1 no name fits at all;
    // otherwise it becomes the editor's length limit.
    const int room = FileNameRules::pathRoom(currentPath);
    if (room < 1) {
        showTip(m_mainWindow, QStringLiteral("新建"),
                QStringLiteral("文件名对目标文件夹可能过长，您可以尝试路径名较短的位置!"));
        return;
    }

    auto *validator = new QRegularExpressionValidator(FileNameRules::folderNamePattern(), m_view);
    EditorBox editor(m_mainWindow);
    editor.setTitle(QStringLiteral("新建"));
    editor.setPromptText(QStringLiteral("请输入文件夹名："));
    editor.setMaxLength(room);
    editor.setValidator(validator);
    const QString typed = editor.getText();
    // The parent is the long-lived view, which would otherwise collect one validator per call. The
    // deletion waits for the event loop, and by then the editor that uses the validator is gone.
    validator->deleteLater();

    const QString name = FileNameRules::dropLeadingSpaces(typed);
    // Something was typed but nothing is left without the leading spaces, which deserves a
    // message. An empty input ends silently below.
    if (name.isEmpty() && !typed.isEmpty()) {
        showTip(m_mainWindow, QStringLiteral("提示"), QStringLiteral("请尽量不要以空格来命名文件夹"));
        return;
    }
    if (name.isEmpty())
        return;
    // "." and ".." would name the shown folder or its parent on the box.
    if (FileNameRules::isRefusedName(name)) {
        showTip(m_mainWindow, QStringLiteral("提示"), kRefusedNameText);
        return;
    }

    auto *thread = new CreateDirThread(FileNameRules::newFolderPath(currentPath, name), 0);
    startRequest(
        thread, this, &CreateDirThread::myfinished,
        [this](QString) {
            showTip(m_view, QStringLiteral("提示"), QStringLiteral("新建文件夹成功"));
            m_actionView->refreshView();
        },
        &CreateDirThread::myerror, &FileActions::onCreateDirError);
}

// Shows the text for every code, unlike rename and delete, which have their own wording for a file
// in use.
void FileActions::onCreateDirError(int, const QString &text)
{
    showTip(m_view, QStringLiteral("提示"), QStringLiteral("新建文件夹失败：%1").arg(text));
}

// A true result says only that the request was started. Whether the rename worked is known later,
// in the lambda or in onRenameError.
bool FileActions::applyRename(const QuorixPC::FileInfo &item, const QString &newName)
{
    if (newName.isEmpty() || newName == item.name)
        return false;
    if (FileNameRules::isRefusedName(newName)) {
        showTip(m_mainWindow, QStringLiteral("提示"), kRefusedNameText);
        return false;
    }
    // Asked after the refusals, so that nobody confirms a suffix for a name that is then turned
    // down.
    if (FileNameRules::asksSuffixQuestion(item.name, newName, item.dir)) {
        const int answer = showTip(m_mainWindow, QStringLiteral("提示"),
                                   QStringLiteral("修改后缀名可能导致文件无法打开，确认要修改文件后缀名吗？"));
        if (answer != 0)
            return false;
    }
    // Begins only when all checks have passed, so the early returns above leave the status bar
    // alone.
    if (StatusBar *bar = host() ? host()->browserStatusBar() : nullptr) {
        bar->loadingBegin();
        bar->showStatusText(QStringLiteral("正在重命名"), 0);
    }
    auto *thread = new RenameThread(item.path, newName);
    startRequest(
        thread, this, &RenameThread::myfinished, [this] { m_actionView->refreshView(); }, &RenameThread::myerror,
        &FileActions::onRenameError);
    return true;
}

void FileActions::onRenameError(int code, const QString &text)
{
    // Ends the loading state before the message, so it does not go on while the box is open.
    if (StatusBar *bar = host() ? host()->browserStatusBar() : nullptr)
        bar->loadingEnd();
    showTip(m_renameErrorParent, QStringLiteral("提示"),
            code == kFileInUse ? QStringLiteral("修改文件名失败：文件正在使用!")
                               : QStringLiteral("修改文件名失败：%1").arg(text));
}

void FileActions::delfile()
{
    // The selection is copied before the question is asked: what gets deleted is what was selected
    // then, even if the view changes while the box is open. All paths travel in one request.
    const QuorixPC::FileInfoList items = m_actionView->actionSelection();
    if (items.isEmpty())
        return;
    if (showTip(m_mainWindow, QStringLiteral("删除文件"), QStringLiteral("将为您删除上传到服务器的文件")) != 0)
        return;
    QStringList paths;
    for (const QuorixPC::FileInfo &item : items)
        paths << item.path;
    startRequest(new DelFileThread(paths), this, &DelFileThread::myfinished, &FileActions::onDeleteDone,
                 &DelFileThread::myerror, &FileActions::onDeleteError);
}

void FileActions::onDeleteDone()
{
    MyToastWidget::showToast(QStringLiteral("删除文件成功"), m_mainWindow);
    m_actionView->refreshView();
}

// Code -40000 gets the fixed text about a file in use; any other code shows the text that came
// with the error.
void FileActions::onDeleteError(int code, const QString &text)
{
    showTip(m_view, QStringLiteral("提示"),
            code == kFileInUse ? QStringLiteral("删除文件失败：文件正在使用!")
                               : QStringLiteral("删除文件失败：%1").arg(text));
}

void FileActions::OnShiftInSlot()
{
    shift(true);
}

void FileActions::OnShiftOutSlot()
{
    shift(false);
}

void FileActions::shift(bool intoSafebox)
{
    const QuorixPC::FileInfoList items = m_actionView->actionSelection();
    if (items.isEmpty())
        return;
    // Only the move in can meet a safebox that was not created yet; a move out starts from items
    // inside it.
    if (intoSafebox && !g_config.hasSafeboxPin) {
        showTip(m_view, QStringLiteral("提示"), QStringLiteral("保险箱还没有创建，请先创建保险箱后再移入"));
        return;
    }
    const QString destination = MyOperateFileTreeWidget::getFolderPath(m_mainWindow, intoSafebox, false);
    // Both values count as no destination, and nothing is sent.
    if (destination.isEmpty() || destination == QLatin1String("Name"))
        return;
    // Sends the first selected item's path; the item menu offers the moves only when not more than
    // one item is selected.
    startRequest(new OperateFileThread(items.first().path, destination, true, 0), this,
                 &OperateFileThread::OnOperateFileResultSignal, &FileActions::OnShiftInOutOver);
}

// The first flag is unused because both directions share the same messages. The error text goes to
// the debug log, and the user sees only that the move failed.
void FileActions::OnShiftInOutOver(bool, bool ok, QString text)
{
    const QString verb = QStringLiteral("移动");
    if (ok) {
        showTip(m_view, QStringLiteral("提示"), QStringLiteral("%1文件成功。").arg(verb));
        m_actionView->refreshView();
        return;
    }
    qDebug() << verb << "error: " << text;
    showTip(m_view, QStringLiteral("提示"), QStringLiteral("%1文件失败。").arg(verb));
}
