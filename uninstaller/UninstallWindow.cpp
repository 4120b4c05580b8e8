/*
 * Runs the uninstall from a window that also shows its progress. The constructor builds the
 * widgets and schedules onToDo, which asks the user, ends a running client, removes the client's
 * folder, its desktop entries and last the install folder, then turns the window into its finished
 * state. Everything runs on the GUI thread, so waiting is done in nested event loops that keep the
 * window painted and also let clicks through. The removal code and the progress timer share only
 * the step number: onToDo sets it, and onTimer eases the bar towards the value that belongs to it.
 */
#include "UninstallWindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>

#include "ClientFolders.h"
#include "DialogFrame.h"
#include "InstallFolder.h"
#include "OwnProcesses.h"
#include "UninstallMessageBox.h"
#include "SPushButton.h"
#include "TreeRemover.h"
#include "XdgAutostart.h"

namespace {

// Must equal the id in main.cpp: a second start sends that text to the running instance, and
// messageReceived ignores any other non-empty text.
const char kInstanceId[] = "brv_pc_clientapp_uninstall";
// main.cpp registers a substitute font under exactly this family name, so the two have to change
// together.
const char kFamily[] = "微软雅黑";
const char kTip[] = ":/pic/tip.png";
// How long a client asked to end gets before it is ended by force, and how long that may take.
constexpr int kTermWaitMs = 3000;
constexpr int kKillWaitMs = 2000;
// With 50 ms per turn the two limits above allow at most 60 waits after the polite request and 40
// after the forced one.
constexpr int kPollMs = 50;

QFont fontF1()
{
    return QFont(QString::fromUtf8(kFamily), 10, 75);
}

QFont fontF2()
{
    return QFont(QString::fromUtf8(kFamily), 9, 57);
}

// Labels take their text colour from the palette here, since the window's style sheet has rules
// for push buttons only. The palette is copied, changed and set back because a widget's own
// palette can't be edited in place.
void setWindowTextColour(QWidget *widget, const char *colour)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QColor(QString::fromLatin1(colour)));
    widget->setPalette(palette);
}

// The size is fixed in pixels and the label doesn't wrap, so a text wider than w is cut off; check
// the widths when a text changes. The parent owns the label, and the layouts place it later.
QLabel *makeLabel(QWidget *parent, const QString &text, int w, int h, const QFont &font, const char *colour)
{
    auto *label = new QLabel(text, parent);
    label->setFixedSize(w, h);
    label->setFont(font);
    setWindowTextColour(label, colour);
    return label;
}

// Order and selectors both matter. A pressed button is usually hovered as well, and of two equally
// specific rules the later one wins, so pressed follows hover and disabled comes last. The #0
// rules outrank the plain ones, which is why the disabled look is repeated for #0: without it a
// disabled main button would stay blue.
QString windowStyleSheet()
{
    const QStringList rules = {
        QStringLiteral("QPushButton{padding: -2;color: #DFDCE1;border: 1px solid #BEBEBE;background: #242326;}"),
        QStringLiteral("QPushButton:hover{padding: -2;color: #959595;border: 1px solid #959595;background: #212023;}"),
        QStringLiteral("QPushButton:pressed{padding: -2;color: #FFFFFF;border: 1px solid #959595;background: #242326;}"),
        QStringLiteral("QPushButton:disabled{padding: -2;color: #1F1E21;border: none;background: #403E42;}"),
        QStringLiteral("QPushButton#0{padding: -2;color: #FFFFFF;border: none;background: #4A81FD;}"),
        QStringLiteral("QPushButton#0:hover{padding: -2;color: #FFFFFF;border: none;background: #496DE8;}"),
        QStringLiteral("QPushButton#0:pressed{padding: -2;color: #FFFFFF;border: none;background: #478FFF;}"),
        QStringLiteral("QPushButton#0:disabled{padding: -2;color: #1F1E21;border: none;background: #403E42;}"),
    };
    return rules.join(QString(14, QLatin1Char(' ')));
}

