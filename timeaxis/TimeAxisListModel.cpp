/*
 * Answers a grid's queries about one list of file records and keeps the selection flags and the
 * shift anchor among them. data() picks the record by row and builds each role from it: the
 * picture is a decoded thumbnail or, failing that, a scaled icon, while font and cell size follow
 * g_config.dpiScale. Decoded thumbnails and icons sit in function-local statics shared by all
 * instances; records and anchor belong to one instance. select() and clearSelection() move the
 * anchor and signal it, while the range and select-all calls leave an existing anchor alone.
 */
#include "TimeAxisListModel.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "FileBrowserHost.h"
#include "FileDelegate.h"
#include "GlobalConfig.h"
#include "PlainText.h"
#include "ThumbnailCache.h"
#include "ThumbnailPixmapCache.h"

#include <QDebug>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QSize>

namespace {

// Thumbnails are read from disk at paint time; the cache only spares decoding a file that has not
// changed since, so a thumbnail written later shows at the next repaint.
ThumbnailPixmapCache &pixmapCache()
{
    static ThumbnailPixmapCache cache;
    return cache;
}

int pixelSizeFor(double scale)
{
    // The comparisons are strict, so a scale on a boundary takes the larger size: 1.2 gives 14
    // pixels, exactly 1.25 gives 16, and anything from 2 up gives 24.
    if (scale < 1.25)
        return 14;
    if (scale < 1.5)
        return 16;
    if (scale < 1.75)
        return 18;
    if (scale < 2)
        return 20;
    return 24;
}

} // namespace

TimeAxisListModel::TimeAxisListModel(QObject *parent, FileBrowserHost *host)
    : QAbstractTableModel(parent), m_host(host)
{
}

TimeAxisListModel::~TimeAxisListModel()
{
    qDebug() << "delete SFileModel";
}

int TimeAxisListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

int TimeAxisListModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return g_config.showMode == 1 ? 3 : 1;
}

// A null thumbnail is not an error: control falls through to the icon chosen by folder or suffix.
// The box is cut to whole pixels, so scale 1.25 gives 125 by 106, not 106.25.
QPixmap TimeAxisListModel::decorationOf(const QuorixPC::FileInfo &file) const
{
    const double s = g_config.dpiScale;
    const QSize box(int(100 * s), int(85 * s));
    if (IsPictureFile(file.name) || IsVideoFile(file.name)) {
        const QPixmap thumb = pixmapCache().pixmap(GetThumbnailCachePath(file), box.width(), box.height());
        if (!thumb.isNull())
            return thumb;
    }
    const QString icon = file.dir ? QStringLiteral(":/iconview/IconView/folder.png")
                                  : (m_host ? m_host->browserIconViewIcon(file.suffix())
                                            : QStringLiteral(":/iconview/IconView/file.png"));
    return iconPicture(icon, box);
}

QPixmap TimeAxisListModel::iconPicture(const QString &resource, const QSize &box)
{
    // Each icon scaled once per size for every group and every opening of the page: a view keys
    // what it caches of a decoration on the pixmap's identity, so a fresh copy per paint (or per
    // model) would pile up copies in Qt's pixmap cache. Bounded by the kinds of icons and sizes.
    static QHash<QString, QPixmap> pictures;
    const QString key = resource + QLatin1Char('|') + QString::number(box.width()) + QLatin1Char('x')
                        + QString::number(box.height());
    auto it = pictures.constFind(key);
    if (it != pictures.constEnd())
        return *it;
    QPixmap pixmap = DpiPicture(resource, g_config.dpiScale);
    if (!pixmap.isNull())
        pixmap = pixmap.scaled(box, Qt::KeepAspectRatio, Qt::FastTransformation);
    // A null picture is stored as well, so a resource that fails to load is not tried again at
    // each paint.
    pictures.insert(key, pixmap);
    return pixmap;
}

void TimeAxisListModel::dropDecodedThumbnails()
{
    pixmapCache().clear();
}

int TimeAxisListModel::decodedThumbnailBytes()
{
    return pixmapCache().usedBytes();
}

