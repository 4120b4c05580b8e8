/*
 * Holds the rows of the file views and fills them page by page from background requests to the
 * box. A refresh goes through startListing and loadPage, which picks a folder or a category
 * request; nextPage asks for the following page, and startSearch replaces the rows with search
 * results. Requests carry the generation current at their start, so a newer one silences older
 * replies. Replies change the rows inside a model reset or row insertion and then tell listeners
 * with getfilesover or getfilesaddover. Display mode, scale and sort order are read from g_config
 * at the moment of use, location from the host.
 */
#include "FileModel.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "FileBrowserHost.h"
#include "FileDBThread.h"
#include "FileInfoListThread.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "PlainText.h"
#include "SearchFileInfoListThread.h"
#include "StatusBar.h"
#include "ThumbnailCache.h"
#include "TrackEvent.h"
#include "TransfControlThread.h"

#include <QBrush>
#include <QColor>
#include <QDebug>
#include <QFont>

#include <utility>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

const QString kFolderPicture = QStringLiteral(":/iconview/IconView/folder.png");
const QString kLockPicture = QStringLiteral(":/iconview/IconView/FolderLock_2x.png");

// Empty parts are skipped, so a trailing slash adds no level: "backup/" has one part and
// "backup/pc/" two. The depth checks in useLockPicture and appendSafeboxFolder rely on this.
QStringList pathParts(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Types listed by path through FileInfoListThread. The remaining ones are listed by category
// through FileDBThread, where the path plays no part.
bool isFolderBrowsing(int fileType)
{
    return fileType == 0 || fileType == 5 || fileType == 6 || fileType == 7;
}

// Only the backup root lists clients; which ones depends on the backup view.
QStringList clientFilter(int fileType)
{
    if (fileType == 7)
        return {QStringLiteral("win")};
    if (fileType == 0)
        return {QStringLiteral("android"), QStringLiteral("ios")};
    // An empty list means no filter; the listing code then takes the constructor without a client
    // list.
    return {};
}

void track(const QString &category, const QString &action, const wchar_t *key, const QString &text)
{
    TrackEvent(category, action, 0, 0, {{std::wstring(key), text.toStdWString()}});
}

// Starts a one-shot request on the model's pool, whose replies reach the model only while its
// generation is still the newest.
template <class Thread, class Ok, class Err>
void launch(FileModel *model, RequestPool *pool, Thread *thread, const quint64 *current, Ok ok, Err err)
{
    // The number is copied now while the pointer is read again at reply time, so the two differ
    // once a newer request has begun. nextGeneration must therefore run before launch.
    const quint64 generation = *current;
    // The model is the context object: the lambda runs in the model's thread, and the connection
    // ends with the model, so the pointer to its generation is not read after its death.
    QObject::connect(thread, &Thread::myfinished, model,
                     [model, current, generation, ok](const QVariant &list, int pages) {
                         if (*current == generation)
                             (model->*ok)(list, pages);
                     });
    // Errors pass the same check, otherwise the failure of a superseded request would clear the
    // rows of the newer one.
    QObject::connect(thread, &Thread::myerror, model,
                     [model, current, generation, err](int code, const QString &message) {
                         if (*current == generation)
                             (model->*err)(code, message);
                     });
    // Started last, so that a quick reply finds both connections in place.
    pool->start(thread);
}

} // namespace

FileModel::FileModel(FileBrowserHost *host, QObject *parent)
    : QAbstractTableModel(parent), m_host(host)
{
    // Replies come from worker threads, and Qt can queue an argument across threads only when its
    // type is registered.
    QuorixPC::registerMetaTypes();
    qRegisterMetaType<NullFileType>("NullFileType");
    connect(this, &FileModel::tokentimeout, this, [this] { m_host->browserTokenTimeOut(); });
    connect(this, &FileModel::OnRefreshPCClientSignal, this,
            [this] { m_host->browserRefreshPCClients(); });
    // Queued, so the refresh runs from the model's event loop and not inside the controller's
    // emit. Without a controller the model works, but finished uploads do not refresh it.
    if (TransfControlThread *controller = m_host->browserTransferController())
        connect(controller, &TransfControlThread::OnUploadDoneSignal, this,
                &FileModel::OnUpDownDoneSlot, Qt::QueuedConnection);
}

FileModel::~FileModel()
{
    qDebug() << "delete SFileModel";
}

// ---------------------------------------------------------------- table model

