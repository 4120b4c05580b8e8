/*
 * Paints a selected item in three layers: a filled rounded frame, the standard item, and the
 * frame's outline again, so that the item's own painting cannot cover the border.
 */
#include "FileDelegate.h"

#include "FileModel.h"

#include <QListView>
#include <QPainter>

FileDelegate::FileDelegate(QListView *view) : QStyledItemDelegate(nullptr), m_view(view)
{
}

void FileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    // The cast gives null for any other model, which then has to answer SelectedRole.
    auto *model = qobject_cast<FileModel *>(m_view->model());
    const bool selected = model ? model->isSelected(index.row()) : index.data(SelectedRole).toBool();

    QStyleOptionViewItem copy(option);
    // Keeps the item's own text colour when the style draws it as highlighted.
    const QVariant foreground = index.data(Qt::ForegroundRole);
    if (foreground.isValid())
        copy.palette.setColor(QPalette::All, QPalette::HighlightedText,
                              foreground.value<QBrush>().color());

    // A one-pixel outline reaches one pixel beyond its rectangle: a 100-pixel item needs a
    // 99-pixel frame.
    const QRect frame(option.rect.topLeft(),
                      QSize(option.rect.width() - 1, option.rect.height() - 1));
    QPen pen(QColor(QStringLiteral("#3C5389")), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    if (selected) {
        painter->save();
        painter->setPen(pen);
        painter->setBrush(QColor(QStringLiteral("#2C3449")));
        painter->drawRoundedRect(frame, 4, 4, Qt::AbsoluteSize);
        painter->restore();
    }
    QStyledItemDelegate::paint(painter, copy, index);
    if (selected) {
        painter->save();
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(frame, 4, 4, Qt::AbsoluteSize);
        painter->restore();
    }
}
