#include "ScreenFit.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

QRect availableArea(const QWidget *window)
{
    const QScreen *screen = window->screen();
    return screen ? screen->availableGeometry() : QRect();
}

// The window manager's frame around the window's body. The native window asks the server afresh
// once the window manager has taken the window in; the widget's own idea of its frame follows
// only its next move or resize.
QMargins frameMargins(const QWidget *window)
{
    if (const QWindow *native = window->windowHandle())
        return native->frameMargins();
    const QRect frame = window->frameGeometry();
    const QRect body = window->geometry();
    return QMargins(body.left() - frame.left(), body.top() - frame.top(), frame.right() - body.right(),
                    frame.bottom() - body.bottom());
}

QRect frameRect(const QWidget *window)
{
    return window->geometry().marginsAdded(frameMargins(window));
}

} // namespace

bool ScreenFit::fits(const QWidget *window)
{
    if (!hasRealScreen())
        return true;
    const QRect area = availableArea(window);
    return area.isEmpty() || area.contains(frameRect(window));
}

bool ScreenFit::hasRealScreen()
{
    // The offscreen platform paints into memory: its fixed 800 x 600 "screen" is no screen a
    // window could reach past, and windows there keep the sizes they ask for.
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

void ScreenFit::fit(QWidget *window)
{
    if (!window || !window->isWindow() || !hasRealScreen())
        return;
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    const QMargins margins = frameMargins(window);
    // The window manager's frame, if any, takes its share of the room.
    const QSize bodyRoom = area.size() - QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    QSize size = window->size();
    if (size.width() > bodyRoom.width() || size.height() > bodyRoom.height()) {
        size = size.boundedTo(bodyRoom);
        // The minimum gives way to the room only: the size the window has now may be one a window
        // manager imposed below the minimum, which must not become the window's new minimum.
        window->setMinimumSize(window->minimumSize().boundedTo(bodyRoom));
        window->setMaximumSize(window->maximumSize().boundedTo(bodyRoom));
        window->resize(size);
    }
    // Where the body goes so that the frame around it lies within the area.
    const QRect body(window->geometry().topLeft(), size);
    const QRect frame = body.marginsAdded(margins);
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        window->setGeometry(QRect(QPoint(x + margins.left(), y + margins.top()), size));
}