// Local time with milliseconds; onToDo logs it before and after the removal, so the log shows how
// long it took.
QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

}  // namespace

UninstallWindow::UninstallWindow(QWidget *parent) : UninstallWindow(parent, QCoreApplication::applicationDirPath())
{
}

UninstallWindow::UninstallWindow(QWidget *parent, const QString &programFolder)
    : SDragableShadowWidget(parent)
{
    setFixedSize(500, 360);
    setShadowWidth(0);
    // The drag area ends where the separator starts: margin 1, title row 30 (label 20 plus 5 above
    // and below, if the close button is no taller), head row 45 and spacing 5 make 81.
    setDragHeight(81);
    buildWidgets();

    installDir = programFolder;
    // An empty folder makes the window close itself. The close is queued ahead of onToDo with the
    // same delay, and onToDo tests for the empty folder again, so nothing is removed in that case.
    if (installDir.isEmpty())
        QTimer::singleShot(200, this, &QWidget::close);

    setStyleSheet(windowStyleSheet());
    QTimer::singleShot(200, this, &UninstallWindow::onToDo);

    // Only prepared here; onToDo starts it once the user has agreed, so the bar stays empty during
    // the questions.
    m_progressTimer = std::make_unique<QTimer>();
    m_progressTimer->setInterval(100);
    connect(m_progressTimer.get(), &QTimer::timeout, this, &UninstallWindow::onTimer);
}

// Defined here and not in the header, because the unique_ptr needs the full QTimer type to delete
// it and the header only declares that class.
UninstallWindow::~UninstallWindow() = default;

void UninstallWindow::buildWidgets()
{
    // onToDo builds its texts from the same literal; change both together.
    const QString product = QStringLiteral("Tessaro(客户端)");
    m_titleLabel = makeLabel(this, product + QStringLiteral(" 卸载"), 200, 20, fontF1(), "#FBF9FD");

    m_closeButton = new SPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("close"));
    m_closeButton->setNormalPixmap(QStringLiteral(":/pic/close.png"));
    m_closeButton->setHoverPixmap(QStringLiteral(":/pic/close_h.png"));
    m_closeButton->setPressedPixmap(QStringLiteral(":/pic/close_p.png"));
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_closeButton, &SPushButton::clicked, this, &UninstallWindow::myClose);

    QLabel *heading = makeLabel(this, QStringLiteral("卸载状态"), 200, 20, fontF2(), "#FBF9FD");
    m_statusLabel = makeLabel(this, QStringLiteral("    正在从您的电脑中卸载 ") + product + QStringLiteral("，请等待。"),
                              350, 20, fontF2(), "#838185");
    m_statusLabel->setObjectName(QStringLiteral("status"));

    auto *picture = new QLabel(this);
    picture->setFixedSize(32, 32);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap(QStringLiteral(":/pic/icon.png")));

    auto *separator = new QWidget(this);
    separator->setFixedHeight(1);
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setStyleSheet(QStringLiteral("QWidget{background-color:#1F1E21;}"));

    m_actionLabel = makeLabel(this, QStringLiteral("正在卸载 ") + product + QStringLiteral("..."), 300, 20, fontF2(),
                              "#838185");
    m_actionLabel->setObjectName(QStringLiteral("action"));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setMinimum(0);
    m_progressBar->setMaximum(100);
    // Puts the value below the minimum, so the bar starts without any progress shown.
    m_progressBar->reset();
    m_progressBar->setFixedSize(400, 20);
    m_progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{color:#FFFFFF;text-align:center;border-radius:5px;border:none; background-color:#313033;} "
        "QProgressBar::chunk{border-radius:5px; background-color: #4A81FD;}"));

    m_actionButton = new QPushButton(QStringLiteral("取消"), this);
    // The name selects the #0 rules of the window's style sheet, the look of the main button.
    m_actionButton->setObjectName(QStringLiteral("0"));
    m_actionButton->setFixedSize(80, 25);
    m_actionButton->setFont(fontF2());
    // Stays disabled through the whole removal, so the label 取消 is only seen greyed out; onToDo
    // enables the button under the label 完成.
    m_actionButton->setEnabled(false);
    connect(m_actionButton, &QPushButton::clicked, this, &UninstallWindow::onNoClicked);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(0);
    titleRow->setContentsMargins(20, 5, 10, 5);
    titleRow->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    titleRow->addStretch();
    titleRow->addWidget(m_closeButton, 0, Qt::AlignVCenter);

    auto *textBlock = new QWidget(this);
    // Exactly two labels of 20 and the spacing of 5 between them.
    textBlock->setFixedSize(350, 45);
    auto *textLayout = new QVBoxLayout(textBlock);
    textLayout->setSpacing(5);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->addWidget(heading);
    textLayout->addWidget(m_statusLabel);
    textLayout->addStretch();

    auto *headRow = new QHBoxLayout;
    headRow->setSpacing(10);
    headRow->setContentsMargins(30, 0, 30, 0);
    headRow->addWidget(textBlock);
    headRow->addStretch();
    headRow->addWidget(picture, 0, Qt::AlignVCenter);

    auto *actionRow = new QHBoxLayout;
    actionRow->setSpacing(10);
    actionRow->setContentsMargins(45, 0, 20, 0);
    actionRow->addWidget(m_actionLabel);
    actionRow->addStretch();

    auto *progressRow = new QWidget(this);
    progressRow->setFixedHeight(30);
    auto *progressLayout = new QHBoxLayout(progressRow);
    progressLayout->setSpacing(0);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addStretch();
    progressLayout->addWidget(m_progressBar, 0, Qt::AlignVCenter);
    progressLayout->addStretch();

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(0);
    buttonRow->setContentsMargins(0, 10, 30, 10);
    buttonRow->addStretch();
    buttonRow->addWidget(m_actionButton);

    // The row layouts were made without a parent; adding them here hands them and their widgets'
    // placement to the window's layout.
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addLayout(titleRow);
    layout->addLayout(headRow);
    layout->addSpacing(5);
    layout->addWidget(separator);
    layout->addSpacing(40);
    layout->addLayout(actionRow);
    layout->addSpacing(20);
    layout->addWidget(progressRow, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addLayout(buttonRow);
}

