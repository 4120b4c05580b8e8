/*
 * Draws a button from one of four pictures, chosen from the enabled flag and a hover and press
 * state that the mouse handlers keep themselves. The handlers do not call QPushButton's own, so a
 * mouse click is emitted by hand on release.
 */
#include "SPushButton.h"

#include <QMouseEvent>
#include <QPainter>

SPushButton::SPushButton(QWidget* parent)
    : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void SPushButton::setNormalPixmap(const QString& path)
{
    m_normalPath = path;
    m_normalPixmap = QPixmap(path);
    // A picture that does not load leaves a null pixmap of size 0 x 0: the button disappears
    // rather than showing the style's empty frame.
    m_pixmapSize = m_normalPixmap.isNull() ? QSize(0, 0) : m_normalPixmap.size();
    setFixedSize(m_pixmapSize);
    update();
}

void SPushButton::setHoverPixmap(const QString& path)
{
    m_hoverPath = path;
    m_hoverPixmap = QPixmap(path);
}

void SPushButton::setPressedPixmap(const QString& path)
{
    m_pressedPath = path;
    m_pressedPixmap = QPixmap(path);
}

void SPushButton::setDisabledPixmap(const QString& path)
{
    m_disabledPath = path;
    m_disabledPixmap = QPixmap(path);
}

void SPushButton::resetState()
{
    m_state = Normal;
    update();
}

// Falls back to the normal picture when the wanted one is null. Pressed also needs m_pressed,
// because any mouse button sets the state but only the reacting one sets the flag.
const QPixmap& SPushButton::currentPixmap() const
{
    if (!isEnabled())
        return m_disabledPixmap.isNull() ? m_normalPixmap : m_disabledPixmap;
    switch (m_state) {
    case Hovered:
        return m_hoverPixmap.isNull() ? m_normalPixmap : m_hoverPixmap;
    case Pressed:
        return (!m_pressedPixmap.isNull() && m_pressed) ? m_pressedPixmap : m_normalPixmap;
    default:
        return m_normalPixmap;
    }
}

void SPushButton::mousePressEvent(QMouseEvent* event)
{
    m_state = Pressed;
    if (event->button() == m_reactButton) {
        m_pressed = true;
        update();
    }
}

// Clicks only if the press began here and the release is still inside; dragging out cancels.
void SPushButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->pos()) && m_pressed) {
        m_state = Normal;
        update();
        emit clicked(false);
    }
    // Written after clicked() returns, so a slot must leave the button alive until then.
    m_pressed = false;
}

void SPushButton::enterEvent(QEvent*)
{
    m_state = Hovered;
    update();
}

void SPushButton::leaveEvent(QEvent*)
{
    m_state = Normal;
    update();
}

void SPushButton::paintEvent(QPaintEvent*)
{
    const QPixmap& pixmap = currentPixmap();
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), pixmap);
}
