#pragma once
// What a waited-for step of a file's own script (a module the script waits
// for, a plug-in command) leaves under the file's name is that step's
// result. Such tools edit a file by writing a new one and renaming it over
// the name (sed -i, converters, any atomic writer), so the file under the
// name afterwards is another file than the one the scan recorded; without
// this the script's own delete or move would refuse it for ever, and the
// next round would run the script (and its edit) again.
//
// Only that moment moves the record's identity: a file renamed onto the name
// at any other time (between the scan and the first step, during a module
// not waited for, during a nested run to another folder, onto another queued
// file) is still refused by the actions. So the step looks under the name
// when it begins, and answers for the name only when the file there is
// still the record's own.
#include <QString>
#include <cstdint>

#include "engine/engine_context.h"

namespace brv {

class OwnStepResult {
public:
    // Taken just before the step: the current file of CurrentDirsifter as
    // its record stands now, and what its name holds at this moment.
    explicit OwnStepResult(EngineContext &ctx);

    // Taken when the step has ended (or its wait timed out): when an ordinary
    // file other than the one the name held as the step began has the name
    // now, in the very folder the scan listed, the record follows it, with a
    // warning line saying that `step` (for example "User-Defined Module
    // [SED]") replaced the file.
    void Take(const QString &step);

private:
    EngineContext &ctx_;
    bool armed_ = false;
    quint64 generation_ = 0;
    int ds_ = -1;
    qsizetype file_ = -1;
    QString path_;
    FileKey key_;
};

// Keeps the journal of replaced files (DaemonState::OwnStepReplacements)
// for as long as a nested run is under way, and empties it when the
// outermost one ends.
class NestedRunScope {
public:
    explicit NestedRunScope(DaemonState &state);
    ~NestedRunScope();
    NestedRunScope(const NestedRunScope &) = delete;
    NestedRunScope &operator=(const NestedRunScope &) = delete;
    // Where the journal stood when this nested run began.
    qsizetype Mark() const { return mark_; }

private:
    DaemonState &state_;
    qsizetype mark_;
};

// After a nested run of Dirsifter `child` that began with the journal at
// `mark`: when that run's own waited steps replaced the very file `mine`
// names (its path, its folder and its file as `mine` holds them), `mine`
// follows to the file they left, as if a waited step of its own had made it.
// A file that came under the name any other way during the nested run (even
// one the child's queue then held) is not followed. True when `mine` moved.
bool FollowNestedRun(DaemonState &state, int child, qsizetype mark, int mineDs, FoundFile &mine);

// How many replacements the journal keeps at most. A nested run that goes
// on for months (an endless DOWHILE in a forked Dirsifter) would otherwise
// grow it without end; past the bound the older half goes. The marks of
// the runs then under way stand that much further on, so those runs may
// skip entries and not follow their chains: each such caller refuses its
// file once ("The file changed since it was checked"), which loses nothing.
constexpr qsizetype kMaxOwnStepReplacements = 4096;

} // namespace brv
