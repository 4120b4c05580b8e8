/*
 * Tracks whether the pointer is inside the row and repaints on each change, so paintEvent adds a
 * blue frame only while it is.
 */
#include "HoverOutlineRow.h"

#include <QPainter>

HoverOutlineRow::HoverOutlineRow(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void HoverOutlineRow::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void HoverOutlineRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void HoverOutlineRow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_hovered)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(QStringLiteral("#4A81FD")));
    painter.setBrush(Qt::NoBrush);
    // Shrunk by one, or the right and bottom lines would fall outside the row.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
