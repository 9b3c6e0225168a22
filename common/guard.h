#pragma once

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

} // namespace brv
