#pragma once
// The walk through a Dirsifter's queue, one turn per queued file: found
// file, activity row, state check, script, "Done.", count, dispatch, halt
// test. The polling round and a nested run make the same walk and give it
// up by the same rules; what differs between them comes in as a QueueWalk.
#include <QString>
#include <functional>

#include "engine/engine_context.h"
#include "engine/file_state.h"

namespace brv {

// How a walk, or one script run in it, ended.
enum class WalkEnd {
    Finished, // every queued file had its turn, or the queue was refilled underneath
    Gone,     // the table was replaced or shortened while events ran: nothing in it is ours
    Refused,  // the interpreter refused a run for its nesting depth
    Stopped,  // a script ended with processing stopped or the round given up
    Halted,   // processing stopped between files; the halt line is logged
};

// What the walk asks of its caller. Every member may dispatch events.
struct QueueWalk {
    // True when a queued file is gone since the scan: it is passed over with
    // no line and no stop test. Empty: every file gets its turn.
    std::function<bool(const FoundFile &queued)> Vanished;
    // The state of queue entry `file`, which the walk saw as `queued` when
    // it began.
    std::function<FileState(qsizetype file, const FoundFile &queued)> StateOf;
    // Runs the script once on the current file; false when the interpreter
    // refused the run, or one further in, for its depth.
    std::function<bool()> RunScript;
    // Pending events, once, between two files.
    std::function<void()> Dispatch;
    // The system log line when processing stopped between files.
    QString HaltLine;
};

// How the table looks after a script run of Dirsifter ds that began in
// generation `generation`; `ran` false when the run was refused.
WalkEnd AfterScript(const DaemonState &state, quint64 generation, int ds, bool ran);

// Walks the queue of Dirsifter ds as it stands now, for the table of
// `generation`. The end is fixed at the start, and the walk also stops at
// the live count and at the first entry that is no longer the file it
// queued (a nested run refilled the queue), so no file runs twice.
WalkEnd WalkQueue(EngineContext &ctx, int ds, quint64 generation, const QueueWalk &walk);

} // namespace brv