int FileModel::rowCount(const QModelIndex &) const
{
    return m_items.size();
}

// The column count follows g_config.showMode directly, so views must be told through resetModel
// when the mode changes under them.
int FileModel::columnCount(const QModelIndex &) const
{
    return g_config.showMode == 1 ? 4 : 1;
}

QVariant FileModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (g_config.showMode != 1 || orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (section) {
        case 0: return tr("文件名");
        case 1: return tr("时间");
        case 2: return tr("大小");
        case 3: return tr("时长");
        default: return QVariant();
        }
    }
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role == Qt::ForegroundRole)
        return QBrush(QColor(180, 180, 180, 255));
    return QVariant();
}

Qt::ItemFlags FileModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractTableModel::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEditable
           | Qt::ItemIsDragEnabled;
}

bool FileModel::inIconMode() const
{
    return g_config.showMode != 1;
}

// The font is rebuilt only when the scale differs from the one it was made for. Each limit belongs
// to the next step up: a scale of 1.25 gives 16 pixels, 1.5 gives 18, and 2.0 or more gives 24.
QFont FileModel::itemFont() const
{
    const double s = g_config.dpiScale;
    if (s != m_fontScale) {
        int px = 24;
        if (s < 1.25)
            px = 14;
        else if (s < 1.5)
            px = 16;
        else if (s < 1.75)
            px = 18;
        else if (s < 2.0)
            px = 20;
        QFont font(QStringLiteral("微软雅黑"));
        font.setWeight(57);
        font.setPixelSize(px);
        m_font = font;
        m_fontScale = s;
    }
    return m_font;
}

// The mark applies to rows of the backup root alone, as the path must equal "backup/" exactly.
// Type 0 shows it wherever it is asked for; type 7 shows it in the name texts but not in the tool
// tip, which passes false.
bool FileModel::showDeregistered(const FileInfo &info, bool pcViewToo) const
{
    if (info.udelete != 1 || m_host->browserPath() != QLatin1String("backup/"))
        return false;
    const int type = m_host->browserFileType();
    return type == 0 || (pcViewToo && type == 7);
}

// Two cases get the lock: folders one level deep in work station 2, and in work station 3 the row
// named 保险箱 two levels deep, which is where appendSafeboxFolder adds it.
bool FileModel::useLockPicture(const FileInfo &info) const
{
    const int parts = pathParts(m_host->browserPath()).size();
    const int ws = m_host->browserWorkStation();
    return (parts == 1 && ws == 2)
           || (parts == 2 && ws == 3 && info.name == QStringLiteral("保险箱"));
}

QPixmap FileModel::typePicture(const QString &resource, int width, int height) const
{
    // The size is part of the key, so the icon and list views, or two scales, do not share a
    // picture of the wrong size.
    const QString key = resource + QLatin1Char('|') + QString::number(width) + QLatin1Char('x')
                        + QString::number(height);
    auto it = m_typePictures.constFind(key);
    if (it != m_typePictures.constEnd())
        return *it;
    // The double-size picture where there is one, so that scale 2 enlarges nothing.
    QPixmap pixmap = DpiPicture(resource, g_config.dpiScale);
    if (!pixmap.isNull())
        pixmap = pixmap.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A picture that failed to load is stored too, which spares another load attempt at each
    // repaint.
    m_typePictures.insert(key, pixmap);
    return pixmap;
}

// Sits in front of typePicture to save the host's suffix lookup and the building of a key for each
// painted row. The key is the suffix alone, so the list and icon caches are separate and each is
// emptied when its picture size changes.
QPixmap FileModel::suffixPicture(const QString &suffix, bool listMode, int width, int height) const
{
    QHash<QString, QPixmap> &cache = m_suffixPictures[listMode ? 1 : 0];
    if (m_suffixPictureSize[listMode ? 1 : 0] != QSize(width, height)) {
        cache.clear();
        m_suffixPictureSize[listMode ? 1 : 0] = QSize(width, height);
    }
    auto it = cache.constFind(suffix);
    if (it != cache.constEnd())
        return *it;
    const QString resource =
        listMode ? m_host->browserListViewIcon(suffix) : m_host->browserIconViewIcon(suffix);
    const QPixmap pixmap = typePicture(resource, width, height);
    cache.insert(suffix, pixmap);
    return pixmap;
}

