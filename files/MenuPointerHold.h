#pragma once

#include <QPointer>

class QWidget;

// Holds the pointer for a view from the press that opens its context menu until that menu has
// closed, as the button's own grab does while the button stays down.
//
// A quick click (press and release a few milliseconds apart) ends the button's grab before the
// menu is mapped. The menu then appears under the pointer outside any grab: the window manager
// sees the pointer leave the main window, and one whose focus follows the pointer (twm) moves the
// focus to the root. Qt takes the lost focus for the application being left and closes its pop-ups
// 100 ms later. With the pointer held, the crossing into the menu is reported to this client
// only, the window manager sees nothing and the focus stays. The menu's own grab takes over from
// this one while the menu is open; the hold is let go when the menu has closed.
class MenuPointerHold
{
public:
    explicit MenuPointerHold(QWidget *widget);
    ~MenuPointerHold();
    MenuPointerHold(const MenuPointerHold &) = delete;
    MenuPointerHold &operator=(const MenuPointerHold &) = delete;

    bool isHeld() const { return m_held; }

private:
    QPointer<QWidget> m_widget;
    bool m_held = false;
};
