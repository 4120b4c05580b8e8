// The main window's part in navigation: the one current location of the file browser with its
// back and forward history, the routing of the navigation pane's entries, the view modes, the
// sort orders, refreshes, searches and the empty-folder placeholder.
#include "MainWidget.h"

#include "Analytics.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "LeftWidget.h"
#include "NavigationHistory.h"
#include "PathGroup.h"
#include "PathWidget.h"
#include "SortMenu.h"
#include "TitleWidget.h"
#include "TreeView.h"

#include <QStackedWidget>
#include <QTimer>

namespace {

// The browser pages of the view stack.
constexpr int kIconPage = 0;
constexpr int kDetailsPage = 1;
constexpr int kTimeLinePage = 2;

int listPage()
{
    return g_config.showMode != 0 ? kDetailsPage : kIconPage;
}

}  // namespace

void MainWidget::setupNavigation()
{
    connect(m_navigation, &NavigationHistory::enableUndo, this, &MainWidget::enableUndo);
    connect(m_navigation, &NavigationHistory::enableRedo, this, &MainWidget::enableRedo);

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
        handlePathChanged(path, root, WorkStation(ws), PathChangedReason(reason));
    });
    connect(this, &MainWidget::pathChanged, m_fileView,
            [this](QString path, QString root, WorkStation ws, PathChangedReason reason) {
                m_fileView->handlePathChanged(path, root, int(ws), int(reason));
            });

    // The details view's header sorts only where the bar allows sorting.
    if (m_treeView) {
        m_treeView->setHeaderSortable(m_pathWidget->isHeaderSortable());
        connect(m_pathWidget, &PathWidget::headerSortableChanged, m_treeView, &TreeView::setHeaderSortable);
    }
}

WorkStation MainWidget::getWorkStation() const
{
    return m_navigation->currentArea();
}

QString MainWidget::getCurrentPath() const
{
    return m_navigation->currentPath();
}

QString MainWidget::getCurrentRoot() const
{
    return m_navigation->currentDisplayPath();
}

int MainWidget::browserPage() const
{
    return m_stackedWidget->currentIndex();
}

void MainWidget::setBrowserPage(int page)
{
    if (page < m_stackedWidget->count())
        m_stackedWidget->setCurrentIndex(page);
}

void MainWidget::showUndoRedo(bool visible)
{
    m_undoRedoShown = visible;
    if (m_titleWidget)
        m_titleWidget->onShowUndoRedo(visible);
}

void MainWidget::handlePathChanged(QString path, QString displayPath, WorkStation area, PathChangedReason reason)
{
    m_navigation->changeLocation(path, displayPath, area, reason);
    if (reason != ReasonAreaSwitch) {
        m_leftWidget->syncSelection(displayPath, area);
        if (area == SafeboxStation)
            g_config.isOwnBackup = path.section(QLatin1Char('/'), 1, 1).trimmed() == g_config.sessionInfo.uuid;
    }
    if (area == PcStation) {
        m_fileType = 7;
        if (browserPage() == kTimeLinePage)
            setBrowserPage(listPage());
    }
    m_pathWidget->refreshCrumbs();
    emit pathChanged(path, displayPath, area, reason);
}

void MainWidget::enterStartLocation()
{
    setFileType(7);
    handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonSessionStart);
    handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonSessionStart);
}

void MainWidget::undo()
{
    NavigationHistory::Step step;
    if (!m_navigation->undo(&step))
        return;
    m_fileType = step.viewType;
    handlePathChanged(step.path, step.displayPath, step.area, ReasonHistory);
}

void MainWidget::redo()
{
    NavigationHistory::Step step;
    if (!m_navigation->redo(&step))
        return;
    m_fileType = step.viewType;
    handlePathChanged(step.path, step.displayPath, step.area, ReasonHistory);
}

void MainWidget::clearUndo()
{
    m_navigation->clearUndo();
}

void MainWidget::clearRedo()
{
    m_navigation->clearRedo();
}