// A null thumbnail falls back to the icon of the file type, so a picture or video has something to
// show while no thumbnail is available.
QPixmap FileModel::fileDecoration(const FileInfo &info, int width, int height) const
{
    if (IsPictureFile(info.name) || IsVideoFile(info.name)) {
        const QPixmap thumb = m_thumbnails.pixmap(GetThumbnailCachePath(info), width, height);
        if (!thumb.isNull())
            return thumb;
    }
    return suffixPicture(info.suffix(), false, width, height);
}

QVariant FileModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return QVariant();
    // Views ask for many roles per cell; those not served here leave before a row is read.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::DecorationRole:
    case Qt::ToolTipRole:
    case Qt::FontRole:
    case Qt::TextAlignmentRole:
    case Qt::SizeHintRole:
        break;
    default:
        return QVariant();
    }
    // The font is the same for each row and both modes, so it is answered before the modes part.
    if (role == Qt::FontRole)
        return itemFont();
    const FileInfo &info = m_items.at(index.row());
    if (g_config.showMode == 0)
        return iconData(info, role);
    if (g_config.showMode == 1)
        return listData(info, index.column(), role);
    return QVariant();
}

// Local time goes through the C library, which looks at the time zone file again for every
// conversion; a screen of rows repainted per scrolled frame made that most of the frame. The
// texts are kept by time value, a bounded number of them.
QString FileModel::timeText(const FileInfo &info) const
{
    const qint64 secs = static_cast<qint64>(info.displayTime);
    auto it = m_timeTexts.constFind(secs);
    if (it != m_timeTexts.constEnd())
        return *it;
    // At the limit the whole cache is dropped instead of single entries; the next repaint fills in
    // the visible rows again.
    if (m_timeTexts.size() >= kTimeTextCacheSize)
        m_timeTexts.clear();
    const QString text = info.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    m_timeTexts.insert(secs, text);
    return text;
}

QVariant FileModel::iconData(const FileInfo &info, int role) const
{
    const double s = g_config.dpiScale;
    switch (role) {
    case Qt::DisplayRole:
        return showDeregistered(info, true) ? PlainText::shown(info.name) + QStringLiteral(" 已注销")
                                            : PlainText::shown(info.name);
    case Qt::DecorationRole: {
        // Sizes are truncated to whole pixels: at scale 1.5 the picture may take 150 by 127 inside
        // a cell of 180 by 195, which leaves room below for the name.
        const int w = int(100 * s);
        const int h = int(85 * s);
        if (info.dir)
            return typePicture(useLockPicture(info) ? kLockPicture : kFolderPicture, w, h);
        return fileDecoration(info, w, h);
    }
    case Qt::SizeHintRole:
        return QSize(int(120 * s), int(130 * s));
    case Qt::TextAlignmentRole:
        return int(Qt::AlignHCenter | Qt::AlignBottom);
    case Qt::ToolTipRole: {
        const QString time = timeText(info);
        if (info.dir) {
            // The name's own line breaks are marked: each line of the tip is one of its fields.
            const QString name = showDeregistered(info, false)
                                     ? PlainText::shown(info.name) + QStringLiteral(" 已注销")
                                     : PlainText::shown(info.name);
            return PlainText::toolTip(tr("文件名:%1\n修改日期:%2").arg(name, time));
        }
        // The texts go into one arg call, which replaces all markers in a single pass; chained
        // calls would treat a "%2" within a file name as a marker. A time text in the year 1970
        // counts as missing and is shown as unknown.
        return PlainText::toolTip(tr("文件名:%1\n大小:%2\n修改日期:%3")
                                      .arg(PlainText::shown(info.name), FormatSize(static_cast<quint64>(info.size), 1),
                                           time.startsWith(QLatin1String("1970")) ? tr("未知") : time));
    }
    default:
        return QVariant();
    }
}

