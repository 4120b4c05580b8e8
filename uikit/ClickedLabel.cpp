/*
 * Emits clicked() after the base label has handled a mouse release.
 */
#include "ClickedLabel.h"

ClickedLabel::ClickedLabel(QWidget *parent) : QLabel(parent) {}

void ClickedLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    emit clicked();
}
