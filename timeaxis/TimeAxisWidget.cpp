#include "TimeAxisWidget.h"

#include "FileBrowserHost.h"
#include "FileDBThread.h"
#include "GlobalConfig.h"
#include "MyLongSpacerItem.h"
#include "StatusBar.h"
#include "ThumbnailThread.h"
#include "TimeAxisListModel.h"
#include "TimeAxisListView.h"
#include "TimeAxisTitleWidget.h"
#include "TimeLineWidget.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QThread>
#include <QVBoxLayout>

const QString TimeAxisWidget::kUnknownKey = QStringLiteral("0000");

namespace {

constexpr int kPageSize = 200;
constexpr int kMusicPageSize = 50;
constexpr int kCellWidth = 120;
constexpr int kCellHeight = 130;
constexpr int kCellSpacing = 20;
constexpr int kColumnSpacers = 32;
// About two screens of groups: what a jump of the time line takes away and brings.
constexpr int kMaxSpareGroups = 24;

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The scrolling content: it paints its whole area itself in one flat colour, so Qt may scroll it
// by moving the pixels already drawn and paint only the strip that comes into view.
class PageContent : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter(this).fillRect(event->rect(), QColor(39, 38, 41));
    }
};

// The page's scroll area keeps a strip at the right of its viewport, between the groups and its
// scroll bar, where the time-line column stands. The column is beside the scrolling part, not
// over it: a scroll moves the pixels already drawn instead of painting every group again.
class PageScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    void setRightStrip(int width) { setViewportMargins(0, 0, width, 0); }
};

} // namespace

TimeAxisWidget::TimeAxisWidget(FileBrowserHost *host, QWidget *parent)
    : QWidget(parent), m_host(host), m_timeLineWidth(int(kPictureTimeLineWidth * g_config.dpiScale))
{
    m_scrollArea = new PageScrollArea(this);
    m_scrollArea->setStyleSheet(readText(QStringLiteral(":/qss/Qss/QScrollArea.qss")));
    m_content = new PageContent(m_scrollArea);
    m_content->setObjectName(QStringLiteral("timeAxisContent"));
    m_content->setAttribute(Qt::WA_OpaquePaintEvent);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    m_scrollArea->setWidgetResizable(true);

    // The groups are placed by the page itself, not by a layout: most of them have no widgets.
    // The time-line column stands in the scroll area's right strip rather than inside the
    // scrolling content: it stays in view without moving, so a scroll neither lays out nor
    // repaints the thousands of groups below it again.
    m_column = new QWidget(this);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);
    m_topSpacer = new MyLongSpacerItem(0, kTimeLineTopGap);
    m_columnLayout->addItem(m_topSpacer);

    m_timeLine = new TimeLineWidget(m_column);
    connect(m_timeLine, &TimeLineWidget::OnViewPositionChanged, this, &TimeAxisWidget::OnTimeLineSelectChangeSlot);
    m_timeLine->setFixedWidth(m_timeLineWidth);
    m_rail = new QWidget(m_column);
    m_rail->setFixedWidth(kRailWidth);
    m_rail->setStyleSheet(QStringLiteral("background-color: #1F1E21;"));
    auto *railRow = new QHBoxLayout;
    railRow->setContentsMargins(0, 0, 0, 0);
    railRow->setSpacing(0);
    railRow->addWidget(m_rail);
    railRow->addWidget(m_timeLine);
    m_columnLayout->addLayout(railRow);
    m_rail->setEnabled(false);
    m_rail->installEventFilter(this);
    for (int i = 0; i < kColumnSpacers; ++i)
        m_columnLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Expanding));

    m_scrollArea->setWidget(m_content);
    setColumnWidth();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scrollArea);

    // The grids' look comes from the page's sheet, which they inherit: one sheet parsed once
    // instead of one per day.
    setStyleSheet(readText(QStringLiteral(":/qss/Qss/FileView.qss"))
                  + QStringLiteral("QListView::item:selected{background-color:#FFF5E9;border:1px solid #F2DABE;color: rgb(0, 0, 0);}"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this, &TimeAxisWidget::OnScrollBarChangedSlot);
    connect(this, &QWidget::customContextMenuRequested, this, &TimeAxisWidget::OnWidgetShowContextMenu);
    installEventFilter(this);
    // Headers and grids hand their mouse events to the content; the page takes them there, in
    // content coordinates. A change of the content's width places the shown groups again.
    m_content->installEventFilter(this);
}

