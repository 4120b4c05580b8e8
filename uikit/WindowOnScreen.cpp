/*
 * Asks the X server where the window's top-left corner lies relative to the root window and joins
 * that position to the size Qt knows. Where the server cannot be asked or gives no reply, Qt's own
 * geometry is returned. The call blocks until the reply is in.
 */
#include "WindowOnScreen.h"

#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

QRect WindowOnScreen::bodyRect(const QWidget *window)
{
    const QRect known = window->geometry();
    if (!QX11Info::isPlatformX11() || !window->testAttribute(Qt::WA_WState_Created) || !window->isVisible())
        return known;
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection)
        return known;
    // Unlike winId(), internalWinId() does not create a native window as a side effect.
    const auto id = xcb_window_t(window->internalWinId());
    if (!id)
        return known;
    const std::unique_ptr<xcb_translate_coordinates_reply_t, void (*)(void *)> reply(
        xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, id, xcb_window_t(QX11Info::appRootWindow()), 0, 0),
            nullptr),
        free);
    if (!reply)
        return known;
    // The server counts device pixels, Qt's geometry counts its own (apart where Qt scales).
    const qreal ratio = window->devicePixelRatioF();
    // At a ratio of 2, the server's (300, 200) becomes (150, 100).
    const QPoint topLeft = ratio > 0 && ratio != 1.0 ? QPoint(qRound(reply->dst_x / ratio), qRound(reply->dst_y / ratio))
                                                     : QPoint(reply->dst_x, reply->dst_y);
    return QRect(topLeft, known.size());
}
