/*
 * Puts together the texts and sizes of the monitor's About box from three version numbers, leaving
 * it to the caller to build and show the box.
 */
#include "monitor/monitor_about.h"

namespace brv {

AboutInfo MonitorAboutInfo(int major, int minor, int revision) {
    // The revision stays out of this shared part: 2, 0, 7 reads "Version 2.0" and "Build 2.0.7".
    const QString version = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    AboutInfo info;
    info.Caption = QStringLiteral("About Corvath \u00B7 Brimvale Monitor");
    info.Title = QStringLiteral("Brimvale Monitor");
    info.Version = QStringLiteral("Version ") + version;
    info.Build = QStringLiteral("Build ") + version + QLatin1Char('.') + QString::number(revision);
    info.WebAddress = kMakerWebAddress;
    info.SupportCaption = QStringLiteral("Contact Corvath support");
    info.SupportTarget = kMonitorSupportAddress;
    info.Disclaimer = QStringLiteral("Provided as is, without warranty of any kind.");
    info.ClientTwips = QSize(4650, 3390);
    info.BannerTwips = 1065;
    return info;
}

} // namespace brv
