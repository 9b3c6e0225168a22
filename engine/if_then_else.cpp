/*
 * Evaluates one condition and carries out at most one action of the branch it selects. The
 * argument array holds both branches in the same layout, so the result only picks the offsets to
 * read from. Errors thrown on the way are caught at the end, logged and turned into CommandFailed.
 */
#include "engine/if_then_else.h"

#include "common/guard.h"
#include "engine/command_error.h"
#include "engine/file_commands.h"
#include "engine/file_in_use.h"

namespace brv {
namespace {

const QString kTrue = QStringLiteral("True");

// Looks the entry up anew at each use, since a fork can replace the table and leave an older
// reference dangling. The exception for a bad index ends in IfThenElse's own error log.
Dirsifter &currentDirsifter(EngineContext &ctx) {
    DaemonState &st = ctx.state;
    if (!st.ValidIndex(st.CurrentDirsifter)) throw CommandError("Subscript out of range");
    return st.Dirsifters[st.CurrentDirsifter];
}

} // namespace

void IfThenElse(EngineContext &ctx, const ScriptCommand &expanded, const IfThenElseServices &services) {
    const std::optional<QString> failure = FailureOf([&] {
        const auto &a = expanded.Args;
        QString left = a[1];
        const QString op = a[2];
        QString right = a[3];
        // Only comparison operators get folded operands; the log line below then shows them in
        // upper case too.
        if (a[20] == QLatin1String("0") && IsComparisonOperator(op)) {
            left = left.toUpper();
            right = right.toUpper();
        }
        const bool result = EvaluateCondition(left, op, right, services.Conditions);
        if (ctx.AutoLog())
            ctx.LogDirsifter(QStringLiteral("IfThenElse result is ") +
                                 (result ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) + QStringLiteral(" (") +
                                 left + QStringLiteral(" <") + op + QStringLiteral("> ") + right + QStringLiteral(")"),
                             0);
        // Cleared before the action, so a flag left from an earlier line cannot end the script; a
        // bad index throws here, before any file is touched.
        currentDirsifter(ctx).AbortScript = false;

        // Start of the branch's seven arguments: for a false result b is 11, so a[13] is delete,
        // a[14] move and a[15] its folder.
        const int b = result ? 4 : 11;
        const QString &abortAfter = a[result ? 18 : 19];
        const QString &forkMode = a[result ? 21 : 22];

        // The flags are tried in a fixed order and the first "True" wins: with both delete and
        // move set, the file is deleted.
        if (a[b] == kTrue) {
            if (!services.ForkDirsifter) throw CommandError("ForkDirsifter is not available");
            const quint64 generation = ctx.state.Generation;
            services.ForkDirsifter(a[b + 1], forkMode);
            // A configuration load inside the fork replaced the table this
            // line belonged to: nothing of it is ours to mark any more.
            if (ctx.state.Generation != generation || !ctx.state.ValidIndex(ctx.state.CurrentDirsifter)) return;
        } else if (a[b + 2] == kTrue) {
            DeleteCurrentFile(ctx);
        } else if (a[b + 3] == kTrue) {
            MoveCurrentFile(ctx, a[b + 4]);
        } else if (a[b + 5] == kTrue) {
            return; // no action also means no abort-after
        } else if (a[b + 6] == kTrue) {
            currentDirsifter(ctx).AbortScript = true;
        }
        // Reached also when no flag was set, so abort-after works without an action; an action
        // that throws skips it.
        if (abortAfter == QLatin1String("1")) currentDirsifter(ctx).AbortScript = true;
    });
    if (failure) {
        ctx.LogDirsifter(QStringLiteral("ERROR_IFTHENELSE: Error during IfThenElse function [") + *failure + QStringLiteral("]"), 2);
        ctx.state.CommandFailed = true;
    }
}

} // namespace brv
