/*
 * Takes a snapshot of running executables from /proc and matches text against their full paths.
 * The two yes-or-no tests refresh it before counting; CountMatching alone uses the list as it
 * stands.
 */
#include "platform/process_list.h"

#include <QDir>
#include <QFile>

namespace brv {

int GetPlatformId() { return kPlatformNtFamily; }

void ProcessList::RefreshProcessList() {
    paths_.clear();
    if (GetPlatformId() != kPlatformNtFamily) return;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &e : entries) {
        // Only process folders have numeric names; "self" or "sys" fail the conversion.
        bool isPid = false;
        e.toLongLong(&isPid);
        if (!isPid) continue;
        QString target = QFile::symLinkTarget(QStringLiteral("/proc/") + e + QStringLiteral("/exe"));
        if (target.isEmpty()) continue;
        // The kernel adds this 10-character suffix once the file is unlinked: "/usr/bin/brv
        // (deleted)" becomes "/usr/bin/brv".
        if (target.endsWith(QLatin1String(" (deleted)"))) target.chop(10);
        paths_.push_back(target);
    }
}

int ProcessList::CountMatching(const QString &name) const {
    int n = 0;
    for (const QString &p : paths_)
        if (p.contains(name, Qt::CaseInsensitive)) ++n;
    return n;
}

bool ProcessList::IsProcessRunning(const QString &name) {
    RefreshProcessList();
    return CountMatching(name) > 0;
}

bool ProcessList::IsAlreadyRunning(const QString &name) {
    RefreshProcessList();
    return CountMatching(name) > 1;
}

} // namespace brv