QVariant FileModel::listData(const FileInfo &info, int column, int role) const
{
    const double s = g_config.dpiScale;
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return showDeregistered(info, true) ? PlainText::shown(info.name) + QStringLiteral("    已注销")
                                                : PlainText::shown(info.name);
        case 1:
            return timeText(info);
        case 2:
            return info.dir ? QStringLiteral("-") : FormatSize(static_cast<quint64>(info.size), 2);
        case 3:
            // Durations exist for type 4 alone; elsewhere the column stays empty. The text is made
            // from a copy, which leaves the row untouched.
            if (m_host->browserFileType() == 4) {
                FileInfo copy = info;
                return copy.durationText();
            }
            return QVariant();
        default:
            return QVariant();
        }
    case Qt::DecorationRole: {
        if (column != 0)
            return QVariant();
        const int side = int(24 * s);
        if (info.dir)
            return typePicture(useLockPicture(info) ? kLockPicture : kFolderPicture, side, side);
        // The list shows type icons even for pictures and videos; thumbnails are used by the icon
        // view through fileDecoration.
        return suffixPicture(info.suffix(), true, side, side);
    }
    case Qt::TextAlignmentRole:
        if (column == 1 || column == 2 || (column == 3 && m_host->browserFileType() == 4))
            return int(Qt::AlignCenter);
        return QVariant();
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------- selection

FileInfoList FileModel::selectedFiles()
{
    // Each mode keeps its selection elsewhere: mode 0 in the selected flag of the rows, mode 1 in
    // the detail view, which the host is asked for. Row numbers from the view are checked against
    // the present rows before use. Any other mode yields an empty list.
    m_selection.clear();
    if (g_config.showMode == 0) {
        for (const FileInfo &info : qAsConst(m_items))
            if (info.selected)
                m_selection.append(info);
    } else if (g_config.showMode == 1) {
        for (int row : m_host->browserDetailSelectedRows())
            if (row >= 0 && row < m_items.size())
                m_selection.append(m_items.at(row));
    }
    return m_selection;
}

// Counts by the same rules as selectedFiles, so the two must be changed together, but copies no
// rows and leaves m_selection alone.
int FileModel::selectedCount() const
{
    int count = 0;
    if (g_config.showMode == 0) {
        for (const FileInfo &info : m_items)
            count += info.selected ? 1 : 0;
    } else if (g_config.showMode == 1) {
        for (int row : m_host->browserDetailSelectedRows())
            count += (row >= 0 && row < m_items.size()) ? 1 : 0;
    }
    return count;
}

// Reads the row's own flag, which says nothing about the selection of the detail view.
bool FileModel::isSelected(int row) const
{
    return row >= 0 && row < m_items.size() && m_items.at(row).selected;
}

void FileModel::selectRow(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    m_items[row].selected = true;
    // The anchor is the fixed end for a later selectRangeTo; deselectRow leaves it where it is.
    m_anchorRow = row;
}

void FileModel::deselectRow(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    m_items[row].selected = false;
}

// Replaces the whole selection with the rows between the anchor and this one, in either direction:
// anchor 5 and row 2 select 2 to 5. The anchor does not move, so a further call with row 8 gives 5
// to 8.
void FileModel::selectRangeTo(int row)
{
    const int low = qMin(m_anchorRow, row);
    const int high = qMax(m_anchorRow, row);
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i].selected = i >= low && i <= high;
}

void FileModel::showSelectionCount(int count, bool singleFolder)
{
    if (StatusBar *bar = m_host->browserStatusBar())
        bar->showStatusText(singleFolder ? tr("选中1个文件夹") : tr("选中%1个文件").arg(count), 5000);
}

void FileModel::selectAll()
{
    for (FileInfo &info : m_items)
        info.selected = true;
    // The size is tested before first(), which must not be called on an empty list.
    showSelectionCount(m_items.size(), m_items.size() == 1 && m_items.first().dir);
}

void FileModel::clearSelection()
{
    for (FileInfo &info : m_items)
        info.selected = false;
    if (StatusBar *bar = m_host->browserStatusBar())
        bar->clearStatusText();
}

// Makes attached views read everything again, columns included, while the rows and their selected
// flags stay as they are.
void FileModel::resetModel()
{
    beginResetModel();
    endResetModel();
}

// ---------------------------------------------------------------- requests

QString FileModel::sortKey(int sortTypeOne, int sortTypeTwo)
{
    // Zero is ascending and any other value descending: type 1 with order 1 gives "time_desc". An
    // unknown sort type gives "none".
    const bool asc = sortTypeTwo == 0;
    switch (sortTypeOne) {
    case 0: return asc ? QStringLiteral("name_asc") : QStringLiteral("name_desc");
    case 1: return asc ? QStringLiteral("time_asc") : QStringLiteral("time_desc");
    case 2: return asc ? QStringLiteral("size_asc") : QStringLiteral("size_desc");
    case 3: return asc ? QStringLiteral("duration_asc") : QStringLiteral("duration_desc");
    default: return QStringLiteral("none");
    }
}

