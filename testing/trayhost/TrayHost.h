#pragma once

#include <cstdint>

struct xcb_connection_t;

// Stands in for a desktop's notification area: while it lives it owns the system-tray selection
// ("_NET_SYSTEM_TRAY_S<n>") of the default screen of the X display it connects to, which is what a
// program asks when it wants to know whether a tray is there. It docks nothing: a request to dock an
// icon goes unanswered, as on a tray that is still starting.
class TrayHost
{
public:
    // display: as for XOpenDisplay; null means $DISPLAY.
    explicit TrayHost(const char *display = nullptr);
    ~TrayHost();
    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;

    // False when the display could not be reached or another program already owns the selection.
    bool owns() const { return m_owns; }

private:
    bool claim(int screenNumber);

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_window = 0;
    bool m_owns = false;
};
