#include "core/daemon.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <cstdio>
#include <unistd.h>
#include <utility>

#include "common/guard.h"
#include "common/message_box.h"
#include "common/registry_store.h"
#include "common/wait_dispatch.h"
#include "core/config_manager.h"
#include "platform/process_list.h"

namespace brv {
namespace {
const QString kTitle = QStringLiteral("Brimvale Daemon");
// Why a start-up or shutdown step may fail without stopping the steps after it.
constexpr const char *kCosmetic = "the window, pointer and icon only decorate; the daemon runs on";
constexpr const char *kDeafLink = "a link that cannot be bound hears nothing; the daemon runs on";
constexpr const char *kPeerUntold = "a peer that cannot be told of the end finds out by itself";
constexpr const char *kUnlogged = "a line that cannot be logged is lost; the steps after it still run";
} // namespace

QString UsageText(bool ntBuild) {
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("Usage: BRVD {inifile}") + crlf + crlf +
           (ntBuild ? QStringLiteral("Example: BRVD c:\\windows\\brv5.ini")
                    : QStringLiteral("Example: BRVD c:\\windows\\brv5b.ini")) +
           crlf + crlf + QStringLiteral("default {inifile} = %windir%\\brv5.ini");
}

QString DefaultConfigurationPath() {
    const QString windir = qEnvironmentVariable("windir");
    return (windir.isEmpty() ? QStringLiteral("/etc") : windir) + QStringLiteral("/brv5.ini");
}

Daemon::Daemon(Options options, DaemonPorts &ports, const Clock &clock, QObject *parent)
    : QObject(parent),
      options_(std::move(options)),
      state_(options_.Build),
      ports_(ports),
      clock_(clock),
      scrambler_(Scrambler::FromRegistryRoot(RegistryStore::DefaultRoot())),
      log_(state_, ports_, clock_),
      runState_(state_, ports_, log_),
      logWindow_(state_, ports_),
      registrySettings_(state_, ports_, log_),
      loader_(state_, ports_, log_, scrambler_, &runState_, &logWindow_, &registrySettings_) {
    log_.SetLogBuffers(&logWindow_);
    // A key file the store will not touch is the operator's to see: in the
    // log, and before logging is on on standard error and in the log once
    // the start lines are written. Every part of the daemon reads and saves
    // through copies of this one store, so they share its notes and cache.
    registrySettings_.store().SetReporter([this](const QString &note) {
        if (state_.DaemonInitialized) {
            log_.WriteLog(QStringLiteral("S"), QStringLiteral("WARNING: ") + note, 1);
            return;
        }
        MessageBoxes::PrintLine(QStringLiteral("WARNING"), note);
        pendingStoreNotes_ << note;
    });
    stopTimer_.setInterval(1000);
    connect(&stopTimer_, &QTimer::timeout, this, &Daemon::onStopTick);
}

// A part that outlives the daemon with a copy of its store must not reach
// a log that is gone.
Daemon::~Daemon() { registrySettings_.store().SetReporter({}); }

void Daemon::waitDispatching(int ms) {
    if (ms <= 0) return;
    CWaitNDispatch wait;
    wait.Wait(ms);
}

bool Daemon::DaemonMain() {
    inDaemonMain_ = true;
    struct Leave {
        bool &flag;
        ~Leave() { flag = false; }
    } leave{inDaemonMain_};
    const QString text = CommandLineText();
    if (options_.PreviousInstanceRunning && text != QLatin1String("-install") && text != QLatin1String("-uninstall")) {
        ShutdownDaemon();
        startupEnded_ = true;
        return false;
    }
    waitDispatching(options_.StartupWaitMs);
    Guarded("without a notification area the daemon runs without an icon", [&] { ports_.Tray->InitSystemTray(); });
    Guarded(kCosmetic, [&] { ports_.Tray->SetStartupAnimation(true); });
    Guarded(kCosmetic, [&] { ports_.MainWindow->SetBusyPointer(true); });
    InitializeDaemon();
    if (startupEnded_) return false;
    // An end asked for before logging was on waited for the start-up lines,
    // so the log shows the start and then the stop, in order.
    if (endAfterStartup_) {
        ShutdownDaemon();
        return false;
    }
    // An end asked for during start-up (a signal, a menu) stands: nothing
    // may start processing behind it.
    if (state_.ShuttingDown) return false;
    Guarded("a start that fails leaves the daemon stopped, as the operator can see",
            [&] { runState_.AutoStartDaemon(); });
    return true;
}

int Daemon::RunMainLoop() {
    mainLoopRunning_ = true;
    const int rc = QCoreApplication::exec();
    mainLoopRunning_ = false;
    return rc;
}

void Daemon::InitializeDaemon() {
    state_.VersionText = state_.Build.VersionText();
    state_.ConfigurationPath = DefaultConfigurationPath();
    state_.DirsifterCount = 0;
    state_.Running = false;
    state_.ServiceMode = false;
    state_.TrayIconShown = false;
    state_.DaemonInitialized = false;
    state_.ResetTable();
    Guarded(kCosmetic,
            [&] { ports_.MainWindow->SetCaption(QStringLiteral("Brimvale Daemon v") + state_.VersionText); });
    state_.IdleMinutes = 0;
    state_.TrayHidden = false;
    state_.WakeupTicks = 0;
    state_.PlainConfiguration = false;
    state_.Reloading = false;
    state_.ActivityMonitorOpen = false;
    state_.MessageBarShown = false;
    state_.ErrorCount = 0;
    state_.LogBufferSize = 75;
    state_.LaunchPadShown = false;
    state_.LaunchPadInfoShown = true;
    state_.Settings.SHOWUNSTABLEMESSAGES = true;
    Guarded(kCosmetic, [&] { ports_.MainWindow->SetLogColumns(1800, 1800); });
    state_.NextLogRow = 1;
    bool ended = false;
    Guarded("a command line that cannot be acted on starts the daemon as without one",
            [&] { ended = ParseCommandLine(); });
    if (ended) {
        startupEnded_ = true;
        return;
    }
    Guarded("without its command table the daemon runs with the commands it has",
            [&] { ports_.Engine->LoadCommandTable(); });
    Guarded("a configuration that cannot be loaded leaves no Dirsifters; the load reports why",
            [&] { loader_.LoadConfiguration(); });
    Guarded("a tray icon that cannot be removed stays", [&] {
        if (state_.TrayHidden) ports_.Tray->RemoveSystemTray();
    });
    Guarded(kDeafLink, [&] { ports_.Manager->BindRemoteAccessSocket(); });
    Guarded(kDeafLink, [&] { ports_.Monitor->BindMonitorSocket(); });
    state_.DaemonInitialized = true;
    const BuildInfo &b = state_.Build;
    Guarded(kUnlogged, [&] {
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Program Started, version %1.%2.%3")
                                               .arg(b.Major).arg(b.Minor).arg(b.Revision));
    });
    Guarded(kUnlogged, [&] {
        log_.WriteLog(QStringLiteral("S"), QString::number(ports_.Engine->PluginCount()) + QStringLiteral(" Plugins loaded"));
    });
    Guarded(kUnlogged, [&] {
        log_.WriteLog(QStringLiteral("S"), QString::number(state_.DirsifterCount) + QStringLiteral(" Dirsifters loaded"));
    });
    Guarded(kUnlogged, [&] { log_.WriteLog(QStringLiteral("S"), QStringLiteral("Daemon initialized")); });
    // Problems met before logging was on follow the start lines, which
    // stay together: a key problem or an unreadable file met during the
    // first load could not be logged then.
    Guarded(kUnlogged, [&] { ports_.Engine->LogPendingWarnings(); });
    Guarded(kUnlogged, [&] { scrambler_.ReportKeyProblem(&log_, true, false); });
    Guarded(kUnlogged, [&] { loader_.ReportPendingNote(); });
    Guarded(kUnlogged, [&] {
        for (const QString &note : std::exchange(pendingStoreNotes_, {}))
            log_.WriteLog(QStringLiteral("S"), QStringLiteral("WARNING: ") + note, 1);
    });
    Guarded(kCosmetic, [&] { ports_.Tray->SetStartupAnimation(false); });
    Guarded(kCosmetic, [&] { ports_.Tray->CycleSystemTrayIcon(5); });
    Guarded(kCosmetic, [&] { ports_.MainWindow->SetBusyPointer(false); });
}

