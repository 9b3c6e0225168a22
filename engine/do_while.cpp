#include "engine/do_while.h"
#include "common/guard.h"

#include <exception>
#include <optional>

namespace brv {

void DoWhile(ChildRunner &runner, const ScriptCommand &raw) {
    EngineContext &ctx = runner.Context();
    DaemonState &s = ctx.state;
    const auto &a = raw.Args;
    std::optional<ChildRunner::Link> link;
    const auto fail = [&](const QString &description) {
        ctx.LogDirsifter(QStringLiteral("ERROR_DO-WHILE: Error during <DoWhile> function [") + description +
                             QLatin1Char(']'),
                         2);
        s.CommandFailed = true;
    };
    const std::optional<QString> failure = FailureOf([&] {
        const int target = runner.FindDirsifter(a[5]);
        if (target < 0) {
            ctx.LogDirsifter(QStringLiteral("WARNING_DO-WHILE: Trying to fork to nonexistent Dirsifter, aborting!"), 1);
            return;
        }
        const int caller = s.CurrentDirsifter;
        const quint64 generation = s.Generation;
        link.emplace(runner, caller, target);

        // Names of files, folders and windows are never folded.
        const bool ignoreCase = a[6] == QLatin1String("0") && !TakesNameAsWritten(a[2]);
        const bool negate = a[7] == QLatin1String("1");
        // The abort exit: processing stopped or the round was given up.
        const auto giveUp = [&] { s.PollBusy = false; };

        for (;;) {
            // Expanded afresh every pass, for whoever is current now: the
            // caller in the first pass, the target after it ran.
            QString left = runner.Substitute(a[1], s.CurrentDirsifter);
            QString right = runner.Substitute(a[4], s.CurrentDirsifter);
            if (ignoreCase) {
                left = left.toUpper();
                right = right.toUpper();
            }
            bool holds = EvaluateCondition(left, a[2], right, runner.Services().Conditions);
            if (negate) holds = !holds;
            if (!runner.StillValid(generation, target)) return giveUp();
            if (!holds) break;

            if (ctx.AutoLog()) {
                s.CurrentDirsifter = caller;
                ctx.LogDirsifter(QStringLiteral("Running Dirsifter <") + a[5] + QStringLiteral("> while ") +
                                 (negate ? QStringLiteral(" NOT ") : QString()) + QLatin1Char('[') + left +
                                 QStringLiteral("] <") + a[2] + QLatin1Char('>') +
                                 (right.isEmpty() ? QString() : QStringLiteral(" [") + right + QLatin1Char(']')));
            }
            s.CurrentDirsifter = target;

            const ChildRunEnd end = runner.RunChild(caller, target, a[6]);
            if (end == ChildRunEnd::Stopped || end == ChildRunEnd::Gone) return giveUp();
            if (end == ChildRunEnd::Aborted) return;
            if (end == ChildRunEnd::Refused) break;

            // A target that never lets events through (an empty script, a
            // hand-over that only logs) must not hold the daemon: a stop, a
            // reload or the end still gets in here once per pass.
            runner.Dispatch();
            if (!runner.StillValid(generation, target) || s.AbortRound) return giveUp();
            if (!s.Running || s.ShuttingDown) break;
            if (!s.ValidIndex(s.CurrentDirsifter) || s.Dirsifters.at(s.CurrentDirsifter).AbortScript) break;
        }
        ShowChildDone(ctx);
    });
    if (failure) fail(*failure);
}

} // namespace brv
