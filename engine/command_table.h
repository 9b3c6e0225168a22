#pragma once
// The command table: the built-in keywords, then every command that the
// plug-ins in the Plugins folder announce. Built once per program start.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "engine/engine_context.h"
#include "engine/plugin_interface.h"
#include "engine/plugin_library.h"

namespace brv {

struct CommandTableEntry {
    QString CommandName;
    QString ProgID; // "<plug-in name>.toolbox"; empty for the built-in rows
};

class CommandTable {
public:
    // pluginFolder empty: the "Plugins" folder beside the executable.
    explicit CommandTable(EngineContext &ctx, QString pluginFolder = QString());
    ~CommandTable();
    CommandTable(const CommandTable &) = delete;
    CommandTable &operator=(const CommandTable &) = delete;

    static QString DefaultPluginFolder();
    QString PluginFolder() const { return pluginFolder_; }
    void SetPluginFolder(const QString &folder) { pluginFolder_ = folder; }

    // Built-in rows, then the rows of every plug-in that loads.
    void LoadCommandTable();
    // Fills PluginNames and PluginCount from the *.so files of the folder
    // (a trailing "/" is removed from the caller's string).
    void ListPluginDlls(QString &folder);

    // Discovery of a plug-in whose factory is at hand (an in-process one);
    // adds its rows after those already there. The table keeps the factory.
    void AddPluginFactory(const QString &name, std::shared_ptr<ToolboxFactory> factory);

    // The first row (1..CommandTableNext-1) whose upper-cased name equals
    // upperName; 0 when there is none. Built-in rows are skipped: their
    // keywords never reach the table search.
    int FindPluginRow(const QString &upperName) const;
    CommandTableEntry Row(int index) const;

    // A fresh instance of the plug-in behind progId; null when no factory
    // is known for it. Throws what the factory throws.
    std::unique_ptr<Toolbox> CreateToolbox(const QString &progId) const;

    int PluginCount() const { return PluginCount_; }
    int CommandTableNext() const { return CommandTableNext_; }
    const QStringList &PluginNames() const { return PluginNames_; }
    const QList<CommandTableEntry> &Rows() const { return CommandTable_; }

    // Warnings about plug-ins that were refused. They arise before the log
    // writer writes anything, so start-up logs them once it can.
    void LogPluginWarnings();
    QStringList PendingWarnings() const { return warnings_; }

    static const QStringList &BuiltinNames();

    // How long a library may take to be tried before it counts as hanging
    // whoever loads it (20 s unless set).
    void SetProbeMillisecondsForTesting(int ms) { probeMilliseconds_ = ms; }

private:
    struct Plugin;
    // A library of the folder, open and judged, waiting to be tried and loaded.
    struct Candidate {
        QString name;
        QString path;
        PluginFile file;
    };
    void tryFirst(std::vector<Candidate> &candidates);
    void discover(const QString &name, ToolboxFactory *factory);
    ToolboxFactory *loadLibrary(const QString &name, int fd);
    void warn(const QString &text);

    EngineContext &ctx_;
    QString pluginFolder_;
    QList<CommandTableEntry> CommandTable_;
    int CommandTableNext_ = 9;
    QStringList PluginNames_;
    int PluginCount_ = 0;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    QStringList warnings_;
    int probeMilliseconds_ = 20000;
};

} // namespace brv
