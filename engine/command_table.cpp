/*
 * Builds the table that leads from a script keyword to a plug-in row and from that row to a live
 * Toolbox. LoadCommandTable puts the built-in keywords first, then lists the plug-in folder,
 * checks owner and write permissions, loads each library and asks a temporary Toolbox for its
 * module names. FindPluginRow gives a row number, Row its ProgID, and CreateToolbox matches that
 * ProgID to a loaded factory. Refusals met on the way are kept in warnings_ until
 * LogPluginWarnings writes them.
 */
#include "engine/command_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>
#include <QtGlobal>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/guard.h"

namespace brv {

struct CommandTable::Plugin {
    QString Name;
    // Borrowed pointer: it refers to the root object of Loader's library or to the object Owned
    // keeps alive. Only one of those two is set.
    ToolboxFactory *Factory = nullptr;
    // Libraries stay loaded for the program's life: instances are made
    // and deleted per line, and unloading code that may still be referenced
    // (static objects, Qt metadata) buys nothing.
    std::unique_ptr<QPluginLoader> Loader;
    std::shared_ptr<ToolboxFactory> Owned;
};

namespace {

void dispatchPending() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// False when stat fails, the type is wrong, the owner is neither root nor the effective user, or
// group or others may write: mode 0755 passes, 0775 does not. stat follows symbolic links, so the
// target is judged.
bool trustedStat(const QString &path, bool wantDirectory) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (wantDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool IsTrustedPluginPath(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return trustedStat(path, S_ISDIR(st.st_mode));
}

// The order fixes rows 1 to 8. The first plug-in row, 9, is written out as a number elsewhere, so
// a change in the count of names must change it there too.
const QStringList &CommandTable::BuiltinNames() {
    static const QStringList names{
        QStringLiteral("ErrorAction"), QStringLiteral("IfThenElse"), QStringLiteral("ForkDirsifter"),
        QStringLiteral("DoWhile"),     QStringLiteral("EndDaemon"),  QStringLiteral("StopDaemon"),
        QStringLiteral("Comment"),     QStringLiteral("LoadCOnfig")};
    return names;
}

QString CommandTable::DefaultPluginFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Plugins");
}

CommandTable::CommandTable(EngineContext &ctx, QString pluginFolder)
    : ctx_(ctx), pluginFolder_(std::move(pluginFolder)) {
    // Row 0 stays blank because FindPluginRow returns 0 for "not found".
    CommandTable_.resize(1);
    for (const QString &n : BuiltinNames()) CommandTable_.append(CommandTableEntry{n, QString()});
}

CommandTable::~CommandTable() = default;

// Appends to PluginNames_ without clearing it, so the caller resets it first. The folder "/" keeps
// its only slash.
void CommandTable::ListPluginDlls(QString &folder) {
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    Guarded("a folder that cannot be listed keeps the plug-ins found so far", [&] {
        QDir dir(folder);
        if (!dir.exists()) return;
        const QFileInfoList entries =
            dir.entryInfoList(QStringList{QStringLiteral("*.so")},
                              QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &e : entries) {
            if (!e.isDir()) {
                PluginNames_.append(e.fileName().chopped(3));
                ++PluginCount_;
            }
            dispatchPending();
        }
    });
}

void CommandTable::warn(const QString &text) {
    qWarning("%s", qPrintable(text));
    warnings_.append(text);
}

void CommandTable::LogPluginWarnings() {
    // Copied and cleared first, so a warning added during logging waits for the next call.
    const QStringList pending = warnings_;
    warnings_.clear();
    for (const QString &w : pending) ctx_.LogSystem(w, 1);
}

ToolboxFactory *CommandTable::loadLibrary(const QString &name, const QString &path) {
    auto plugin = std::make_unique<Plugin>();
    plugin->Name = name;
    plugin->Loader = std::make_unique<QPluginLoader>(path);
    QObject *root = plugin->Loader->instance();
    if (!root) return nullptr;
    plugin->Factory = qobject_cast<ToolboxFactory *>(root);
    if (!plugin->Factory) return nullptr;
    // Taken before the move, which leaves plugin null.
    ToolboxFactory *f = plugin->Factory;
    plugins_.push_back(std::move(plugin));
    return f;
}

void CommandTable::LoadCommandTable() {
    CommandTable_.clear();
    CommandTable_.resize(1);
    for (const QString &n : BuiltinNames()) CommandTable_.append(CommandTableEntry{n, QString()});
    CommandTableNext_ = 9;
    // This also drops factories given to AddPluginFactory; they must be added again after a
    // reload.
    plugins_.clear();
    PluginNames_.clear();
    PluginCount_ = 0;

    QString folder = pluginFolder_.isEmpty() ? DefaultPluginFolder() : pluginFolder_;
    ListPluginDlls(folder);
    if (PluginNames_.isEmpty()) return;

    // Whoever can write to the folder can swap the files in it, so it is judged before any single
    // file.
    if (!trustedStat(folder, true)) {
        warn(QStringLiteral("WARNING: Plugins folder [") + folder +
             QStringLiteral("] can be changed by other users; no plugin was loaded"));
        return;
    }
    for (const QString &name : PluginNames_) {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".so");
        if (!trustedStat(path, false)) {
            // A FIFO or device named *.so is refused here too: loading it would hang.
            warn(QStringLiteral("WARNING: Plugin [") + path +
                 QStringLiteral("] is not a file only its owner can change; it was not loaded"));
            continue;
        }
        Guarded("a plug-in that cannot be created or queried adds no (further) rows", [&] {
            ToolboxFactory *factory = loadLibrary(name, path);
            if (factory) discover(name, factory);
        });
        dispatchPending();
    }
}

void CommandTable::AddPluginFactory(const QString &name, std::shared_ptr<ToolboxFactory> factory) {
    if (!factory) return;
    auto plugin = std::make_unique<Plugin>();
    plugin->Name = name;
    plugin->Factory = factory.get();
    plugin->Owned = std::move(factory);
    ToolboxFactory *f = plugin->Factory;
    // Stored before discovery, so rows added before a failure still find their factory.
    plugins_.push_back(std::move(plugin));
    Guarded("a plug-in that cannot be queried adds no (further) rows", [&] { discover(name, f); });
}

// Modules count from 1. With CommandTableNext_ at 9, a plug-in "zip" with two modules fills rows 9
// and 10, both with ProgID "zip.toolbox", and leaves the counter at 11.
void CommandTable::discover(const QString &name, ToolboxFactory *factory) {
    std::unique_ptr<Toolbox> box(factory->CreateToolbox());
    if (!box) return;
    box->Init();
    const int count = box->ModuleCount();
    if (count > 32767 || count < -32768) return; // 16-bit overflow ends this plug-in
    for (int t = 1; t <= count; ++t) {
        const QString moduleName = box->ModuleInfo(t).Name;
        CommandTable_.append(CommandTableEntry{moduleName, name + QStringLiteral(".toolbox")});
        ++CommandTableNext_;
    }
}

// Only the table's side is upper-cased here, so the argument must already be. When two plug-ins
// share a command name, the one loaded first wins.
int CommandTable::FindPluginRow(const QString &upperName) const {
    const int last = std::min<int>(CommandTableNext_ - 1, int(CommandTable_.size()) - 1);
    for (int r = 9; r <= last; ++r) {
        if (CommandTable_.at(r).CommandName.toUpper() == upperName) return r;
    }
    return 0;
}

// An index out of range gives an empty entry, just as row 0 does.
CommandTableEntry CommandTable::Row(int index) const {
    if (index < 0 || index >= CommandTable_.size()) return {};
    return CommandTable_.at(index);
}

std::unique_ptr<Toolbox> CommandTable::CreateToolbox(const QString &progId) const {
    for (const auto &p : plugins_) {
        if (p->Name + QStringLiteral(".toolbox") == progId) return std::unique_ptr<Toolbox>(p->Factory->CreateToolbox());
    }
    return nullptr;
}

} // namespace brv
