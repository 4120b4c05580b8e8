/*
 * Keeps the rows of one transfer list in memory and refreshes them from the task store without
 * blocking the window. A refresh, asked for directly or by the timer, goes through startRead to a
 * reader thread, and applyRows then takes over the result, from which data answers the view. The
 * reader works on its own shared copies, and the model's members change only outside it.
 * setListKind has to come before the first refresh, because no read starts while the kind is
 * negative.
 */
#include "TransfModel.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "PlainText.h"
#include "StartRequest.h"
#include "TransfDB.h"
#include "TransfView.h"
#include "TransferWindowHost.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>

using QuorixPC::TransfFileInfo;

namespace {

// Parses through double, so text with a fraction is accepted and cut: "1536.7" gives 1536. Empty
// or non-numeric text gives 0.
qint64 truncatedNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? qint64(value) : 0;
}

// Each icon scaled once per size for every list and every window: a view keys what it caches of
// a decoration on the pixmap's identity, so a fresh copy per paint (or per model) would pile up
// copies in Qt's pixmap cache. Bounded by the kinds of icons and sizes.
QPixmap iconPicture(const QString &resource, int side)
{
    // The table has no lock and holds pixmaps, so this may be called on the GUI thread only, as
    // data does. At scale 1.5 the folder icon is kept under its resource path followed by "|36".
    static QHash<QString, QPixmap> pictures;
    const QString key = resource + QLatin1Char('|') + QString::number(side);
    auto it = pictures.constFind(key);
    if (it != pictures.constEnd())
        return *it;
    const QPixmap pixmap = DpiPicture(resource, g_config.dpiScale).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pictures.insert(key, pixmap);
    return pixmap;
}

} // namespace

TransfModel::TransfModel(TransferWindowHost *host, TransfView *view)
    : QAbstractTableModel(nullptr), m_host(host), m_view(view), m_timer(new QTimer(this))
{
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &TransfModel::timerrefresh);
}

TransfModel::~TransfModel() = default;

int TransfModel::rowCount(const QModelIndex &) const
{
    return m_rows.size();
}

int TransfModel::columnCount(const QModelIndex &) const
{
    // Data exists for columns 0 to 3 only; the last three are the button cells the delegate
    // paints.
    return kColumns;
}

Qt::ItemFlags TransfModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractTableModel::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// Setting the same kind again does nothing, so a read under way stays valid. A new kind makes that
// read's answer stale, but the rows shown stay until a later read is applied or cleanall runs.
void TransfModel::setListKind(int kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    ++m_generation;
}

bool TransfModel::isRefreshing() const
{
    return m_timer->isActive();
}

bool TransfModel::startautorefresh()
{
    // Reads at once, since the timer first fires only after a full interval. The result describes
    // the rows held before that read arrives.
    const bool hasRows = refresh();
    m_timer->start();
    return hasRows;
}

void TransfModel::stopautorefresh()
{
    // Stops further reads by the timer only; one already under way is still applied.
    m_timer->stop();
}

void TransfModel::timerrefresh()
{
    refresh();
}

bool TransfModel::refresh()
{
    // Counted even when startRead merely queues the request. If 5 starts a read and 6 and 7 arrive
    // meanwhile, the first answer covers 5 and the single follow-up read, started at 7, covers
    // both others.
    ++m_requestSerial;
    startRead();
    return !m_rows.isEmpty();
}

// The new generation keeps a read under way from refilling the list. Both lists must be emptied
// together: with the raw rows left behind, the next read could compare as unchanged and the list
// would stay empty.
void TransfModel::cleanall()
{
    ++m_generation;
    beginResetModel();
    m_rows.clear();
    m_rawRows.clear();
    endResetModel();
}

void TransfModel::startRead()
{
    if (m_kind < 0)
        return;
    // One read runs at a time. Requests made meanwhile are merged into one follow-up, which
    // applyRows starts.
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    m_readAgain = false;
    // Taken now, as the members may change before the answer comes; applyRows compares these
    // values with the current ones.
    const quint64 generation = m_generation;
    const quint64 serial = m_requestSerial;
    const int kind = m_kind;
    // The store serialises its statements behind the running tasks' writes; waiting for it
    // here would stall the window, so the read runs on a thread of its own. So do the
    // comparison with the rows shown and the records' conversion: a list of ten thousand rows
    // costs tens of milliseconds to compare, convert or free. The rows shown are shared with
    // the reader, not copied.
    auto read = std::make_shared<HistoryRead>();
    const QList<QStringList> shown = m_rawRows;
    QThread *reader = QThread::create([read, kind, shown] {
        TransfDB::instance()->selectHistory(kind, read->rows);
        read->changed = read->rows != shown;
        if (!read->changed) {
            // Freed here rather than on the window's thread.
            read->rows.clear();
            return;
        }
        read->records.reserve(read->rows.size());
        for (const QStringList &row : qAsConst(read->rows))
            read->records.append(recordFromRow(row));
    });
    startRequest(reader, this, &QThread::finished,
                 [this, read, generation, serial, kind] { applyRows(generation, serial, kind, *read); });
}

