#pragma once

#include "FileRecords.h"

#include <QAbstractTableModel>

class FileBrowserHost;

// The items of one group of the time-axis page (one day, one singer or one album) for that
// group's icon grid. The selection is kept in the records themselves, with the anchor row that a
// shift-click extends from, so that one selection can run across the grids of many groups.
// None of the selection operations signals a model change: the grid repaints after calling them.
class TimeAxisListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    TimeAxisListModel(QObject *parent, FileBrowserHost *host);
    ~TimeAxisListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void addItems(const QuorixPC::FileInfoList &files);
    QuorixPC::FileInfoList items() const { return m_items; }
    int count() const { return m_items.size(); }
    QuorixPC::FileInfoList selectedItems() const;
    int selectedCount() const;
    int lastSelected() const { return m_lastSelected; }
    bool isSelected(int row) const;

    void select(int row);
    void deselect(int row);
    int selectAll();
    void clearSelection();
    void selectByShift(int row);
    int selectRange(int from, int to);

    // Forgets the decoded thumbnails every group shares (they are decoded again at their next
    // paint), so that measurements start cold.
    static void dropDecodedThumbnails();
    // What those decoded thumbnails take now, in bytes.
    static int decodedThumbnailBytes();

    // The tooltip of a record; "未知" stands for the date of a file the box has no time for.
    static QString toolTipOf(const QuorixPC::FileInfo &file);

signals:
    void OnLastSelectedChangeSignal(int row);

private:
    QPixmap decorationOf(const QuorixPC::FileInfo &file) const;
    static QPixmap iconPicture(const QString &resource, const QSize &box);

    QuorixPC::FileInfoList m_items;
    FileBrowserHost *m_host;
    int m_lastSelected = -1;
};
