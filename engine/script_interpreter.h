#pragma once
// The command-script interpreter: runs the script of the Dirsifter at
// CurrentDirsifter line by line, dispatching each line to a built-in
// command, a plug-in command or a user-defined module.
#include <QHash>
#include <QString>
#include <functional>

#include "core/daemon_state.h"
#include "engine/engine_context.h"
#include "engine/error_action.h"

namespace brv {

class CommandTable;

// The handlers of the built-in keywords, plugged in by the parts that own
// them. A keyword without a handler is reported like an unknown module, but
// still never reaches a plug-in or user-defined module of the same name.
class BuiltinCommands {
public:
    // upperName: the keyword; ds: CurrentDirsifter when the line began;
    // line: its index in Commands; expanded/raw: the line's arguments 1..30
    // after and before variable substitution.
    using Handler = std::function<void(const QString &upperName, int ds, int line, const ScriptCommand &expanded,
                                       const ScriptCommand &raw)>;

    // FORKDIRSIFTER, IFTHENELSE, ERRORACTION, DOWHILE, ENDDAEMON, STOPDAEMON,
    // LOADCONFIG (COMMENT lines never get this far).
    static bool IsKeyword(const QString &upperName);

    void Register(const QString &upperName, Handler handler) { handlers_.insert(upperName, std::move(handler)); }
    bool IsRegistered(const QString &upperName) const { return handlers_.contains(upperName); }
    // False when no handler is registered for the keyword.
    bool Run(const QString &upperName, int ds, int line, const ScriptCommand &expanded,
             const ScriptCommand &raw) const;

private:
    QHash<QString, Handler> handlers_;
};

class ScriptInterpreter {
public:
    // Variable substitution for the Dirsifter ds.
    using Expander = std::function<QString(const QString &text, int ds)>;

    explicit ScriptInterpreter(EngineContext &ctx, CommandTable *table = nullptr);

    // The main run, once per free file or per due time-triggered Dirsifter.
    void ExecuteCommandScript();
    // A run inside FORKDIRSIFTER or DOWHILE, which have set CurrentDirsifter
    // and the Dirsifter's ParentIndex.
    void ExecuteNestedCommandScript();

    void SetExpander(Expander expander) { expand_ = std::move(expander); }
    // text expanded for the Dirsifter at CurrentDirsifter.
    QString Expand(const QString &text) const;
    BuiltinCommands &Builtins() { return builtins_; }
    ErrorActionServices &ErrorActions() { return errorActions_; }
    void SetCommandTable(CommandTable *table) { table_ = table; }
    // Pending events are handled between lines; the default hands them to Qt.
    void SetEventDispatcher(std::function<void()> dispatcher) { dispatch_ = std::move(dispatcher); }

    // Forks and loops nest scripts; a Dirsifter that forks to itself must
    // end in a logged failure, not in a stack overflow.
    static constexpr int kDefaultMaxDepth = 64;
    void SetMaxDepth(int depth) { maxDepth_ = depth; }
    int MaxDepth() const { return maxDepth_; }
    int Depth() const { return depth_; }

private:
    void run(bool nested);
    void dispatchPending();

    EngineContext &ctx_;
    CommandTable *table_;
    Expander expand_;
    BuiltinCommands builtins_;
    ErrorActionServices errorActions_;
    std::function<void()> dispatch_;
    int maxDepth_ = kDefaultMaxDepth;
    int depth_ = 0;
};

} // namespace brv
