#pragma once
// A real window manager on the test's private X server, and a look at the server from outside the
// client: what the window manager made of a window (ICCCM's WM_STATE, EWMH's hidden state), and a
// pointer and buttons driven through the XTEST extension, so that the server, the window manager
// and the client see the same events a person's mouse makes.
//
// The window managers are programs of their own (openbox, twm); a test asks available() first and
// skips with the reason when one is missing or the platform is not X11.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

namespace wmkit {

// ICCCM's WM_STATE values; Missing when the window manager has not set the property (yet), as
// on a window it never managed or one it has let go.
enum class WmState { Missing = -1, Withdrawn = 0, Normal = 1, Iconic = 3 };

inline const char *stateName(WmState s)
{
    switch (s) {
    case WmState::Missing: return "no WM_STATE";
    case WmState::Withdrawn: return "withdrawn";
    case WmState::Normal: return "normal";
    case WmState::Iconic: return "iconic";
    }
    return "?";
}

// A connection of its own to the server the client uses.
class XProbe
{
public:
    XProbe() : m_connection(xcb_connect(nullptr, nullptr), xcb_disconnect)
    {
        if (!m_connection || xcb_connection_has_error(m_connection.get()))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
    }

    bool isOpen() const { return m_root != 0; }
    xcb_connection_t *connection() const { return m_connection.get(); }

