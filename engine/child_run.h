#pragma once
// The nested run of another Dirsifter inside a script line of the caller:
// the part FORKDIRSIFTER and DOWHILE share. The child works either on the
// caller's current file (hand-over) or on the files of its own scan.
#include <QList>
#include <QString>
#include <functional>

#include "engine/conditions.h"
#include "engine/engine_context.h"
#include "engine/file_state.h"

namespace brv {

class ScriptInterpreter;

// What a nested run needs of the rest of the engine. Every member may
// dispatch events. An empty member falls back to the default named beside it.
struct ChildRunServices {
    // Builds the filter lists of Dirsifter ds and scans its folder into its
    // queue (FoundFiles / FoundFileCount). False when the scan gave up because
    // the table was replaced or processing stopped. Default: ScanDirsifterRoot.
    std::function<bool(int ds)> ScanDirsifter;
    // "Free", "Locked" or "Not Found" of a queued file for Dirsifter ds.
    // Default: GetFileState.
    std::function<FileState(const QString &path, int ds)> GetFileState;
    // Variable substitution for Dirsifter ds (DOWHILE's values). Default:
    // SubstituteVariables.
    std::function<QString(const QString &text, int ds)> SubstituteVariables;
    // The pause after an own scan that found nothing. Default: WaitSeconds.
    std::function<void(int seconds)> WaitSeconds;
    // Pending events, once. Default: QCoreApplication::processEvents.
    std::function<void()> DispatchPending;
    // The outside tests of DOWHILE's conditions.
    ConditionServices Conditions;
};

// How the steps that run the child ended; each maps to one exit of the caller.
enum class ChildRunEnd {
    Normal,   // the work is done
    Refused,  // scripts nested too deep: the interpreter refused a run here or further in
    Stopped,  // processing stopped or the round was given up after a nested run
    Aborted,  // processing stopped between files ("Dirsifter aborted!" is logged)
    Gone,     // the table was replaced while events ran: nothing in it is ours
};

class ChildRunner {
public:
    ChildRunner(EngineContext &ctx, ScriptInterpreter &interpreter, ChildRunServices services = {});

    ChildRunServices &Services() { return services_; }
    EngineContext &Context() { return ctx_; }
    ScriptInterpreter &Interpreter() { return interp_; }

    // The first Dirsifter, from index 0 up, whose SectionName is exactly
    // name (case counts); -1 when there is none. ENABLED, Armed and RUNDAYS
    // do not matter.
    int FindDirsifter(const QString &name) const;

    // Runs child for the caller with CurrentDirsifter already on the child:
    // the "Active" row, the queue emptied, then the hand-over (mode other
    // than "0") or the own scan with one nested run per free file. Throws on
    // a bounds error; the caller reports it.
    ChildRunEnd RunChild(int caller, int child, const QString &mode);

    // The link of one nested run: sets the child's ParentIndex to the caller
    // and, when it ends however it ends, puts CurrentDirsifter back on the
    // caller it saved (not on whatever the child's ParentIndex says by then:
    // in a cycle A -> B -> A the inner run has overwritten it). The child's
    // ParentIndex goes back to -2, or to its earlier value when the child was
    // itself already running further out.
    class Link {
    public:
        Link(ChildRunner &runner, int caller, int child);
        ~Link();
        Link(const Link &) = delete;
        Link &operator=(const Link &) = delete;
        int Caller() const { return caller_; }
        int Child() const { return child_; }
        quint64 Generation() const { return generation_; }

    private:
        ChildRunner &runner_;
        int caller_;
        int child_;
        int previousParent_;
        bool childWasActive_;
        quint64 generation_;
    };

    // The table is still the one the run began with and i names a record.
    bool StillValid(quint64 generation, int i) const;
    void Dispatch();
    void Wait(int seconds);
    QString Substitute(const QString &text, int ds);

private:
    // Runs the nested script once; false when the interpreter refused it, or
    // a run further in, for its depth.
    bool runNested();
    ChildRunEnd afterNested(quint64 generation, int child, bool ran) const;

    EngineContext &ctx_;
    ScriptInterpreter &interp_;
    ChildRunServices services_;
    // Callers and children of the nested runs under way, innermost last.
    QList<int> active_;
    // Set when the interpreter refused a run for its depth, until the
    // outermost nested run has unwound: every loop and file walk on the way
    // out stops instead of asking again one level further up.
    bool tooDeep_ = false;
};

// The activity-monitor row of the Dirsifter at CurrentDirsifter at the end
// of a nested run: state 0, "Done", queue "0".
void ShowChildDone(EngineContext &ctx);

} // namespace brv