void TransfModel::applyRows(quint64 generation, quint64 serial, int kind, HistoryRead &read)
{
    // Cleared for a dropped answer too, or no further read could start. For example, a read begun
    // in generation 3 is ignored once setListKind has made it 4.
    m_reading = false;
    if (generation == m_generation && kind == m_kind) {
        m_answeredSerial = serial;
        // Unchanged rows cause no model reset, which would clear the selection. The signal below
        // is sent in either case.
        if (read.changed) {
            beginResetModel();
            // Raw rows and records are swapped inside the same reset, so they keep describing the
            // same rows. The old lists leave with the read instead of being copied.
            m_rawRows.swap(read.rows);
            m_rows.swap(read.records);
            endResetModel();
        }
        ++m_reloadsApplied;
        emit reloaded(m_rows.isEmpty(), m_kind);
    }
    // This follow-up uses the kind and generation of now, so it also serves a list whose last
    // answer was just dropped.
    if (m_readAgain)
        startRead();
}

// Uses no member, which lets the reader thread call it. A row with too few columns gives a default
// record instead of reading past its end.
TransfFileInfo TransfModel::recordFromRow(const QStringList &row)
{
    TransfFileInfo record;
    if (row.size() < TransfDB::kColumns)
        return record;
    record.area = TransferArea(row.at(TransfDB::Area).toInt());
    record.progresstype = TransferKind(row.at(TransfDB::ProgressType).toInt());
    record.filename = row.at(TransfDB::FileName);
    record.srcpath = row.at(TransfDB::SrcPath);
    record.allsize = truncatedNumber(row.at(TransfDB::AllSize));
    record.tarpath = row.at(TransfDB::TarPath);
    record.id = row.at(TransfDB::Id);
    record.status = row.at(TransfDB::Status).toInt();
    record.statustext = row.at(TransfDB::StatusText);
    record.endtime = truncatedNumber(row.at(TransfDB::EndTime));
    record.isdir = row.at(TransfDB::IsDir).toInt() != 0;
    return record;
}

QString TransfModel::statusText(int status)
{
    switch (status) {
    case 1:
        return tr("已完成");
    case 3:
        return tr("已取消");
    case 4:
        return tr("失败");
    default:
        return tr("未完成");
    }
}

// Each step includes its lower bound: scale 1.5 is not below 1.5 and gives 18 pixels, and 2.25 or
// more keeps the initial 24.
QFont TransfModel::rowFont(double scale)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setWeight(57);
    int pixels = 24;
    if (scale < 1)
        pixels = 12;
    else if (scale < 1.25)
        pixels = 14;
    else if (scale < 1.5)
        pixels = 16;
    else if (scale < 1.75)
        pixels = 18;
    else if (scale < 2)
        pixels = 20;
    else if (scale < 2.25)
        pixels = 22;
    font.setPixelSize(pixels);
    return font;
}

QVariant TransfModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const double scale = g_config.dpiScale;
    // Answered before the column is looked at, so the button columns get the same font.
    if (role == Qt::FontRole)
        return rowFont(scale);
    const TransfFileInfo &record = m_rows.at(index.row());
    switch (index.column()) {
    case 0:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return role == Qt::ToolTipRole ? PlainText::toolTip(record.filename) : PlainText::shown(record.filename);
        if (role == Qt::DecorationRole) {
            QString path;
            if (record.isdir) {
                path = QStringLiteral(":/iconview/IconView/folder.png");
            } else {
                // Only the part after the last dot counts, in lower case: "a.TAR.GZ" looks up
                // "gz". A name without a dot asks for the icon of an empty suffix.
                const int dot = record.filename.lastIndexOf(QLatin1Char('.'));
                const QString suffix = dot < 0 ? QString() : record.filename.mid(dot + 1).toLower();
                path = m_host ? m_host->listViewIcon(suffix) : QString();
            }
            return iconPicture(path, int(24 * scale));
        }
        break;
    case 1:
        // A negative size is raised to 0 first; cast straight to unsigned it would show as an
        // enormous one.
        if (role == Qt::DisplayRole)
            return FormatSize(quint64(qMax<qint64>(record.allsize, 0)), 2);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        break;
    case 2:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return QDateTime::fromSecsSinceEpoch(record.endtime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        break;
    case 3:
        if (role == Qt::DisplayRole)
            return statusText(record.status);
        // A failure's cause; for a done folder upload, the files it went without and why.
        if (role == Qt::ToolTipRole && (record.status == 4 || record.status == 1)
            && !record.statustext.isEmpty())
            return PlainText::toolTip(record.statustext);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        if (role == Qt::ForegroundRole && record.status == 4)
            return QColor(255, 0, 0);
        break;
    default:
        break;
    }
    return QVariant();
}
