#pragma once

#include "FileRecords.h"
#include "NullFileType.h"
#include "RequestPool.h"
#include "ThumbnailPixmapCache.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QVariant>

class FileBrowserHost;

// The one model behind the icon view and the details view: the items of the shown folder,
// category or search, fetched from the box in pages of 200. The icon view's selection lives in
// the records' selected bits; the details view keeps its own and the model reads it back.
//
// Every request carries a generation number. A reply is applied only while its request is the
// newest one: a later listing, next page or search, or a dropped session, makes older replies
// stale, and they never replace or extend the shown items.
class FileModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kPageSize = 200;

    // host: the window it reads paths, view type and status bar from (not owned, must outlive
    // the model). parent: the Qt owner, the main window in the client.
    explicit FileModel(FileBrowserHost *host, QObject *parent = nullptr);
    ~FileModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QuorixPC::FileInfoList files() const { return m_items; }
    // The pictures and videos of the items, in list order: all a thumbnail loader looks at. Kept
    // apart so that a loader's copy never shares the items list, which appending a page and
    // changing the selection would then have to copy whole.
    QuorixPC::FileInfoList thumbnailCandidates() const { return m_thumbnailItems; }
    QuorixPC::FileInfo fileAt(int row) const { return m_items.at(row); }
    bool hasNextPage() const { return m_pageIndex < m_pageCount - 1; }
    int pageIndex() const { return m_pageIndex; }
    int pageCount() const { return m_pageCount; }
    int anchorRow() const { return m_anchorRow; }

    QuorixPC::FileInfoList selectedFiles();
    int selectedCount() const;
    void selectRow(int row);
    void deselectRow(int row);
    void selectRangeTo(int row);
    void selectAll();
    void clearSelection();
    bool isSelected(int row) const;
    void resetModel();

    // The sort key a listing sends ("name_asc", ...) and the one a search sends.
    static QString sortKey(int sortTypeOne, int sortTypeTwo);
    static QString searchSortKey(int sortTypeOne, int sortTypeTwo, int fileType);

    ThumbnailPixmapCache &thumbnailCache() { return m_thumbnails; }

public slots:
    void refresh();
    void refresh(const QString &path, const QString &root);
    void searchRefresh(const QString &pattern);
    void nextPage();
    void OnUpDownDoneSlot(const QString &path);
    void EmptySendSig();
    // The session ended or another box was chosen: pending replies become stale and the items
    // of the old box go.
    void dropPendingListings();
    // The box is reached again after its tunnel was lost: a listing that failed for want of a
    // connection is asked again.
    void boxReachedAgain();

    void getfiles(const QVariant &list, int pages);
    void getfiles2(const QVariant &list, int pages);
    void getfilesdb(const QVariant &list, int pages);
    void getfilesdb2(const QVariant &list, int pages);
    void getsearchfiles(const QVariant &list, int pages);
    void geterror(int code, const QString &message);
    void getsearcherror(int code, const QString &message);

signals:
    void modelchanged();
    void getfilesover();
    void getfilesaddover();
    void tokentimeout();
    void getfilenull(NullFileType type);
    void OnRefreshPCClientSignal();

private:
    void startListing(const QString &path, const QString &root);
    void loadPage(const QString &path, const QString &root);
    void startSearch(const QString &pattern);
    void resetCounters();
    void beginBusy();
    void endBusy(const QString &text, int timeoutMs);
    void appendSafeboxFolder();
    void appendPage(const QuorixPC::FileInfoList &page, int pages);
    void setItems(const QuorixPC::FileInfoList &items);
    void clearItems();
    QString categoryFtype(int fileType) const;
    QString categoryUuid(int fileType) const;
    bool inIconMode() const;
    QString timeText(const QuorixPC::FileInfo &info) const;
    QVariant iconData(const QuorixPC::FileInfo &info, int role) const;
    QVariant listData(const QuorixPC::FileInfo &info, int column, int role) const;
    bool useLockPicture(const QuorixPC::FileInfo &info) const;
    bool showDeregistered(const QuorixPC::FileInfo &info, bool pcViewToo) const;
    QPixmap typePicture(const QString &resource, int width, int height) const;
    QPixmap suffixPicture(const QString &suffix, bool listMode, int width, int height) const;
    QPixmap fileDecoration(const QuorixPC::FileInfo &info, int width, int height) const;
    QFont itemFont() const;
    void showSelectionCount(int count, bool singleFolder);

    // The next request's number; a reply is applied only when it carries the newest one.
    quint64 nextGeneration() { return ++m_generation; }

    FileBrowserHost *m_host;
    QuorixPC::FileInfoList m_items;
    QuorixPC::FileInfoList m_selection;
    QuorixPC::FileInfoList m_thumbnailItems;
    int m_pageIndex = 0;
    int m_pageCount = 0;
    int m_anchorRow = 0;
    QString m_listedPath;
    // What the items are the rows of: the view type and, when browsing folders, the folder's
    // path; empty for a search or no rows. A listing of anything else takes them away at once,
    // so that no folder's path ever stands over another folder's rows.
    QString m_shownPath;
    QString m_listingKey;
    // The last listing failed for want of a connection: it is asked again once the box is
    // reached again.
    bool m_askAgainWhenReached = false;
    // Counts the times the box was reached again; a listing keeps the count it started under, so
    // that one cut while the box came back is asked again at once.
    quint64 m_reachedCount = 0;
    quint64 m_listingReachedCount = 0;
    quint64 m_generation = 0;
    bool m_pending = false;

    mutable ThumbnailPixmapCache m_thumbnails;
    mutable QHash<QString, QPixmap> m_typePictures;
    // Formatted modification times by their value, for the current listing.
    static constexpr int kTimeTextCacheSize = 4096;
    mutable QHash<qint64, QString> m_timeTexts;
    // Scaled type pictures per suffix, for the scale they were made at.
    mutable QHash<QString, QPixmap> m_suffixPictures[2];
    mutable QSize m_suffixPictureSize[2];
    mutable QFont m_font;
    mutable double m_fontScale = -1;
    // Last member, so it goes first: requests still out are stopped before the rest goes.
    RequestPool m_requests;
};
