/*
 * Hands a line to the installed test writer if there is one, and otherwise to syslog at error
 * level under the program's file name.
 */
#include "platform/system_journal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <syslog.h>

namespace brv {
namespace {

std::function<void(const QString &)> &writer() {
    static std::function<void(const QString &)> w;
    return w;
}

} // namespace

// openlog keeps the pointer it is given instead of copying the text, so the name has to outlive
// the call.
void SystemJournal::Write(const QString &line) {
    if (writer()) {
        writer()(line);
        return;
    }
    // Named for the program, so `journalctl -t brvd` finds the line.
    static const QByteArray ident = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit();
    ::openlog(ident.isEmpty() ? "brvd" : ident.constData(), LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", line.toLocal8Bit().constData());
}

void SystemJournal::SetWriterForTesting(std::function<void(const QString &)> w) { writer() = std::move(w); }

} // namespace brv