// Returns an empty path when no install folder can be derived, instead of a bare /bin/TessaroApp;
// IsProcessRunning takes an empty path as not running.
QString UninstallWindow::clientProgram() const
{
    const QString root = InstallFolder::fromProgramFolder(installDir);
    return root.isEmpty() ? QString() : root + QStringLiteral("/bin/TessaroApp");
}

void UninstallWindow::myClose()
{
    close();
}

// Brings the window to the front when the program is started a second time. An empty message
// counts as such a request too. showNormal also restores a minimised window.
void UninstallWindow::messageReceived(const QString &message)
{
    if (!message.isEmpty() && message != QLatin1String(kInstanceId))
        return;
    if (isMaximized())
        showMaximized();
    else
        showNormal();
    activateWindow();
}

// Moves a third of the remaining way per tick, in whole numbers, and never backwards. In step 1
// the target is 20 and the value goes 0, 6, 10, 13, 15, 16, 17, 18, then rests, because 2 / 3 is
// 0. An unknown step, such as 0 before the start, leaves the value alone.
int UninstallWindow::nextProgress(int step, int progress)
{
    switch (step) {
    case 1:
    case 2:
    case 3:
    case 4: {
        const int target = step * 20;
        return progress < target ? progress + (target - progress) / 3 : progress;
    }
    // By the same rounding this comes to rest at 98, so a full bar appears only with step 6.
    case 5:
        return progress < 100 ? progress + (100 - progress) / 3 : progress;
    case 6:
        return 100;
    default:
        return progress;
    }
}

void UninstallWindow::onTimer()
{
    progress = nextProgress(step, progress);
    m_progressBar->setValue(progress);
}

