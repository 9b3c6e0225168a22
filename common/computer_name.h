#pragma once
#include <QString>

namespace brv {

// This computer's name as the system reports it, or "N/A" when it cannot be
// read. Both programs use it: the daemon for its access rule, the monitor in
// its requests.
QString GetComputerNameText();

} // namespace brv
