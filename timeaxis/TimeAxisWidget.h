#pragma once

#include "FileRecords.h"
#include "NullFileType.h"

#include <QMap>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class FileBrowserHost;
class MyLongSpacerItem;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class ThumbnailThread;
class TimeAxisListModel;
class TimeAxisListView;
class TimeAxisTitleWidget;
class TimeLineWidget;

// The media page of the main window: one category of the box (pictures, videos or music) listed
// page by page, split into groups (days for pictures and videos, singers or albums for music),
// each a header and an icon grid, all stacked in one vertical scroll area, with a year/month
// navigator at the right edge that follows the scrolling. Thumbnails come from one background
// worker for the page's whole life. The selection runs across all groups as one surface.
// A page may hold a thousand groups and more: each keeps its records, selection and place for the
// page's life, but only the groups near the visible part have a header and a grid; the others
// are only room in the scrolling content, given widgets when they come near.
class TimeAxisWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 35;
    static constexpr int kRightMargin = 20;
    static constexpr int kBottomMargin = 5;
    static constexpr int kRailWidth = 5;
    static constexpr int kTimeLineTopGap = 10;
    static constexpr int kPictureTimeLineWidth = 52;
    static constexpr int kFollowThreshold = 25;
    static constexpr int kUnknownCustomId = 2147483647;
    static const QString kUnknownKey;

    explicit TimeAxisWidget(FileBrowserHost *host, QWidget *parent = nullptr);
    ~TimeAxisWidget() override;

    void reload();
    void notifyRefresh();
    void updateDpi(double scale);
    void clearAll();
    void setDateMode(bool dateKeys);

    // The group key of a record for the page's current category and grouping.
    QString groupKeyOf(const QuorixPC::FileInfo &file) const;
    // "yyyyMMdd" of the record's local display day; "0000" without a usable time.
    static QString dayKeyOf(const QuorixPC::FileInfo &file);
    // The title of a group's header.
    QString headerTextOf(const QString &key) const;
    int listHeight(int count, int pageSize) const;

    // State, for the window and for tests.
    QString category() const { return m_category; }
    int generation() const { return m_generation; }
    bool isLoading() const { return m_loading; }
    int pageIndex() const { return m_pageIndex; }
    int pageCount() const { return m_pageCount; }
    QStringList keyOrder() const { return m_keyOrder; }
    bool hasUnknownGroup() const { return m_hasUnknownGroup; }
    QStringList groupKeys() const;
    // The grid and header of a group, given widgets now if it had none; null without that group.
    TimeAxisListView *grid(const QString &key);
    TimeAxisTitleWidget *title(const QString &key);
    // How many groups have widgets at the moment.
    int shownGroupCount() const;
    QuorixPC::FileInfoList groupFiles(const QString &key) const;
    TimeLineWidget *timeLine() const { return m_timeLine; }
    QWidget *rail() const { return m_rail; }
    QWidget *timeLineColumn() const { return m_column; }
    QWidget *content() const { return m_content; }
    QScrollArea *scrollArea() const { return m_scrollArea; }
    ThumbnailThread *thumbnailThread() const { return m_thumbnailThread; }
    int timeLineWidth() const { return m_timeLineWidth; }
    QString anchorKey() const { return m_anchorKey; }
    int anchorRow() const { return m_anchorRow; }
    QWidget *bandWidget() const { return m_bandWidget; }
    int totalSelectedCount() const;
    void setGenerationForTest(int generation) { m_generation = generation; }
    void setPagingForTest(int pageIndex, int pageCount, bool loading)
    {
        m_pageIndex = pageIndex;
        m_pageCount = pageCount;
        m_loading = loading;
    }

signals:
    void OnFileNull(NullFileType type);
    void RefreshSignal();
    // A grid asks the window to open one of its records.
    void OnOpenFileSignal(QVariant file);