// Handles events for the given time instead of blocking. Clicks and timers are served meanwhile,
// so the user may have closed the window by the time it returns; callers that go on must check for
// that.
void UninstallWindow::waitInLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool UninstallWindow::IsProcessRunning(const QString &program)
{
    if (program.isEmpty())
        return false;
    QStringList pids;
    for (qint64 pid : OwnProcesses::runningFrom(program).pids())
        pids.append(QString::number(pid));
    qInfo("uninstall: %s running: %s", qUtf8Printable(program),
          pids.isEmpty() ? "no" : qUtf8Printable(pids.join(QLatin1Char(','))));
    return !pids.isEmpty();
}

// Asks the client to end, then ends what is left by force; the window keeps painting meanwhile.
void UninstallWindow::StopClient(const QString &program)
{
    // The list is taken once and only shrinks afterwards; a client started later isn't in it.
    OwnProcesses running = OwnProcesses::runningFrom(program);
    running.signalAll(SIGTERM);
    // dropEnded stands before the time test so that the list is refreshed on the last check too,
    // and isEmpty below sees the current state. If all have ended already, there is no wait at
    // all.
    for (int waited = 0; running.dropEnded() > 0 && waited < kTermWaitMs; waited += kPollMs)
        waitInLoop(kPollMs);
    if (running.isEmpty())
        return;
    qWarning("uninstall: %d client process(es) ignored the request to end; ending them by force", running.count());
    running.signalAll(SIGKILL);
    for (int waited = 0; running.dropEnded() > 0 && waited < kKillWaitMs; waited += kPollMs)
        waitInLoop(kPollMs);
}

void UninstallWindow::RemoveRegistryKeys()
{
    // Nothing is registered on this system; the install marker stands for the uninstall entry
    // and goes with the install folder at the end.
    qInfo("uninstall: no registry entries on this system");
}

// Only logs, like RemoveRegistryKeys; each fills one step of the progress sequence.
void UninstallWindow::RemoveFirewallRules()
{
    qInfo("uninstall: no firewall rules on this system");
}

void UninstallWindow::RemoveClientFolders()
{
    const QString base = ClientFolders::basePath();
    // exists() follows links and is false for a link whose target is gone, so isSymLink is asked
    // as well. A folder that can't be removed is logged and the uninstall goes on.
    if (QFileInfo(base).exists() || QFileInfo(base).isSymLink()) {
        const TreeRemover::Outcome outcome = TreeRemover::removeOwnFolder(base);
        if (outcome.removed)
            qInfo("uninstall: removed %s (%llu entries)", qUtf8Printable(base), outcome.entries);
        else
            qWarning("uninstall: kept %s: %s", qUtf8Printable(base), qUtf8Printable(outcome.error));
    }
    qInfo("uninstall: no shared data folder on this system");
}

// Covers the autostart entries under the current and the old name, then the application menu
// entry. The result is true whatever was found, and onToDo only logs it.
bool UninstallWindow::DeleteShortcuts()
{
    for (const QString &entry : {XdgAutostart::clientEntryName(), XdgAutostart::oldClientEntryName()}) {
        if (XdgAutostart::remove(entry))
            qInfo("uninstall: removed %s", qUtf8Printable(XdgAutostart::entryPath(entry)));
    }
    const QString menuEntry = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications/") + XdgAutostart::clientEntryName();
    if (QFileInfo(menuEntry).exists() || QFileInfo(menuEntry).isSymLink()) {
        // The file is deleted while the arguments of this log call are evaluated; taking out the
        // log line would take out the deletion.
        qInfo("uninstall: %s %s", QFile::remove(menuEntry) ? "removed" : "cannot remove", qUtf8Printable(menuEntry));
    }
    return true;
}

