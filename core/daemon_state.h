#pragma once
// The daemon's records and shared state: one object, owned by the program,
// passed by reference to every part that reads or changes it. A test makes a
// fresh one.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "common/file_key.h"
#include "core/window_layout.h"

namespace brv {

constexpr int kSlotCount = 17;   // slots 0..16 of constants and variables
constexpr int kArgSlots = 31;    // slots 0..30 of a command's arguments

// One COMMAND line: the keyword as written and arguments 1..30 (slot 0 empty).
struct ScriptCommand {
    QString CommandName;
    std::array<QString, kArgSlots> Args{};
};

// One file accepted by a scan. A queue can hold hundreds of thousands, so a
// record keeps the path and the numbers; its other variables are read off
// them when asked for.
struct FoundFile {
    QString FullPath;      // SCANPATHFILENAME
    // How many leading characters of FullPath are the scan root; -1 when the
    // record did not come from a scan (SUBDIR is then empty).
    qsizetype RootLength = -1;
    // Length in bytes and modification time (seconds since the epoch) as the
    // scan saw them; Size -1 when not known (FILESIZE and FILEDATE empty).
    qint64 Size = -1;
    qint64 ModifiedTime = 0;
    // The folder the scan listed, so a delete or move acts there and nowhere
    // else even when a path component was swapped for a link since. Not
    // known when the record did not come from a scan.
    FileKey Folder = {};
    // The file itself as the scan saw it: a delete or move acts on that file
    // only, never on a newer one put under its name since. Not known when
    // the record did not come from a scan.
    FileKey File = {};

    QString Directory() const;    // SCANPATH
    QString FileName() const;     // FILENAME
    QString BaseName() const;     // name without its extension
    QString Extension() const;    // extension
    QString FileDate() const;     // "dd-mmm-yyyy hh:nn:ss", local time
    QString SubDirectory() const; // relative to the scan root, "." for the root itself
    QString FileSize() const;     // bytes, decimal (64-bit)
};

// The name without and the extension after the last ".", unless that dot is
// the first character ("a.b.c" -> "a.b" + "c", ".profile" -> ".profile" + "",
// "x." -> "x" + "").
void SplitFileName(const QString &name, QString &baseName, QString &extension);

// One configured job: its keys and its run-time state.
struct Dirsifter {
    QString SectionName;
    QString DESCRIPTION;
    QString SCANDIRECTORY;
    int INCLUDESUBDIR = 0;
    QString INPUTFILTER;
    QString REJECTFILTER;
    bool SKIPREJECTED = false;
    bool REMOVEREJECTED = false;
    bool MOVEREJECTED = false;
    QString MOVEREJECTEDDIRECTORY;
    QString ExpandedInterval;
    QString INTERVAL;
    QString TRIGGER;
    QString TimerType;
    QString LastRunDate;
    double STABLETIMER = 0.0;
    int ENABLED = 0;
    bool Armed = false;
    QList<ScriptCommand> Commands{ScriptCommand{}}; // slot 0 stays empty
    int CommandCount = 0;
    std::array<QString, kSlotCount> Constants{};
    std::array<QString, kSlotCount> LocalVariables{};
    QString NextRun;
    int SINGLEFILEHANDLING = 0;
    QString INITIALLOCALSVALUE;
    bool ErrorActionArmed = false;
    int ErrorActionLine = 0;
    bool AbortScript = false;
    int ParentIndex = 0;
    QList<FoundFile> FoundFiles;
    // Queue counts are not 16-bit here: a folder may hold more than 32,767 files.
    qsizetype FoundFileCount = 0;
    qsizetype CurrentFile = 0;
    QString RUNDAYS;
    double ProcessedCount = 0.0;
    // Paths (as raw bytes) whose names are not valid text, already reported:
    // each such file is said once, not at every scan. Holds only what the
    // latest scan still found.
    QSet<QByteArray> UnreadableNamesReported;
};

// A file that a waited-for step of its own script replaced under its name
// while a nested run was under way (engine/own_step.h): the record of
// Dirsifter `Dirsifter` for FullPath in the folder Folder went from file Old
// to file New.
struct OwnStepReplacement {
    int Dirsifter = -1;
    QString FullPath;
    FileKey Folder, Old, New;
};

// One USERDEFINEDMODULE line.
struct UserDefinedModule {
    QString ModuleName;
    QString Program;
    QString StartWindowState;
    int TimeoutSeconds = 0;
    QString WaitForExit;
    QString ErrorOnTimeout;
    QString TerminateOnTimeout;
};

// The [CONFIGURATION] values; a reload overwrites them key by key.
struct DaemonSettings {
    QString LOGDIRECTORY;
    QString MAXLINESLOGFILE;
    int ENABLELOGGING = 0;
    int DAILYLOGGING = 0;
    int AUTOLOGINTERNALCOMMANDS = 0;
    int PROCESSREADONLYFILES = 0;
    QString INITIALGLOBALSVALUE;
    QString POLLINGRATE;
    int IDLETIMESTAMP = 0;
    int IDLETIMESTAMPVALUE = 0;
    bool SHOWUNSTABLEMESSAGES = true;
    int AUTOSTART = 0;
    int AUTOSTARTSTATE = 0;
    int REMOTEACCESSPORT = 0;
    int MONITORPORT = 0;
    int COMMUNICATIONTIMEOUT = 0;
    QString AUTORESTART;
    bool ENCRYPTCONFIG = false;
};

// Where a program build differs; given at construction.
struct BuildInfo {
    bool NtBuild = false;
    int Major = 5, Minor = 6, Revision = 1;
    QString VersionText() const { return QString::number(Major) + QLatin1Char('.') + QString::number(Minor); }
};

struct DaemonState {
    explicit DaemonState(BuildInfo build = {}) : Build(build) { ResetTable(); }