// Differs from sortKey in two cases: a search is not ordered by duration and sends "none", and a
// time order over types 2 and 4 uses the "sttime" keys.
QString FileModel::searchSortKey(int sortTypeOne, int sortTypeTwo, int fileType)
{
    if (sortTypeOne == 3)
        return QStringLiteral("none");
    if (sortTypeOne == 1 && (fileType == 2 || fileType == 4))
        return sortTypeTwo == 0 ? QStringLiteral("sttime_asc") : QStringLiteral("sttime_desc");
    return sortKey(sortTypeOne, sortTypeTwo);
}

QString FileModel::categoryFtype(int fileType) const
{
    switch (fileType) {
    case 1: return QStringLiteral("docall");
    case 2: return QStringLiteral("pic");
    case 3: return QStringLiteral("audio");
    case 4: return QStringLiteral("video");
    default: return QStringLiteral("all");
    }
}

// Documents and music of an iOS client are not told apart by device: ask for all of them.
QString FileModel::categoryUuid(int fileType) const
{
    QString uuid = m_host->browserClientUuid();
    if ((fileType == 1 || fileType == 3)
        && m_host->browserClientType() == QLatin1String("ios"))
        uuid = QStringLiteral("all");
    return uuid;
}

void FileModel::resetCounters()
{
    m_pageIndex = 0;
    m_pageCount = 0;
    // A row number from the old list means nothing in the new one, so the range anchor goes back
    // to the top.
    m_anchorRow = 0;
}

void FileModel::beginBusy()
{
    if (StatusBar *bar = m_host->browserStatusBar()) {
        bar->loadingBegin();
        bar->showStatusText(tr("获取文件列表..."), 0);
    }
}

void FileModel::endBusy(const QString &text, int timeoutMs)
{
    // Cleared here for success, failure and cancellation alike; dropPendingListings reads it to
    // learn whether a wait is still open.
    m_pending = false;
    if (StatusBar *bar = m_host->browserStatusBar()) {
        bar->loadingEnd();
        if (text.isEmpty())
            bar->clearStatusText();
        else
            bar->showStatusText(text, timeoutMs);
    }
}

// Besides listing the host's present location again from the first page, this form asks the host
// to refresh its PC clients; the form with a path does not.
void FileModel::refresh()
{
    emit OnRefreshPCClientSignal();
    emit modelchanged();
    resetCounters();
    startListing(QString(), QString());
}

void FileModel::refresh(const QString &path, const QString &root)
{
    emit modelchanged();
    resetCounters();
    startListing(path, root);
}

void FileModel::searchRefresh(const QString &pattern)
{
    emit modelchanged();
    resetCounters();
    startSearch(pattern);
}

void FileModel::startListing(const QString &path, const QString &root)
{
    beginBusy();
    emit getfilenull(NullNone);
    // An empty path or root stands for the host's present one, which lets a repeat pass two empty
    // strings.
    loadPage(path.isEmpty() ? m_host->browserPath() : path,
             root.isEmpty() ? m_host->browserRoot() : root);
}

