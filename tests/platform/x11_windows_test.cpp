/*
 * Checks looking up windows by title and bringing them up, first without a usable display and
 * then, where BRIMVALE_HAVE_XCB is defined, against a private Xvfb server. For the latter, the
 * fixture starts the server and creates titled windows over its own connection, while the
 * X11Windows under test connects separately to the same display. The results are judged by the
 * lookup's answer or by the server's state, read back over the fixture's connection.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include "platform/x11_windows.h"

using namespace brv;

TEST(Windows, NoWindowSystemFindsNothingWithoutAnError) {
    // Tests run on the offscreen platform: that is the headless daemon's case.
    EXPECT_FALSE(RunningOnX11());
    auto windows = CreateWindowSystem();
    const WindowLookup r = windows->FindWindowByTitle(QStringLiteral("anything"));
    EXPECT_FALSE(r.Found);
    EXPECT_TRUE(r.Error.isEmpty());
}

// Unlike having no window system at all, a display that is named but cannot be reached must fill
// in Error, so a caller can tell it from a title that was not found.
TEST(Windows, UnreachableDisplayIsAnError) {
    X11Windows x(QByteArrayLiteral(":4711"));
    EXPECT_FALSE(x.Connected());
    const WindowLookup r = x.FindWindowByTitle(QStringLiteral("anything"));
    EXPECT_FALSE(r.Found);
    EXPECT_FALSE(r.Error.isEmpty());
}

#ifdef BRIMVALE_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// A private X server for the test, without a window manager.
class XServer : public ::testing::Test {
protected:
    void SetUp() override {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
        // With -displayfd 1 the server picks a free display number itself and writes it to
        // standard output once it is ready, so no fixed number can clash with another server.
        server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("320x240x24")});
        QElapsedTimer t;
        t.start();
        // Ends at the first full line, after about ten seconds, or as soon as the server has
        // exited.
        while (!server_.canReadLine() && t.elapsed() < 10000 && server_.state() != QProcess::NotRunning)
            server_.waitForReadyRead(500);
        const QByteArray number = server_.readLine().trimmed();
        if (number.isEmpty()) GTEST_SKIP() << "Xvfb did not start";
        // A line "7\n" becomes the display name ":7".
        display_ = ':' + number;
        conn_ = xcb_connect(display_.constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(conn_), 0);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    // GoogleTest runs this even when SetUp skipped or failed, hence the checks for a connection
    // and a running server.
    void TearDown() override {
        if (conn_) xcb_disconnect(conn_);
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(5000)) server_.kill();
        }
    }

    xcb_atom_t atom(const char *name) {
        auto *r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    // A top-level window titled the modern way (UTF-8) or the old way (Latin-1).
    xcb_window_t makeWindow(const QString &title, bool utf8, bool map) {
        const xcb_window_t w = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // The byte count differs by encoding: the middle dot U+00B7 is two bytes in UTF-8 and one
        // in Latin-1. The property has format 8, so its length is given in bytes, not characters.
        const QByteArray bytes = utf8 ? title.toUtf8() : title.toLatin1();
        const xcb_atom_t property = utf8 ? atom("_NET_WM_NAME") : xcb_atom_t(XCB_ATOM_WM_NAME);
        const xcb_atom_t type = utf8 ? atom("UTF8_STRING") : xcb_atom_t(XCB_ATOM_STRING);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, property, type, 8, uint32_t(bytes.size()),
                            bytes.constData());
        if (map) xcb_map_window(conn_, w);
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); // round trip
        return w;
    }
    bool mapped(xcb_window_t w) {
        auto *r = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
        // No reply, as for a window that no longer exists, counts as not mapped.
        const bool m = r && r->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(r);
        return m;
    }
    xcb_window_t topmost() {
        auto *r = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        const int n = xcb_query_tree_children_length(r);
        // The server lists children from bottom to top, so the last one is the topmost.
        const xcb_window_t w = n ? xcb_query_tree_children(r)[n - 1] : XCB_NONE;
        std::free(r);
        return w;
    }

    QProcess server_;
    QByteArray display_;
    xcb_connection_t *conn_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
};

} // namespace

TEST_F(XServer, FindsATitleIgnoringCaseAndOnlyTheWholeTitle) {
    const QString title = QStringLiteral("Corvath \u00B7 Brimvale v5.6 \u00B7 Configuration Manager");
    const xcb_window_t manager = makeWindow(title, true, true);
    const xcb_window_t old = makeWindow(QStringLiteral("Old Style Title"), false, false);
    X11Windows x(display_);
    ASSERT_TRUE(x.Connected());

    WindowLookup r = x.FindWindowByTitle(title.toUpper());
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Window, manager);
    EXPECT_TRUE(r.Error.isEmpty());
    // Hidden windows count too, and WM_NAME serves where _NET_WM_NAME is missing.
    r = x.FindWindowByTitle(QStringLiteral("old style title"));
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Window, old);
    // One digit off, a mere part of the title, and an empty text: each must miss, and a miss is
    // not an error.
    for (const QString &other : {QStringLiteral("Corvath \u00B7 Brimvale v5.7 \u00B7 Configuration Manager"),
                                 QStringLiteral("Configuration Manager"), QString()}) {
        r = x.FindWindowByTitle(other);
        EXPECT_FALSE(r.Found) << other.toStdString();
        EXPECT_TRUE(r.Error.isEmpty());
    }
}

TEST_F(XServer, ShowRestoreAndActivateBringTheWindowUp) {
    // Created first and left unmapped. New windows go on top of their siblings, so the cover lies
    // above the target, and the final check holds only if the target has been raised as well as
    // mapped.
    const xcb_window_t target = makeWindow(QStringLiteral("target"), true, false);
    makeWindow(QStringLiteral("cover"), true, true);
    X11Windows x(display_);
    ASSERT_FALSE(mapped(target));
    x.ShowWindow(target);
    x.RestoreWindow(target);
    x.ActivateWindow(target);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    EXPECT_TRUE(mapped(target));
    EXPECT_EQ(topmost(), target);
}
#endif