    BuildInfo Build;

    // Configuration records.
    QList<Dirsifter> Dirsifters;
    int DirsifterCount = 0;
    DaemonSettings Settings;
    std::array<QString, kSlotCount> GlobalConstants{};
    std::array<QString, kSlotCount> GlobalVariables{};
    QList<UserDefinedModule> UserDefinedModules;
    int UserDefinedModuleCount = 0;
    QStringList SectionNames;
    int SectionCount = 0;
    int NextCommandIndex = 1;
    int NextConstantIndex = 1;
    int NextGlobalConstantIndex = 1;

    // Module state.
    QString VersionText;
    QString ConfigurationPath;
    bool PlainConfiguration = false;
    bool DaemonInitialized = false;
    bool ServiceMode = false;

    // Run state.
    bool Running = false;
    bool Paused = false;          // the "Resume" state of the run-state button
    bool PollBusy = false;
    bool Reloading = false;
    bool AbortRound = false;
    bool CommandFailed = false;
    int CurrentDirsifter = 0;
    bool ShuttingDown = false;
    // Raised by every configuration load; code that resumes after dispatching
    // events compares it with the value it started with and gives up when it
    // changed, since the table it was walking is gone.
    quint64 Generation = 0;
    // The expanded scan folder of the most recent scan (any Dirsifter), with
    // no trailing "/"; the variable SCANDIR reads it.
    QString ScanRoot;

    // Link state.
    bool MonitorLinkOn = false;
    bool MonitorViaCom = false;
    bool ManagerConnected = false;
    QString ManagerAddress;

    // Desktop state.
    bool TrayIconShown = false;
    bool TrayHidden = false;
    int TrayFrame = 0;
    int IdleMinutes = 0;
    int WakeupTicks = 0;
    bool ActivityMonitorOpen = false;
    bool MessageBarShown = false;
    int ErrorCount = 0;
    int LogBufferSize = 75;
    int SelectedLog = 0;
    int NextLogRow = 1;
    bool LaunchPadShown = false;
    bool LaunchPadInfoShown = true;
    bool LaunchPadTopmost = false;
    int LaunchPadTarget = -1;
    int DropEffect = 1;
    bool ShellNotifyActive = false;
    bool LogWindowEnabled = true; // the Enable box of the log window
    // Stored layout of the windows, read and written with the registry.
    WindowLayout Layout;
    // Scripts now running (nested ones counted); a reload waits for 0.
    int ScriptDepth = 0;
    // User-defined modules now being waited for (nested ones counted). Events
    // keep flowing meanwhile, but the polling timer's ticks are held until 0.
    int ModuleWaitDepth = 0;
    // Nested runs (FORKDIRSIFTER, DOWHILE) now under way, and the files their
    // scripts' own waited-for steps replaced meanwhile, oldest first: the
    // script that started a nested run follows its own record through them.
    // Emptied when the outermost nested run ends, so it never grows between
    // rounds.
    int NestedRunDepth = 0;
    QList<OwnStepReplacement> OwnStepReplacements;

    // Two fresh records and no Dirsifters, as before the first load.
    void ResetTable() {
        Dirsifters.clear();
        Dirsifters.resize(2);
        DirsifterCount = 0;
    }
    bool ValidIndex(int i) const { return i >= 0 && i < DirsifterCount && i < Dirsifters.size(); }
};

} // namespace brv
