#pragma once
// The daemon's About box and buffer-size dialog: each created when opened,
// shown modal without holding up the caller (no nested event loop, so a
// polling round or a headless run never waits on them), and gone when
// closed. A second request while one is open brings that one forward.
#include <QPointer>
#include <functional>

#include "common/registry_store.h"
#include "core/daemon_state.h"
#include "common_ui/about_box.h"
#include "common_ui/buffer_size_dialog.h"

namespace brv {

class DaemonDialogs {
public:
    // clearLogWindow: the log window's ClearLogWindow (list, buffers and
    // error count). The store is the daemon's registry.
    DaemonDialogs(DaemonState &state, RegistryStore &store, std::function<void()> clearLogWindow);
    ~DaemonDialogs();

    // The tray menu's "About Brimvale Daemon".
    frmAbout *OpenAboutBox();
    // The log-window menu's "&Buffersize", with the current LogBufferSize.
    frmBuffersizeSetup *OpenBufferSizeDialog();
    // The dialog's OK with a valid text: BufferSize stored as typed, the new
    // size in force, the log window cleared so the list and every buffer
    // start within the new bound.
    void ApplyBufferSize(const QString &typed, int size);
    // The shutdown's unloading of both windows.
    void UnloadDialogs();

    // Links of the About box; the platform's ShellOpen unless replaced.
    void SetOpener(frmAbout::Opener opener) { opener_ = std::move(opener); }

private:
    DaemonState &state_;
    RegistryStore &store_;
    std::function<void()> clearLogWindow_;
    frmAbout::Opener opener_;
    QPointer<frmAbout> about_;
    QPointer<frmBuffersizeSetup> bufferSize_;
};

} // namespace brv