TimeAxisWidget::~TimeAxisWidget()
{
    if (m_thumbnailThread) {
        m_thumbnailThread->stop();
        m_thumbnailThread->wait();
        delete m_thumbnailThread;
        m_thumbnailThread = nullptr;
    }
}

QString TimeAxisWidget::dayKeyOf(const QuorixPC::FileInfo &file)
{
    if (file.displayTime < 1.0)
        return kUnknownKey;
    return file.toDateTime().toString(QStringLiteral("yyyyMMdd"));
}

QString TimeAxisWidget::groupKeyOf(const QuorixPC::FileInfo &file) const
{
    if (m_category != QLatin1String("audio"))
        return dayKeyOf(file);
    QString key = QStringLiteral("#");
    if (g_config.audioGroupMode == 1)
        key = file.artist;
    else if (g_config.audioGroupMode == 2)
        key = file.album_name;
    return key == QLatin1String("#") ? kUnknownKey : key;
}

QString TimeAxisWidget::headerTextOf(const QString &key) const
{
    const bool audio = m_category == QLatin1String("audio");
    if (key == kUnknownKey) {
        if (m_dateMode)
            return tr("未知时间");
        if (audio)
            return g_config.audioGroupMode == 2 ? tr("未知专辑") : tr("未知歌手");
        return tr("未知");
    }
    if (audio)
        return key;
    const QDate date = QDate::fromString(key, QStringLiteral("yyyyMMdd"));
    // The month comes from the Chinese locale like every other text of the page, whatever the
    // system's locale: "12月15日 2026", never "Dec15日 2026".
    return QLocale(QLocale::Chinese, QLocale::China).toString(date, QStringLiteral("MMMdd日 yyyy  "));
}

QStringList TimeAxisWidget::groupKeys() const
{
    return m_groups.keys();
}

TimeAxisListView *TimeAxisWidget::grid(const QString &key)
{
    auto it = m_groups.find(key);
    if (it == m_groups.end())
        return nullptr;
    showGroup(*it);
    return it->grid;
}

TimeAxisTitleWidget *TimeAxisWidget::title(const QString &key)
{
    auto it = m_groups.find(key);
    if (it == m_groups.end())
        return nullptr;
    showGroup(*it);
    return it->title;
}

int TimeAxisWidget::shownGroupCount() const
{
    int n = 0;
    for (const Group &group : m_groups)
        n += group.grid ? 1 : 0;
    return n;
}

QuorixPC::FileInfoList TimeAxisWidget::groupFiles(const QString &key) const
{
    auto it = m_groups.constFind(key);
    return it == m_groups.constEnd() ? QuorixPC::FileInfoList() : it->model->items();
}

int TimeAxisWidget::pageSize() const
{
    return m_host && m_host->browserFileType() == 3 ? kMusicPageSize : kPageSize;
}

int TimeAxisWidget::scrollBarWidth() const
{
    return m_scrollArea->verticalScrollBar()->sizeHint().width();
}

int TimeAxisWidget::headerWidth() const
{
    // The scroll bar's width is taken off whether it shows or not, so the layout does not jump
    // when it appears.
    return width() - scrollBarWidth() - 0 - kRightMargin - m_timeLineWidth - 0 - kRailWidth;
}

int TimeAxisWidget::cellsWidth() const
{
    return width() - scrollBarWidth() - 0 - kRightMargin - kCellSpacing - m_timeLineWidth - 0 - 1 - kRailWidth;
}

int TimeAxisWidget::gridHeightFor(int count, int available) const
{
    const double s = g_config.dpiScale;
    const int w = int(kCellWidth * s);
    const int h = int(kCellHeight * s);
    const int perRow = qMax(1, available / (w + kCellSpacing));
    const int rows = (count + perRow - 1) / perRow;
    return (h + kCellSpacing) * rows + kCellSpacing;
}

