/*
 * Feeds the record list from m_records, which is filled from the store one page at a time. refresh
 * starts again at page 0 and loadNextPage adds the following page; both call appendPage, which
 * must run inside a model reset because it changes the rows. The timer goes through timerrefresh,
 * which may hold a refresh back. m_busy keeps refresh and loadNextPage from running inside one
 * another.
 */
#include "BakTreeModel.h"

#include "BakDB.h"
#include "BakTreeView.h"
#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "PlainText.h"
#include "TransferWindowHost.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>

namespace {

// A scale on a boundary takes the next larger size: 1.49 gives 16 and 1.5 gives 18.
int pixelSizeFor(double s)
{
    if (s < 1)
        return 12;
    if (s < 1.25)
        return 14;
    if (s < 1.5)
        return 16;
    if (s < 1.75)
        return 18;
    if (s < 2)
        return 20;
    if (s < 2.25)
        return 22;
    return 24;
}

// A cancelled record did not succeed either, but it is shown without the red text and the reason
// tip.
bool shownAsFailure(const BakRecordInfo &record)
{
    return !record.success && record.statustext != QStringLiteral("取消");
}

} // namespace

// The view measures its column widths with this same font, so a change here reaches both.
QFont BakTreeModel::rowFont(double scale)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setWeight(57);
    font.setPixelSize(pixelSizeFor(scale));
    return font;
}

BakTreeModel::BakTreeModel(TransferWindowHost *host, BakTreeView *view)
    : QAbstractTableModel(view), m_host(host), m_view(view), m_timer(new QTimer(this))
{
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &BakTreeModel::timerrefresh);
}

bool BakTreeModel::isAutoRefreshing() const
{
    return m_timer->isActive();
}

// The table is flat: a valid parent has no rows, so the tree view finds no children under a
// record.
int BakTreeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_records.size();
}

int BakTreeModel::columnCount(const QModelIndex &parent) const
{
    // Name, size, end time and result, then three columns that hold only the delegate's buttons.
    return parent.isValid() ? 0 : 7;
}

Qt::ItemFlags BakTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractTableModel::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant BakTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_records.size())
        return QVariant();
    const BakRecordInfo &record = m_records.at(index.row());
    const int column = index.column();
    const double s = g_config.dpiScale;
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return PlainText::shown(record.filename);
        case 1:
            // A negative size is raised to 0 first, as the unsigned cast would turn -1 into an
            // enormous number.
            return FormatSize(quint64(qMax<qint64>(0, record.allsize)), 2);
        case 2:
            return QDateTime::fromSecsSinceEpoch(record.etime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case 3:
            if (record.success)
                return tr("已完成");
            return record.statustext == QStringLiteral("取消") ? QStringLiteral("取消") : QStringLiteral("失败");
        default:
            return QVariant();
        }
    case Qt::DecorationRole: {
        if (column != 0 || !m_host)
            return QVariant();
        // Only the last dot counts: "a.tar.GZ" gives "gz", and a name without a dot gives an empty
        // suffix.
        const int dot = record.filename.lastIndexOf(QLatin1Char('.'));
        const QString suffix = dot < 0 ? QString() : record.filename.mid(dot + 1).toLower();
        const QPixmap icon(m_host->listViewIcon(suffix));
        return icon.scaled(int(24 * s), int(24 * s), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    case Qt::ToolTipRole:
        if (column == 0)
            return PlainText::toolTip(record.filename);
        if (column == 2)
            return QDateTime::fromSecsSinceEpoch(record.etime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (column == 3 && shownAsFailure(record))
            return PlainText::toolTip(record.statustext);
        return QVariant();
    case Qt::FontRole:
        return rowFont(s);
    case Qt::TextAlignmentRole:
        if (column >= 1 && column <= 3)
            return int(Qt::AlignCenter);
        return QVariant();
    case Qt::ForegroundRole:
        if (column == 3 && shownAsFailure(record))
            return QColor(255, 0, 0, 255);
        return QVariant();
    default:
        return QVariant();
    }
}

// Loads at once instead of waiting for the first tick.
int BakTreeModel::startautorefresh()
{
    m_timer->start();
    return timerrefresh();
}

void BakTreeModel::stopautorefresh()
{
    m_timer->stop();
}

int BakTreeModel::timerrefresh()
{
    // With only the first page loaded the refresh always goes ahead. After that, a value of 400 in
    // a range of 2000 is 20 percent and skips it, while 300 is 15 and does not.
    if (m_page != 0 && m_view) {
        QScrollBar *bar = m_view->verticalScrollBar();
        const int maximum = bar->maximum();
        // A range of 0 never counts as scrolled down.
        const int percent = maximum > 0 ? int(bar->value() * 100.0 / maximum) : 0;
        if (percent > 15)
            return 0;
    }
    return refresh();
}

void BakTreeModel::appendPage(int offset)
{
    QList<QStringList> rows;
    BakDB::instance()->getHistoryPage(rows, offset, kPageSize);
    // Records that ended before the clean time are dropped here, so a page can add fewer rows than
    // the store returned.
    const qint64 clean = BakDB::instance()->getCleanTime();
    // The store hands a page newest first; it is listed oldest first.
    for (int i = rows.size() - 1; i >= 0; --i) {
        const BakRecordInfo record = BakRecordInfo::fromRow(rows.at(i));
        if (record.etime >= clean)
            m_records.append(record);
    }
}

int BakTreeModel::refresh()
{
    // Resetting the model can move the scroll bar, and the view's slot for that may call
    // loadNextPage; the flag turns such a nested call away.
    if (m_busy)
        return 0;
    m_busy = true;
    m_page = 0;
    m_pageCount = 0;
    // A partly filled last page counts as a page: 450 records make 3 pages, 400 make 2.
    const int total = BakDB::instance()->historyCount();
    // An unopened store counts -1 records, which makes one empty page.
    m_pageCount = total / kPageSize + (total % kPageSize != 0 ? 1 : 0);
    beginResetModel();
    m_records.clear();
    appendPage(0);
    endResetModel();
    m_busy = false;
    if (m_view)
        emit m_view->OnRecordEmptySignal(m_records.isEmpty(), 4);
    return m_records.size();
}

void BakTreeModel::loadNextPage()
{
    if (m_busy)
        return;
    m_busy = true;
    // The step is taken back when no such page exists, so m_page keeps naming the last page
    // loaded. Page 2 starts at offset 400.
    ++m_page;
    if (m_page < m_pageCount) {
        beginResetModel();
        appendPage(m_page * kPageSize);
        endResetModel();
    } else {
        --m_page;
    }
    m_busy = false;
}

// Deletes nothing from the list's source itself: the new clean time makes appendPage pass over
// older records on later loads.
void BakTreeModel::clean()
{
    BakDB::instance()->setCleanTime(QDateTime::currentSecsSinceEpoch());
    beginResetModel();
    m_records.clear();
    endResetModel();
}

void BakTreeModel::cleanall()
{
    // A running timer would fill the list again at its next tick, since the clean time is not
    // changed here.
    m_timer->stop();
    beginResetModel();
    m_records.clear();
    endResetModel();
}