    xcb_atom_t atom(const char *name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void *)> reply(
            xcb_intern_atom_reply(c(), xcb_intern_atom(c(), 0, uint16_t(std::strlen(name)), name), nullptr), free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // A window manager holds the root's substructure redirection, which only one client may (the
    // root's attributes tell whether any client selected it, without taking it).
    bool windowManagerRunning() const
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, void (*)(void *)> reply(
            xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), m_root), nullptr), free);
        return reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    }

    WmState wmState(xcb_window_t window) const
    {
        const xcb_atom_t wmStateAtom = atom("WM_STATE");
        std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)> reply(
            xcb_get_property_reply(c(), xcb_get_property(c(), 0, window, wmStateAtom, wmStateAtom, 0, 2), nullptr),
            free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return WmState::Missing;
        const uint32_t value = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        return value == 1 ? WmState::Normal : value == 3 ? WmState::Iconic : WmState::Withdrawn;
    }

    // The window is mapped and all its ancestors are: it can be seen.
    bool viewable(xcb_window_t window) const
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, void (*)(void *)> reply(
            xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), window), nullptr), free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // EWMH's _NET_WM_STATE holds _NET_WM_STATE_HIDDEN (what an EWMH window manager sets on an
    // iconified window).
    bool netHidden(xcb_window_t window) const
    {
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)> reply(
            xcb_get_property_reply(c(), xcb_get_property(c(), 0, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                                   nullptr),
            free);
        if (!reply || reply->format != 32)
            return false;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        const int n = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < n; ++i)
            if (atoms[i] == hidden)
                return true;
        return false;
    }

    // "initial_state" of WM_HINTS is IconicState: a window mapped with it starts as an icon.
    bool startsIconic(xcb_window_t window) const
    {
        std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)> reply(
            xcb_get_property_reply(c(), xcb_get_property(c(), 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9),
                                   nullptr),
            free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12)
            return false;
        const auto *fields = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        const uint32_t stateHint = 1u << 1;
        return (fields[0] & stateHint) && fields[2] == 3;
    }

    // WM_NORMAL_HINTS: the position the window gives for itself, and whether as the user's
    // (USPosition, which every window manager follows) or the program's (PPosition, which twm as
    // installed ignores).
    struct PositionHint {
        bool userSpecified = false;
        bool programSpecified = false;
        QPoint position;
    };
    PositionHint positionHint(xcb_window_t window) const
    {
        std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)> reply(
            xcb_get_property_reply(
                c(), xcb_get_property(c(), 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr),
            free);
        PositionHint hint;
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12)
            return hint;
        const auto *fields = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        hint.userSpecified = fields[0] & (1u << 0);
        hint.programSpecified = fields[0] & (1u << 2);
        hint.position = QPoint(int32_t(fields[1]), int32_t(fields[2]));
        return hint;
    }

    // WM_NORMAL_HINTS whole: the position as above, and the minimum and maximum sizes where the
    // window gives them (absent: an empty size).
    struct SizeHints {
        PositionHint position;
        QSize minimum;
        QSize maximum;
    };
    SizeHints sizeHints(xcb_window_t window) const
    {
        SizeHints hints;
        hints.position = positionHint(window);
        std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)> reply(
            xcb_get_property_reply(
                c(), xcb_get_property(c(), 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr),
            free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 36)
            return hints;
        const auto *fields = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        if (fields[0] & (1u << 4))
            hints.minimum = QSize(int32_t(fields[5]), int32_t(fields[6]));
        if (fields[0] & (1u << 5))
            hints.maximum = QSize(int32_t(fields[7]), int32_t(fields[8]));
        return hints;
    }

    // The window's size as the server has it.
    QSize size(xcb_window_t window) const
    {
        std::unique_ptr<xcb_get_geometry_reply_t, void (*)(void *)> reply(
            xcb_get_geometry_reply(c(), xcb_get_geometry(c(), window), nullptr), free);
        return reply ? QSize(reply->width, reply->height) : QSize();
    }

    // The window's outermost window below the root: the frame, where the window manager adds one.
    xcb_window_t topLevel(xcb_window_t window) const
    {
        xcb_window_t top = window;
        for (;;) {
            std::unique_ptr<xcb_query_tree_reply_t, void (*)(void *)> tree(
                xcb_query_tree_reply(c(), xcb_query_tree(c(), top), nullptr), free);
            if (!tree || tree->parent == m_root || tree->parent == XCB_WINDOW_NONE)
                break;
            top = tree->parent;
        }
        return top;
    }

    // Where the server stacks the window among the root's children (its frame's place where the
    // window manager adds one): 0 is the bottom, higher is nearer the user; -1 when not found.
    // What a person sees in front is what the server stacks higher, whatever a window manager's
    // own list says.
    int stackingIndex(xcb_window_t window) const
    {
        const xcb_window_t top = topLevel(window);
        std::unique_ptr<xcb_query_tree_reply_t, void (*)(void *)> tree(
            xcb_query_tree_reply(c(), xcb_query_tree(c(), m_root), nullptr), free);
        if (!tree)
            return -1;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i)
            if (children[i] == top)
                return i;
        return -1;
    }

    // What the window manager made of the window on the screen: its outermost window below the
    // root (the frame, where the window manager adds one), with its borders, in root coordinates.
    QRect outline(xcb_window_t window) const
    {
        const xcb_window_t top = topLevel(window);
        std::unique_ptr<xcb_get_geometry_reply_t, void (*)(void *)> reply(
            xcb_get_geometry_reply(c(), xcb_get_geometry(c(), top), nullptr), free);
        if (!reply)
            return QRect();
        const int border = reply->border_width;
        return QRect(reply->x, reply->y, reply->width + 2 * border, reply->height + 2 * border);
    }

    // What `xdotool windowsize` does: asks for a new size of the window as another program would,
    // through the window manager, which decides.
    void askSize(xcb_window_t window, const QSize &size) const
    {
        const uint32_t values[] = {uint32_t(size.width()), uint32_t(size.height())};
        xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(c());
        sync();
    }

    // What a task bar, a pager or twm's icon does to bring an icon back: ask the window manager,
    // through EWMH's _NET_ACTIVE_WINDOW (from a pager) and ICCCM's map request. The client hears
    // of it only from the window manager.
    void restoreThroughWindowManager(xcb_window_t window) const
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;  // from a pager
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c(), 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        xcb_map_window(c(), window);
        xcb_flush(c());
        sync();
    }

    // What a task bar's or pager's close does: asks the window manager to close the window
    // (EWMH's _NET_CLOSE_WINDOW), which asks the client in its turn (ICCCM's WM_DELETE_WINDOW).
    void closeThroughWindowManager(xcb_window_t window) const
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("_NET_CLOSE_WINDOW");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2;  // from a pager
        xcb_send_event(c(), 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(c());
        sync();
    }

    // A point of a window in the root's coordinates, as the server places the window (a window
    // manager that reparents without telling leaves the client a wrong idea of where it is).
    QPoint toRoot(xcb_window_t window, const QPoint &local) const
    {
        std::unique_ptr<xcb_translate_coordinates_reply_t, void (*)(void *)> reply(
            xcb_translate_coordinates_reply(
                c(), xcb_translate_coordinates(c(), window, m_root, int16_t(local.x()), int16_t(local.y())), nullptr),
            free);
        return reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
    }

    // The pointer and its buttons as a person's mouse moves and presses them.
    void pointerTo(const QPoint &global) const
    {
        xcb_test_fake_input(c(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(global.x()),
                            int16_t(global.y()), 0);
        xcb_flush(c());
        sync();
    }
    void press(int button) const
    {
        xcb_test_fake_input(c(), XCB_BUTTON_PRESS, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c());
        sync();
    }
    void release(int button) const
    {
        xcb_test_fake_input(c(), XCB_BUTTON_RELEASE, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c());
        sync();
    }

    // A click as xdotool makes it: the press now and the release heldMs later with the pointer
    // still, the delay kept by the server (XTEST's own), so the client's pace has no say in when
    // the release comes. Nothing waits for the server here: a connection of its own clicks, as
    // xdotool is a program of its own.
    void click(int button, int heldMs) const
    {
        xcb_test_fake_input(c(), XCB_BUTTON_PRESS, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c(), XCB_BUTTON_RELEASE, uint8_t(button), uint32_t(heldMs), XCB_NONE, 0, 0, 0);
        xcb_flush(c());
    }

    // Every request sent so far has been handled by the server.
    void sync() const { free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr)); }

private:
    xcb_connection_t *c() const { return m_connection.get(); }

    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> m_connection;
    xcb_window_t m_root = 0;
};

