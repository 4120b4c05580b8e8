/*
 * Replaces the maximum size that QSpacerItem derives from its policies with Qt's widget limit, in
 * both directions.
 */
#include "MyLongSpacerItem.h"

#include <QWidget>

MyLongSpacerItem::MyLongSpacerItem(int width, int height, QSizePolicy::Policy horizontal,
                                   QSizePolicy::Policy vertical)
    : QSpacerItem(width, height, horizontal, vertical)
{
}

QSize MyLongSpacerItem::maximumSize() const
{
    return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}
