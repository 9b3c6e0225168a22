#pragma once
// Fakes of the two link ports that record what the link would send, as the
// text it would carry: tests compare with the frames themselves.
#include <QString>
#include <QStringList>

#include "common/link_frames.h"
#include "core/null_ports.h"

namespace brv::test {

// The monitor link as its UDP channel would carry each call.
class FrameRecordingMonitor : public NullMonitorLink {
public:
    QStringList frames;

    void SendRunState(bool running) override {
        record(BuildMonitorFrame(running ? MonitorKeyword::Running : MonitorKeyword::Idle));
    }
    void SendConnectAnswer(bool running) override {
        SendRunState(running);
        record(BuildMonitorFrame(MonitorKeyword::Connect));
    }
    void SendEnd() override { record(BuildMonitorFrame(MonitorKeyword::End)); }
    void SendLogLine(const MonitorLogLine &line) override { record(BuildDataFrame(line)); }

protected:
    virtual void record(const QString &frame) { frames << frame; }
};

// The message a run-state report to the Configuration Manager carries
// (before its tag and the scrambling).
inline QString ManagerRunStateMessage(bool running) {
    return BuildControlBody(QLatin1String(running ? kControlStart : kControlStop));
}

} // namespace brv::test
