#pragma once
// The stored placement of the daemon's windows, in twips (15 per pixel), as
// the registry holds it. The main window applies its own values at once;
// windows that come later (message bar) read theirs from here when they
// are shown and keep them up to date when they move, so a save writes what
// is on screen.
#include "common/twips.h"

namespace brv {

struct WindowLayout {
    // The main window and its log list, mirrored for a daemon without one.
    int LogColumn1Width = 500;
    int LogColumn2Width = 500;
    int LogWindowTop = 0;
    int LogWindowLeft = 0;
    int LogWindowWidth = 0;
    int LogWindowHeight = 0;
    // The message bar.
    int MessageWindowLeft = 0;
    int MessageWindowTop = 0;
    int MessageWindowWidth = 2000;
    bool MessageWindowOnTop = false; // the message-bar menu's mnuOnTop
    // Raised at every load of the stored layout, so a window can tell that
    // it must apply the values again.
    unsigned LoadCount = 0;
};

} // namespace brv