QString TimeAxisListModel::toolTipOf(const QuorixPC::FileInfo &file)
{
    QString time = file.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The name's own line breaks are marked: each line of the tip is one of its fields.
    const QString name = PlainText::shown(file.name);
    if (file.dir)
        return tr("文件名:%1\n修改日期:%2").arg(name, time);
    // Decided on the raw time, not on the text: a time of 0 reads "1969-12-31" west of UTC.
    if (file.displayTime < 1)
        time = tr("未知");
    // The several-argument form of arg() fills the markers in one pass, so a %2 inside the file
    // name is not taken for a marker and cannot swallow the size.
    return tr("文件名:%1\n大小:%2\n修改日期:%3").arg(name, FormatSize(quint64(qint64(file.size)), 1), time);
}

QVariant TimeAxisListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return QVariant();
    const QuorixPC::FileInfo &file = m_items.at(index.row());
    const double s = g_config.dpiScale;
    switch (role) {
    case Qt::DisplayRole:
        if (file.udelete == 1 && m_host && m_host->browserPath() == QLatin1String("backup/"))
            return PlainText::shown(file.name) + QStringLiteral("\r\n") + tr("已注销");
        return PlainText::shown(file.name);
    case Qt::DecorationRole:
        return decorationOf(file);
    case Qt::ToolTipRole:
        return PlainText::toolTip(toolTipOf(file));
    case Qt::FontRole: {
        QFont font(QStringLiteral("微软雅黑"));
        font.setWeight(57);
        font.setPixelSize(pixelSizeFor(s));
        return font;
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignHCenter | Qt::AlignBottom);
    case Qt::SizeHintRole:
        // TimeAxisListView::selectInRect() works out cell positions from the same 120 by 130 base
        // with the same truncation, so both must change together or the rubber band hits other
        // cells than the ones drawn.
        return QSize(int(120 * s), int(130 * s));
    case FileDelegate::SelectedRole:
        return file.selected;
    default:
        return QVariant();
    }
}

Qt::ItemFlags TimeAxisListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractTableModel::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
}

void TimeAxisListModel::addItems(const QuorixPC::FileInfoList &files)
{
    // A reset makes the views drop their indexes and lay out again. The new records go at the end,
    // so existing rows keep their numbers and the anchor stays valid.
    beginResetModel();
    m_items.append(files);
    endResetModel();
}

QuorixPC::FileInfoList TimeAxisListModel::selectedItems() const
{
    QuorixPC::FileInfoList out;
    for (const QuorixPC::FileInfo &f : m_items)
        if (f.selected)
            out << f;
    return out;
}

int TimeAxisListModel::selectedCount() const
{
    int n = 0;
    for (const QuorixPC::FileInfo &f : m_items)
        n += f.selected ? 1 : 0;
    return n;
}

bool TimeAxisListModel::isSelected(int row) const
{
    return row >= 0 && row < m_items.size() && m_items.at(row).selected;
}

void TimeAxisListModel::select(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    m_items[row].selected = true;
    // The anchor is stored before the signal, so a slot that asks lastSelected() gets the new row.
    // The signal goes out even if the row was already selected.
    m_lastSelected = row;
    emit OnLastSelectedChangeSignal(row);
}

void TimeAxisListModel::deselect(int row)
{
    if (row >= 0 && row < m_items.size())
        m_items[row].selected = false;
}

int TimeAxisListModel::selectAll()
{
    for (QuorixPC::FileInfo &f : m_items)
        f.selected = true;
    return m_items.size();
}

void TimeAxisListModel::clearSelection()
{
    for (QuorixPC::FileInfo &f : m_items)
        f.selected = false;
    if (m_lastSelected != -1) {
        m_lastSelected = -1;
        emit OnLastSelectedChangeSignal(-1);
    }
}

void TimeAxisListModel::selectByShift(int row)
{
    if (m_lastSelected == -1) {
        select(row);
        return;
    }
    // The anchor does not move, so successive calls pivot on it: with anchor 5, row 2 selects 2 to
    // 5, and row 8 afterwards selects 5 to 8 and drops 2 to 4.
    const int from = qMin(row, m_lastSelected);
    const int to = qMax(row, m_lastSelected);
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i].selected = i >= from && i <= to;
}

// The bounds need no clamping because only existing rows are tested: 3 to 1000 in a list of 10
// selects rows 3 to 9 and returns 7. With from greater than to, every flag is cleared and 0
// returned.
int TimeAxisListModel::selectRange(int from, int to)
{
    int n = 0;
    for (int i = 0; i < m_items.size(); ++i) {
        m_items[i].selected = i >= from && i <= to;
        n += m_items[i].selected ? 1 : 0;
    }
    return n;
}
