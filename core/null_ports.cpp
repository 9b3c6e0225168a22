/*
 * Gives each port type its do-nothing object, so a part that is absent can still be called through
 * a pointer. Each NullPort specialization hands out the address of one object shared by its
 * callers, which must not delete it.
 */
#include "core/null_ports.h"

#include "platform/x11_windows.h"

namespace brv {
namespace {

// One of each for the whole program: they hold nothing.
template <class Null> Null *one() {
    // Built on the first call for this type, so code running during static initialization can
    // already ask for a port.
    static Null port;
    return &port;
}

} // namespace

template <> MonitorLinkPort *NullPort<MonitorLinkPort>() { return one<NullMonitorLink>(); }
template <> ManagerLinkPort *NullPort<ManagerLinkPort>() { return one<NullManagerLink>(); }
template <> ActivityMonitorPort *NullPort<ActivityMonitorPort>() { return one<NullActivityMonitor>(); }
template <> MessageBarPort *NullPort<MessageBarPort>() { return one<NullMessageBar>(); }
template <> TrayPort *NullPort<TrayPort>() { return one<NullTray>(); }
template <> MainWindowPort *NullPort<MainWindowPort>() { return one<NullMainWindow>(); }
template <> LogListPort *NullPort<LogListPort>() { return one<NullLogList>(); }
template <> EnginePort *NullPort<EnginePort>() { return one<NullEngine>(); }
template <> LaunchPadPort *NullPort<LaunchPadPort>() { return one<NullLaunchPad>(); }
// The window system that finds nothing.
template <> WindowSystem *NullPort<WindowSystem>() { return one<WindowSystem>(); }

} // namespace brv
