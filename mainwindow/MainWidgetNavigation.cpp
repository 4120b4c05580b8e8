// The main window's part in navigation: the pane, the path bar and the views wired to the
// browser's navigation (its location, history, routing and sort orders live in BrowserNavigation),
// the view modes, refreshes, searches and the page stack.
#include "MainWidget.h"

#include "BrowserNavigation.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "LeftWidget.h"
#include "NavigationHistory.h"
#include "PathGroup.h"
#include "PathWidget.h"
#include "SortMenu.h"
#include "TitleWidget.h"
#include "TimeAxisWidget.h"
#include "TreeView.h"

#include <QStackedWidget>
#include <QTimer>

namespace {

// The page indexes come from BrowserNavigation instead of being repeated here, so the window and
// the navigation cannot disagree on which stacked page is which.
constexpr int kIconPage = BrowserNavigation::kIconPage;
constexpr int kDetailsPage = BrowserNavigation::kDetailsPage;
constexpr int kTimeLinePage = BrowserNavigation::kTimeLinePage;

// Asked anew at each call, unlike the constants above, so a caller gets the list page that holds
// at that moment.
int listPage()
{
    return BrowserNavigation::listPage();
}

}  // namespace

// Builds a loop: the pane, the path bar and the icon view only ask for a move through
// handlePathChanged, BrowserNavigation decides, and its pathChanged comes back through the window
// to the widgets that show the location. The navigation, pane, path bar, page stack and icon view
// must exist before this runs; only the details view may be missing. A second call would connect
// everything twice, and each request would then be handled twice.
void MainWidget::setupNavigation()
{
    // Signal to signal: the navigation's reports become the window's own, so the other widgets
    // connect to the window and need not know BrowserNavigation.
    connect(m_browserNavigation, &BrowserNavigation::pathChanged, this, &MainWidget::pathChanged);
    connect(m_browserNavigation, &BrowserNavigation::fileTypeChanged, this, &MainWidget::fileTypeChanged);
    NavigationHistory *history = m_browserNavigation->history();
    connect(history, &NavigationHistory::enableUndo, this, &MainWidget::enableUndo);
    connect(history, &NavigationHistory::enableRedo, this, &MainWidget::enableRedo);

    connect(m_leftWidget, &LeftWidget::fileTypeChanged, this, &MainWidget::handleFileTypeChanged);
    connect(m_leftWidget, &LeftWidget::OnHandlePathChangedSignal, this, &MainWidget::handlePathChanged);
    connect(m_leftWidget, &LeftWidget::checkuuid, m_pathWidget, &PathWidget::onCheckUuid);

    connect(m_pathWidget, &PathWidget::showmodechange, this, &MainWidget::showModeChange);
    connect(m_pathWidget, &PathWidget::pathChanged, this, &MainWidget::handlePathChanged);
    connect(m_pathWidget, &PathWidget::OnViewChangedSignal, this, &MainWidget::OnViewChangedSlot);
    connect(this, &MainWidget::pathChanged, m_pathWidget, &PathWidget::handlePathChanged);
    connect(this, &MainWidget::fileTypeChanged, m_pathWidget, &PathWidget::fileTypeChanged);

    SortMenu *menu = m_pathWidget->sortMenu();
    connect(menu, &SortMenu::sortbyname, this, &MainWidget::onSortByName);
    connect(menu, &SortMenu::sortbytime, this, &MainWidget::onSortByTime);
    connect(menu, &SortMenu::sortbysize, this, &MainWidget::onSortBySize);
    connect(menu, &SortMenu::sortup, this, &MainWidget::onSortUp);
    connect(menu, &SortMenu::sortdown, this, &MainWidget::onSortDown);
    connect(menu, &SortMenu::sortByDurationSignal, this, &MainWidget::OnSortByDurationSlot);

    connect(m_stackedWidget, &QStackedWidget::currentChanged, this, &MainWidget::OnFileBrowerCurrentChangedSlot);

    // The icon view opens folders and lists every location the window moves to.
    connect(m_fileView, &FileView::pathChanged, this, [this](QString path, QString root, int ws, int reason) {
        // The icon view carries the area and the reason as plain ints, so they are cast to the
        // enums here and back to ints in the connection below.
        handlePathChanged(path, root, WorkStation(ws), PathChangedReason(reason));
    });
    connect(this, &MainWidget::pathChanged, m_fileView,
            [this](QString path, QString root, WorkStation ws, PathChangedReason reason) {
                m_fileView->handlePathChanged(path, root, int(ws), int(reason));
            });

    // The details view's header sorts only where the bar allows sorting.
    if (m_treeView) {
        // The present state is applied by hand first, because the signal connected next only tells
        // of later changes.
        m_treeView->setHeaderSortable(m_pathWidget->isHeaderSortable());
        connect(m_pathWidget, &PathWidget::headerSortableChanged, m_treeView, &TreeView::setHeaderSortable);
    }
}