int TimeAxisWidget::listHeight(int count, int) const
{
    return gridHeightFor(count, cellsWidth());
}

int TimeAxisWidget::gridWidth() const
{
    // The content ends where the time line's strip begins.
    return m_content->width();
}

void TimeAxisWidget::setColumnWidth()
{
    m_timeLine->setFixedWidth(m_timeLineWidth);
    m_column->setFixedWidth(m_timeLineWidth + kRailWidth);
    static_cast<PageScrollArea *>(m_scrollArea)->setRightStrip(kRightMargin + m_timeLineWidth + kRailWidth);
    placeShownGroups();
    placeColumn();
}

void TimeAxisWidget::placeColumn()
{
    // In the scroll area's right strip, left of the right margin; the scroll bar is taken off as
    // for the headers.
    const int w = m_timeLineWidth + kRailWidth;
    m_column->setGeometry(width() - scrollBarWidth() - kRightMargin - w, 0, w, qMax(0, height() - kBottomMargin));
    m_column->raise();
}

void TimeAxisWidget::setContentHeight(int height)
{
    m_content->setFixedHeight(qMax(height, this->height() - 2));
}

void TimeAxisWidget::setDateMode(bool dateKeys)
{
    m_dateMode = dateKeys;
    m_timeLine->setDateMode(dateKeys);
}

void TimeAxisWidget::notifyRefresh()
{
    emit RefreshSignal();
}

void TimeAxisWidget::clearThumbnailQueue()
{
    if (m_thumbnailThread)
        m_thumbnailThread->clear();
}

void TimeAxisWidget::deleteGroups()
{
    deleteSpareWidgets();
    for (Group &group : m_groups) {
        hideGroup(group, false);
        delete group.model;
    }
    m_groups.clear();
    m_order.clear();
}

void TimeAxisWidget::reload()
{
    // A reload always wins: a next page still on its way belongs to the old generation and is
    // dropped when it arrives, so switching from pictures to videos shows videos.
    m_loading = false;
    m_hasUnknownGroup = false;
    m_nextCustomId = 0;
    m_anchorRow = -1;
    m_anchorKey.clear();
    clearThumbnailQueue();
    m_generation = (m_generation + 1) % 1000;
    m_timeLine->clearKeys();
    deleteGroups();
    m_keyOrder.clear();

    const int type = m_host ? m_host->browserFileType() : 0;
    if (type == 2 || type == 3 || type == 4)
        m_category = type == 2 ? QStringLiteral("pic") : type == 3 ? QStringLiteral("audio") : QStringLiteral("video");
    if (type == 2 || type == 4) {
        m_timeLineWidth = int(kPictureTimeLineWidth * g_config.dpiScale);
        m_column->show();
    } else if (type == 3) {
        m_timeLineWidth = 0;
        m_column->hide();
    }
    setColumnWidth();
    m_content->setFixedHeight(m_scrollArea->height());
    m_pageIndex = 0;
    m_pageCount = 0;
    refresh();
}

void TimeAxisWidget::refresh()
{
    if (StatusBar *bar = m_host ? m_host->browserStatusBar() : nullptr) {
        bar->loadingBegin();
        bar->showStatusText(tr("获取文件列表..."), 0);
    }
    emit RefreshSignal();

    QString order;
    if (m_category == QLatin1String("pic"))
        order = QStringLiteral("sttime_desc");
    else if (m_category == QLatin1String("audio"))
        order = g_config.audioGroupMode == 2 ? QStringLiteral("album_asc") : QStringLiteral("artist_asc");
    else if (m_category == QLatin1String("video"))
        order = QStringLiteral("time_desc");

    const int type = m_host ? m_host->browserFileType() : 0;
    QString client = m_host ? m_host->browserClientUuid() : QString();
    if ((type == 1 || type == 3) && m_host && m_host->browserClientType() == QLatin1String("ios"))
        client = QStringLiteral("all");

    auto *thread = new FileDBThread({0}, client, m_category, order, m_pageIndex, pageSize());
    // Each query carries the generation it was asked for; an answer to an older one is dropped.
    const int generation = m_generation;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &FileDBThread::myfinished, this, [this, generation](QVariant files, int pages) {
        if (generation == m_generation)
            OnGetFilesDB(files, pages);
    });
    connect(thread, &FileDBThread::myerror, this, [this, generation](int code, QString text) {
        if (generation == m_generation)
            OnGetFileError(code, text);
    });
    thread->start(QThread::InheritPriority);
}