void MainWidget::handleFileTypeChanged(QString type)
{
    const bool media = type == QLatin1String("pic") || type == QLatin1String("audio") || type == QLatin1String("video");
    if (!media) {
        if (browserPage() == kTimeLinePage)
            setBrowserPage(listPage());
    } else {
        const bool timeLine = type == QLatin1String("audio") ? g_config.audioGroupMode != 0 : g_config.timeAxisMode;
        // Without the time line in the window the media show as plain lists.
        setBrowserPage(timeLine && m_stackedWidget->count() > kTimeLinePage ? kTimeLinePage : listPage());
    }
    if (isCurrentViewListing())
        return;

    if (type == QLatin1String("mobile")) {
        m_fileType = 0;
        handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), MobileStation, ReasonAreaSwitch);
    } else if (type == QLatin1String("safebox")) {
        m_fileType = 6;
        handlePathChanged(QStringLiteral("safebox/"), QStringLiteral("safebox/"), SafeboxStation, ReasonAreaSwitch);
    } else if (type == QLatin1String("pcserver")) {
        m_fileType = 5;
        handlePathChanged(QStringLiteral("share/"), QStringLiteral("share/"), ShareStation, ReasonAreaSwitch);
    } else if (type == QLatin1String("pcclient")) {
        m_fileType = 7;
        handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonAreaSwitch);
    } else {
        m_navigation->enterCategory();
        if (type == QLatin1String("doc"))
            m_fileType = 1;
        else if (type == QLatin1String("pic"))
            m_fileType = 2;
        else if (type == QLatin1String("audio"))
            m_fileType = 3;
        else if (type == QLatin1String("video"))
            m_fileType = 4;
        m_pathWidget->refreshCrumbs();
        emit fileTypeChanged(type);
    }
}

void MainWidget::showModeChange()
{
    if (g_config.showMode == 0)
        onShowList();
    else
        onShowIcon();
}

void MainWidget::onShowList()
{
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

void MainWidget::trackSortEvent()
{
    TrackAnalyticsEvent(QStringLiteral("srvaction"), QStringLiteral("sort"),
                        {qMakePair(QStringLiteral("9"), QStringLiteral("文件排序"))});
}

void MainWidget::onSortByName()
{
    trackSortEvent();
    g_config.sortTypeOne = 0;
    g_config.save();
    onRefresh();
}

void MainWidget::onSortByTime()
{
    trackSortEvent();
    g_config.sortTypeOne = 1;
    g_config.save();
    onRefresh();
}

void MainWidget::onSortBySize()
{
    trackSortEvent();
    g_config.sortTypeOne = 2;
    g_config.save();
    onRefresh();
}

void MainWidget::OnSortByDurationSlot()
{
    trackSortEvent();
    // Only the video category sorts by duration; the next save of the settings keeps it.
    g_config.sortTypeOne = 3;
    onRefresh();
}

void MainWidget::onSortUp()
{
    trackSortEvent();
    g_config.sortTypeTwo = 0;
    g_config.save();
    onRefresh();
}

void MainWidget::onSortDown()
{
    trackSortEvent();
    g_config.sortTypeTwo = 1;
    g_config.save();
    onRefresh();
}

void MainWidget::onRefresh()
{
    if (browserPage() == kTimeLinePage) {
        reloadTimeAxis();
        return;
    }
    if (m_treeView)
        m_treeView->updateSortIndicator();
    if (browserPage() == kIconPage)
        m_fileView->onRefresh();
    else if (browserPage() == kDetailsPage && m_treeView)
        m_treeView->onRefresh();
}

void MainWidget::OnSearchChangedSlot(QString text, QString displayPath, WorkStation area, PathChangedReason reason)
{
    if (m_fileType == 1 || browserPage() == kTimeLinePage)
        m_pathWidget->resetMediaGrouping();
    // The view of the current mode lists the search; neither the location nor the history moves.
    if (g_config.showMode == 0)
        m_fileView->handlePathChanged(text, displayPath, int(area), int(reason));
    else if (m_treeView)
        m_treeView->handlePathChanged(text, displayPath, area, reason);
    setBrowserPage(listPage());
}

void MainWidget::OnViewChangedSlot(char mode)
{
    if (mode == 1 || m_stackedWidget->count() <= kTimeLinePage) {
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
    m_lastBrowserPage = index;
}

void MainWidget::OnRefreshPCClientSlot()
{
    m_leftWidget->loadPcClients();
}

void MainWidget::resetNavigation()
{
    m_leftWidget->dropPendingReplies();
    m_pathWidget->dropPendingReplies();
    m_pathWidget->resetFilters();
    m_navigation->resetSession();
    setBrowserPage(listPage());
    g_config.timeAxisMode = false;
    g_config.audioGroupMode = 0;
    if (g_config.sortTypeOne == 3)
        g_config.sortTypeOne = 0;
}

void MainWidget::showDeviceNavigation()
{
    m_leftWidget->dropPendingReplies();
    m_pathWidget->dropPendingReplies();
    m_pathWidget->resetFilters();
    setFileType(7);
    handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonSessionStart);
    m_leftWidget->loadPcClients();
}
