#pragma once
// Stand-ins for the service tests: a recording service control, and (from
// service_stand_ins.h) a stand-in systemctl and systemd's notification socket.
#include <QByteArray>
#include <QFile>
#include <QStringList>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "ntservice/service_control.h"
#include "service_stand_ins.h"
#include "test_support.h"

namespace brv::test {

// Records every member call in order; answers as told; throws from the
// member named in failOn.
class RecordingControl : public ServiceControl {
public:
    QStringList calls;
    qint32 installed = 0;
    qint32 runningAnswer = 1;
    QString failOn;

    void SetServiceName(const QString &v) override { record(QStringLiteral("name=") + v); }
    void SetDisplayName(const QString &v) override { record(QStringLiteral("display=") + v); }
    void SetLogonAccount(const QString &v) override { record(QStringLiteral("account=") + v); }
    void SetLogonPassword(const QString &v) override { record(QStringLiteral("password=") + v); }
    void SetDependencies(const QString &v) override { record(QStringLiteral("depends=") + v); }
    void SetDependencyGroup(const QString &v) override { record(QStringLiteral("group=") + v); }
    void SetStartMode(const QString &v) override { record(QStringLiteral("mode=") + v); }
    qint32 IsInstalled() override {
        record(QStringLiteral("installed?"));
        return installed;
    }
    void Install() override { record(QStringLiteral("install")); }
    void Uninstall() override { record(QStringLiteral("uninstall")); }
    void StartCall() override { record(QStringLiteral("start")); }
    qint32 RunningCall(qint32 code, const QString &text) override {
        record(QStringLiteral("running %1 %2").arg(code).arg(text));
        return runningAnswer;
    }
    void StoppedCall() override { record(QStringLiteral("stopped")); }
    void RaiseStop() { Q_EMIT StopEvent(0, QString()); }

private:
    void record(const QString &call) {
        calls << call;
        const QString member = call.section(QLatin1Char('='), 0, 0).section(QLatin1Char(' '), 0, 0);
        if (!failOn.isEmpty() && member == failOn) throw ServiceControlError(QStringLiteral("control refused ") + member);
    }
};

// Records the log lines shown on the message bar.
struct LineRecorder : NullMessageBar {
    void ShowLogLine(int, int mType, const QString &text) override { lines << QStringLiteral("%1 %2").arg(mType).arg(text); }
    QStringList lines;
};

} // namespace brv::test
