#include "ScreenFit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

QRect availableArea(const QWidget *window)
{
    const QScreen *screen = window->screen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

bool ScreenFit::fits(const QWidget *window)
{
    if (!hasRealScreen())
        return true;
    const QRect area = availableArea(window);
    return area.isEmpty() || area.contains(window->frameGeometry());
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
    const QSize room = area.size();
    const QSize frame = window->frameGeometry().size();
    // The window manager's frame, if any, takes its share of the room.
    const QSize decoration = frame - window->size();
    const QSize bodyRoom = room - decoration;
    if (window->width() > bodyRoom.width() || window->height() > bodyRoom.height()) {
        const QSize fitted = window->size().boundedTo(bodyRoom);
        window->setMinimumSize(window->minimumSize().boundedTo(fitted));
        window->setMaximumSize(window->maximumSize().boundedTo(bodyRoom));
        window->resize(fitted);
    }
    const QRect shown = window->frameGeometry();
    const int x = std::max(area.left(), std::min(shown.left(), area.right() + 1 - shown.width()));
    const int y = std::max(area.top(), std::min(shown.top(), area.bottom() + 1 - shown.height()));
    if (x != shown.left() || y != shown.top())
        window->move(x, y);
}
