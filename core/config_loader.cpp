#include "core/config_loader.h"

#include <QFile>
#include <QFileInfo>
#include <exception>

#include "common/message_box.h"
#include "core/log_buffers_step.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "core/run_state.h"

namespace brv {
namespace {

// Reads the file once before the table is emptied: a file that cannot be
// opened, or holds bytes no configuration text has, is treated like a file
// that is not there, so the jobs already loaded are not thrown away for it.
bool ReadableTextFile(const QString &path, QString &why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString();
        return false;
    }
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(64 * 1024);
        if (chunk.isEmpty() && f.error() != QFileDevice::NoError) {
            why = f.errorString();
            return false;
        }
        if (chunk.contains('\0')) {
            why = QStringLiteral("not a text file");
            return false;
        }
    }
    return true;
}

} // namespace

ConfigLoader::ConfigLoader(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Scrambler &scrambler,
                           RunState *runState, LogWindow *logWindow, RegistrySettings *registry)
    : state_(state), ports_(ports), log_(log), scrambler_(scrambler), runState_(runState), logWindow_(logWindow),
      registry_(registry) {}

ConfigLoader::~ConfigLoader() = default;

bool ConfigLoader::mustWait() const { return state_.PollBusy || state_.ScriptDepth > 0; }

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
    if (mustWait()) {
        defer();
        return Outcome::Deferred;
    }
    active_ = true;
    load();
    active_ = false;
    return Outcome::Loaded;
}

ConfigLoader::Outcome ConfigLoader::LoadFromRunningScript() {
    if (active_ || state_.Reloading) return Outcome::Ignored;
    active_ = true;
    load();
    active_ = false;
    return Outcome::Loaded;
}

ConfigLoader::Outcome ConfigLoader::Reload() {
    if (active_ || state_.Reloading) return Outcome::Ignored;
    if (mustWait()) {
        defer();
        return Outcome::Deferred;
    }
    // The stop and the start dispatch events too (the manager link waits
    // for its acknowledgement), so the whole sequence counts as the load.
    active_ = true;
    pending_ = false;
    const bool wasRunning = state_.Running;
    if (wasRunning && runState_) runState_->StartStop(QStringLiteral("Stop"));
    load();
    if (wasRunning && runState_ && !state_.ShuttingDown) runState_->StartStop(QStringLiteral("Start"));
    active_ = false;
    return Outcome::Loaded;
}

void ConfigLoader::RunPendingReload() {
    if (!pending_) return;
    if (state_.ShuttingDown) {
        pending_ = false;
        return;
    }
    if (active_ || state_.Reloading) return; // the running load serves it
    if (mustWait()) {
        defer();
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

void ConfigLoader::load() {
    MainWindowPort &window = *ports_.MainWindow;
    bool busyPointer = false;
    pending_ = false; // this load serves any that waited
    state_.Reloading = true;
    // Anything that resumes after dispatching events while the table is
    // rebuilt sees a new generation and gives up.
    ++state_.Generation;
    try {
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Reloading configuration ....."));
        const QString path = state_.ConfigurationPath;
        if (QFileInfo(path).isFile()) {
            QString why;
            if (ReadableTextFile(path, why)) {
                window.SetBusyPointer(true);
                busyPointer = true;
                window.SetStatusText(QStringLiteral("Reloading configuration....."));
                readFile();
            } else {
                log_.WriteLog(QStringLiteral("S"),
                              QStringLiteral("WARNING: Could not read configuration-file [") + path +
                                  QStringLiteral("] [") + why + QStringLiteral("], configuration kept"),
                              1);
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
        return;
    } catch (const std::exception &e) {
        failed(QString::fromLocal8Bit(e.what()), busyPointer);
    } catch (...) {
        failed(QStringLiteral("Unknown error"), busyPointer);
    }
}

// A load that failed part-way keeps what it loaded so far and says so in
// a box; nothing is logged.
void ConfigLoader::failed(const QString &description, bool busyPointer) {
    state_.Reloading = false;
    state_.PlainConfiguration = false;
    ++state_.Generation;
    try {
        if (busyPointer) ports_.MainWindow->SetBusyPointer(false);
    } catch (...) {
    }
    MessageBoxes::Show(QStringLiteral("RELOAD ERROR"),
                       QStringLiteral("ERROR DURING RELOAD [") + description + QStringLiteral("]"),
                       MessageIcon::Critical);
}

} // namespace brv
