#pragma once
#include "common_ui/about_box.h"

namespace brv {

inline const QString kMonitorSupportAddress = QStringLiteral("mailto:support@corvath.example?subject=Brimvale%20Monitor");

// The monitor's About box texts: "Version 1.4", "Build 1.4.0", the support
// link and the disclaimer.
AboutInfo MonitorAboutInfo(int major, int minor, int revision);

} // namespace brv
