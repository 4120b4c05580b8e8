#pragma once

#include <QRect>

class QWidget;

// Where a top-level window's body stands on the screen as the display server shows it. Qt learns
// of a window manager's placement only from the notices the window manager sends, and until then
// (or when one went missing) it keeps an old position, the top-left corner of the screen among
// them; what is placed by that idea lands far from the window.
class WindowOnScreen
{
public:
    static QRect bodyRect(const QWidget *window);
};