bool Daemon::ParseCommandLine() {
    const QString t = CommandLineText();
    if (t.isEmpty()) {
        ProcessList processes;
        processes.RefreshProcessList();
        if (processes.IsAlreadyRunning(options_.ExecutableName)) {
            MessageBoxes::Show(kTitle, QStringLiteral("Another instance of Brimvale Daemon is already running!"),
                               MessageIcon::Exclamation);
            ShutdownDaemon();
            return true;
        }
        return false;
    }
    const QString upper = t.toUpper();
    if (upper == QLatin1String("-H") || upper == QLatin1String("/H") || t == QLatin1String("/?") ||
        t == QLatin1String("?")) {
        MessageBoxes::Show(kTitle, UsageText(state_.Build.NtBuild));
        ShutdownDaemon();
        return true;
    }
    if (t == QLatin1String("-install") || t == QLatin1String("-uninstall")) {
        if (!state_.Build.NtBuild) {
            Guarded(kCosmetic, [&] { ports_.Tray->RemoveSystemTray(); });
            startupEnded_ = true;
            if (options_.EndProcessOnStop) {
                std::fflush(nullptr);
                ::_exit(0);
            }
            return true;
        }
        if (serviceCommand_) return serviceCommand_(t);
        // There is no NT service control to install with here: the step
        // fails as a failing control makes it fail, and start-up goes on
        // with the default configuration path (it used to end start-up
        // without arming the stop timer, so the program hung for good).
        MessageBoxes::Show(QStringLiteral("BRVD-ERROR"),
                           QStringLiteral("ERROR: [The NT service control is not available on this system]"),
                           MessageIcon::Critical);
        return false;
    }
    state_.ConfigurationPath = t;
    return false;
}

