/*
 * Moves the file browser between areas, folders and file categories, and keeps the history, the
 * host's page and the crumbs in step with each move. Folder moves go through changeLocation, which
 * records the step and ends by emitting pathChanged; the file categories have no path and emit
 * fileTypeChanged instead. Callers set m_fileType before that, so slots called directly from
 * either signal find the new type. Sort order and view modes live in the shared g_config.
 */
#include "BrowserNavigation.h"

#include "Analytics.h"
#include "BrowserNavigationHost.h"
#include "GlobalConfig.h"
#include "NavigationHistory.h"

namespace {

void trackSortEvent()
{
    TrackAnalyticsEvent(QStringLiteral("srvaction"), QStringLiteral("sort"),
                        {qMakePair(QStringLiteral("9"), QStringLiteral("文件排序"))});
}

}  // namespace

BrowserNavigation::BrowserNavigation(BrowserNavigationHost &host, QObject *parent)
    : QObject(parent), m_host(host), m_history(new NavigationHistory(this))
{
}

int BrowserNavigation::listPage()
{
    return g_config.showMode != 0 ? kDetailsPage : kIconPage;
}

// Only a shown time line is replaced; on other pages this does nothing. The host leaves the time
// line while it is still the current page.
void BrowserNavigation::showListUnlessTimeLine()
{
    if (m_host.browserPage() == kTimeLinePage) {
        m_host.leaveTimeLine();
        m_host.setBrowserPage(listPage());
    }
}

void BrowserNavigation::changeLocation(const QString &path, const QString &displayPath, WorkStation area,
                                       PathChangedReason reason)
{
    m_history->changeLocation(path, displayPath, area, reason);
    // An area switch skips this block, so the pane selection and isOwnBackup keep their values.
    if (reason != ReasonAreaSwitch) {
        m_host.syncPaneSelection(displayPath, area);
        // The second path segment is compared with this client's uuid: "safebox/abc/docs" gives
        // "abc".
        if (area == SafeboxStation)
            g_config.isOwnBackup = path.section(QLatin1Char('/'), 1, 1).trimmed() == g_config.sessionInfo.uuid;
    }
    // This overrides the type a caller has set, so an undo or redo into PcStation ends with 7
    // whatever the step's viewType was.
    if (area == PcStation) {
        m_fileType = 7;
        showListUnlessTimeLine();
    }
    m_host.refreshCrumbs();
    emit pathChanged(path, displayPath, area, reason);
}

void BrowserNavigation::enterStartLocation()
{
    m_fileType = 7;
    changeLocation(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonSessionStart);
    changeLocation(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonSessionStart);
}

void BrowserNavigation::undo()
{
    // With no step to take, type, location and page stay untouched.
    NavigationHistory::Step step;
    if (!m_history->undo(&step))
        return;
    m_fileType = step.viewType;
    changeLocation(step.path, step.displayPath, step.area, ReasonHistory);
}

void BrowserNavigation::redo()
{
    NavigationHistory::Step step;
    if (!m_history->redo(&step))
        return;
    m_fileType = step.viewType;
    changeLocation(step.path, step.displayPath, step.area, ReasonHistory);
}

void BrowserNavigation::chooseType(const QString &type)
{
    const bool media = type == QLatin1String("pic") || type == QLatin1String("audio") || type == QLatin1String("video");
    if (!media) {
        showListUnlessTimeLine();
    } else {
        // Audio has a grouping setting of its own; pictures and videos share timeAxisMode.
        const bool timeLine = type == QLatin1String("audio") ? g_config.audioGroupMode != 0 : g_config.timeAxisMode;
        m_host.setBrowserPage(timeLine ? kTimeLinePage : listPage());
    }
    // The page has already been switched by now, so choosing the listing already shown can still
    // change the page, but adds no history and emits nothing.
    if (m_host.isCurrentViewListing())
        return;

    if (type == QLatin1String("mobile")) {
        m_fileType = 0;
        changeLocation(QStringLiteral("backup/"), QStringLiteral("backup/"), MobileStation, ReasonAreaSwitch);
    } else if (type == QLatin1String("safebox")) {
        m_fileType = 6;
        changeLocation(QStringLiteral("safebox/"), QStringLiteral("safebox/"), SafeboxStation, ReasonAreaSwitch);
    } else if (type == QLatin1String("pcserver")) {
        m_fileType = 5;
        changeLocation(QStringLiteral("share/"), QStringLiteral("share/"), ShareStation, ReasonAreaSwitch);
    } else if (type == QLatin1String("pcclient")) {
        m_fileType = 7;
        changeLocation(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonAreaSwitch);
    } else {
        // A type that matches none of the names below leaves m_fileType as it was, yet is still
        // announced.
        m_history->enterCategory();
        if (type == QLatin1String("doc"))
            m_fileType = 1;
        else if (type == QLatin1String("pic"))
            m_fileType = 2;
        else if (type == QLatin1String("audio"))
            m_fileType = 3;
        else if (type == QLatin1String("video"))
            m_fileType = 4;
        m_host.refreshCrumbs();
        emit fileTypeChanged(type);
    }
}

void BrowserNavigation::sortBy(int key)
{
    trackSortEvent();
    g_config.sortTypeOne = key;
    // Only the video category sorts by duration; the next save of the settings keeps it.
    if (key != 3)
        g_config.save();
    m_host.relistShownPage();
}

void BrowserNavigation::sortDirection(int direction)
{
    trackSortEvent();
    g_config.sortTypeTwo = direction;
    g_config.save();
    m_host.relistShownPage();
}

// Both grouping modes are cleared, so the next media category opens as a list. The changes to
// g_config are not saved here.
void BrowserNavigation::resetForSessionEnd()
{
    m_host.dropNavigationReplies();
    m_history->resetSession();
    m_host.setBrowserPage(listPage());
    g_config.timeAxisMode = false;
    g_config.audioGroupMode = 0;
    if (g_config.sortTypeOne == 3)
        g_config.sortTypeOne = 0;
}

void BrowserNavigation::showDevice()
{
    // Dropped before the move, so that replies to requests made by pathChanged's receivers are not
    // discarded with the old ones.
    m_host.dropNavigationReplies();
    m_fileType = 7;
    changeLocation(QStringLiteral("backup/"), QStringLiteral("backup/"), PcStation, ReasonSessionStart);
    m_host.reloadPcClients();
}
