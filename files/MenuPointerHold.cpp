#include "MenuPointerHold.h"

#include <QWidget>

MenuPointerHold::MenuPointerHold(QWidget *widget) : m_widget(widget)
{
    // Another grab (a drag, a pop-up already open) is left as it is: it keeps the pointer itself.
    if (!widget || !widget->isVisible() || QWidget::mouseGrabber())
        return;
    widget->grabMouse();
    m_held = QWidget::mouseGrabber() == widget;
}

MenuPointerHold::~MenuPointerHold()
{
    if (m_held && m_widget && QWidget::mouseGrabber() == m_widget)
        m_widget->releaseMouse();
}
