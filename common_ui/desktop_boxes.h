#pragma once

namespace brv {
// Shows message boxes as real dialogs when there is a screen.
void InstallDesktopMessageBoxes();
} // namespace brv
