#pragma once
#include <QString>
#include <exception>
#include <optional>

namespace brv {

// The one place that swallows an exception. Runs one step that must not
// stop the steps after it: start-up, shutdown and the log writer's fan-out
// each go on when a single step fails. Every caller says beside the call why
// losing the failure is right there; any other catch (...) in the tree is a
// boundary that does something with the failure.
template <typename F>
void Guarded(F &&f) {
    try {
        f();
    } catch (...) { // The helper itself: see above.
    }
}

// Runs a handler at the event loop's edge, where an exception must never
// unwind into Qt: nothing when it succeeded, else what went wrong.
template <typename F>
std::optional<QString> FailureOf(F &&f) {
    try {
        f();
        return std::nullopt;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) { // Boundary: any failure becomes its text.
        return QStringLiteral("Unknown error");
    }
}

} // namespace brv
