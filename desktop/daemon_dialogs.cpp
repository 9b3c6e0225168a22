/*
 * Opens the about box and the buffer size dialog, at most one of each, and applies a newly entered
 * buffer size. A second request brings the open dialog to the front; closing a dialog deletes it,
 * so the next request builds a new one.
 */
#include "desktop/daemon_dialogs.h"

#include "common/guard.h"
#include "common_ui/window_place.h"
#include "core/registry_settings.h"

namespace brv {
namespace {

template <typename W>
void present(W *w) {
    // The dialog deletes itself once closed, so a caller must not hold on to the returned pointer.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    BringToFront(*w);
}

} // namespace

DaemonDialogs::DaemonDialogs(DaemonState &state, RegistryStore &store, std::function<void()> clearLogWindow)
    : state_(state), store_(store), clearLogWindow_(std::move(clearLogWindow)) {}

DaemonDialogs::~DaemonDialogs() { UnloadDialogs(); }

frmAbout *DaemonDialogs::OpenAboutBox() {
    if (about_) {
        BringToFront(*about_);
        return about_;
    }
    about_ = new frmAbout(DaemonAboutInfo(state_.Build.Major, state_.Build.Minor, state_.Build.Revision), nullptr,
                          opener_);
    present(about_.data());
    return about_;
}

frmBuffersizeSetup *DaemonDialogs::OpenBufferSizeDialog() {
    if (bufferSize_) {
        BringToFront(*bufferSize_);
        return bufferSize_;
    }
    // The callback captures this object, so the dialog must not outlive it; the destructor sees to
    // that through UnloadDialogs.
    bufferSize_ = new frmBuffersizeSetup(state_.LogBufferSize,
                                         [this](const QString &typed, int size) { ApplyBufferSize(typed, size); });
    present(bufferSize_.data());
    return bufferSize_;
}

void DaemonDialogs::ApplyBufferSize(const QString &typed, int size) {
    // A failed write goes unreported; the new size and the clear still hold.
    WriteRegistrySetting(store_, kDaemonRegistryKey, QStringLiteral("BufferSize"), typed);
    // Set before the guarded clear, so a failure there cannot lose it.
    state_.LogBufferSize = size;
    Guarded("the new size holds whether or not the window could be cleared", [&] {
        if (clearLogWindow_) clearLogWindow_();
    });
}

void DaemonDialogs::UnloadDialogs() {
    delete about_.data();
    delete bufferSize_.data();
}

} // namespace brv
