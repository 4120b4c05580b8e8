/*
 * Runs the transfer window: upload, download and backup or move tabs, with running tasks above and
 * finished records below. Showing the upload or download tab switches the stacks, starts that list
 * in the history view and sets the task buttons from the controller's state. The choice between
 * the empty picture and the lists comes later, when the history answers a request at least as new
 * as the one remembered in m_pendingSerial. The page index of m_runningStack is the shared notion
 * of the shown tab, which the button handlers read to choose their controller or store calls. The
 * widgets have to be built before texts, sizes or signals are applied to them.
 */
#include "TransferDialog.h"

#include "BakDB.h"
#include "BakTreeView.h"
#include "CommonUtils.h"
#include "DialogFrame.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "KeptDownloadBytes.h"
#include "MyRelaySingleton.h"
#include "SPushButton.h"
#include "ScreenFit.h"
#include "TitleBar.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "TransfModel.h"
#include "TransfView.h"
#include "getSpaceTaskThread.h"
#include "TransferItem.h"
#include "TransferWindowHost.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *const kLineStyle = "QWidget{background-color:#1F1E21;}";
// OnDpiChanged fills %1 with the row height in pixels: int(30 * 1.5) gives 45 at a scale of 1.5.
const char *const kListStyle = "QListWidget{outline:0px; background-color:#333134; } "
                               "QListWidget::item{ background-color:#333134;height:%1px; }";

// The button gets no caption here; setTexts adds it once the whole window is built.
ImageButton *makeToolButton(QWidget *parent, const QString &normal, const QString &disabled, const QString &hover,
                            const QString &pressed)
{
    auto *button = new ImageButton(parent);
    button->setIconSize(16, 16);
    button->setNormalPixmap(normal);
    button->setDisabledPixmap(disabled);
    button->setHoverPixmap(hover);
    button->setPressedPixmap(pressed);
    return button;
}

// OnDpiChanged does not resize these lines, so their height stays 1 at every scale.
QWidget *makeLine(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QLatin1String(kLineStyle));
    return line;
}

} // namespace

// Area type 0 is the normal window with the backup tab; other values show the move tab in its
// place. The button handlers test for 2 to choose the safebox calls.
TransferDialog::TransferDialog(TransferWindowHost *host, int areaType)
    : SDragableShadowWidget(host ? host->mainWindow() : nullptr), m_host(host), m_areaType(areaType)
{
    setDragHeight(31);
    setShadowWidth(1);
    // Only a starting size: OnDpiChanged, called just below, fixes the window at the scaled size.
    resize(630, 550);

    // This order matters: setTexts and OnDpiChanged use the widget pointers unchecked, and buildUi
    // is what fills them.
    buildUi();
    setTexts();
    OnDpiChanged();

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::hide);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &TransferDialog::OnDpiChanged);
    connect(m_transfView, &TransfView::opendir, this, &TransferDialog::OnOpenUploadDirSlot);

    connectTransferController();
    // The normal window follows the backup; the safebox window the box's own moves instead.
    if (m_areaType == 0) {
        // Both tab buttons exist in either window and one is hidden, so the tab numbers stay the
        // same: 2 for backup, 3 for moves.
        connectBackupThreads();
        m_moveTab->hide();
    } else {
        m_backupTab->hide();
        m_moveTab->show();
    }
    m_busy = false;
    connectSpaceTaskPoller();
}

TransferDialog::~TransferDialog() = default;

// The numbers follow the order in which buildUi creates the buttons. Outside 0 to 3 the result is
// null, so a caller with an unchecked number has to test it.
QPushButton *TransferDialog::tabButton(int tab) const
{
    switch (tab) {
    case 0:
        return m_uploadTab;
    case 1:
        return m_downloadTab;
    case 2:
        return m_backupTab;
    case 3:
        return m_moveTab;
    default:
        return nullptr;
    }
}

