#include "desktop/tray_model.h"

#include "common/guard.h"
#include "common/message_box.h"

namespace brv {

QString StartupPictureName(int index) {
    if (index < 0 || index > 5) return {};
    return QStringLiteral("startup%1").arg(index);
}

QString ActivityPictureName(int index) {
    // There is no activity frame 4: 0..3 animate, 5 is idle, 6 ends a round.
    if (index < 0 || index > 6 || index == 4) return {};
    return QStringLiteral("activity%1").arg(index);
}

QStringList AllTrayPictureNames() {
    QStringList names;
    for (int i = 0; i <= 6; ++i) {
        if (!StartupPictureName(i).isEmpty()) names << StartupPictureName(i);
        if (!ActivityPictureName(i).isEmpty()) names << ActivityPictureName(i);
    }
    names << kIdlePicture << kRunningPicture;
    return names;
}

QString TrayTipText(const QString &text) {
    QString tip = text;
    // The shell reads the tip as a zero-terminated field.
    const qsizetype zero = tip.indexOf(QChar(u'\0'));
    if (zero >= 0) tip.truncate(zero);
    if (tip.size() > kTrayTipLimit) {
        qsizetype n = kTrayTipLimit;
        if (tip.at(n - 1).isHighSurrogate()) --n;
        tip.truncate(n);
    }
    return tip;
}

void NotifyIcon::Add() {
    const TrayRecord r = record();
    backend_.Add(r);
    last_ = r;
    state_ = 1;
}

void NotifyIcon::Modify() {
    const TrayRecord r = record();
    backend_.Modify(r);
    last_ = r;
    state_ = 2;
}

void NotifyIcon::Remove() {
    backend_.Remove();
    state_ = 0;
}

TrayController::TrayController(DaemonState &state, TrayBackend &backend, LogSink log, QObject *parent)
    : QObject(parent), state_(state), backend_(backend), log_(std::move(log)) {
    tmrStartupIcon_.setInterval(kStartupFrameMs);
    connect(&tmrStartupIcon_, &QTimer::timeout, this, [this] {
        Guarded("a timer handler: nothing may escape into the event loop", [&] { StartupTick(); });
    });
    tmrTrayWatch_.setInterval(kTrayWatchMs);
    connect(&tmrTrayWatch_, &QTimer::timeout, this, [this] {
        Guarded("a timer handler: nothing may escape into the event loop", [&] { WatchForTray(); });
    });
}

void TrayController::setTrayMissing(bool missing) {
    trayMissing_ = missing;
    if (missing)
        tmrTrayWatch_.start();
    else
        tmrTrayWatch_.stop();
}

void TrayController::WatchForTray() {
    // No-tray mode, an icon that is there, or a daemon that removed its icon
    // for good: nothing to look for.
    if (state_.TrayHidden || tray_ || !trayMissing_) {
        tmrTrayWatch_.stop();
        return;
    }
    Guarded("as at start-up, the icon shows what it could", [&] {
        if (!backend_.SystemTrayAvailable()) return;
        setTrayMissing(false);
        tray_ = std::make_unique<NotifyIcon>(backend_);
        if (!state_.DaemonInitialized) {
            // Still starting: the first picture, as at start-up; the
            // animation carries on from there.
            tray_->Icon = StartupPictureName(5);
            tray_->SetTooltip(kTrayTipIdle);
            tray_->Add();
            if (tray_->State() == 1) state_.TrayIconShown = true;
        } else {
            show(state_.Running ? kRunningPicture : kIdlePicture, state_.Running ? kTrayTipRunning : kTrayTipIdle);
        }
    });
}

TrayController::~TrayController() = default;

bool TrayController::usable() {
    if (tray_) return true;
    // Without a notification area the daemon runs on; say so once, as soon
    // as there is a log to say it in, and never again.
    if (trayMissing_ && !missingLogged_ && state_.DaemonInitialized) {
        missingLogged_ = true;
        if (log_) {
            Guarded("a failure to log has nowhere left to be reported", [&] {
                log_(QStringLiteral("S"), QStringLiteral("SystemTray not available - running without tray icon"), 0);
            });
        }
    }
    return false;
}

void TrayController::show(const QString &picture, const QString &tip) {
    if (picture.isEmpty()) throw TrayError("no such tray picture");
    tray_->Icon = picture;
    tray_->SetTooltip(tip);
    tray_->Add();
    tray_->Modify();
    if (tray_->State() == 2) state_.TrayIconShown = true;
}

void TrayController::reportTrayError() {
    // One box at a time: a box waits for its OK while log lines go on
    // arriving, and each would otherwise stack another box on top.
    if (errorBoxOpen_) return;
    errorBoxOpen_ = true;
    Guarded("the box only tells the operator; errorBoxOpen_ is cleared below whatever it does", [&] {
        MessageBoxes::Show(QStringLiteral("ERROR SYSTRAY"), QStringLiteral("ERROR: SystemTray Error"),
                           MessageIcon::Critical, MessageButtons::Ok);
    });
    errorBoxOpen_ = false;
}

void TrayController::InitSystemTray() {
    if (state_.TrayHidden) return;
    Guarded("the daemon runs on with whatever the icon shows", [&] {
        state_.TrayFrame = 0;
        if (!backend_.SystemTrayAvailable()) {
            // Looked for again every few seconds until one comes.
            setTrayMissing(true);
            return;
        }
        tray_ = std::make_unique<NotifyIcon>(backend_);
        tray_->Icon = StartupPictureName(5);
        tray_->SetTooltip(kTrayTipIdle);
        tray_->Add();
        if (tray_->State() == 1) state_.TrayIconShown = true;
    });
}

void TrayController::CycleStartupIcon(int frame) {
    if (state_.TrayHidden || !usable()) return;
    Guarded("the icon only decorates: the daemon runs on with whatever it shows",
            [&] { show(StartupPictureName(frame), kTrayTipStarting); });
}

void TrayController::CycleSystemTrayIcon(int frame) {
    if (state_.TrayHidden || !usable()) return;
    Guarded("the icon only decorates: the daemon runs on with whatever it shows",
            [&] { show(ActivityPictureName(frame), frame == 5 ? kTrayTipIdle : kTrayTipRunning); });
}

void TrayController::ModifySystemTray() {
    if (state_.TrayHidden || !usable()) return;
    const bool shown = Guarded("a tray that cannot be changed is reported in a box", [&] {
        if (state_.Running)
            show(kRunningPicture, kTrayTipRunning);
        else
            show(kIdlePicture, kTrayTipIdle);
    });
    if (!shown) reportTrayError();
}

void TrayController::ModifyTrayTooltip(const QString &text) {
    // Lines logged while processing is stopped leave the idle tip alone.
    if (state_.TrayHidden || !state_.Running || !usable()) return;
    if (!Guarded("a tray that cannot be changed is reported in a box", [&] { show(tray_->Icon, text); }))
        reportTrayError();
}

void TrayController::RestartSystemTray() {
    state_.TrayIconShown = false;
    Guarded("each step on its own: a failing one never stops the steps after it", [&] { if (tray_) tray_->Remove(); });
    if (!state_.TrayHidden) {
        Guarded("without a notification area the daemon runs on without an icon", [&] {
            // A notification area that appeared since start-up gets its icon now.
            if (!tray_ && backend_.SystemTrayAvailable()) {
                tray_ = std::make_unique<NotifyIcon>(backend_);
                setTrayMissing(false);
            }
        });
        ModifySystemTray();
    }
    if (log_) {
        Guarded("a failure to log has nowhere left to be reported",
                [&] { log_(QStringLiteral("S"), QStringLiteral("SystemTray Restarted!"), 0); });
    }
}

void TrayController::RemoveSystemTray() {
    // The icon goes for good: a notification area that comes later gets none.
    setTrayMissing(false);
    Guarded("each step on its own: a failing one never keeps the icon on screen or the flag set",
            [&] { if (tray_) tray_->Icon = kIdlePicture; });
    Guarded("each step on its own: a failing one never stops the steps after it", [&] { if (tray_) tray_->Remove(); });
    Guarded("the tray is let go of whatever the steps before did", [&] { tray_.reset(); });
    state_.TrayIconShown = false;
}

void TrayController::SetStartupAnimation(bool on) {
    if (on)
        tmrStartupIcon_.start();
    else
        tmrStartupIcon_.stop();
}

void TrayController::StartupTick() {
    CycleStartupIcon(state_.TrayFrame);
    int next = state_.TrayFrame + 1;
    // Frames run 0..4; a counter left outside that range by someone else
    // starts over rather than running off the pictures for good.
    if (next >= 5 || next < 0) next = 0;
    state_.TrayFrame = next;
}

void TrayController::MouseEvent(TrayMouse kind, int button) {
    if (mouseHeld_ > 0) return;
    RunHeld([&] {
        if (kind == TrayMouse::Up) Tray_MouseUp(button);
    });
}

void TrayController::RunHeld(const std::function<void()> &f) {
    struct Hold {
        int &n;
        explicit Hold(int &c) : n(c) { ++n; }
        ~Hold() { --n; }
    } hold(mouseHeld_);
    // Handlers are called from the event loop: nothing may escape, and a
    // command that failed there leaves a trace.
    const std::optional<QString> failure = FailureOf(f);
    if (!failure) return;
    if (log_) {
        Guarded("a failure to log has nowhere left to be reported", [&] {
            log_(QStringLiteral("S"), QStringLiteral("SystemTray handler failed [") + *failure + QLatin1Char(']'), 2);
        });
    }
}

void TrayController::Tray_MouseUp(int button) {
    if (button == 2)
        Q_EMIT TrayMenuRequested();
    else if (button == 1 && state_.DaemonInitialized)
        Q_EMIT ShowMainWindowRequested();
}

} // namespace brv
