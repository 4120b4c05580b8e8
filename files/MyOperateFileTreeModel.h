#pragma once

#include "FileRecords.h"

#include <QAbstractItemModel>
#include <QPixmap>
#include <QHash>
#include <QSet>
#include <QVariant>

#include <memory>

class FileBrowserHost;
class MyOperateFileTreeNode;
class QWidget;

// The box's folders for the destination-folder chooser, fetched lazily: one listing of at most
// 200 sub-folders each time a folder is opened. Fetches run in the background; the view keeps
// painting and the rows are inserted when the reply comes. Each fetch is tied to the folder that
// asked for it, so a reply that comes after the wait ended, or after the model is gone, is
// dropped instead of filling some other folder.
class MyOperateFileTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    static constexpr int kPageSize = 200;
    static constexpr int kFetchLimitMs = 5000;

    // mainWindow supplies this computer's client name and the file icons (FileBrowserHost);
    // inSafebox offers this computer's safebox, otherwise its two backup folders.
    MyOperateFileTreeModel(QWidget *mainWindow, bool inSafebox, bool spare);
    ~MyOperateFileTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;

    // The device path of an item ("Name" for the invisible root).
    QString pathOf(const QModelIndex &index) const;
    // Folders whose listing has been asked for and not yet answered.
    int pendingFetches() const { return m_pending.size(); }

signals:
    // A fetch ended: answered, failed or given up after the time limit.
    void getfilelistover();

public slots:
    void fetchMoreError(int code, QString message);
    void fetchMoreOver(QVariant list, int pages);
    void OnExpanded(const QModelIndex &index);
    void OnCollapsed(const QModelIndex &index);

private:
    MyOperateFileTreeNode *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOfNode(MyOperateFileTreeNode *node) const;
    // The end of one fetch, for the folder it was made for.
    void finishFetch(MyOperateFileTreeNode *node, QObject *ticket, const QuorixPC::FileInfoList &list);

    QPixmap folderPicture(bool open, int scale) const;

    FileBrowserHost *m_host = nullptr;
    // The closed and the open folder's picture at the scale they were made for.
    mutable QPixmap m_folderPictures[2];
    mutable int m_folderPictureScale = 0;
    std::unique_ptr<MyOperateFileTreeNode> m_root;
    // The reply of the fetch being applied.
    QuorixPC::FileInfoList m_result;
    // The folder of each running fetch and the object that carries its connections; deleting the
    // object cuts a fetch off.
    QHash<MyOperateFileTreeNode *, QObject *> m_pending;
    // Folders the view shows open. A reply for one of them must not make it fetchable again, or
    // every later layout pass of the view would list an empty folder once more.
    QSet<MyOperateFileTreeNode *> m_openInView;
};
