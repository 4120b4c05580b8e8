/*
 * Takes ownership of the X system-tray selection for one screen and gives it up on destruction.
 * The constructor connects and calls claim(), which backs off if the selection has an owner, then
 * creates a window, makes it the owner, reads the ownership back and announces it. The connection
 * must stay open for as long as the tray is to be seen, because the server drops the window and
 * the selection with it.
 */
#include "TrayHost.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const std::string &name)
{
    // The 0 asks the server to create the atom if no program has used the name yet, so a display
    // that never had a tray still works.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_screen_t *screenOf(xcb_connection_t *connection, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
        if (i == number)
            return it.data;
    return nullptr;
}

} // namespace

TrayHost::TrayHost(const char *display)
{
    int screenNumber = 0;
    m_connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        // xcb_connect() returns an object even on failure, and it must still be released. The null
        // pointer then tells the destructor there is nothing to undo.
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    m_owns = claim(screenNumber);
}

TrayHost::~TrayHost()
{
    if (!m_connection)
        return;
    // Destroying the owner window gives the selection up. The round trip after it makes sure the
    // server has done so before this returns: programs asking afterwards find no tray.
    if (m_window) {
        xcb_destroy_window(m_connection, m_window);
        // The focus is of no interest. Requests on one connection are handled in order, so the
        // reply shows that the destroy before it was carried out.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    xcb_disconnect(m_connection);
}

bool TrayHost::claim(int screenNumber)
{
    xcb_screen_t *screen = screenOf(m_connection, screenNumber);
    if (!screen)
        return false;
    const xcb_atom_t selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    const xcb_atom_t manager = internAtom(m_connection, "MANAGER");
    if (selection == XCB_ATOM_NONE || manager == XCB_ATOM_NONE)
        return false;

    xcb_get_selection_owner_reply_t *current =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
    // Checked first because setting the owner would take the selection away from a running tray.
    const bool taken = current && current->owner != XCB_WINDOW_NONE;
    std::free(current);
    if (taken)
        return false;

    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(m_connection, m_window, selection, XCB_CURRENT_TIME);

    // Setting the owner brings no reply, so asking again is the way to learn whether it worked. On
    // failure the window is left for the destructor.
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
    const bool ours = owner && owner->owner == m_window;
    std::free(owner);
    if (!ours)
        return false;

    // The manager-selection announcement, so programs already running notice the new tray.
    xcb_client_message_event_t announcement;
    std::memset(&announcement, 0, sizeof announcement);
    announcement.response_type = XCB_CLIENT_MESSAGE;
    announcement.format = 32;
    announcement.window = screen->root;
    announcement.type = manager;
    announcement.data.data32[0] = XCB_CURRENT_TIME;
    announcement.data.data32[1] = selection;
    announcement.data.data32[2] = m_window;
    xcb_send_event(m_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&announcement));
    // Sending the event only queues it; without the flush it could sit in the client's buffer.
    xcb_flush(m_connection);
    return true;
}
