#include "core/config_loader.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/guard.h"
#include "common/message_box.h"
#include "core/log_buffers_step.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "core/run_state.h"

namespace brv {

bool ConfigurationFileReadable(const QString &path, QString *why) {
    const auto fail = [why](int error) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(error));
        return false;
    };
    // Not blocking: something other than a file put there since the caller
    // looked must not hang the daemon in the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // Read to the end: a file that opens but fails part-way would end the
    // readers in the middle of the jobs.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
    }
    ::close(fd);
    return true;
}

ConfigLoader::ConfigLoader(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Scrambler &scrambler,
                           RunState *runState, LogWindow *logWindow, RegistrySettings *registry)
    : state_(state), ports_(ports), log_(log), scrambler_(scrambler), runState_(runState), logWindow_(logWindow),
      registry_(registry) {}

ConfigLoader::~ConfigLoader() = default;

// A round that noticed a stop between files ends with PollBusy still set
// (the next start clears it), so while stopped the flag does not mean a round
// is under way; a round that is only suspended in a dispatch gives up by
// itself when it sees the new table.
bool ConfigLoader::mustWait() const { return (state_.PollBusy && state_.Running) || state_.ScriptDepth > 0; }

void ConfigLoader::defer() {
    pending_ = true;
    if (!retry_) {
        retry_ = std::make_unique<QTimer>();
        retry_->setSingleShot(true);
        retry_->setInterval(250);
        QObject::connect(retry_.get(), &QTimer::timeout, [this] { RunPendingReload(); });
    }
    retry_->start();
}

ConfigLoader::Outcome ConfigLoader::LoadConfiguration() {
    // The table must not be rebuilt under a load, a round or a script that
    // is still walking it; such a request is refused or waits.
    if (active_ || state_.Reloading) return Outcome::Ignored;
    // A reload that waits already serves this request too.
    if (pending_ || mustWait()) {
        defer();
        return Outcome::Deferred;
    }
    active_ = true;
    const bool read = load();
    active_ = false;
    return read ? Outcome::Loaded : Outcome::Kept;
}

ConfigLoader::Outcome ConfigLoader::LoadFromRunningScript() {
    if (active_ || state_.Reloading) return Outcome::Ignored;
    active_ = true;
    const bool read = load();
    active_ = false;
    return read ? Outcome::Loaded : Outcome::Kept;
}

// A script can run for ever (a DOWHILE waiting for files), so a reload does
// not wait for it with processing on: the stop ends the script's loops, and
// the load follows once it has unwound.
void ConfigLoader::stopForPendingReload() {
    if (!state_.Running) {
        // A busy round's pause holds the script underneath for a minute and
        // then starts processing again; it ends now, and the start is the
        // load's.
        if (ports_.Engine->EndBusyPause()) restartAfter(0);
        return;
    }
    if (!runState_) return;
    // The stop dispatches events (the manager link waits for its
    // acknowledgement); a reload asked for meanwhile is this one, and a
    // stop asked for meanwhile is the operator's, which the load keeps.
    restartAfter(1);
    active_ = true;
    runState_->StartStop(QStringLiteral("Stop"));
    active_ = false;
}

void ConfigLoader::restartAfter(int ownStops) {
    restartAfterLoad_ = true;
    stopsBeforeLoad_ = (runState_ ? runState_->StopsAsked() : 0) + quint64(ownStops);
}

bool ConfigLoader::takeRestart() {
    // Taken by whichever load comes first; a stop asked for since the
    // reload stopped processing is kept.
    const bool asked = std::exchange(restartAfterLoad_, false);
    return asked && (!runState_ || runState_->StopsAsked() == stopsBeforeLoad_);
}

void ConfigLoader::announceWait() {
    if (waitAnnounced_) return;
    waitAnnounced_ = true;
    log_.WriteLog(QStringLiteral("S"), QStringLiteral("Reload waits for the running script to end"));
}

ConfigLoader::Outcome ConfigLoader::Reload() {
    if (active_ || state_.Reloading) return Outcome::Ignored;
    if (pending_ || mustWait()) {
        defer();
        announceWait();
        stopForPendingReload();
        return Outcome::Deferred;
    }
    // The stop and the start dispatch events too (the manager link waits
    // for its acknowledgement), so the whole sequence counts as the load.
    active_ = true;
    pending_ = false;
    if (std::exchange(waitAnnounced_, false))
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Reload goes on: the running script has ended"));
    const bool wasRunning = state_.Running;
    if (wasRunning && runState_) restartAfter(1);
    if (wasRunning && runState_) runState_->StartStop(QStringLiteral("Stop"));
    const bool restart = takeRestart();
    const bool read = load();
    if (!state_.ShuttingDown) {
        if (state_.Running) {
            // Started by someone else while this reload stopped (a "save and
            // start" from the Configuration Manager): that start armed the
            // table the load has just replaced.
            ports_.Engine->StartProcessing();
        } else if (restart && runState_) {
            runState_->StartStop(QStringLiteral("Start"));
        }
    }
    active_ = false;
    return read ? Outcome::Loaded : Outcome::Kept;
}

void ConfigLoader::RunPendingReload() {
    if (!pending_) return;
    if (state_.ShuttingDown) {
        pending_ = false;
        restartAfterLoad_ = false;
        waitAnnounced_ = false;
        return;
    }
    if (active_ || state_.Reloading) return; // the running load serves it
    if (mustWait()) {
        defer();
        // Started again while the reload waited (a click on Start, and the
        // busy pause that may follow): stopped again, or it never unwinds.
        stopForPendingReload();
        return;
    }
    pending_ = false;
    if (retry_) retry_->stop();
    Reload();
}

