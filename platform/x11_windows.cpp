/*
 * Finds other programs' top-level windows by title over xcb and asks for them to be shown,
 * restored or activated. The constructor opens the connection and picks the root window. A failure
 * there, or a connection lost during a search, is kept as the error text, which the public
 * operations look at before they send anything. Without xcb at build time the class shrinks to
 * stubs that report no connection and change nothing.
 */
#include "platform/x11_windows.h"

#include <QGuiApplication>
#include <QList>

#ifdef BRIMVALE_HAVE_XCB
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace brv {

#ifdef BRIMVALE_HAVE_XCB

struct X11Windows::Impl {
    xcb_connection_t *conn = nullptr;
    xcb_window_t root = XCB_NONE;
    QString error;

    // Costs one round trip. The 0 lets the server create a name it does not know yet, so XCB_NONE
    // means that the request failed, not that the name is unused.
    xcb_atom_t atom(const char *name) {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!r) return XCB_NONE;
        const xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }

    QList<xcb_window_t> topLevelWindows() {
        QList<xcb_window_t> out;
        const xcb_atom_t clientList = atom("_NET_CLIENT_LIST");
        if (clientList != XCB_NONE) {
            // The length limit counts units of 4 bytes, so at most 65536 window ids are read.
            if (auto *r = xcb_get_property_reply(
                    conn, xcb_get_property(conn, 0, root, clientList, XCB_ATOM_WINDOW, 0, 1u << 16), nullptr)) {
                // A root without the property still gets a reply, with format 0; the list then
                // stays empty and the fallback below runs.
                if (r->format == 32) {
                    const auto *w = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
                    // The length is in bytes: 12 bytes are 3 windows.
                    const int n = xcb_get_property_value_length(r) / 4;
                    for (int i = 0; i < n; ++i) out.push_back(w[i]);
                }
                // The ids lie inside the reply, so it is freed only after they are copied.
                std::free(r);
            }
        }
        if (!out.isEmpty()) return out;
        // No window manager keeps a client list: the root's children are the
        // top-level windows then.
        if (auto *r = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr)) {
            const xcb_window_t *w = xcb_query_tree_children(r);
            const int n = xcb_query_tree_children_length(r);
            for (int i = 0; i < n; ++i) out.push_back(w[i]);
            std::free(r);
        }
        return out;
    }

    // Window managers listen on the root under the two substructure masks, so the message goes
    // there and names the window it is about in its own field. A type of XCB_NONE means the atom
    // lookup failed, and nothing is sent.
    void sendToRoot(xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
        if (type == XCB_NONE) return;
        xcb_client_message_event_t ev;
        // The whole event goes over the wire, so the data words not set below have to be zero.
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = type;
        ev.data.data32[0] = d0;
        ev.data.data32[1] = d1;
        ev.data.data32[2] = d2;
        xcb_send_event(conn, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&ev));
    }

    // Waits until the server has handled what was sent, so the caller's next
    // look at the window sees the change.
    void sync() { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }
};

X11Windows::X11Windows(const QByteArray &displayName) : d_(std::make_unique<Impl>()) {
    int screen = 0;
    // xcb_connect gives back an object even when it fails, so the error check decides, and the
    // destructor still has to disconnect that object.
    d_->conn = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screen);
    if (!d_->conn || xcb_connection_has_error(d_->conn)) {
        d_->error = QStringLiteral("Cannot open the X display");
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(d_->conn));
    // The screen number comes from the display name: for ":0.1" it is 1 and the loop steps once.
    // Running out of screens leaves rem at 0.
    for (int i = 0; it.rem && i < screen; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        d_->error = QStringLiteral("The X display has no such screen");
        return;
    }
    d_->root = it.data->root;
}

X11Windows::~X11Windows() {
    if (d_->conn) xcb_disconnect(d_->conn);
}

bool X11Windows::Connected() const { return d_->error.isEmpty(); }

