#include "core/null_ports.h"

namespace brv {

// One of each for the whole program: they hold nothing.
template <> MonitorLinkPort *NullPort<MonitorLinkPort>() {
    static NullMonitorLink port;
    return &port;
}
template <> ManagerLinkPort *NullPort<ManagerLinkPort>() {
    static NullManagerLink port;
    return &port;
}
template <> ActivityMonitorPort *NullPort<ActivityMonitorPort>() {
    static NullActivityMonitor port;
    return &port;
}
template <> MessageBarPort *NullPort<MessageBarPort>() {
    static NullMessageBar port;
    return &port;
}
template <> TrayPort *NullPort<TrayPort>() {
    static NullTray port;
    return &port;
}
template <> MainWindowPort *NullPort<MainWindowPort>() {
    static NullMainWindow port;
    return &port;
}
template <> LogListPort *NullPort<LogListPort>() {
    static NullLogList port;
    return &port;
}
template <> EnginePort *NullPort<EnginePort>() {
    static NullEngine port;
    return &port;
}
template <> LaunchPadPort *NullPort<LaunchPadPort>() {
    static NullLaunchPad port;
    return &port;
}

} // namespace brv
