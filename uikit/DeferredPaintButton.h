#pragma once

#include <QPushButton>

// A push button whose mouse press and click are painted by the event loop with everything else
// the click changed, instead of at once.
//
// Qt's buttons repaint themselves immediately on a press and again right after a click toggles
// them, each time painting every dirty part of the window. A navigation button's click moves the
// whole window, so it would be painted up to three times in one click; here it is painted once.
// Signals, check state, exclusive groups and the down state while the mouse moves in and out are
// those of QAbstractButton. Keyboard clicks are left to QAbstractButton.
class DeferredPaintButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // The left button went down on this button and is not yet released (kept, as Qt keeps it,
    // when the focus leaves in between).
    bool m_leftPressed = false;
};
