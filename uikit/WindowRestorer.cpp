#include "WindowRestorer.h"

#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// ICCCM's WM_HINTS: nine 32-bit fields, the flags first and the initial state third.
constexpr int kHintFields = 9;
constexpr uint32_t kStateHint = 1u << 1;
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;

// Qt writes "start iconic" into the window's hints when it minimises the window, and writes them
// again only when it changes the window's state itself. Restored by the window manager, hidden
// and shown again, the window would be mapped with the old hint and come up as an icon, so the hint
// is set back to normal before the window is mapped (on Qt's own connection, ahead of its map).
void clearStartIconic(QWidget *window)
{
    if (!QX11Info::isPlatformX11() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    const std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintFields),
                               nullptr),
        free);
    if (!reply || reply->format != 32)
        return;
    const int count = std::min(kHintFields, xcb_get_property_value_length(reply.get()) / 4);
    if (count < 3)
        return;
    std::array<uint32_t, kHintFields> fields{};
    std::memcpy(fields.data(), xcb_get_property_value(reply.get()), size_t(count) * 4);
    if (!(fields[0] & kStateHint) || fields[2] != kIconicState)
        return;
    fields[2] = kNormalState;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        uint32_t(count), fields.data());
    xcb_flush(connection);
}

// ICCCM's way back from an icon: the client maps its window again, and the window manager, which
// redirects the request, shows it normal. Qt asks so only when it knows the window minimised; a
// window the window manager iconified while Qt's state lagged behind would stay an icon. Mapping a
// window that is already shown changes nothing.
void askToMap(QWidget *window)
{
    if (!QX11Info::isPlatformX11() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection)
        return;
    xcb_map_window(connection, xcb_window_t(window->winId()));
    xcb_flush(connection);
}

} // namespace

void WindowRestorer::bringBack(QWidget *window)
{
    // Maximised and full-screen states stay: the window comes back as the user left it, only not
    // as an icon.
    const Qt::WindowStates kept = window->windowState() & ~(Qt::WindowMinimized | Qt::WindowActive);
    clearStartIconic(window);
    window->setWindowState(kept);
    window->show();
    askToMap(window);
    window->setWindowState(kept | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}