NavigationHistory *MainWidget::navigationHistory() const
{
    return m_browserNavigation->history();
}

int MainWidget::getFileType() const
{
    return m_browserNavigation->fileType();
}

void MainWidget::setFileType(int type)
{
    m_browserNavigation->setFileType(type);
}

WorkStation MainWidget::getWorkStation() const
{
    return navigationHistory()->currentArea();
}

QString MainWidget::getCurrentPath() const
{
    return navigationHistory()->currentPath();
}

// What is called root here is the history's display path, the same value that the other methods
// pass around as displayPath.
QString MainWidget::getCurrentRoot() const
{
    return navigationHistory()->currentDisplayPath();
}

int MainWidget::browserPage() const
{
    return m_stackedWidget->currentIndex();
}

// A page the stack does not hold yet is ignored: with two pages in it, a request for page 2 leaves
// the current one showing. When the page does change, currentChanged runs its slots before this
// returns.
void MainWidget::setBrowserPage(int page)
{
    if (page < m_stackedWidget->count())
        m_stackedWidget->setCurrentIndex(page);
}

// The flag is stored even while there is no title bar, so the wish is not lost when this is called
// early.
void MainWidget::showUndoRedo(bool visible)
{
    m_undoRedoShown = visible;
    if (m_titleWidget)
        m_titleWidget->onShowUndoRedo(visible);
}

// The one way in for moves asked for by the pane, the path bar and the icon view. Nothing is shown
// from here; the views follow when the navigation emits pathChanged.
void MainWidget::handlePathChanged(QString path, QString displayPath, WorkStation area, PathChangedReason reason)
{
    m_browserNavigation->changeLocation(path, displayPath, area, reason);
}

void MainWidget::enterStartLocation()
{
    m_browserNavigation->enterStartLocation();
}

void MainWidget::undo()
{
    m_browserNavigation->undo();
}

void MainWidget::redo()
{
    m_browserNavigation->redo();
}

void MainWidget::clearUndo()
{
    navigationHistory()->clearUndo();
}

void MainWidget::clearRedo()
{
    navigationHistory()->clearRedo();
}

void MainWidget::handleFileTypeChanged(QString type)
{
    m_browserNavigation->chooseType(type);
}

// Flips the mode: 0 (icons) goes to the list, which stores 1, and any other value goes back to the
// icons, which stores 0.
void MainWidget::showModeChange()
{
    if (g_config.showMode == 0)
        onShowList();
    else
        onShowIcon();
}

void MainWidget::onShowList()
{
    // Set before the page switch, because slots run by currentChanged may already read the mode.
    g_config.showMode = 1;
    setBrowserPage(kDetailsPage);
    // The details view fits its columns here (20 ms later) once it is part of the window.
    m_pathWidget->onModeChanged(1);
}

void MainWidget::onShowIcon()
{
    g_config.showMode = 0;
    setBrowserPage(kIconPage);
    m_fileView->onLoadThumb();
    m_pathWidget->onModeChanged(0);
}

// The four sort slots differ only in the key they hand to sortBy: 0 name, 1 time, 2 size, 3
// duration. The numbers must stay in step with what BrowserNavigation expects.
void MainWidget::onSortByName()
{
    m_browserNavigation->sortBy(0);
}

