#pragma once

#include <QPoint>
#include <QStyledItemDelegate>

#include <memory>

class BakTreeModel;
class QPushButton;

// Paints the backup record list: light text colours, and in the last three columns picture
// buttons that it also operates (open the file, show its folder on the box, delete the record).
// Records that did not succeed offer only the delete button.
class BakTreeDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit BakTreeDelegate(BakTreeModel *model, QObject *parent = nullptr);
    ~BakTreeDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // -1 none, 0 hovered, 1 pressed.
    int hotState() const { return m_hotState; }
    int hotRow() const { return m_hotRow; }
    int hotColumn() const { return m_hotColumn; }

    // The view asks again for a tip once the pointer rests: over a button the button's tip is
    // the answer, or the view would take the cell's empty tip and hide the one shown.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

signals:
    void openfile(QString path);
    void OnOpenUpdateDir(QString path);
    void deltiem(int row, QString id);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QRect buttonRect(const QRect &cell) const;
    // The tip of the button under pos in a cell; empty where the pointer is on no button.
    QString buttonTip(const QModelIndex &index, const QRect &cell, const QPoint &pos) const;

    BakTreeModel *m_model;
    QPoint m_mousePos;
    std::unique_ptr<QPushButton> m_openButton;
    std::unique_ptr<QPushButton> m_folderButton;
    std::unique_ptr<QPushButton> m_deleteButton;
    int m_iconWidth = 16;
    int m_iconHeight = 16;
    int m_hotState = -1;
    int m_hotRow = -1;
    int m_hotColumn = -1;
};
