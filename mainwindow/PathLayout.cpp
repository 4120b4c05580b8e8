/*
 * Places the crumbs in one row for the scroll area around them. minimumSize() adds up the widths
 * that setGeometry() then uses, so both must skip the same items and use the same gap, or the
 * scroll range no longer matches the row.
 */
#include "PathLayout.h"

#include <QWidget>

namespace {

const int kGap = 10;
const int kHeight = 26;

}  // namespace

PathLayout::PathLayout(QWidget *parent, int margin) : QLayout(parent)
{
    setContentsMargins(margin, margin, margin, margin);
}

PathLayout::~PathLayout()
{
    // The layout destroys its widgets too; the loop ends when takeAt() returns null for an empty
    // list.
    while (QLayoutItem *item = takeAt(0)) {
        delete item->widget();
        delete item->layout();
        delete item;
    }
}

void PathLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *PathLayout::itemAt(int index) const
{
    return m_items.value(index, nullptr);
}

QLayoutItem *PathLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int PathLayout::count() const
{
    return m_items.size();
}

QSize PathLayout::sizeHint() const
{
    return minimumSize();
}

QSize PathLayout::minimumSize() const
{
    int width = 0;
    // The gap counts after the last item as well: widths 40 and 60 give 50 + 70 = 120.
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            width += item->sizeHint().width() + kGap;
    QSize size(width, kHeight);
    // QLayout::margin() is -1 while the four margins differ, as the crumbs' margins do.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    size += QSize(2 * margin(), 2 * margin());
QT_WARNING_POP
    return size;
}

void PathLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    for (QLayoutItem *item : m_items) {
        // A hidden crumb waits for a deeper location and takes no room.
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        item->setGeometry(QRect(QPoint(x, area.y()), hint));
        x += hint.width() + kGap;
    }
}