void TimeAxisWidget::emitNullPage()
{
    if (m_category == QLatin1String("pic"))
        emit OnFileNull(NullPictures);
    else if (m_category == QLatin1String("audio"))
        emit OnFileNull(NullMusic);
    else if (m_category == QLatin1String("video"))
        emit OnFileNull(NullVideos);
}

void TimeAxisWidget::OnGetFilesDB(QVariant filesVariant, int pages)
{
    m_pageCount = pages;
    if (StatusBar *bar = m_host ? m_host->browserStatusBar() : nullptr) {
        bar->loadingEnd();
        bar->showStatusText(tr("获取文件列表完成"), 1000);
    }
    m_loading = false;

    const QuorixPC::FileInfoList files = filesVariant.value<QuorixPC::FileInfoList>();
    if (files.isEmpty()) {
        if (m_pageIndex == 0) {
            emitNullPage();
            m_timeLine->hide();
            m_rail->hide();
        }
        return;
    }
    if (m_pageIndex == 0) {
        emit OnFileNull(NullNone);
        m_timeLine->show();
        m_rail->show();
    }

    QStringList newKeys;
    QMap<QString, QuorixPC::FileInfoList> page;
    bool unknown = false;
    for (const QuorixPC::FileInfo &file : files) {
        const QString key = groupKeyOf(file);
        if (key == kUnknownKey)
            unknown = true;
        else if (!newKeys.contains(key))
            newKeys << key;
        page[key] << file;
    }
    if (unknown) {
        m_hasUnknownGroup = true;
        if (m_groups.contains(kUnknownKey))
            appendToGroup(page.value(kUnknownKey), kUnknownKey);
        else
            buildGroups(page.value(kUnknownKey), kUnknownKey);
    }
    for (const QString &key : qAsConst(newKeys)) {
        if (m_groups.contains(key)) {
            appendToGroup(page.value(key), key);
        } else {
            buildGroups(page.value(key), key);
            m_keyOrder << key;
        }
    }
    relayout();
    m_timeLine->selectFirstIfNone();
    startThumbnails(files);
}

void TimeAxisWidget::appendToGroup(const QuorixPC::FileInfoList &files, const QString &key)
{
    auto it = m_groups.find(key);
    if (it == m_groups.end())
        return;
    it->model->addItems(files);
}

void TimeAxisWidget::buildGroups(const QuorixPC::FileInfoList &files, const QString &key)
{
    m_timeLine->addKey(key);
    Group &group = m_groups[key];
    group.key = key;
    group.model = new TimeAxisListModel(this, m_host);
    group.model->setObjectName(key);
    connect(group.model, &TimeAxisListModel::OnLastSelectedChangeSignal, this, &TimeAxisWidget::OnLastSelectChangedSlot);
    if (key == kUnknownKey) {
        group.customId = kUnknownCustomId;
    } else {
        group.customId = m_nextCustomId;
        ++m_nextCustomId;
    }
    group.model->addItems(files);
}

void TimeAxisWidget::relayout()
{
    m_order = groupsInOrder();
    const int available = cellsWidth();
    int y = 0;
    for (Group *group : qAsConst(m_order)) {
        group->top = y;
        group->gridHeight = gridHeightFor(group->model->count(), available);
        y += kHeaderHeight + group->gridHeight;
    }
    setContentHeight(y + kBottomMargin);
    placeShownGroups();
    updateShownGroups();
}

void TimeAxisWidget::placeGroup(Group &group)
{
    if (group.title)
        group.title->setGeometry(0, group.top, headerWidth(), kHeaderHeight);
    if (group.grid)
        group.grid->setGeometry(0, group.top + kHeaderHeight, gridWidth(), group.gridHeight);
}

void TimeAxisWidget::placeShownGroups()
{
    for (Group *group : qAsConst(m_order))
        if (group->grid)
            placeGroup(*group);
}

