#pragma once
#include <stdexcept>

namespace brv {

// A run-time error of a command, carrying the description its error line shows.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace brv
