#pragma once

#include <QStyledItemDelegate>

class TreeView;

// Paints the detail view's rows and makes its in-cell name editor. A committed name is handed
// back to the view, which checks it and asks the box once the editor has closed. A name the
// column cuts shows whole in a tool tip.
class TreeDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TreeDelegate(TreeView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Whether the row's name is cut (elided) in its column as the row is painted.
    bool isNameCut(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    // The row height at the current scale.
    static int rowHeight();

public slots:
    void nameEditorChanged();

private:
    TreeView *m_view;
};