void TransferDialog::buildUi()
{
    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(10);
    mainLayout->setContentsMargins(1, 1, 1, 5);
    mainLayout->addWidget(buildTitleBar(), 0, Qt::AlignTop);

    auto *tabLayout = new QHBoxLayout;
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(0);
    m_tabGroup = new QButtonGroup(this);
    // Checking one tab unchecks the others, which lets the code below ask m_moveTab->isChecked()
    // to learn whether the moves are shown.
    m_tabGroup->setExclusive(true);
    tabLayout->addStretch();
    const char *const names[] = {"UploadBtn", "DownloadBtn", "BackupsBtn", "MoveBtn"};
    // Pointers to the members, in the same order as names, let the loop fill the fields. Changing
    // one array without the other would give a button the wrong name, style and slot.
    QPushButton **buttons[] = {&m_uploadTab, &m_downloadTab, &m_backupTab, &m_moveTab};
    for (int i = 0; i < 4; ++i) {
        auto *button = new QPushButton(this);
        button->setObjectName(QLatin1String(names[i]));
        button->setCheckable(true);
        m_tabGroup->addButton(button);
        tabLayout->addWidget(button);
        *buttons[i] = button;
    }
    tabLayout->addStretch();
    // Checking a button from code does not emit clicked, so no list is requested here; that waits
    // for showCentered or a click.
    m_uploadTab->setChecked(true);
    m_uploadTab->setStyleSheet(QStringLiteral(
        "QPushButton{border-top:1px solid #131214;border-bottom:1px solid #131214;border-right: 0px;border-left: 1px solid #131214; "
        "background-color: rgb(36, 35, 38)} QPushButton:checked{background: #4A81FD;}"));
    m_downloadTab->setStyleSheet(QStringLiteral(
        "QPushButton{border:1px solid #131214;background-color: rgb(36, 35, 38)} QPushButton:checked{background: #4A81FD;}"));
    // The backup and move tabs share the style of the right end of the row because only one of
    // them is visible.
    const QString lastTabStyle = QStringLiteral(
        "QPushButton{border-top:1px solid #131214;border-bottom:1px solid #131214;border-left: 0px;border-right: 1px solid #131214; "
        "background-color: rgb(36, 35, 38)} QPushButton:checked{background: #4A81FD;}");
    m_backupTab->setStyleSheet(lastTabStyle);
    m_moveTab->setStyleSheet(lastTabStyle);
    connect(m_uploadTab, &QPushButton::clicked, this, &TransferDialog::OnUploadBtnClickedSlot);
    connect(m_downloadTab, &QPushButton::clicked, this, &TransferDialog::OnDownloadBtnClickedSlot);
    connect(m_backupTab, &QPushButton::clicked, this, &TransferDialog::OnBackupsBtnClickedSlot);
    connect(m_moveTab, &QPushButton::clicked, this, &TransferDialog::OnMoveBtnClickedSlot);
    mainLayout->addLayout(tabLayout);

    m_mainStack = new QStackedWidget(this);
    m_mainStack->setObjectName(QStringLiteral("MainStack"));
    auto *emptyPage = new QWidget(m_mainStack);
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setSpacing(5);
    emptyLayout->setContentsMargins(0, 0, 0, 30);
    m_emptyPicture = new QLabel(emptyPage);
    m_emptyPicture->setPixmap(QPixmap(QStringLiteral(":/backups/backups/TransferNull.png")));
    // The picture stretches to the label, whose size OnDpiChanged sets, so one image serves all
    // scales.
    m_emptyPicture->setScaledContents(true);
    m_emptyText = new QLabel(emptyPage);
    m_emptyText->setObjectName(QStringLiteral("EmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setStyleSheet(QStringLiteral("QLabel{color:rgb(167, 167, 167);}"));
    emptyLayout->addStretch();
    emptyLayout->addWidget(m_emptyPicture, 0, Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText, 0, Qt::AlignCenter);
    emptyLayout->addStretch();
    // The order of adding fixes the page numbers that showPage uses: 0 is the empty picture, 1 the
    // page with the lists.
    m_mainStack->addWidget(emptyPage);
    m_mainStack->addWidget(buildTransferPage());
    buildMovePage();
    mainLayout->addWidget(m_mainStack, 1);

    m_mainStack->setCurrentIndex(0);
    m_runningStack->setCurrentIndex(0);
    m_historyStack->setCurrentIndex(0);
}

// Keeps the parts of the bar that are changed later: setTexts writes the title, and OnDpiChanged
// sizes the bar and swaps the close button's images.
QWidget *TransferDialog::buildTitleBar()
{
    TitleBar::Options title;
    title.titleColour = QColor("#333333");
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;
    return m_titleBar;
}

// Upload, download and backup share this page and its toolbar. Switching tabs changes only the
// current page of the running and history stacks, and which buttons are visible or enabled.
QWidget *TransferDialog::buildTransferPage()
{
    auto *page = new QWidget(m_mainStack);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(5, 0, 5, 10);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(15, 0, 15, 0);
    m_pauseButton = makeToolButton(page, QStringLiteral(":/backups/backups/Pause_2x.png"),
                                   QStringLiteral(":/backups/backups/Pause_D_2x.png"),
                                   QStringLiteral(":/backups/backups/Pause_H_2x.png"),
                                   QStringLiteral(":/backups/backups/Pause_P_2x.png"));
    m_startButton = makeToolButton(page, QStringLiteral(":/backups/backups/Start_2x.png"),
                                   QStringLiteral(":/backups/backups/Start_D_2x.png"),
                                   QStringLiteral(":/backups/backups/Start_H_2x.png"),
                                   QStringLiteral(":/backups/backups/Start_P_2x.png"));
    m_cancelButton = makeToolButton(page, QStringLiteral(":/backups/backups/Cancel_2x.png"),
                                    QStringLiteral(":/backups/backups/Cancel_D_2x.png"),
                                    QStringLiteral(":/backups/backups/Cancel_H_2x.png"),
                                    QStringLiteral(":/backups/backups/Cancel_P_2x.png"));
    m_clearButton = makeToolButton(page, QStringLiteral(":/backups/backups/Delete_N_2x.png"),
                                   QStringLiteral(":/backups/backups/Delete_D_2x.png"),
                                   QStringLiteral(":/backups/backups/Delete_H_2x.png"),
                                   QStringLiteral(":/backups/backups/Delete_P_2x.png"));
    m_pauseButton->setObjectName(QStringLiteral("PauseAllBtn"));
    m_startButton->setObjectName(QStringLiteral("StartAllBtn"));
    m_cancelButton->setObjectName(QStringLiteral("CancelAllBtn"));
    m_clearButton->setObjectName(QStringLiteral("ClearBtn"));
    connect(m_pauseButton, &QPushButton::clicked, this, &TransferDialog::OnPauseBtnClickedSlot);
    connect(m_startButton, &QPushButton::clicked, this, &TransferDialog::OnStartBtnClickedSlot);
    connect(m_cancelButton, &QPushButton::clicked, this, &TransferDialog::OnCancelBtnClickedSlot);
    connect(m_clearButton, &QPushButton::clicked, this, &TransferDialog::OnClearBtnClickedSlot);
    toolbar->addWidget(m_pauseButton);
    toolbar->addWidget(m_startButton);
    toolbar->addWidget(m_cancelButton);
    toolbar->addStretch();
    toolbar->addWidget(m_clearButton);
    layout->addLayout(toolbar);

    m_line1 = makeLine(page);
    m_line2 = makeLine(page);
    m_runningHeading = new QLabel(page);
    m_historyHeading = new QLabel(page);
    for (QLabel *heading : {m_runningHeading, m_historyHeading}) {
        heading->setEnabled(false);
        heading->setFocusPolicy(Qt::TabFocus);
    }

    m_runningStack = new QStackedWidget(page);
    m_runningStack->setObjectName(QStringLiteral("RunningStack"));
    m_runningStack->setFrameShape(QFrame::NoFrame);
    m_runningStack->setMinimumHeight(150);
    // The position in this array becomes the page index in m_runningStack and so the tab number
    // returned by shownTab: 0 upload, 1 download, 2 backup.
    const char *const listNames[] = {"UploadList", "DownloadList", "BackupList"};
    QListWidget **lists[] = {&m_uploadList, &m_downloadList, &m_backupList};
    for (int i = 0; i < 3; ++i) {
        auto *list = new QListWidget(m_runningStack);
        list->setObjectName(QLatin1String(listNames[i]));
        list->setFrameShape(QFrame::NoFrame);
        m_runningStack->addWidget(list);
        *lists[i] = list;
    }
    m_runningStack->setCurrentIndex(0);

    m_historyStack = new QStackedWidget(page);
    m_historyStack->setObjectName(QStringLiteral("StackedWidget"));
    m_historyStack->setFrameShape(QFrame::NoFrame);
    m_historyStack->setMinimumHeight(180);
    // Created without a parent; adding it to the stack below gives it one, and the stack then
    // deletes it.
    m_transfView = new TransfView(m_host);
    m_transfView->setObjectName(QStringLiteral("TransfView"));
    m_historyStack->addWidget(m_transfView);
    // History page 1 holds the backup records. Page 0 serves both uploads and downloads, as
    // TransfView changes its list kind instead of its page.
    m_historyStack->addWidget(buildBackupRecords(m_historyStack));
    m_historyStack->setCurrentIndex(0);
    connect(m_transfView, &TransfView::OnRecordEmptySignal, this, &TransferDialog::OnRecordEmptySlot);

    layout->addWidget(m_line1);
    layout->addWidget(m_runningHeading);
    layout->addWidget(m_runningStack);
    layout->addWidget(m_line2);
    layout->addWidget(m_historyHeading);
    layout->addWidget(m_historyStack);
    return page;
}

void TransferDialog::setTexts()
{
    m_titleLabel->setText(tr("传输列表"));
    setAccessibleName(tr("传输列表"));
    m_uploadTab->setText(tr("上传"));
    m_downloadTab->setText(tr("下载"));
    m_backupTab->setText(tr("备份"));
    m_moveTab->setText(tr("移动"));
    m_pauseButton->setText(tr("全部暂停"));
    m_startButton->setText(tr("全部开始"));
    m_cancelButton->setText(tr("全部取消"));
    m_clearButton->setText(tr("清空记录"));
    m_clearButton->setAccessibleName(tr("清空记录"));
    m_moveClearButton->setText(tr("清空记录"));
    m_runningHeading->setText(tr("  正在进行"));
    m_historyHeading->setText(tr("  已完成"));
    m_emptyText->setText(tr("还没有传输任务哦"));
}

// Runs once from the constructor and again on each scale change. Sizes are computed from the
// unscaled numbers, never from the current size, so repeated changes do not add up rounding.
// Fractions are cut off: at 1.25 the window is 787 by 687, from 787.5 by 687.5.
void TransferDialog::OnDpiChanged()
{
    const double s = g_config.dpiScale;
    setFixedSize(int(630 * s), int(550 * s));
    m_titleBar->setFixedHeight(int(30 * s));
    m_titleLabel->setFixedSize(int(100 * s), int(20 * s));
    for (QPushButton *tab : {m_uploadTab, m_downloadTab, m_backupTab, m_moveTab})
        tab->setFixedSize(int(64 * s), int(30 * s));
    for (QLabel *heading : {m_runningHeading, m_historyHeading, m_movingHeading, m_moveDoneHeading})
        heading->setFixedSize(int(200 * s), int(20 * s));
    m_emptyPicture->setFixedSize(int(100 * s), int(140 * s));
    m_emptyText->setFixedSize(int(200 * s), int(20 * s));
    const QString listStyle = QString::fromLatin1(kListStyle).arg(int(30 * s));
    for (QListWidget *list : {m_uploadList, m_downloadList, m_backupList, m_movingList, m_moveDoneList})
        list->setStyleSheet(listStyle);
    for (ImageButton *button : {m_pauseButton, m_startButton, m_cancelButton, m_clearButton, m_moveClearButton})
        button->OnChangeDpiSlot();
    // A scale of exactly 1.5 still uses the ordinary images; only larger ones take the 2x set.
    const bool large = s > 1.5;
    m_closeButton->setNormalPixmap(large ? QStringLiteral(":/title/Title/close_2x.png") : QStringLiteral(":/title/Title/close.png"));
    m_closeButton->setHoverPixmap(large ? QStringLiteral(":/title/Title/close_h_2x.png") : QStringLiteral(":/title/Title/close_h.png"));
    m_closeButton->setPressedPixmap(large ? QStringLiteral(":/title/Title/close_p_2x.png") : QStringLiteral(":/title/Title/close_p.png"));
    m_bakTreeView->delayColumnWidth();
    // The history view's fixed columns depend on the scale as well as on the window width, so they
    // have to be laid out again.
    m_transfView->delayColumnWidth();
    updateFonts();
}

void TransferDialog::updateFonts()
{
    const double s = g_config.dpiScale;
    const QString family = QStringLiteral("微软雅黑");
    m_titleLabel->setFont(GetDpiFont(s, 75, family));
    const QFont font = GetDpiFont(s, 57, family);
    // The element type is spelled out because the list mixes labels and buttons, from which the
    // compiler could not deduce a common pointer type.
    for (QWidget *widget : std::initializer_list<QWidget *>{m_runningHeading, m_historyHeading, m_movingHeading,
                                                           m_moveDoneHeading, m_uploadTab, m_downloadTab,
                                                           m_backupTab, m_moveTab, m_emptyText})
        widget->setFont(font);
}

void TransferDialog::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::HalfOutside;
    // The same 30 units as the title bar's height in OnDpiChanged; change both together or the
    // painted band and the bar no longer match.
    look.bandHeight = int(30 * g_config.dpiScale);
    DialogFrame::paint(this, look);
}

void TransferDialog::closeEvent(QCloseEvent *event)
{
    // The history need not refresh while the window is hidden. showCentered starts the upload or
    // download list again, or reloads the backup records, depending on the tab.
    m_transfView->stopRefresh();
    m_bakTreeView->cleanAllRecords();
    // Closing only hides the window; the move poller keeps its state, unlike Escape.
    event->accept();
}

// Pauses the move poller if it is running. showCentered resumes it when the safebox window is
// shown again with the move tab checked.
void TransferDialog::reject()
{
    if (m_host)
        if (getSpaceTaskThread *poller = m_host->spaceTaskThread(); poller && !poller->isPaused())
            poller->pause();
    SDragableShadowWidget::reject();
}

// Centres on the main window: with that at (100, 100) and 1000 by 800 in size, a 630 by 550 window
// goes to x = 100 + 500 - 315 = 285 and y = 100 + 400 - 275 = 225. Without a main window the
// rectangle is empty, so x is -315 before the fit.
void TransferDialog::showCentered()
{
    QWidget *main = m_host ? m_host->mainWindow() : nullptr;
    const QRect g = main ? main->geometry() : QRect();
    const int x = g.x() + g.width() / 2 - width() / 2;
    const int y = g.y() + g.height() / 2 - height() / 2;
    show();
    move(x, y);
    // Centred over a main window that is larger than the screen leaves, or near an edge, the
    // window would reach past the screen.
    ScreenFit::fit(this);
    // Tested before shownTab, because m_runningStack has no page for the moves and would still
    // name one of its three lists.
    if (m_areaType == 2 && m_moveTab->isChecked()) {
        if (getSpaceTaskThread *poller = m_host ? m_host->spaceTaskThread() : nullptr; poller && poller->isPaused())
            poller->resume();
        return;
    }
    const int tab = shownTab();
    if (tab == 0 || tab == 1) {
        const int kind = listKindOf(tab);
        m_transfView->showList(kind);
        TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
        // The buttons need not wait for the history, since the controller knows the state of the
        // tasks. Without a controller the state counts as Empty and all three are disabled.
        updateAllButtons(kind, controller ? controller->transferState(TransferListKind(kind)) : Empty);
        waitForPage(tab);
    } else if (tab == 2) {
        m_bakTreeView->refreshRecords();
        hidePauseStartButtons();
        // For tab 2 showPage ignores the second argument and goes by the backup folders, so there
        // is no answer to wait for.
        showPage(2, true);
    }
}

// Call this after the list has been requested, so that the serial is that of the new request. If
// it is 7, an answer numbered 6 leaves the page alone, and 7 or later chooses it.
void TransferDialog::waitForPage(int tab)
{
    m_pendingPage = tab;
    m_pendingSerial = m_transfView->transfModel()->requestSerial();
}

void TransferDialog::clearItemLists()
{
    clearListWidget(m_uploadList);
    clearListWidget(m_downloadList);
    clearListWidget(m_backupList);
    // click() emits clicked even when the upload tab is already checked, so showListTab runs and
    // the buttons and page are worked out again for the emptied lists.
    m_uploadTab->click();
}

void TransferDialog::clearListWidget(QListWidget *list)
{
    // The count is read once because the list shrinks with each pass. Three rows mean removing row
    // 0 three times; comparing with the live count would stop halfway.
    const int count = list->count();
    for (int i = 0; i < count; ++i)
        takeRow(list, 0);
}

// A row outside the list is ignored. The row's widget is deleted at once, so do not call this from
// a signal handler of that same widget.
void TransferDialog::takeRow(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    if (!item)
        return;
    // Fetched before removeItemWidget, after which the list no longer returns the widget. takeItem
    // likewise gives up ownership, so the item has to be deleted here.
    QWidget *widget = list->itemWidget(item);
    list->removeItemWidget(item);
    delete widget;
    delete list->takeItem(row);
}

// Returns 0, 1 or 2 and never 3: while the moves are shown it still gives the last of the three
// lists, so code that cares must also check m_moveTab.
int TransferDialog::shownTab() const
{
    return m_runningStack->currentIndex();
}

// False for every kind on the backup tab, so transfer updates cannot alter the buttons there.
bool TransferDialog::isShownKind(int kind) const
{
    const int tab = shownTab();
    return (tab == 0 || tab == 1) && kind == listKindOf(tab);
}

void TransferDialog::OnUploadBtnClickedSlot()
{
    showListTab(0);
}

void TransferDialog::OnDownloadBtnClickedSlot()
{
    showListTab(1);
}

void TransferDialog::showListTab(int tab)
{
    const double s = g_config.dpiScale;
    // Stays disabled until OnRecordEmptySlot reports that the new list has records, so that the
    // previous tab's answer does not carry over.
    m_clearButton->setEnabled(false);
    // The backup tab hides these two buttons, so they have to be brought back.
    m_startButton->show();
    m_pauseButton->show();
    m_historyStack->setCurrentIndex(0);
    // Must come before updateAllButtons below, which drops a state whose kind is not that of the
    // current page.
    m_runningStack->setCurrentIndex(tab);
    m_runningStack->setFixedHeight(int(150 * s));
    if (tab == 1)
        m_movingList->setFixedHeight(int(150 * s));
    m_bakTreeView->cleanAllRecords();
    const int kind = listKindOf(tab);
    m_transfView->showList(kind);
    TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
    updateAllButtons(kind, controller ? controller->transferState(TransferListKind(kind)) : Empty);
    m_cancelButton->show();
    // The page waits for the history's answer: the store is not read on this thread.
    waitForPage(tab);
}

void TransferDialog::showPage(int tab, bool empty)
{
    if (tab == 0 || tab == 1) {
        m_mainStack->setCurrentIndex(empty ? 0 : 1);
    } else if (tab == 2) {
        // The backup page shows whenever a backup folder is set, records or not.
        bool anyFolder = false;
        // Looks up the slots "001" to "005", the number padded to three digits, and stops at the
        // first one with a folder path.
        for (int slot = 1; slot <= 5 && !anyFolder; ++slot)
            anyFolder = !BakDB::instance()->getFolderPath(QStringLiteral("%1").arg(slot, 3, 10, QLatin1Char('0'))).isEmpty();
        m_mainStack->setCurrentIndex(anyFolder ? 1 : 0);
    }
}

// States of lists that are not shown are dropped; showing a tab reads the state afresh. Cancel is
// enabled whenever tasks exist, while pause and start depend on whether some are running or
// standing still.
void TransferDialog::updateAllButtons(int kind, TransferState state)
{
    if (!isShownKind(kind))
        return;
    switch (state) {
    case AllRunning:
        m_pauseButton->setEnabled(true);
        m_startButton->setEnabled(false);
        m_cancelButton->setEnabled(true);
        break;
    case NoneRunning:
        m_pauseButton->setEnabled(false);
        m_startButton->setEnabled(true);
        m_cancelButton->setEnabled(true);
        break;
    case SomeRunning:
        m_pauseButton->setEnabled(true);
        m_startButton->setEnabled(true);
        m_cancelButton->setEnabled(true);
        break;
    default:
        m_pauseButton->setEnabled(false);
        m_startButton->setEnabled(false);
        m_cancelButton->setEnabled(false);
        break;
    }
}

void TransferDialog::OnRecordEmptySlot(bool empty, int kind)
{
    // Kind 4 belongs to the backup tab, which isShownKind never matches, so it is handled first.
    // Only the clear button follows it, as the backup page does not depend on records.
    if (kind == 4) {
        if (shownTab() == 2)
            m_clearButton->setEnabled(!empty);
        return;
    }
    if (!isShownKind(kind))
        return;
    m_clearButton->setEnabled(!empty);
    // The page is chosen once per wait; later refreshes change only the clear button. The move tab
    // is tested because the running stack keeps its index under it, and a late answer would
    // otherwise switch the main stack away from the moves.
    if (m_pendingPage == shownTab() && !m_moveTab->isChecked()
        && m_transfView->transfModel()->answeredSerial() >= m_pendingSerial) {
        m_pendingPage = -1;
        TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
        // Read now and not when the tab was opened, as tasks may have started or ended since. With
        // no records but two tasks running the lists are shown; the picture needs both to be
        // empty.
        const TransferState state = controller ? controller->transferState(TransferListKind(kind)) : Empty;
        showPage(shownTab(), empty && state == Empty);
    }
}

// Holds the caller for kBusyMs while a nested event loop keeps the window painting and answering.
// Other slots can run before it returns, which is why its callers set m_busy first.
void TransferDialog::runBusy()
{
    QEventLoop loop;
    QTimer::singleShot(kBusyMs, &loop, &QEventLoop::quit);
    loop.exec();
}

void TransferDialog::OnPauseBtnClickedSlot()
{
    if (m_busy)
        return;
    TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
    if (!controller)
        return;
    // Set only after the controller check, so that the early return cannot leave the flag on and
    // block later clicks on pause and start.
    m_busy = true;
    const bool safebox = m_areaType == 2;
    if (shownTab() == 0)
        safebox ? controller->pauseAllSafeboxUploads(true) : controller->pauseAllUploads(true);
    else if (shownTab() == 1)
        safebox ? controller->pauseAllSafeboxDownloads(true) : controller->pauseAllDownloads(true);
    runBusy();
    m_busy = false;
}

void TransferDialog::OnStartBtnClickedSlot()
{
    if (m_busy)
        return;
    TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
    if (!controller)
        return;
    m_busy = true;
    const bool safebox = m_areaType == 2;
    if (shownTab() == 0)
        safebox ? controller->startAllSafeboxUploads(true) : controller->startAllUploads(true);
    else if (shownTab() == 1)
        safebox ? controller->startAllSafeboxDownloads(true) : controller->startAllDownloads(true);
    runBusy();
    m_busy = false;
}

// Neither tests nor sets m_busy, so a cancel is carried out even during the wait after pause or
// start.
void TransferDialog::OnCancelBtnClickedSlot()
{
    TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
    if (!controller)
        return;
    const bool safebox = m_areaType == 2;
    if (shownTab() == 0)
        safebox ? controller->cancelAllSafeboxUploads() : controller->cancelAllUploads();
    else if (shownTab() == 1)
        safebox ? controller->cancelAllSafeboxDownloads() : controller->cancelAllDownloads();
}

void TransferDialog::OnClearBtnClickedSlot()
{
    const bool safebox = m_areaType == 2;
    TransfDB *store = TransfDB::instance();
    if (shownTab() == 0)
        safebox ? store->deleteFinishedSafeboxUploads() : store->deleteFinishedUploads();
    else if (shownTab() == 1) {
        // The rows are read before they are deleted, because dropFor needs them to find the kept
        // bytes. The bytes are dropped only if the delete succeeded, so records that remain keep
        // theirs.
        QList<QStringList> finished;
        store->selectHistory(safebox ? 3 : 1, finished);
        if (safebox ? store->deleteFinishedSafeboxDownloads() : store->deleteFinishedDownloads())
            for (const QStringList &row : qAsConst(finished))
                KeptDownloadBytes::dropFor(row);
    }
    if (shownTab() == 2) {
        // Returns without choosing the page again: clearing records does not change the backup
        // folders that decide it.
        BakDB::instance()->deleteFinished();
        m_bakTreeView->cleanRecords();
        return;
    }
    if (shownTab() != 0 && shownTab() != 1)
        return;
    // Empties the visible table; the refresh below then makes the request whose serial waitForPage
    // remembers, so those two calls must keep their order.
    m_transfView->clearList();
    // The page is chosen again as when the tab is shown: with no record and no task left, the
    // empty page with its picture instead of two empty headings.
    m_transfView->transfModel()->refresh();
    waitForPage(shownTab());
}

// Splits off the file name and puts clientName in place of the second path part. With the client
// name PC1, "/A/B/C/f.txt" gives folder "/A/B/C/" and root "A/PC1/C/". Returns false when no
// folder part is left, as for "f.txt" or "/f.txt".
bool TransferDialog::uploadFolderTarget(const QString &boxPath, const QString &clientName, QString &folder,
                                        QString &root)
{
    folder = boxPath.left(boxPath.lastIndexOf(QLatin1Char('/')) + 1);
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts, Qt::CaseSensitive);
    if (parts.isEmpty())
        return false;
    root = parts.at(0) + QLatin1Char('/') + clientName + QLatin1Char('/');
    // Starts at 2 because part 1 is the one clientName has replaced. For "/A/f.txt" the loop does
    // not run and root is "A/PC1/".
    for (int i = 2; i < parts.size(); ++i)
        root += parts.at(i) + QLatin1Char('/');
    return true;
}

void TransferDialog::OnOpenUploadDirSlot(const QString &boxPath)
{
    QString folder;
    QString root;
    if (!uploadFolderTarget(boxPath, m_host ? m_host->clientName() : QString(), folder, root))
        return;
    // WorkStation 3: the PC-backup area; PathChangedReason 3: opened from elsewhere.
    emit pathChanged(folder, root, 3, 3);
    // Reached only when a target was found; otherwise the window stays open. Closing also stops
    // the history refresh through closeEvent.
    close();
}

void TransferDialog::OnDownDoneSlot(const QString &name)
{
    // The message appears through the host, not in this window, so it does not depend on the
    // window being open.
    if (m_host)
        m_host->showStatusText(tr("下载成功：") + name, kStatusMs);
}
