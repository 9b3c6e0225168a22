#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

namespace brv {

using WindowId = quint32;

struct WindowLookup {
    bool Found = false;
    WindowId Window = 0;
    QString Error; // set when the lookup itself failed (not for "not found")
};

// Another program's top-level windows, found by title. The base class is the
// answer where no window system can be asked (offscreen, Wayland, a service):
// nothing is found and nothing fails.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // The first top-level window whose title equals `title`, ignoring case.
    virtual WindowLookup FindWindowByTitle(const QString & /*title*/) { return {}; }
    // The rest never fail visibly: a window that went away is simply missed.
    virtual void ShowWindow(WindowId) {}
    virtual void RestoreWindow(WindowId) {}
    virtual void ActivateWindow(WindowId) {}
};

// X11 through xcb: the window manager's client list (EWMH), or the root's
// children where no window manager runs; titles from _NET_WM_NAME, else
// WM_NAME.
class X11Windows : public WindowSystem {
public:
    // An empty name means $DISPLAY.
    explicit X11Windows(const QByteArray &displayName = {});
    ~X11Windows() override;
    X11Windows(const X11Windows &) = delete;
    X11Windows &operator=(const X11Windows &) = delete;

    bool Connected() const;
    WindowLookup FindWindowByTitle(const QString &title) override;
    void ShowWindow(WindowId window) override;
    // Brings a minimised window back.
    void RestoreWindow(WindowId window) override;
    // Raises the window and asks the window manager to give it the focus.
    void ActivateWindow(WindowId window) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// True when this program's windows are on X11.
bool RunningOnX11();
// X11 windows when running on X11, else the system that finds nothing.
std::unique_ptr<WindowSystem> CreateWindowSystem();

} // namespace brv