// One of the window managers the tests run under, started on the client's display and ended with
// the object. Its settings are its defaults, but for twm's placement: by default twm lets the
// user place every new window with the mouse, which no one does here. "stock twm" is twm as
// installed, with the system's settings only (no file of the user's): it places a window that
// gives no position of its own by hand, holding the whole server until a click.
class WindowManager
{
public:
    explicit WindowManager(const QString &name) : m_name(name) {}
    ~WindowManager() { stop(); }

    // Empty when the window manager can run here, else why not.
    static QString unavailable(const QString &name)
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return QStringLiteral("needs an X server (QT_QPA_PLATFORM=xcb under scripts/run-xvfb)");
        if (QStandardPaths::findExecutable(program(name)).isEmpty())
            return name + QStringLiteral(" is not installed (scripts/install-deps installs it)");
        return QString();
    }

    // The window manager's process, for a watchdog that must end it from another thread while
    // it holds the server.
    qint64 processId() const { return m_process.processId(); }

    // Starts it and waits until it manages the screen; false with the reason in error().
    bool start()
    {
        XProbe probe;
        if (!probe.isOpen()) {
            m_error = QStringLiteral("no connection to the X server");
            return false;
        }
        if (probe.windowManagerRunning()) {
            m_error = QStringLiteral("another window manager runs on this display");
            return false;
        }
        QStringList arguments;
        if (m_name == QLatin1String("stock twm")) {
            if (!m_dir.isValid()) {
                m_error = QStringLiteral("no home folder for twm");
                return false;
            }
            // A home without a .twmrc: twm reads the system's settings alone.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("HOME"), m_dir.path());
            m_process.setProcessEnvironment(environment);
        } else if (m_name == QLatin1String("twm")) {
            if (!m_dir.isValid()) {
                m_error = QStringLiteral("no folder for twm's settings");
                return false;
            }
            const QString rc = m_dir.filePath(QStringLiteral("twmrc"));
            QFile file(rc);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            // The server's built-in font: twm's default fonts need font packages a test machine
            // may not have.
            file.write("RandomPlacement\nUsePPosition \"on\"\nNoGrabServer\n"
                       "TitleFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                       "ResizeFont \"fixed\"\nIconManagerFont \"fixed\"\n");
            file.close();
            arguments << QStringLiteral("-f") << rc;
        } else if (m_name == QLatin1String("openbox")) {
            arguments << QStringLiteral("--sm-disable");
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The system's settings name fonts a test machine may lack, a warning for each charset.
        if (m_name == QLatin1String("stock twm"))
            m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program(m_name), arguments);
        if (!m_process.waitForStarted(10000)) {
            m_error = m_name + QStringLiteral(" did not start: ") + m_process.errorString();
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (!probe.windowManagerRunning()) {
            if (m_process.state() == QProcess::NotRunning || clock.elapsed() > 20000) {
                m_error = m_name + QStringLiteral(" did not take the screen");
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString error() const { return m_error; }

private:
    static QString program(const QString &name)
    {
        return name == QLatin1String("stock twm") ? QStringLiteral("twm") : name;
    }

    QString m_name;
    QString m_error;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Starts the named window manager into wm for a test row: false when the row was skipped (it
// cannot run here) or failed (it did not start).
inline bool startForRow(std::unique_ptr<WindowManager> &wm, const QString &name)
{
    const QString unavailable = WindowManager::unavailable(name);
    if (!unavailable.isEmpty()) {
        QTest::qSkip(qPrintable(unavailable), __FILE__, __LINE__);
        return false;
    }
    wm = std::make_unique<WindowManager>(name);
    if (!wm->start()) {
        QTest::qFail(qPrintable(wm->error()), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// A test row for each of the window managers at scale 1 and 2: columns "wm" and "scale".
inline void addWindowManagerAndScaleRows(std::initializer_list<const char *> windowManagers)
{
    QTest::addColumn<QString>("wm");
    QTest::addColumn<double>("scale");
    for (const char *wm : windowManagers)
        for (const double scale : {1.0, 2.0})
            QTest::newRow(qPrintable(QStringLiteral("%1, scale %2").arg(QLatin1String(wm)).arg(scale)))
                << QString::fromLatin1(wm) << scale;
}

// Ends the window manager when the window has not been mapped in time. Stock twm places a window
// that gives no position of its own by hand and holds the whole server meanwhile, the test's own
// connections and the client's too, until a click that no one makes in a test: only a thread that
// needs no X server can end the wait, and the test then fails instead of hanging.
class HandPlacementWatch
{
public:
    HandPlacementWatch(qint64 windowManager, std::chrono::milliseconds patience)
        : m_thread([this, windowManager, patience] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, patience, [this] { return m_stopped; })) {
                  m_fired = true;
                  ::kill(pid_t(windowManager), SIGKILL);
              }
          })
    {
    }
    ~HandPlacementWatch() { stop(); }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stopped = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace wmkit
