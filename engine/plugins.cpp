#include "engine/plugins.h"

#include <algorithm>

#include "engine/own_step.h"

namespace brv {
namespace {

constexpr int kPluginVariables = 15; // LV1..LV15 and GV1..GV15 can be written
// A plug-in reporting a huge MessageCount would fill the disk with its lines
// and hold the daemon (signals included) while they are written.
constexpr int kMaxPluginMessages = 1000;

[[noreturn]] void fail(const QString &text) { throw PluginCallError(text.toStdString()); }

} // namespace

void RunPluginCommand(EngineContext &ctx, const CommandTable &table, const CommandTableEntry &row,
                      const ScriptCommand &expanded) {
    DaemonState &state = ctx.state;
    const quint64 generation = state.Generation;
    const int ds = state.CurrentDirsifter;

    std::unique_ptr<Toolbox> box = table.CreateToolbox(row.ProgID);
    if (!box) fail(QStringLiteral("Cannot create object [") + row.ProgID + QLatin1Char(']'));
    box->Init();
    box->SetAutoLog(ctx.AutoLog());

    QString name = row.CommandName;
    QStringList args;
    args.reserve(kArgSlots + 1);
    args.append(QString());
    for (int j = 1; j < kArgSlots; ++j) args.append(expanded.Args[j]);
    args.append(QString());
    OwnStepResult ownStep(ctx);
    box->Execute(name, args);
    ownStep.Take(QStringLiteral("Command [") + row.CommandName + QLatin1Char(']'));

    // A plug-in may have dispatched events; a reload replaced the table the
    // values were meant for, so they go nowhere.
    if (state.Generation != generation) return;
    for (int k = 0; k < kPluginVariables; ++k) {
        const ToolboxVariable v = box->LocalVar(k);
        if (!v.Use) continue;
        if (!state.ValidIndex(ds)) fail(QStringLiteral("Subscript out of range"));
        state.Dirsifters[ds].LocalVariables[k] = v.Value;
    }
    for (int k = 0; k < kPluginVariables; ++k) {
        const ToolboxVariable v = box->GlobalVar(k);
        if (v.Use) state.GlobalVariables[k] = v.Value;
    }
    state.CommandFailed = box->Error();

    const int count = box->MessageCount();
    const int taken = std::min(count, kMaxPluginMessages);
    for (int m = 0; m < taken; ++m) {
        const ToolboxMessage msg = box->Message(m);
        if (msg.mType < -32768 || msg.mType > 32767) fail(QStringLiteral("Overflow"));
        ctx.log.WriteLog(QStringLiteral("M"), msg.message, msg.mType, msg.Timestamp, -1);
    }
    if (count > taken)
        ctx.log.WriteLog(QStringLiteral("M"),
                         QStringLiteral("WARNING-PLUGIN_MESSAGES: Command [") + row.CommandName + QStringLiteral("] reported ") +
                             QString::number(count) + QStringLiteral(" messages; ") + QString::number(count - taken) +
                             QStringLiteral(" of them were dropped"),
                         1, QString(), -1);
}

} // namespace brv
