#pragma once
#include <QString>
#include <exception>
#include <optional>

namespace brv {

// Runs one step that must not stop the steps after it: start-up, shutdown
// and the log writer's fan-out each go on when a single step fails.
template <typename F>
void Guarded(F &&f) {
    try {
        f();
    } catch (...) {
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
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace brv