public slots:
    void OnScrollBarChangedSlot(int value);
    void OnGetFilesDB(QVariant files, int pages);
    void OnGetFileError(int code, QString text);
    void OnFileTypeChangedSlot(QString type);
    void OnIconThreadUpdate(QVariant files, int generation);
    void OnTimeLineSelectChangeSlot(QString key);

    // The page's actions across groups.
    void ShowContextMenu(const QPoint &pos);
    void OnWidgetShowContextMenu(const QPoint &pos);
    void OnRefreshSlot();
    void OnCleanSelectionSlot();
    void OnTitleClickedSlot(QString key, bool);
    void OnSelectCoutChangedSlot();
    void OnLastSelectChangedSlot(int row);
    void OnSelectByShiftSlot(int row);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One group: its records and selection (the model), its place in the content, and its
    // widgets while it is near the visible part.
    struct Group {
        QString key;
        int customId = 0;
        TimeAxisListModel *model = nullptr;
        int top = 0;
        int gridHeight = 0;
        TimeAxisTitleWidget *title = nullptr;
        TimeAxisListView *grid = nullptr;
    };

    void refresh();
    void buildGroups(const QuorixPC::FileInfoList &files, const QString &key);
    void appendToGroup(const QuorixPC::FileInfoList &files, const QString &key);
    // Places every group again below the one before it, for the current width and records.
    void relayout();
    // Gives widgets to the groups near the visible part and takes them from those far from it.
    void updateShownGroups();
    bool mayTakeWidgets() const;
    void showGroup(Group &group);
    // Takes a group's widgets away; they are kept hidden for the next group shown unless
    // enough are kept already or spare is false.
    void hideGroup(Group &group, bool spare = true);
    void deleteSpareWidgets();
    void placeGroup(Group &group);
    void placeShownGroups();
    void repaintShownGrids();
    int gridWidth() const;
    int gridHeightFor(int count, int available) const;
    int cellsWidth() const;
    void setContentHeight(int height);
    void startThumbnails(const QuorixPC::FileInfoList &files);
    void clearThumbnailQueue();
    void emitNullPage();
    void deleteGroups();
    int pageSize() const;
    int headerWidth() const;
    int scrollBarWidth() const;
    void setColumnWidth();
    void placeColumn();

    // Actions across groups.
    bool isMultiSelection() const;
    void selectAllGroups();
    void selectByBand(const QRect &rect, bool additive);
    void showCount(int n);
    // The groups top to bottom: the keys in their order, the catch-all group last.
    QList<Group *> groupsInOrder();

    FileBrowserHost *m_host;
    int m_timeLineWidth;
    QString m_category;
    int m_generation = 0;
    bool m_loading = false;
    ThumbnailThread *m_thumbnailThread = nullptr;
    int m_pageIndex = 0;
    int m_pageCount = 0;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_content = nullptr;
    // Node-based: a group's address holds while others join.
    QMap<QString, Group> m_groups;
    // groupsInOrder() as the last relayout placed them.
    QList<Group *> m_order;
    // Hidden headers and grids of groups gone far from view, given to the next groups that come
    // near: building a grid costs far more than pointing it at another group's model.
    QList<TimeAxisTitleWidget *> m_spareTitles;
    QList<TimeAxisListView *> m_spareGrids;
    TimeLineWidget *m_timeLine = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    MyLongSpacerItem *m_topSpacer = nullptr;
    QWidget *m_rail = nullptr;
    QWidget *m_column = nullptr;
    QStringList m_keyOrder;
    bool m_hasUnknownGroup = false;
    int m_nextCustomId = 0;
    QWidget *m_bandWidget = nullptr;
    QRect m_bandRect;
    QRect m_selectRect;
    QPoint m_pressPoint;
    QPoint m_bandOrigin;
    QPoint m_currentPoint;
    QString m_anchorKey;
    int m_anchorRow = -1;
    bool m_dateMode = true;
};