void MainWidget::onSortByTime()
{
    m_browserNavigation->sortBy(1);
}

void MainWidget::onSortBySize()
{
    m_browserNavigation->sortBy(2);
}

void MainWidget::OnSortByDurationSlot()
{
    m_browserNavigation->sortBy(3);
}

// Direction is a separate setting from the key: 0 is up and 1 is down.
void MainWidget::onSortUp()
{
    m_browserNavigation->sortDirection(0);
}

void MainWidget::onSortDown()
{
    m_browserNavigation->sortDirection(1);
}

// Reloads just the page that is showing, so a caller that also switches pages has to switch first.
void MainWidget::onRefresh()
{
    if (m_treeView)
        m_treeView->updateSortIndicator();
    if (browserPage() == kTimeLinePage)
        reloadTimeAxis();
    else if (browserPage() == kIconPage)
        m_fileView->onRefresh();
    else if (browserPage() == kDetailsPage && m_treeView)
        m_treeView->onRefresh();
}

void MainWidget::OnSearchChangedSlot(QString text, QString displayPath, WorkStation area, PathChangedReason reason)
{
    // Tested before the page changes below; once setBrowserPage has left the time line,
    // browserPage() could no longer tell that the search began there.
    if (getFileType() == 1 || browserPage() == kTimeLinePage)
        m_pathWidget->resetMediaGrouping();
    // The view of the current mode lists the search; neither the location nor the history moves.
    if (g_config.showMode == 0)
        m_fileView->handlePathChanged(text, displayPath, int(area), int(reason));
    else if (m_treeView)
        m_treeView->handlePathChanged(text, displayPath, area, reason);
    // A search typed on the time line ends up on a list page, and the resulting currentChanged
    // also empties the time line.
    setBrowserPage(listPage());
}

// Mode 1 is the plain listing. Any other value opens the time line, where 2 turns the date mode on
// and, for example, 3 leaves it off.
void MainWidget::OnViewChangedSlot(char mode)
{
    if (mode == 1) {
        // The switch comes first because onRefresh picks what to reload by the current page; in
        // the other order it would reload the time line being left.
        setBrowserPage(listPage());
        onRefresh();
        return;
    }
    showTimeAxis(mode);
}

void MainWidget::OnFileBrowerCurrentChangedSlot(int index)
{
    // Leaving the time line stops the icon view's thumbnails (the time line empties itself).
    if (m_lastBrowserPage == kTimeLinePage && index != kTimeLinePage)
        m_fileView->emitModelChanged();
    // currentChanged reports only the new index, so the page is remembered here for the next call
    // to know which one was left.
    m_lastBrowserPage = index;
}

void MainWidget::OnRefreshPCClientSlot()
{
    m_leftWidget->loadPcClients();
}

void MainWidget::resetNavigation()
{
    m_browserNavigation->resetForSessionEnd();
}

// switchDeviceView drops the file model's pending listings before it calls this, so that answers
// from the old box do not land in the new one's view.
void MainWidget::showDeviceNavigation()
{
    m_browserNavigation->showDevice();
}

// ---- What the navigation asks of the window ----

void MainWidget::leaveTimeLine()
{
    // Used without a null check, so setupTimeAxis must have run before the navigation can ask for
    // this.
    m_timeAxisWidget->notifyRefresh();
}

void MainWidget::syncPaneSelection(const QString &displayPath, WorkStation area)
{
    m_leftWidget->syncSelection(displayPath, area);
}

void MainWidget::refreshCrumbs()
{
    m_pathWidget->refreshCrumbs();
}

// The pane and the path bar first let go of the answers they still wait for, and the filters are
// reset last.
void MainWidget::dropNavigationReplies()
{
    m_leftWidget->dropPendingReplies();
    m_pathWidget->dropPendingReplies();
    m_pathWidget->resetFilters();
}

void MainWidget::reloadPcClients()
{
    m_leftWidget->loadPcClients();
}
