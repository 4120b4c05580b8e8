/*
 * Presents the box's folders to a Qt item view as a tree that is filled folder by folder, on
 * demand. The constructor lays down fixed top folders under a hidden root; opening one leads
 * through fetchMore() to a background listing, whose reply, error or timeout ends in
 * finishFetch(), where new rows are added. m_pending holds one ticket object per folder being
 * listed, and a result counts only while its ticket is still there. A node's expanded flag serves
 * both the folder picture and canFetchMore(), so the view's expand and collapse events have to
 * reach OnExpanded() and OnCollapsed().
 */
#include "MyOperateFileTreeModel.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "FileBrowserHost.h"
#include "FileInfoListThread.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "MyOperateFileTreeNode.h"
#include "PlainText.h"
#include "StartRequest.h"
#include "TessaroSettings.h"

#include <QPixmap>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace {

// Serves as the column title and as both name and path of the hidden root.
const QString kRootName = QStringLiteral("Name");

// Lower-case text after the last dot: "Photo.JPG" gives "jpg". A name without a dot, or ending in
// one, gives an empty string.
QString suffixOf(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

// The host stays null when the window is not a FileBrowserHost, and uses of it check for that. The
// last parameter is ignored.
MyOperateFileTreeModel::MyOperateFileTreeModel(QWidget *mainWindow, bool inSafebox, bool)
    : QAbstractItemModel(nullptr),
      m_host(dynamic_cast<FileBrowserHost *>(mainWindow)),
      m_root(std::make_unique<MyOperateFileTreeNode>(kRootName, kRootName, QString(), true, 0, 0))
{
    QuorixPC::registerMetaTypes();
    const QString uuid = g_config.sessionInfo.uuid;
    const QString clientName = m_host ? m_host->browserClientName() : QString();
    if (inSafebox) {
        m_root->addChild(QStringLiteral("保险箱"), QStringLiteral("safebox/") + uuid + QLatin1Char('/'),
                         QStringLiteral("safebox/") + clientName + QLatin1Char('/'), true, 0, 0);
    } else {
        // Each folder gets two paths that differ only in the owner part: with uuid U and client
        // name C, "backup/U/上传" is the path and "backup/C/上传" the client path.
        for (const QString &folder : {QStringLiteral("备份"), QStringLiteral("上传")})
            m_root->addChild(folder, QStringLiteral("backup/") + uuid + QLatin1Char('/') + folder,
                             QStringLiteral("backup/") + clientName + QLatin1Char('/') + folder, true, 0, 0);
    }
}

// The tickets are children of the model, but QObject's destructor would delete them only after the
// members, the node tree among them, are gone.
MyOperateFileTreeModel::~MyOperateFileTreeModel()
{
    // Running fetches lose their connections here, before the nodes go.
    qDeleteAll(m_pending);
    m_pending.clear();
}

// An invalid index stands for the hidden root. Other indexes carry their node as a raw pointer, so
// a node must live as long as indexes to it are in use.
MyOperateFileTreeNode *MyOperateFileTreeModel::nodeOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return m_root.get();
    return static_cast<MyOperateFileTreeNode *>(index.internalPointer());
}

QModelIndex MyOperateFileTreeModel::indexOfNode(MyOperateFileTreeNode *node) const
{
    if (!node || node == m_root.get() || !node->parent())
        return QModelIndex();
    return createIndex(node->parent()->indexOf(node), 0, node);
}

QModelIndex MyOperateFileTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!m_root || row < 0 || column < 0 || column >= 1)
        return QModelIndex();
    MyOperateFileTreeNode *parentNode = nodeOf(parent);
    MyOperateFileTreeNode *child = parentNode ? parentNode->child(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex MyOperateFileTreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    MyOperateFileTreeNode *p = nodeOf(index)->parent();
    // A top folder's parent is the hidden root, which the view knows only as the invalid index.
    if (!p || !p->parent())
        return QModelIndex();
    return createIndex(p->parent()->indexOf(p), 0, p);
}

int MyOperateFileTreeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    MyOperateFileTreeNode *node = nodeOf(parent);
    return node ? node->childCount() : 0;
}

int MyOperateFileTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// Every folder shows an expander: whether it has sub-folders is only known once it is listed.
bool MyOperateFileTreeModel::hasChildren(const QModelIndex &) const
{
    return true;
}

QVariant MyOperateFileTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return QVariant();
    const MyOperateFileTreeNode *node = nodeOf(index);
    if (!node)
        return QVariant();
    const int s = int(g_config.dpiScale);
    switch (role) {
    case Qt::DisplayRole:
        return PlainText::shown(node->name());
    case Qt::DecorationRole: {
        if (node->isDir())
            return folderPicture(node->expanded(), s);
        // Entries that are not folders get the host's icon for their suffix, or the folder picture
        // when there is no host or no icon.
        const QString icon = m_host ? m_host->browserListViewIcon(suffixOf(node->name())) : QString();
        return DpiPicture(icon.isEmpty() ? QStringLiteral(":/common/Common/folder.png") : icon, g_config.dpiScale);
    }
    case Qt::FontRole:
        return GetDpiFont(s, 50, QStringLiteral("微软雅黑"));
    default:
        return QVariant();
    }
}

// The view asks for every row's picture whenever it lays the rows out; decoding and smoothly
// scaling the picture each time held the window up for tens of milliseconds per opened folder.
QPixmap MyOperateFileTreeModel::folderPicture(bool open, int scale) const
{
    QPixmap &kept = m_folderPictures[open ? 1 : 0];
    if (kept.isNull() || m_folderPictureScale != scale) {
        // Both pictures share one recorded scale, so both are dropped when it changes. Otherwise,
        // going from 1 to 2, renewing the open picture would record scale 2 and the closed one
        // would keep passing as valid at 24 pixels.
        if (m_folderPictureScale != scale) {
            m_folderPictures[0] = QPixmap();
            m_folderPictures[1] = QPixmap();
            m_folderPictureScale = scale;
        }
        const QPixmap picture(open ? QStringLiteral(":/common/Common/folder2.png")
                                   : QStringLiteral(":/common/Common/folder.png"));
        kept = picture.scaled(24 * scale, 24 * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return kept;
}

QVariant MyOperateFileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return kRootName;
    return QVariant();
}

// The expanded flag decides, not the number of children, so a collapsed folder can be listed
// again; finishFetch() then leaves out what is already there.
bool MyOperateFileTreeModel::canFetchMore(const QModelIndex &parent) const
{
    const MyOperateFileTreeNode *node = nodeOf(parent);
    return node && node != m_root.get() && !node->expanded();
}

void MyOperateFileTreeModel::fetchMore(const QModelIndex &parent)
{
    MyOperateFileTreeNode *node = nodeOf(parent);
    if (!node || node == m_root.get())
        return;
    if (!node->isDir()) {
        node->setExpanded(false);
        return;
    }
    // One listing per folder at a time: the view may ask again while the first is on its way.
    if (m_pending.contains(node))
        return;

    const int area = node->path().startsWith(QLatin1String("safebox/")) ? 2 : 0;
    // The ticket is the context object of the timer and of both reply handlers, so deleting it
    // cancels all three. It must be in m_pending before the request starts, or finishFetch() would
    // reject the result.
    auto *ticket = new QObject(this);
    m_pending.insert(node, ticket);

    auto *thread = new FileInfoListThread(area, {QStringLiteral("win")}, node->path(), node->clientPath(),
                                          QStringLiteral("dir"), QStringLiteral("none"), 0, kPageSize);
    // The folder stays as it was when the box does not answer in time; a later reply is dropped.
    QTimer::singleShot(TessaroSettings::get().waitMs(kFetchLimitMs), ticket,
                       [this, node, ticket] { finishFetch(node, ticket, {}); });
    // The handlers hold the node as a raw pointer, so no node may be deleted while it has an entry
    // in m_pending. Success passes the list through m_result; an error ends like a timeout, with
    // an empty list.
    startRequest(
        thread, ticket, &FileInfoListThread::myfinished,
        [this, node, ticket](QVariant list, int pages) {
            fetchMoreOver(list, pages);
            finishFetch(node, ticket, m_result);
        },
        &FileInfoListThread::myerror,
        [this, node, ticket](int code, QString message) {
            fetchMoreError(code, message);
            finishFetch(node, ticket, {});
        });
}

void MyOperateFileTreeModel::fetchMoreOver(QVariant list, int)
{
    m_result = list.value<QuorixPC::FileInfoList>();
}

void MyOperateFileTreeModel::fetchMoreError(int, QString)
{
    m_result.clear();
}

void MyOperateFileTreeModel::finishFetch(MyOperateFileTreeNode *node, QObject *ticket,
                                         const QuorixPC::FileInfoList &list)
{
    // Whichever comes first of reply, error and timeout removes the entry; a later one finds no
    // ticket, or that of a newer fetch, and is dropped.
    if (m_pending.value(node) != ticket)
        return;
    m_pending.remove(node);
    // Deleted later, not at once, because this may be running inside a handler that belongs to the
    // ticket.
    ticket->deleteLater();

    // Entries the folder shows already (from an earlier opening) are not added twice.
    QSet<QPair<QString, QString>> present;
    for (int row = 0; row < node->childCount(); ++row)
        present.insert({node->child(row)->name(), node->child(row)->path()});
    QuorixPC::FileInfoList added;
    for (const QuorixPC::FileInfo &info : list) {
        const QPair<QString, QString> key{info.name, info.path};
        if (present.contains(key))
            continue;
        // Recording the key here also drops repeats within the same listing.
        present.insert(key);
        added << info;
    }
    // Qt needs a non-empty range announced before the nodes are added. With 3 children present and
    // 2 new ones, the rows are 3 to 4.
    if (!added.isEmpty()) {
        const int first = node->childCount();
        beginInsertRows(indexOfNode(node), first, first + added.size() - 1);
        for (const QuorixPC::FileInfo &info : qAsConst(added))
            node->addChild(info.name, info.path, info.clientPath, info.dir, qint64(info.size), info.id);
        endInsertRows();
    }
    // An empty or failed listing leaves the folder to be listed again when it is next opened.
    node->setExpanded(!list.isEmpty() || m_openInView.contains(node));
    // The picture depends on the expanded flag just set, so the row is announced as changed.
    const QModelIndex index = indexOfNode(node);
    emit dataChanged(index, index, {Qt::DecorationRole});
    // On success the list parameter refers to m_result itself, so it must not be read after this.
    m_result.clear();
    // Sent after failures and timeouts too, but not for a dropped reply.
    emit getfilelistover();
}

void MyOperateFileTreeModel::OnExpanded(const QModelIndex &index)
{
    MyOperateFileTreeNode *node = index.isValid() ? nodeOf(index) : nullptr;
    if (!node)
        return;
    // Noted before the fetch, so that finishFetch() keeps the folder marked as expanded even when
    // the listing is empty.
    m_openInView.insert(node);
    // The view only asks for more rows while it lays the folder out; a folder opened while a
    // layout is still pending would otherwise never be listed.
    if (!node->expanded())
        fetchMore(index);
    // Set without waiting for the reply: the open picture is used at once and canFetchMore() stops
    // asking.
    node->setExpanded(true);
}

void MyOperateFileTreeModel::OnCollapsed(const QModelIndex &index)
{
    if (MyOperateFileTreeNode *node = index.isValid() ? nodeOf(index) : nullptr) {
        // Clearing the flag lets the next opening fetch again. A listing still on its way is not
        // cancelled, and entries it brings set the flag again.
        node->setExpanded(false);
        m_openInView.remove(node);
    }
}

// An invalid index gives the hidden root's path, which is the word "Name" and not a folder in the
// box.
QString MyOperateFileTreeModel::pathOf(const QModelIndex &index) const
{
    const MyOperateFileTreeNode *node = nodeOf(index);
    return node ? node->path() : kRootName;
}
