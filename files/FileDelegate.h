#pragma once

#include <QStyledItemDelegate>

class QListView;

// Paints one item of the icon view (and of the time line's views): the standard icon and name,
// framed by a rounded rectangle while the record's selected bit is set. The selection comes from
// the model's records, not from Qt's selection model.
class FileDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Models other than the file model tell a record's selected bit through this role.
    static constexpr int SelectedRole = Qt::UserRole + 40;

    explicit FileDelegate(QListView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    QListView *m_view;
};