void Daemon::ShutdownDaemon() {
    // An end under way is stopping processing and shuts down right after;
    // shutting down under it would cut its stop's last lines off.
    if (stoppingForEnd_) return;
    // "Program Stopped." is the last line and the peers are told once.
    if (shutDown_) return;
    shutDown_ = true;
    state_.ShuttingDown = true;
    // A monitor that was answered just before the shutdown began asks for
    // its lines too late to be heard; it is told the end all the same, or it
    // would show a daemon that is gone as connected.
    Guarded(kPeerUntold, [&] {
        if (state_.MonitorLinkOn || ports_.Monitor->MonitorConnectPending())
            ports_.Monitor->SendEnd();
    });
    Guarded(kPeerUntold, [&] {
        if (!state_.ManagerAddress.isEmpty()) ports_.Manager->SendManagerEnd();
    });
    Guarded(kUnlogged, [&] { log_.WriteLog(QStringLiteral("S"), QStringLiteral("Program Stopped.")); });
    // Logging ends with that line as it began with the first one: whatever
    // still runs until the stop timer's tick (a reload unwinding, a refusal
    // count, a late request) writes nothing after it.
    state_.DaemonInitialized = false;
    Guarded(kCosmetic, [&] { ports_.Tray->RemoveSystemTray(); });
    Guarded("the buffers go with the process", [&] { logWindow_.ReleaseBuffers(); });
    stopTimer_.start();
}

void Daemon::ShowConfigurationManager() {
    StartConfigurationManager(state_, log_, *ports_.Windows, registrySettings_.store());
}

void Daemon::EndDaemon() {
    // One end at a time: a second signal or click while the first stops
    // processing (which can wait on the Configuration Manager and runs
    // events meanwhile) changes nothing.
    if (ending_ || shutDown_) return;
    ending_ = true;
    // Before logging is on the stop could not be logged and the stop timer
    // could end the program in the middle of the start-up: the end waits
    // until the start-up is through, and nothing starts in the meantime.
    if (inDaemonMain_ && !state_.DaemonInitialized && !startupEnded_) {
        state_.ShuttingDown = true;
        endAfterStartup_ = true;
        return;
    }
    // The shutdown begins here: from now on the links answer nobody and
    // nothing starts processing again.
    state_.ShuttingDown = true;
    if (state_.Running) {
        stoppingForEnd_ = true;
        Guarded("a stop that fails does not keep the daemon from ending",
                [&] { runState_.StartStop(QStringLiteral("Stop")); });
        stoppingForEnd_ = false;
    }
    ShutdownDaemon();
}

void Daemon::onStopTick() {
    stopTimer_.stop();
    Q_EMIT StopTick();
    Guarded("windows that cannot be closed go with the process", [&] { ports_.MainWindow->UnloadWindows(); });
    if (!options_.EndProcessOnStop) return;
    std::fflush(nullptr);
    // From inside a nested loop (a wait, a script) returning to main is not
    // possible, and before the main loop runs (start-up, the service's
    // wait, a service error) a request to leave it would be lost and the
    // daemon would run on; so end right here. Nothing is lost by it: each
    // log line reached the kernel whole through write() on a descriptor
    // held between lines (the end of the process closes those), and stdio
    // is flushed just above.
    if (inDaemonMain_ || !mainLoopRunning_ || QThread::currentThread()->loopLevel() > 1) ::_exit(0);
    QCoreApplication::exit(0);
}

} // namespace brv