void TimeAxisWidget::showGroup(Group &group)
{
    if (group.grid)
        return;
    TimeAxisTitleWidget *header = nullptr;
    if (!m_spareTitles.isEmpty()) {
        header = m_spareTitles.takeLast();
        header->setTitle(headerTextOf(group.key));
    } else {
        header = new TimeAxisTitleWidget(headerTextOf(group.key), m_content);
        connect(header, &TimeAxisTitleWidget::OnClickedSignal, this, &TimeAxisWidget::OnTitleClickedSlot);
    }
    header->setObjectName(group.key);
    group.title = header;

    TimeAxisListView *view = nullptr;
    if (!m_spareGrids.isEmpty()) {
        view = m_spareGrids.takeLast();
        view->setListModel(group.model);
    } else {
        view = new TimeAxisListView(m_content, m_host, group.model);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, &TimeAxisWidget::ShowContextMenu);
        connect(view, &TimeAxisListView::OnCleanSelectionSignal, this, &TimeAxisWidget::OnCleanSelectionSlot);
        connect(view, &TimeAxisListView::OnSelectCoutChangedSignal, this, &TimeAxisWidget::OnSelectCoutChangedSlot);
        connect(view, &TimeAxisListView::OnSelectByShiftSignal, this, &TimeAxisWidget::OnSelectByShiftSlot);
        connect(view, &TimeAxisListView::OnOpenFileSignal, this, &TimeAxisWidget::OnOpenFileSignal);
    }
    view->setObjectName(group.key);
    view->setIconSize(QSize(int(kCellWidth * g_config.dpiScale), int(kCellHeight * g_config.dpiScale)));
    view->setProperty("customID", group.customId);
    group.grid = view;
    placeGroup(group);
    header->show();
    view->show();
}

void TimeAxisWidget::hideGroup(Group &group, bool spare)
{
    if (!group.grid)
        return;
    if (spare && m_spareGrids.size() < kMaxSpareGroups) {
        // Focus leaves as it would from a deleted widget: hiding a focused widget would hand
        // the focus on to the next grid and the scroll area would scroll back to show it.
        QWidget *focus = QApplication::focusWidget();
        if (focus && (group.grid->isAncestorOf(focus) || group.title->isAncestorOf(focus)))
            focus->clearFocus();
        group.title->hide();
        group.grid->hide();
        m_spareTitles << group.title;
        m_spareGrids << group.grid;
    } else {
        delete group.title;
        delete group.grid;
    }
    group.title = nullptr;
    group.grid = nullptr;
}

void TimeAxisWidget::deleteSpareWidgets()
{
    qDeleteAll(m_spareTitles);
    m_spareTitles.clear();
    qDeleteAll(m_spareGrids);
    m_spareGrids.clear();
}

bool TimeAxisWidget::mayTakeWidgets() const
{
    // While a band is drawn the grid it started on keeps the mouse; while a menu or a dialog is
    // open (a nested event loop above the application's own), a grid may be waiting in it for
    // its answer. Either way no grid goes away until the page is back at rest.
    if (m_bandWidget)
        return false;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    return QThread::currentThread()->loopLevel() <= 1;
}

void TimeAxisWidget::updateShownGroups()
{
    const bool mayTake = mayTakeWidgets();
    const int value = m_scrollArea->verticalScrollBar()->value();
    const int view = qMax(m_scrollArea->viewport()->height(), height());
    // Widgets are given a screen ahead of need and taken a screen later than they could be, so a
    // group scrolled back and forth by a little is not rebuilt each time.
    const int showFrom = value - view;
    const int showTo = value + 2 * view;
    const int keepFrom = value - 2 * view;
    const int keepTo = value + 3 * view;
    for (Group *group : qAsConst(m_order)) {
        const int top = group->top;
        const int bottom = top + kHeaderHeight + group->gridHeight;
        if (bottom > showFrom && top < showTo)
            showGroup(*group);
        else if (mayTake && group->grid && (bottom <= keepFrom || top >= keepTo))
            hideGroup(*group);
    }
}

