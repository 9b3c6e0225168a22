#pragma once
// What the desktop tests share: a message bar that records its lines, and
// Dirsifters whose ScanDirectories lie in the test's sandbox.
#include <QDir>
#include <QStringList>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/null_ports.h"
#include "test_support.h"

namespace brv::test {

struct Lines : NullMessageBar {
    void ShowLogLine(int, int mType, const QString &text) override { lines << QStringLiteral("%1 %2").arg(mType).arg(text); }
    QStringList lines;
};

// Appends a Dirsifter with its ScanDirectory "scan_<name>" made in the
// sandbox; returns its index.
inline int AddScanDirsifter(DaemonState &state, const Sandbox &box, const QString &name, int enabled,
                            const QString &trigger) {
    const int i = state.DirsifterCount;
    if (state.Dirsifters.size() <= i) state.Dirsifters.resize(i + 1);
    Dirsifter &d = state.Dirsifters[i];
    d.SectionName = name;
    d.ENABLED = enabled;
    d.TRIGGER = trigger;
    d.SCANDIRECTORY = box.file(QStringLiteral("scan_") + name);
    QDir().mkpath(d.SCANDIRECTORY);
    ++state.DirsifterCount;
    return i;
}

} // namespace brv::test