// Removes at once, within this call. On failure the user sees only a short message, while the
// reason or the list of kept files goes to the log; the box is modal, so onToDo continues after it
// is closed.
void UninstallWindow::ScheduleInstallDirRemoval()
{
    const QString root = InstallFolder::fromProgramFolder(installDir);
    const InstallFolder::Removal removal = InstallFolder::remove(root);
    if (removal.refused || !removal.listedRemoved) {
        qWarning("uninstall: install folder %s not removed: %s", qUtf8Printable(root),
                 qUtf8Printable(removal.refused ? removal.reason : removal.kept.join(QStringLiteral(", "))));
        UninstallMessageBox::showMessage(this, QStringLiteral("提示"), QStringLiteral("删除文件失败！"), UninstallMessageBox::Confirm,
                                 QString::fromLatin1(kTip), QString());
        return;
    }
    qInfo("uninstall: removed %d installed files from %s%s", removal.removedFiles, qUtf8Printable(root),
          removal.folderRemoved ? " and the folder" : "");
}

// Runs once, from the constructor's timer. Nothing is deleted before the second question is
// answered with 确认.
void UninstallWindow::onToDo()
{
    // Without its own folder the program cannot tell what to remove; the window is closing.
    if (installDir.isEmpty())
        return;
    const QString product = QStringLiteral("Tessaro(客户端)");
    const QString client = clientProgram();

    if (IsProcessRunning(client)) {
        const int answer = UninstallMessageBox::showMessage(this, product + QStringLiteral(" 卸载"),
                                                    product + QStringLiteral(" 正在运行，是否关闭程序后再卸载！"),
                                                    UninstallMessageBox::ConfirmCancel, QString::fromLatin1(kTip), QString());
        // 0 is the index of 确认; 取消 gives 1 and closing the box gives -1, and both end the
        // uninstall.
        if (answer != 0) {
            close();
            return;
        }
        StopClient(client);
        waitInLoop(200);
        // The close button still works while the client is being ended. If the window was closed
        // in that time, the uninstall stops here without a further question.
        if (!isVisible())
            return;
    }

    const int answer = UninstallMessageBox::showMessage(this, QStringLiteral("提示"),
                                                QStringLiteral("确定要卸载") + product + QStringLiteral("吗？"),
                                                UninstallMessageBox::ConfirmCancel, QString::fromLatin1(kTip), QString());
    qInfo("ret ret ret %d", answer);
    if (answer != 0) {
        close();
        return;
    }

    // From here on the close button is off, because the event loops of the message box and of the
    // final wait would otherwise still accept a click on it.
    m_closeButton->setEnabled(false);
    m_progressTimer->start();
    // The number names the step under way, so it is raised before the work of that step begins.
    step = 1;
    qInfo("%s", qUtf8Printable(now()));

    RemoveRegistryKeys();
    step = 2;
    RemoveFirewallRules();
    step = 3;
    RemoveClientFolders();
    step = 4;
    // DeleteShortcuts is called as an argument of the log call, so this line is the step itself.
    qInfo("deldesk %d", int(DeleteShortcuts()));
    qInfo("uninstall: no shell extension on this system");
    step = 5;
    // Comes last because the install folder holds this very program and the install marker.
    ScheduleInstallDirRemoval();
    step = 6;
    // The timer fires only while an event loop runs. These 200 ms give it about two ticks in step
    // 6, which set the bar to 100 before the timer is stopped.
    waitInLoop(200);
    m_progressTimer->stop();
    qInfo("%s", qUtf8Printable(now()));

    m_actionButton->setEnabled(true);
    m_actionButton->setText(QStringLiteral("完成"));
    m_statusLabel->setText(QStringLiteral("    已从您的电脑中卸载 ") + product + QStringLiteral("。"));
    m_actionLabel->setText(QString());
    m_closeButton->setEnabled(true);
}

void UninstallWindow::onNoClicked()
{
    // The install folder is already gone (the program file can be removed while it runs), so
    // finishing only closes the window.
    close();
}

void UninstallWindow::paintEvent(QPaintEvent *event)
{
    // The base class paints first and the frame goes on top; in the reverse order the base could
    // paint over it.
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::EdgePixelsUnsmoothed;
    look.body = QColor(QStringLiteral("#272629"));
    look.band = QColor(QStringLiteral("#050505"));
    look.bandHeight = 80;
    DialogFrame::paint(this, look);
}
