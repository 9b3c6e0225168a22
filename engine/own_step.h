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
// not waited for, onto another queued file) is still refused by the actions.
#include <QString>
#include <cstdint>

#include "engine/engine_context.h"

namespace brv {

class OwnStepResult {
public:
    // Taken just before the step: the current file of CurrentDirsifter as
    // its record stands now.
    explicit OwnStepResult(EngineContext &ctx);

    // Taken when the step has ended (or its wait timed out): when an ordinary
    // file other than the recorded one has the name now, in the very folder
    // the scan listed, the record follows it, with a warning line saying that
    // `step` (for example "User-Defined Module [SED]") replaced the file.
    void Take(const QString &step);

private:
    EngineContext &ctx_;
    bool armed_ = false;
    quint64 generation_ = 0;
    int ds_ = -1;
    qsizetype file_ = -1;
    QString path_;
    std::uint64_t device_ = 0, inode_ = 0;
};

} // namespace brv
