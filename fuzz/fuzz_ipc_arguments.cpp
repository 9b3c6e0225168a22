// The D-Bus arguments of the daemon's class: CleanClientId, BoundIpcText and
// SetMessageLines on any text, then SetMessage itself with logging off.
// Byte 0 bit 0: UTF-8 or Latin-1; bits 1-3: the bound given to BoundIpcText;
// the rest of the input is split at its first NUL into text and timestamp.
#include <QDBusConnection>
#include <cstdlib>

#include "common/date_time.h"
#include "tests/fake_clock.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "desktop/ipc_daemon.h"
#include "fuzz_support.h"

using namespace brv;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool utf8 = data[0] & 1;
    static const qsizetype kBounds[] = {0, 1, 2, 3, 7, 64, 255, kMaxSetMessageText};
    const qsizetype bound = kBounds[(data[0] >> 1) & 7];
    const QByteArray rest = fuzz::Bytes(data + 1, size - 1);
    const qsizetype nul = rest.indexOf('\0');
    const QString text = fuzz::Text(nul < 0 ? rest : rest.left(nul), utf8);
    const QString stamp = nul < 0 ? QString() : fuzz::Text(rest.mid(nul + 1), utf8);

    const QString id = CleanClientId(text);
    fuzz::Check(id.size() <= 255);
    for (QChar c : id)
        fuzz::Check(c.category() != QChar::Other_Control && c != QChar::LineSeparator && c != QChar::ParagraphSeparator);

    bool cut = false;
    const QString bounded = BoundIpcText(text, bound, &cut);
    fuzz::Check(bounded.size() <= bound);
    fuzz::Check(text.startsWith(bounded));
    fuzz::Check(cut == (text.size() > bound));
    if (cut) fuzz::Check(bounded.isEmpty() || !bounded.back().isHighSurrogate());
    if (!cut) fuzz::Check(bounded == text);

    const QStringList lines = SetMessageLines(text);
    for (const QString &l : lines) fuzz::Check(!l.contains(QStringLiteral("\r\n")));
    const QString joined = lines.join(QStringLiteral("\r\n"));
    fuzz::Check(joined == text || joined + QStringLiteral("\r\n") == text);

    // The call itself, as the bus would deliver it; logging is off and the
    // connection is none, so nothing leaves the process.
    DaemonState state;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58))};
    LogWriter log{state, ports, clock};
    IpcDaemon daemon(state, ports, log, IpcDaemonActions{}, QDBusConnection(QStringLiteral("brv-fuzz-none")));
    fuzz::Check(daemon.SetMessage(qint16(data[0] >> 4) - 4, text, stamp));
    return 0;
}
