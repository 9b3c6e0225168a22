#pragma once
// The only two places that catch every exception. Anywhere else a failure is
// either an answer (a result type, an optional) or is caught by its own type
// and acted on.
#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <optional>

namespace brv {

// Where Guarded sends what it swallowed: the debug category
// "brimvale.swallowed", off unless asked for (QT_LOGGING_RULES=
// "brimvale.swallowed.debug=true"), since what is swallowed is by its reason
// something the daemon goes on without, and some of it comes at every tick.
Q_DECLARE_LOGGING_CATEGORY(lcSwallowed)

namespace guard_detail {
void NoteSwallowed(const char *reason, const char *what);
} // namespace guard_detail

// The one place that swallows an exception. Runs one step that must not
// stop the steps after it (start-up, shutdown and the log writer's fan-out
// each go on when a single step fails). `reason` says why losing the failure
// is right there; it goes to the debug category with what was lost. True
// when the step ran to its end.
template <typename F>
bool Guarded(const char *reason, F &&f) {
    try {
        f();
        return true;
    } catch (const std::exception &e) {
        guard_detail::NoteSwallowed(reason, e.what());
    } catch (...) { // The swallowing helper itself.
        guard_detail::NoteSwallowed(reason, "unknown exception");
    }
    return false;
}

// Runs a handler at the event loop's edge (a timer, a socket, a bus call, a
// menu click), where an exception must never unwind into Qt, or a step whose
// failure the caller reports: nothing when it succeeded, else what went
// wrong, for the caller to log or show. `describe` turns an exception into
// that text.
template <typename F, typename D>
std::optional<QString> FailureOf(F &&f, D &&describe) {
    try {
        f();
        return std::nullopt;
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) { // The event-loop edge helper itself.
        return QStringLiteral("Unknown error");
    }
}

template <typename F>
std::optional<QString> FailureOf(F &&f) {
    return FailureOf(std::forward<F>(f), [](const std::exception &e) { return QString::fromLocal8Bit(e.what()); });
}

} // namespace brv
