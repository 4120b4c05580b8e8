/*
 * Handles the left button by hand: a press marks the button down, moves toggle that state as the
 * pointer leaves and returns, and a release inside turns it into a click. Painting is left to the
 * updates that setDown() and the check state schedule.
 */
#include "DeferredPaintButton.h"

#include <QButtonGroup>
#include <QMouseEvent>
#include <QPointer>

void DeferredPaintButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !hitButton(event->pos())) {
        event->ignore();
        return;
    }
    m_leftPressed = true;
    setDown(true);
    emit pressed();
    event->accept();
}

void DeferredPaintButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_leftPressed) {
        event->ignore();
        return;
    }
    const bool inside = hitButton(event->pos());
    if (inside != isDown()) {
        setDown(inside);
        if (inside)
            emit pressed();
        else
            emit released();
    }
    event->accept();
}

void DeferredPaintButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool wasPressed = m_leftPressed;
    m_leftPressed = false;
    // A release after the pointer left isn't a click; the move handler has already emitted
    // released().
    if (!wasPressed || !isDown()) {
        event->ignore();
        return;
    }
    if (!hitButton(event->pos())) {
        setDown(false);
        event->ignore();
        return;
    }
    // A slot run by the signals below may delete the button, so the guard is tested before members
    // are used again.
    QPointer<DeferredPaintButton> guard(this);
    setDown(false);
    // setChecked keeps the checked button of an exclusive group checked, as a click does.
    nextCheckState();
    if (!guard)
        return;
    emit released();
    if (!guard)
        return;
    const bool checked = isChecked();
    QButtonGroup *buttons = group();
    emit clicked(checked);
    if (guard && buttons) {
        emit buttons->idClicked(buttons->id(this));
        if (guard)
            emit buttons->buttonClicked(this);
    }
    event->accept();
}
