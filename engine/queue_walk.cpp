/*
 * Walks one Dirsifter's queue in order, runs the script for files whose state is Free, and reports
 * how the walk ended. The state check, the script and the dispatch may let the Dirsifter table be
 * replaced, so generation and index are compared again after each before the table is touched.
 * AfterScript turns what a script left behind into a WalkEnd; only Finished lets the walk go on.
 */
#include "engine/queue_walk.h"

#include "engine/file_in_use.h"

namespace brv {

WalkEnd AfterScript(const DaemonState &state, quint64 generation, int ds, bool ran) {
    // Tested first: once the table is replaced, ds may name another Dirsifter, whatever ran says.
    if (state.Generation != generation || !state.ValidIndex(ds)) return WalkEnd::Gone;
    if (!ran) return WalkEnd::Refused;
    if (!state.Running || state.AbortRound) return WalkEnd::Stopped;
    return WalkEnd::Finished;
}

WalkEnd WalkQueue(EngineContext &ctx, int ds, quint64 generation, const QueueWalk &walk) {
    DaemonState &s = ctx.state;
    const auto gone = [&] { return s.Generation != generation || !s.ValidIndex(ds); };
    if (gone()) return WalkEnd::Gone;
    const QString none;
    const qsizetype count = s.Dirsifters.at(ds).FoundFileCount;
    // What this walk queued (shared, not copied): the file each turn is
    // for, whatever the table holds by then.
    const QList<FoundFile> walked = s.Dirsifters.at(ds).FoundFiles;
    for (qsizetype f = 0; f < count; ++f) {
        if (gone()) return WalkEnd::Gone;
        {
            const Dirsifter &d = s.Dirsifters.at(ds);
            // A queue that shrank or changed at this place ends the walk as Finished: with count 3
            // and one file left, it breaks at f = 1.
            if (f >= d.FoundFileCount || f >= d.FoundFiles.size() || f >= walked.size() ||
                d.FoundFiles.at(f).FullPath != walked.at(f).FullPath)
                break;
        }
        // Events between two files may have left CurrentDirsifter elsewhere;
        // the activity row and the script belong to this Dirsifter.
        s.CurrentDirsifter = ds;
        s.Dirsifters[ds].CurrentFile = f;
        const FoundFile &queued = walked.at(f);
        if (walk.Vanished && walk.Vanished(queued)) continue;

        if (ctx.AutoLog() && s.Settings.SHOWUNSTABLEMESSAGES)
            ctx.LogDirsifter(QStringLiteral("Found file: [") + queued.FullPath + QLatin1Char(']'), 0, ds);
        // Counts the current file too: 3, 2, 1 for three files.
        if (s.ActivityMonitorOpen)
            ctx.ports.Activity->UpdateActivityMonitor(-1, none, QString::number(count - f), none, none, none);

        {
            const FileState fileState = walk.StateOf(f, queued);
            if (gone()) return WalkEnd::Gone;
            if (fileState == FileState::Free) {
                s.CommandFailed = false;
                const bool ran = walk.RunScript();
                const WalkEnd end = AfterScript(s, generation, ds, ran);
                // A stop during the script leaves here, so that file is neither logged as done nor
                // counted.
                if (end != WalkEnd::Finished) return end;
                if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Done."), 0, ds);
                s.Dirsifters[ds].ProcessedCount += 1;
            }
        }

        walk.Dispatch();
        if (gone()) return WalkEnd::Gone;
        if (!s.Running) {
            ctx.LogSystem(walk.HaltLine);
            return WalkEnd::Halted;
        }
    }
    return WalkEnd::Finished;
}

} // namespace brv