void ConfigLoader::readFile() {
    state_.ResetTable();
    state_.NextGlobalConstantIndex = 1;
    state_.UserDefinedModuleCount = 0;
    state_.PlainConfiguration = ConfigReader::IsPlainConfiguration(state_.ConfigurationPath);
    const bool plain = state_.PlainConfiguration;
    ConfigReader reader(state_, ports_, scrambler_, &log_);
    reader.ReadConfigurationSection(QStringLiteral("CONFIGURATION"), plain);
    reader.ListDirsifterSections(plain);
    // The count is fixed before the first pass, but the names are read
    // through a bounds check every time.
    const int sections = state_.SectionCount;
    for (int i = 0; i < sections && i < state_.SectionNames.size(); ++i) {
        if (state_.Dirsifters.size() < sections + 2) state_.Dirsifters.resize(sections + 2);
        state_.NextCommandIndex = 1;
        state_.NextConstantIndex = 1;
        if (state_.DirsifterCount < 0 || state_.DirsifterCount >= state_.Dirsifters.size()) break;
        Dirsifter &d = state_.Dirsifters[state_.DirsifterCount];
        d = Dirsifter{};
        d.SectionName = state_.SectionNames.at(i);
        d.Armed = true;
        reader.ReadConfigurationSection(state_.SectionNames.at(i), plain);
        ++state_.DirsifterCount;
    }
}

bool ConfigLoader::load() {
    MainWindowPort &window = *ports_.MainWindow;
    // A restart left by a reload that no longer waits belongs to no one;
    // LOADCONFIG's load under a waiting reload leaves that reload's.
    if (!pending_) restartAfterLoad_ = false;
    bool busyPointer = false;
    bool read = true;
    lastProblem_.clear();
    // A reload that waits stays pending through LOADCONFIG's own load: it
    // still has to start the processing it stopped.
    state_.Reloading = true;
    // Anything that resumes after dispatching events while the table is
    // rebuilt sees a new generation and gives up.
    ++state_.Generation;
    const std::optional<QString> failure = FailureOf([&] {
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Reloading configuration ....."));
        const QString path = state_.ConfigurationPath;
        if (QFileInfo(path).isFile()) {
            QString why;
            if (ConfigurationFileReadable(path, &why)) {
                window.SetBusyPointer(true);
                busyPointer = true;
                window.SetStatusText(QStringLiteral("Reloading configuration....."));
                readFile();
            } else {
                // The jobs already loaded are not thrown away for a file
                // that cannot be read; the caller learns it was kept.
                read = false;
                lastProblem_ = why;
                const QString note = QStringLiteral("Could not read configuration-file [") + path +
                                     QStringLiteral("] [") + why + QStringLiteral("], configuration kept");
                // Before start-up has switched logging on this line would
                // be lost, and the log folder may be named in the very file
                // that could not be read.
                if (!state_.DaemonInitialized) {
                    MessageBoxes::PrintLine(QStringLiteral("WARNING"), note);
                    pendingNote_ = note;
                }
                log_.WriteLog(QStringLiteral("S"), QStringLiteral("WARNING: ") + note, 1);
            }
        }
        state_.LaunchPadTarget = -1;
        state_.PlainConfiguration = false;
        if (registry_) registry_->LoadWindowSettings();
        for (int i = 0; i < 16; ++i) state_.GlobalVariables[i] = state_.Settings.INITIALGLOBALSVALUE;
        if (logWindow_) {
            logWindow_->RecreateBuffers();
            logWindow_->ClearLogWindow();
        }
        QStringList items{QStringLiteral("All")};
        for (int i = 0; i < state_.DirsifterCount && i < state_.Dirsifters.size(); ++i) {
            Dirsifter &d = state_.Dirsifters[i];
            items << QStringLiteral("[DS") + QString::number(i + 1) + QStringLiteral("] ") + d.SectionName;
            if (d.RUNDAYS.isEmpty()) d.RUNDAYS = QStringLiteral("1111111");
        }
        window.SetSelectorItems(items);
        window.SelectSelectorItem(0);
        // What the selector's own handler does on that change.
        state_.SelectedLog = 0;
        if (logWindow_) logWindow_->RefillLogWindow();
        ports_.Manager->LoadAccessList();
        if (!state_.Settings.AUTORESTART.isEmpty()) ports_.Engine->EnableWakeupTimer(true);
        log_.WriteLog(QStringLiteral("S"), QString::number(state_.DirsifterCount) + QStringLiteral(" Dirsifters loaded"));
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Reload complete"));
        if (busyPointer) {
            busyPointer = false;
            window.SetBusyPointer(false);
        }
        state_.Reloading = false;
        ++state_.Generation;
        window.SetStatusText(QStringLiteral("Reload complete"));
    });
    if (failure) failed(*failure, busyPointer);
    return read;
}

void ConfigLoader::ReportPendingNote() {
    if (pendingNote_.isEmpty() || !state_.DaemonInitialized) return;
    const QString note = std::exchange(pendingNote_, QString());
    log_.WriteLog(QStringLiteral("S"), QStringLiteral("WARNING: ") + note, 1);
}

// A load that failed part-way keeps what it loaded so far and says so in
// a box; nothing is logged.
void ConfigLoader::failed(const QString &description, bool busyPointer) {
    state_.Reloading = false;
    state_.PlainConfiguration = false;
    ++state_.Generation;
    Guarded("the pointer is cosmetic: the load's end is recorded above",
            [&] { if (busyPointer) ports_.MainWindow->SetBusyPointer(false); });
    MessageBoxes::Show(QStringLiteral("RELOAD ERROR"),
                       QStringLiteral("ERROR DURING RELOAD [") + description + QStringLiteral("]"),
                       MessageIcon::Critical);
}

} // namespace brv