void TimeAxisWidget::repaintShownGrids()
{
    for (Group *group : qAsConst(m_order))
        if (group->grid)
            group->grid->viewport()->update();
}

void TimeAxisWidget::OnScrollBarChangedSlot(int value)
{
    const int max = m_scrollArea->verticalScrollBar()->maximum();
    if (max == 0)
        return;
    if (value > int(max * 0.8) && m_pageIndex < m_pageCount - 1 && !m_loading) {
        m_loading = true;
        ++m_pageIndex;
        refresh();
    }
    updateShownGroups();
    // The group whose header is at (or just below) the top is the time line's current entry; the
    // catch-all group, placed last, wins once its header is there.
    for (int i = m_order.size() - 1; i >= 0; --i) {
        if (m_order.at(i)->top - value < kFollowThreshold) {
            m_timeLine->setCurrentKey(m_order.at(i)->key);
            break;
        }
    }
}

void TimeAxisWidget::OnTimeLineSelectChangeSlot(QString key)
{
    auto it = m_groups.constFind(key);
    const int y = it != m_groups.constEnd() ? it->top : 0;
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    if (!bar->isVisible())
        return;
    const int max = bar->maximum();
    const int target = y < max ? y : max + 5;
    if (bar->value() == target - 5)
        m_timeLine->clearFollowBlock();
    else
        bar->setValue(target - 5);
}

void TimeAxisWidget::startThumbnails(const QuorixPC::FileInfoList &files)
{
    if (!m_thumbnailThread) {
        m_thumbnailThread = new ThumbnailThread;
        m_thumbnailThread->startThread();
        connect(m_thumbnailThread, &ThumbnailThread::OnIconUpdate, this, &TimeAxisWidget::OnIconThreadUpdate);
    }
    m_thumbnailThread->addTasks(files, m_generation);
}

void TimeAxisWidget::OnIconThreadUpdate(QVariant files, int generation)
{
    if (generation != m_generation || !g_config.timeAxisMode)
        return;
    QSet<QString> keys;
    for (const QuorixPC::FileInfo &file : files.value<QuorixPC::FileInfoList>())
        keys.insert(dayKeyOf(file));
    for (const QString &key : qAsConst(keys)) {
        auto it = m_groups.constFind(key);
        if (it != m_groups.constEnd() && it->grid)
            it->grid->viewport()->update();
    }
    update();
}

void TimeAxisWidget::updateDpi(double scale)
{
    // Spare widgets were made for the old scale.
    deleteSpareWidgets();
    for (Group &group : m_groups) {
        if (!group.grid)
            continue;
        group.title->updateDpi(scale);
        group.grid->setIconSize(QSize(int(kCellWidth * scale), int(kCellHeight * scale)));
    }
    const int base = m_host && m_host->browserFileType() == 3 ? 0 : kPictureTimeLineWidth;
    m_timeLineWidth = int(base * g_config.dpiScale);
    setColumnWidth();
    m_timeLine->updateDpi(scale);
}

void TimeAxisWidget::clearAll()
{
    clearThumbnailQueue();
    m_timeLine->clearKeys();
    deleteGroups();
}

void TimeAxisWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int lineHeight = height() - 0 - kBottomMargin - 40;
    m_timeLine->setFixedHeight(qMax(0, lineHeight));
    m_rail->setFixedHeight(qMax(0, lineHeight));
    placeColumn();
    relayout();
    OnScrollBarChangedSlot(m_scrollArea->verticalScrollBar()->value());
}

void TimeAxisWidget::OnFileTypeChangedSlot(QString type)
{
    if ((type == QLatin1String("pic") || type == QLatin1String("video")) && g_config.timeAxisMode)
        reload();
    if (type == QLatin1String("audio") && g_config.audioGroupMode != 0)
        reload();
}

void TimeAxisWidget::OnGetFileError(int, QString)
{
    if (StatusBar *bar = m_host ? m_host->browserStatusBar() : nullptr) {
        bar->loadingEnd();
        bar->showStatusText(tr("获取文件列表失败！"), 0);
    }
    // A failed next page is asked for again at the next scroll instead of being skipped.
    if (m_loading && m_pageIndex > 0)
        --m_pageIndex;
    m_loading = false;
}
