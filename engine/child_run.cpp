#include "engine/child_run.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <optional>
#include <stdexcept>

#include "common/wait_dispatch.h"
#include "engine/directory_scan.h"
#include "engine/file_state.h"
#include "engine/own_step.h"
#include "engine/queue_walk.h"
#include "engine/script_interpreter.h"
#include "engine/variables.h"

namespace brv {
namespace {

const QString kTime = QStringLiteral("TIME");

[[noreturn]] void outOfRange() { throw std::out_of_range("Subscript out of range"); }

ChildRunEnd childEnd(WalkEnd end) {
    switch (end) {
    case WalkEnd::Finished: return ChildRunEnd::Normal;
    case WalkEnd::Gone: return ChildRunEnd::Gone;
    case WalkEnd::Refused: return ChildRunEnd::Refused;
    case WalkEnd::Stopped: return ChildRunEnd::Stopped;
    case WalkEnd::Halted: return ChildRunEnd::Aborted;
    }
    return ChildRunEnd::Normal;
}

// A queued path that still names something other than a folder.
bool namesFile(const QString &path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// The caller's record at `at` follows what the nested run's own waited
// steps made of `expected`, when it still is `expected`. Read first and
// written only on a change: a walk keeps its own share of the queue, and a
// write copies the whole list.
void followNested(DaemonState &s, qsizetype mark, int child, int caller, QList<FoundFile> &files, qsizetype at,
                  const FoundFile &expected) {
    if (at < 0 || at >= files.size()) return;
    FoundFile mine = files.at(at);
    if (mine.FullPath != expected.FullPath || !(mine.Folder == expected.Folder) || !(mine.File == expected.File))
        return;
    if (FollowNestedRun(s, child, mark, caller, mine)) files[at] = mine;
}

} // namespace

ChildRunner::ChildRunner(EngineContext &ctx, ScriptInterpreter &interpreter, ChildRunServices services)
    : ctx_(ctx), interp_(interpreter), services_(std::move(services)) {}

int ChildRunner::FindDirsifter(const QString &name) const {
    const DaemonState &s = ctx_.state;
    for (int i = 0; i < s.DirsifterCount && i < s.Dirsifters.size(); ++i)
        if (s.Dirsifters.at(i).SectionName == name) return i;
    return -1;
}

bool ChildRunner::StillValid(quint64 generation, int i) const {
    return ctx_.state.Generation == generation && ctx_.state.ValidIndex(i);
}

void ChildRunner::Dispatch() {
    if (services_.DispatchPending) services_.DispatchPending();
    else if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void ChildRunner::Wait(int seconds) {
    if (services_.WaitSeconds) services_.WaitSeconds(seconds);
    else brv::WaitSeconds(seconds);
}

QString ChildRunner::Substitute(const QString &text, int ds) {
    if (services_.SubstituteVariables) return services_.SubstituteVariables(text, ds);
    return SubstituteVariables(ctx_, text, ds);
}

bool ChildRunner::runNested() {
    // At the depth limit the interpreter logs the failure and sets
    // CommandFailed itself; the caller must also stop asking, or a loop that
    // forks to itself would spin at the limit for ever.
    const bool refused = ctx_.state.Running && interp_.Depth() >= interp_.MaxDepth();
    if (refused) tooDeep_ = true;
    interp_.ExecuteNestedCommandScript();
    // A refusal further in unwinds every nested run on its way out.
    return !refused && !tooDeep_;
}

ChildRunEnd ChildRunner::afterNested(quint64 generation, int child, bool ran) const {
    return childEnd(AfterScript(ctx_.state, generation, child, ran));
}

ChildRunEnd ChildRunner::RunChild(int caller, int child, const QString &mode) {
    DaemonState &s = ctx_.state;
    ActivityMonitorPort &activity = *ctx_.ports.Activity;
    const QString none;
    const quint64 generation = s.Generation;
    if (!s.ValidIndex(child)) outOfRange();
    const NestedRunScope journal(s);

    if (s.ActivityMonitorOpen) {
        activity.UpdateActivityMonitor(2, QStringLiteral("Active"), none, none, none, none);
        if (!StillValid(generation, child)) return ChildRunEnd::Gone;
    }

    const bool handOver = mode != QLatin1String("0");
    bool parentTimed = false;
    std::optional<FoundFile> handed;
    if (handOver) {
        if (!s.ValidIndex(caller)) outOfRange();
        const Dirsifter &parent = s.Dirsifters.at(caller);
        parentTimed = parent.TRIGGER == kTime;
        // Taken before the child's queue is emptied: a Dirsifter that hands
        // over to itself must still get its own file.
        if (!parentTimed && parent.FoundFileCount >= 1) {
            if (parent.CurrentFile < 0 || parent.CurrentFile >= parent.FoundFiles.size()) outOfRange();
            handed = parent.FoundFiles.at(parent.CurrentFile);
        }
    }

    // The handed entry belongs to the hand-over alone. When it ends, a child
    // that is not running further out loses it (a time-triggered child's own
    // later runs have no file, and must not find this one); a child that is
    // (it handed to itself, or a cycle came back to it) gets back the queue
    // its outer run is working through.
    struct QueueAfterHandOver {
        ChildRunner &runner;
        quint64 generation;
        int child;
        bool restore;
        QList<FoundFile> files;
        qsizetype count;
        qsizetype current;
        ~QueueAfterHandOver() {
            if (!runner.StillValid(generation, child)) return;
            Dirsifter &d = runner.Context().state.Dirsifters[child];
            d.FoundFiles = restore ? files : QList<FoundFile>();
            d.FoundFileCount = restore ? count : 0;
            d.CurrentFile = restore ? current : 0;
        }
    };
    std::optional<QueueAfterHandOver> queueAfter;
    if (handOver) {
        bool furtherOut = child == caller;
        const qsizetype outer = active_.size() - 2; // the last two are this run's own link
        for (qsizetype i = 0; i < outer && !furtherOut; ++i) furtherOut = active_.at(i) == child;
        const Dirsifter &d = s.Dirsifters.at(child);
        queueAfter.emplace(QueueAfterHandOver{*this, generation, child, furtherOut, d.FoundFiles, d.FoundFileCount,
                                              d.CurrentFile});
    }

    s.Dirsifters[child].FoundFileCount = 0;
    const bool childTimed = s.Dirsifters.at(child).TRIGGER == kTime;

    if (handOver) {
        // No state check, no "Found file" or "Done." line, no count: the
        // caller already chose this file, locked or not.
        if (!parentTimed) {
            Dirsifter &d = s.Dirsifters[child];
            d.FoundFiles.clear();
            if (handed) {
                d.FoundFiles.append(*handed);
                d.FoundFileCount = 1;
                d.CurrentFile = 0;
            }
        }
        const bool ran = runNested();
        const ChildRunEnd end = afterNested(generation, child, ran);
        // The hand-over is a waited step of the caller's script: a file its
        // receiver's own steps made the handed file's result is the
        // caller's file from now on too. A Dirsifter that handed to itself
        // gets its queue back from what was kept aside.
        if (handed && end != ChildRunEnd::Gone && s.ValidIndex(caller)) {
            if (child == caller)
                followNested(s, journal.Mark(), child, caller, queueAfter->files, queueAfter->current, *handed);
            else
                followNested(s, journal.Mark(), child, caller, s.Dirsifters[caller].FoundFiles,
                             s.Dirsifters.at(caller).CurrentFile, *handed);
        }
        return end;
    }

    // The caller's file as its own scan queued it: when the child's queue
    // holds that very file and a waited step of the child's own script
    // replaces it, the caller's delete or move must take the edited file,
    // or every round would edit it again and fail. Anything else that comes
    // under the name meanwhile stays refused.
    std::optional<FoundFile> callerFile;
    qsizetype callerAt = -1;
    if (s.ValidIndex(caller)) {
        const Dirsifter &p = s.Dirsifters.at(caller);
        if (p.CurrentFile >= 0 && p.CurrentFile < std::min<qsizetype>(p.FoundFileCount, p.FoundFiles.size())) {
            callerAt = p.CurrentFile;
            callerFile = p.FoundFiles.at(callerAt);
        }
    }
    const auto followCaller = [&](ChildRunEnd end) {
        if (callerFile && end != ChildRunEnd::Gone && StillValid(generation, caller))
            followNested(s, journal.Mark(), child, caller, s.Dirsifters[caller].FoundFiles, callerAt, *callerFile);
        return end;
    };

    if (!childTimed) {
        const bool scanned =
            services_.ScanDirsifter ? services_.ScanDirsifter(child) : ScanDirsifterRoot(ctx_, child);
        if (!StillValid(generation, child)) return ChildRunEnd::Gone;
        if (!scanned && (!s.Running || s.AbortRound)) return ChildRunEnd::Stopped;
    }
    if (s.ActivityMonitorOpen) {
        activity.UpdateActivityMonitor(-1, none, QString::number(s.Dirsifters.at(child).FoundFileCount), none, none,
                                       none);
        if (!StillValid(generation, child)) return ChildRunEnd::Gone;
    }

    if (s.Dirsifters.at(child).FoundFileCount < 1) {
        if (childTimed) {
            const bool ran = runNested();
            return afterNested(generation, child, ran);
        }
        if (ctx_.AutoLog()) ctx_.LogDirsifter(QStringLiteral("No files were found!"), 1);
        Wait(1);
        if (!StillValid(generation, child)) return ChildRunEnd::Gone;
        return ChildRunEnd::Normal;
    }

    if (s.Dirsifters.at(child).SINGLEFILEHANDLING == 1) KeepFirstVisibleFileOnly(s.Dirsifters[child]);
    QueueWalk walk;
    walk.Vanished = [](const FoundFile &queued) { return !namesFile(queued.FullPath); };
    walk.StateOf = [this, child](qsizetype, const FoundFile &queued) {
        return services_.GetFileState ? services_.GetFileState(queued.FullPath, child)
                                      : GetFileState(ctx_, queued, child);
    };
    walk.RunScript = [this] { return runNested(); };
    walk.Dispatch = [this] { Dispatch(); };
    // The run-state caption no longer reads "Stop".
    walk.HaltLine = QStringLiteral("Dirsifter aborted!");
    return followCaller(childEnd(WalkQueue(ctx_, child, generation, walk)));
}

ChildRunner::Link::Link(ChildRunner &runner, int caller, int child)
    : runner_(runner), caller_(caller), child_(child), previousParent_(-2),
      childWasActive_(runner.active_.contains(child)), generation_(runner.ctx_.state.Generation) {
    DaemonState &s = runner_.ctx_.state;
    if (!s.ValidIndex(child)) outOfRange();
    previousParent_ = s.Dirsifters.at(child).ParentIndex;
    runner_.active_.append(caller);
    runner_.active_.append(child);
    s.Dirsifters[child].ParentIndex = caller;
}

ChildRunner::Link::~Link() {
    DaemonState &s = runner_.ctx_.state;
    runner_.active_.removeLast();
    runner_.active_.removeLast();
    // A replaced table has fresh records: its links are not ours to undo.
    if (runner_.StillValid(generation_, child_)) s.Dirsifters[child_].ParentIndex = childWasActive_ ? previousParent_ : -2;
    s.CurrentDirsifter = caller_;
    if (runner_.active_.isEmpty()) runner_.tooDeep_ = false;
}

void ShowChildDone(EngineContext &ctx) {
    if (!ctx.state.ActivityMonitorOpen) return;
    ctx.ports.Activity->UpdateActivityMonitor(0, QStringLiteral("Done"), QStringLiteral("0"), QStringLiteral(" "),
                                              QStringLiteral(" "), QString());
}

} // namespace brv