// Asks for page 0 whatever m_pageIndex holds, so callers reset the counters first; nextPage counts
// on from there.
void FileModel::loadPage(const QString &path, const QString &root)
{
    const QString order = sortKey(g_config.sortTypeOne, g_config.sortTypeTwo);
    // Set again below for folder listings alone, which keeps appendSafeboxFolder away from
    // category listings.
    m_listedPath.clear();
    const int type = m_host->browserFileType();
    m_pending = true;
    m_askAgainWhenReached = false;
    // Remembers how often the box had been reached when this listing began; geterror compares it
    // to notice a return that happened during the request.
    m_listingReachedCount = m_reachedCount;
    nextGeneration();
    // Names what is being listed: type 7 in "backup/" gives "7", a line break and "backup/", while
    // a category has no path after the break. Refreshing the same place gives the same key, so its
    // rows stay visible until the reply instead of blinking away.
    m_listingKey = QStringLiteral("%1\n%2").arg(type).arg(isFolderBrowsing(type) ? path : QString());
    if (!m_items.isEmpty() && m_listingKey != m_shownPath) {
        // Until the folder's own rows arrive it shows none, with the wait in the status bar.
        beginResetModel();
        clearItems();
        endResetModel();
    }
    if (isFolderBrowsing(type)) {
        // Clients are filtered at the backup root alone; inside a client's folder the path already
        // decides.
        const QStringList clients =
            path == QLatin1String("backup/") ? clientFilter(type) : QStringList();
        // The area follows from the head of the path: "safebox/a" gives 2, "backup/a" gives 0, and
        // other paths keep 1.
        int area = 1;
        if (path.startsWith(QLatin1String("safebox")))
            area = 2;
        else if (path.startsWith(QLatin1String("backup")))
            area = 0;
        m_listedPath = path;
        FileInfoListThread *thread =
            clients.isEmpty()
                ? new FileInfoListThread(area, path, root, QStringLiteral("all"), order, 0, kPageSize)
                : new FileInfoListThread(area, clients, path, root, QStringLiteral("all"), order, 0,
                                         kPageSize);
        launch(this, &m_requests, thread, &m_generation, &FileModel::getfiles, &FileModel::geterror);
        const QString action = type == 5   ? QStringLiteral("share")
                               : type == 6 ? QStringLiteral("safe")
                                           : QStringLiteral("backup");
        track(QStringLiteral("srvview"), action, L"7", QStringLiteral("文件路径变更"));
        return;
    }
    const QString ftype = categoryFtype(type);
    auto *thread = new FileDBThread({0}, categoryUuid(type), ftype, order, 0, kPageSize);
    launch(this, &m_requests, thread, &m_generation, &FileModel::getfilesdb, &FileModel::geterror);
    QString action = ftype;
    if (ftype == QLatin1String("docall"))
        action = QStringLiteral("doc");
    else if (ftype == QLatin1String("audio"))
        action = QStringLiteral("music");
    track(QStringLiteral("srvview"), action, L"7", QStringLiteral("文件类型路径变更"));
}

// To be called after the previous reply has come: it starts a new generation, so a page still on
// its way would be dropped.
void FileModel::nextPage()
{
    beginBusy();
    ++m_pageIndex;
    // Pages count from 0. With three pages the calls ask for 1 and 2, and the next one reaches 3,
    // requests nothing and reports getfilesover instead of getfilesaddover.
    if (m_pageIndex >= m_pageCount) {
        endBusy(QString(), 0);
        emit getfilesover();
        return;
    }
    emit modelchanged();
    const QString order = sortKey(g_config.sortTypeOne, g_config.sortTypeTwo);
    const int type = m_host->browserFileType();
    m_pending = true;
    nextGeneration();
    if (isFolderBrowsing(type)) {
        const QString path = m_host->browserPath();
        const QString root = m_host->browserRoot();
        const QStringList clients =
            path == QLatin1String("backup/") ? clientFilter(type) : QStringList();
        const int area = type == 5 ? 1 : type == 6 ? 2 : 0;
        FileInfoListThread *thread =
            clients.isEmpty()
                ? new FileInfoListThread(area, path, root, QStringLiteral("all"), order,
                                         m_pageIndex, kPageSize)
                : new FileInfoListThread(area, clients, path, root, QStringLiteral("all"), order,
                                         m_pageIndex, kPageSize);
        // The second set of reply slots appends to the rows, where the first set replaces them.
        // Errors share geterror, so a failed further page also clears the pages already shown.
        launch(this, &m_requests, thread, &m_generation, &FileModel::getfiles2, &FileModel::geterror);
        return;
    }
    auto *thread = new FileDBThread({0}, categoryUuid(type), categoryFtype(type), order,
                                    m_pageIndex, kPageSize);
    launch(this, &m_requests, thread, &m_generation, &FileModel::getfilesdb2, &FileModel::geterror);
}

void FileModel::startSearch(const QString &pattern)
{
    beginBusy();
    // A search empties the list at once, even when the same pattern is repeated, as its results
    // have no key to compare.
    beginResetModel();
    clearItems();
    endResetModel();
    emit getfilenull(NullNone);
    m_anchorRow = 0;
    // Comes before the test for an empty pattern, so that a listing still on its way cannot fill
    // the list just emptied.
    nextGeneration();
    if (pattern.isEmpty()) {
        endBusy(QString(), 0);
        emit getfilesover();
        return;
    }
    const int type = m_host->browserFileType();
    const QString order = searchSortKey(g_config.sortTypeOne, g_config.sortTypeTwo, type);
    QString ftype = categoryFtype(type);
    QString path = QStringLiteral("/");
    QString uuid = QStringLiteral("all");
    const QStringList clients = clientFilter(type);
    // A folder search is bounded by path and covers all kinds of files; a category search spans
    // "/" and is bounded by device and kind instead.
    if (isFolderBrowsing(type)) {
        path = m_host->browserPath();
        ftype = QStringLiteral("all");
    } else {
        uuid = categoryUuid(type);
    }
    m_pending = true;
    auto *thread = new SearchFileInfoListThread(pattern, clients, path, uuid, ftype, order);
    launch(this, &m_requests, thread, &m_generation, &FileModel::getsearchfiles, &FileModel::getsearcherror);
    track(QStringLiteral("srvaction"), QStringLiteral("search"), L"10", QStringLiteral("文件搜索"));
}

