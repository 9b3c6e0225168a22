#pragma once
// The system's own log (the journal, reached through syslog): where a
// daemon says what it cannot say in a log of its own, because none is known
// yet or none can be written, and standard error may lead nowhere (a daemon
// started in the background, by cron, by a unit that drops it).
#include <QString>
#include <functional>

namespace brv {

class SystemJournal {
public:
    // One line, as an error of the daemon's facility.
    static void Write(const QString &line);
    // A test reads the lines here instead; an empty writer is the system's.
    static void SetWriterForTesting(std::function<void(const QString &line)> writer);
};

} // namespace brv