WindowLookup X11Windows::FindWindowByTitle(const QString &title) {
    WindowLookup result;
    if (!d_->error.isEmpty()) {
        result.Error = d_->error;
        return result;
    }
    const xcb_atom_t netName = d_->atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = d_->atom("UTF8_STRING");
    const QList<xcb_window_t> windows = d_->topLevelWindows();
    // Ask for every title at once; one round trip per window would make a
    // busy desktop slow to search.
    QList<xcb_get_property_cookie_t> netCookies, wmCookies;
    // Both cookie lists grow in step with the windows, so index i means the same window in all
    // three. A limit of 1024 units lets through 4096 bytes of title.
    for (xcb_window_t w : windows) {
        netCookies.push_back(xcb_get_property(d_->conn, 0, w, netName, utf8, 0, 1024));
        wmCookies.push_back(xcb_get_property(d_->conn, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
    }
    for (qsizetype i = 0; i < windows.size(); ++i) {
        QString name;
        bool haveName = false;
        if (auto *r = xcb_get_property_reply(d_->conn, netCookies[i], nullptr)) {
            if (r->type == utf8 && r->format == 8) {
                name = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(r)),
                                         xcb_get_property_value_length(r));
                haveName = true;
            }
            std::free(r);
        }
        // Collected even when the first title was good, because xcb holds a reply in memory until
        // somebody takes it.
        if (auto *r = xcb_get_property_reply(d_->conn, wmCookies[i], nullptr)) {
            if (!haveName && r->format == 8) {
                const char *v = static_cast<const char *>(xcb_get_property_value(r));
                const int n = xcb_get_property_value_length(r);
                // ICCCM text of type STRING is Latin-1; other 8-bit types except UTF8_STRING are
                // read the same way.
                name = r->type == utf8 ? QString::fromUtf8(v, n) : QString::fromLatin1(v, n);
                haveName = true;
            }
            std::free(r);
        }
        // The first match wins, but the loop runs on so that the remaining replies are taken and
        // freed.
        if (haveName && !result.Found && name.compare(title, Qt::CaseInsensitive) == 0) {
            result.Found = true;
            result.Window = windows[i];
        }
    }
    // On a broken connection the replies come back null, which would look like "not found". The
    // result is cleared so that the caller gets the error instead, and later calls stop at once.
    if (xcb_connection_has_error(d_->conn)) {
        result = {};
        result.Error = QStringLiteral("The connection to the X display was lost");
        d_->error = result.Error;
    }
    return result;
}

void X11Windows::ShowWindow(WindowId window) {
    if (!d_->error.isEmpty()) return;
    xcb_map_window(d_->conn, window);
    d_->sync();
}

void X11Windows::RestoreWindow(WindowId window) {
    if (!d_->error.isEmpty()) return;
    // Mapping an iconic window brings it back (ICCCM); window managers that
    // mark it hidden (EWMH) are told to drop that state as well.
    constexpr uint32_t kRemove = 0;
    d_->sendToRoot(window, d_->atom("_NET_WM_STATE"), kRemove, d_->atom("_NET_WM_STATE_HIDDEN"), 0);
    xcb_map_window(d_->conn, window);
    d_->sync();
}

void X11Windows::ActivateWindow(WindowId window) {
    if (!d_->error.isEmpty()) return;
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(d_->conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // Source 2: asked for by a tool on the user's behalf, which window
    // managers honour over their focus-stealing rules.
    d_->sendToRoot(window, d_->atom("_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME, 0);
    d_->sync();
}

#else // no xcb at build time

struct X11Windows::Impl {};
X11Windows::X11Windows(const QByteArray &) : d_(std::make_unique<Impl>()) {}
X11Windows::~X11Windows() = default;
bool X11Windows::Connected() const { return false; }
WindowLookup X11Windows::FindWindowByTitle(const QString &) {
    WindowLookup r;
    r.Error = QStringLiteral("X11 support is not built in");
    return r;
}
void X11Windows::ShowWindow(WindowId) {}
void X11Windows::RestoreWindow(WindowId) {}
void X11Windows::ActivateWindow(WindowId) {}

#endif

// Without an application object qGuiApp is null, and the answer is no.
bool RunningOnX11() {
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb");
}

std::unique_ptr<WindowSystem> CreateWindowSystem() {
#ifdef BRIMVALE_HAVE_XCB
    if (RunningOnX11()) return std::make_unique<X11Windows>();
#endif
    return std::make_unique<WindowSystem>();
}

} // namespace brv