void FileModel::dropPendingListings()
{
    nextGeneration();
    m_askAgainWhenReached = false;
    // Read before endBusy clears it. The new generation silences the outstanding reply, so the
    // wait has to be ended here, and listeners waiting for getfilesover are told here too. With
    // nothing pending, neither is done.
    const bool wasPending = m_pending;
    beginResetModel();
    clearItems();
    m_listedPath.clear();
    resetCounters();
    endResetModel();
    if (wasPending) {
        endBusy(QString(), 0);
        emit getfilesover();
    }
}

// ---------------------------------------------------------------- replies

namespace {

bool hasThumbnail(const FileInfo &info)
{
    return !info.dir && (IsPictureFile(info.name) || IsVideoFile(info.name));
}

} // namespace

// Must run between beginResetModel and endResetModel, since it swaps all rows. The thumbnail list
// is built along with them and must be kept in step wherever rows are added or removed.
void FileModel::setItems(const FileInfoList &items)
{
    m_items = items;
    // A new listing formats its times afresh (the time zone may have changed since).
    m_timeTexts.clear();
    m_thumbnailItems.clear();
    for (const FileInfo &info : items)
        if (hasThumbnail(info))
            m_thumbnailItems.append(info);
}

void FileModel::clearItems()
{
    // With the key forgotten, the next loadPage takes any listing for a different place. This also
    // removes search results when a listing follows, because startSearch clears the key and
    // getsearchfiles does not set it.
    m_shownPath.clear();
    m_items.clear();
    m_thumbnailItems.clear();
}

// Adds a row that the box did not send: the way from a client's backup folder to its safebox. It
// appears for the own backup in type 7, exactly two levels deep, and needs at least one real row
// to copy from.
void FileModel::appendSafeboxFolder()
{
    if (!g_config.isOwnBackup || m_host->browserFileType() != 7 || m_listedPath.isEmpty()
        || !m_listedPath.startsWith(QLatin1String("backup")) || m_items.isEmpty())
        return;
    const QStringList parts = pathParts(m_listedPath);
    if (parts.size() != 2)
        return;
    // Fields not set below are taken over from the first row. For a listing of "backup/pc/" the
    // path becomes "safebox/pc"; a client path "backup/pc/docs" keeps its second part and becomes
    // "safebox/pc".
    FileInfo box = m_items.first();
    box.name = QStringLiteral("保险箱");
    box.path = QStringLiteral("safebox/") + parts.at(1);
    box.clientPath = QStringLiteral("safebox/") + box.clientPath.section(QLatin1Char('/'), 1, 1);
    box.selected = false;
    m_items.append(box);
}

void FileModel::getfiles(const QVariant &list, int pages)
{
    beginResetModel();
    setItems(list.value<FileInfoList>());
    // From now on the rows belong to this key, so a refresh of the same place may keep them while
    // it waits.
    m_shownPath = m_listingKey;
    m_pageCount = pages;
    // Tested before the safebox row is added, so emptiness is judged by what the box sent.
    if (m_items.isEmpty())
        EmptySendSig();
    endBusy(tr("获取文件列表完成"), 1000);
    appendSafeboxFolder();
    endResetModel();
    // Sent after the reset has ended, so listeners that query the model find the new rows in
    // place.
    emit getfilesover();
}

void FileModel::getfilesdb(const QVariant &list, int pages)
{
    beginResetModel();
    setItems(list.value<FileInfoList>());
    m_shownPath = m_listingKey;
    m_pageCount = pages;
    if (m_items.isEmpty())
        EmptySendSig();
    endBusy(tr("获取文件列表完成"), 1000);
    endResetModel();
    emit getfilesover();
}

