#include "core/log_writer.h"

#include "common/guard.h"
#include "common/log_text.h"
#include "common/number_reader.h"
#include "core/log_buffers_step.h"

namespace brv {
namespace {
// Each output of a line is on its own: one that fails (a monitor gone, a
// window closing) never keeps the line from the others, least of all from
// its file.
constexpr const char *kFanOut = "an output that fails misses this line; the others and the file still get it";
} // namespace

LogWriter::LogWriter(DaemonState &state, DaemonPorts &ports, const Clock &clock)
    : state_(state), ports_(ports), clock_(clock),
      files_(state, clock, [this](const QString &text) { WriteLog(QStringLiteral("S"), text, 2); }) {}

LogWriter::~LogWriter() = default;

void LogWriter::WriteLog(const QString &kind, const QString &text, int mType, const QString &timestamp,
                         int dsIndex) {
    if (!state_.DaemonInitialized) return;
    if (dsIndex == -1) dsIndex = state_.CurrentDirsifter;
    const bool dsLine = kind == QLatin1String("M");
    // A Dirsifter line for a Dirsifter that is not in the table goes nowhere.
    if (dsLine && (dsIndex < 0 || dsIndex >= state_.Dirsifters.size())) return;

    // Every output below gets the cleaned text, whoever called: one call is
    // one line, and it shows what it holds.
    const QString message = PrintableLogText(text);
    // A caller's time that is no date would stand in the line's place as
    // free text; the line gets the moment it is written instead.
    QString stamp;
    if (!timestamp.isEmpty()) {
        if (auto t = ParseMoment(PrintableLogText(timestamp), now().date())) stamp = stampOf(*t);
    }
    if (stamp.isEmpty()) stamp = stampOf(now());
    const QString sectionName = dsLine ? state_.Dirsifters.at(dsIndex).SectionName : QString();
    const auto dsNumber = [dsIndex] { return QString::number(dsIndex + 1); };

    if (state_.MonitorLinkOn) {
        Guarded(kFanOut, [&] {
            ports_.Monitor->SendLogLine(dsLine
                                            ? MonitorLogLine::Dirsifter(dsIndex + 1, sectionName, message, mType, stamp)
                                            : MonitorLogLine::System(message, mType, stamp));
        });
    }
    state_.IdleMinutes = 0;
    if (mType == 2) state_.ErrorCount = Saturating16Add(state_.ErrorCount, 1);
    if (dsLine && state_.ActivityMonitorOpen)
        Guarded(kFanOut,
                [&] { ports_.Activity->UpdateActivityMonitor(-1, QString(), QString(), QString(), QString(), message); });
    if (state_.MessageBarShown) {
        Guarded(kFanOut, [&] {
            const QString text = dsLine ? QStringLiteral("[DS") + dsNumber() + QStringLiteral("] ") + message
                                        : QStringLiteral("[SYS] ") + message;
            ports_.MessageBar->ShowLogLine(state_.ErrorCount, mType, text);
        });
    }
    if (state_.TrayIconShown) Guarded(kFanOut, [&] { ports_.Tray->ModifyTrayTooltip(message); });
    if (state_.LogWindowEnabled && buffers_)
        Guarded(kFanOut, [&] { buffers_->AddLogLine(kind, message, mType, stamp, dsIndex); });

    files_.Append(kind, dsIndex, stamp, message, nowSecond_);
}

// The local time of this moment, to the second: the clock converts the
// system clock once per second for the writer and the polling loop alike.
QDateTime LogWriter::now() const { return clock_.NowToTheSecond(nowSecond_); }

// Formatting a date costs far more than the rest of a line; a daemon that
// logs thousands of lines a second stamps most of them with the same second.
QString LogWriter::stampOf(const QDateTime &t) {
    // The text shows the day and the whole second as the moment gives them;
    // those two decide it (and reading them needs no time zone look-up).
    const QDate day = t.date();
    const QTime time = t.time();
    const qint64 dayNumber = day.toJulianDay();
    const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
    if (dayNumber != stampDay_ || second != stampSecond_ || stampText_.isEmpty() || !day.isValid()) {
        stampDay_ = dayNumber;
        stampSecond_ = second;
        stampText_ = FormatLogTimestamp(t);
    }
    return stampText_;
}

} // namespace brv