// A further page only adds rows: the views keep what they laid out and place the new items.
void FileModel::appendPage(const FileInfoList &page, int pages)
{
    m_pageCount = pages;
    endBusy(tr("获取文件列表完成"), 1000);
    // An empty page must skip the insertion, because its last row would lie before its first,
    // which Qt does not accept. The last row is inclusive: 200 rows and a page of 50 give 200 to
    // 249.
    if (!page.isEmpty()) {
        beginInsertRows(QModelIndex(), m_items.size(), m_items.size() + page.size() - 1);
        m_items.append(page);
        for (const FileInfo &info : page)
            if (hasThumbnail(info))
                m_thumbnailItems.append(info);
        endInsertRows();
    }
    emit getfilesaddover();
}

void FileModel::getfiles2(const QVariant &list, int pages)
{
    appendPage(list.value<FileInfoList>(), pages);
}

void FileModel::getfilesdb2(const QVariant &list, int pages)
{
    appendPage(list.value<FileInfoList>(), pages);
}

void FileModel::getsearchfiles(const QVariant &list, int)
{
    beginResetModel();
    setItems(list.value<FileInfoList>());
    // Results arrive in one piece; a count of 1 makes the next nextPage stop without a request.
    m_pageCount = 1;
    endBusy(tr("获取文件列表完成"), 1000);
    endResetModel();
    emit getfilesover();
    if (m_items.isEmpty())
        emit getfilenull(NullSearch);
}

void FileModel::geterror(int code, const QString &)
{
    beginResetModel();
    clearItems();
    endBusy(tr("获取文件列表失败！"), 3000);
    endResetModel();
    emit getfilesover();
    // A positive code is the connection's failure, not an answer of the box.
    const bool noConnection = code > 0;
    // The return has already been announced, so waiting for boxReachedAgain could wait forever;
    // the listing is repeated at once. Example: it began at count 3 and the count is now 4. The
    // repeat stores the new count, so one return causes no endless series of retries.
    if (noConnection && m_listingReachedCount != m_reachedCount) {
        // The box came back while this listing was cut on the way.
        refresh(QString(), QString());
        return;
    }
    // With the connection down, the next boxReachedAgain repeats the listing. An error answered by
    // the box itself is not repeated.
    m_askAgainWhenReached = noConnection;
    emit getfilenull(NullListingFailed);
}

void FileModel::boxReachedAgain()
{
    // Counted even when nothing waits for it, since a listing under way may yet fail and geterror
    // then needs to know.
    ++m_reachedCount;
    if (!m_askAgainWhenReached)
        return;
    m_askAgainWhenReached = false;
    qDebug("the box is reached again: the listing that failed is asked again");
    refresh(QString(), QString());
}

void FileModel::getsearcherror(int code, const QString &)
{
    beginResetModel();
    clearItems();
    endBusy(tr("搜索文件失败！"), 3000);
    endResetModel();
    emit getfilesover();
    // This one code is passed on to the host through tokentimeout, after the list and the status
    // bar have settled. A failed search is not marked for repetition.
    if (code == -40001)
        emit tokentimeout();
}

// Chooses the notice for an empty listing by work station first; the file type matters in work
// station 0 alone. Combinations not named here emit nothing.
void FileModel::EmptySendSig()
{
    const int type = m_host->browserFileType();
    switch (m_host->browserWorkStation()) {
    case 0:
        switch (type) {
        case 0: emit getfilenull(NullMobileFolder); break;
        case 1: emit getfilenull(NullDocuments); break;
        case 2: emit getfilenull(NullPictures); break;
        case 3: emit getfilenull(NullMusic); break;
        case 4: emit getfilenull(NullVideos); break;
        default: break;
        }
        break;
    case 1:
    case 3:
        emit getfilenull(NullShareOrPcFolder);
        break;
    case 2:
        emit getfilenull(NullSafeboxFolder);
        break;
    default:
        break;
    }
}

void FileModel::OnUpDownDoneSlot(const QString &path)
{
    // Keeps the slash: "backup/a/b.txt" gives "backup/a/". A path without a slash gives an empty
    // folder, which matches nothing, as the current path ends in a slash by the time they are
    // compared.
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString current = m_host->browserPath();
    if (!current.endsWith(QLatin1Char('/')))
        current += QLatin1Char('/');
    // Exact equality: an upload into a subfolder leaves the shown list alone. A match lists again
    // from the first page.
    if (folder == current)
        refresh();
}
