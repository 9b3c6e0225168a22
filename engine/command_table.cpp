#include "engine/command_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QProcess>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/guard.h"

namespace brv {

struct CommandTable::Plugin {
    QString Name;
    // Libraries stay loaded for the program's life: instances are made
    // and deleted per line, and unloading code that may still be referenced
    // (static objects, Qt metadata) buys nothing.
    ToolboxFactory *Factory = nullptr;
    std::shared_ptr<ToolboxFactory> Owned;
};

namespace {

void dispatchPending() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

} // namespace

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
    CommandTable_.resize(1);
    for (const QString &n : BuiltinNames()) CommandTable_.append(CommandTableEntry{n, QString()});
}

CommandTable::~CommandTable() = default;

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
    const QStringList pending = warnings_;
    warnings_.clear();
    for (const QString &w : pending) ctx_.LogSystem(w, 1);
}

// Each library is first loaded by a program of our own, started for it (a
// fork of the daemon would carry its other threads' locks into the load):
// one whose loading or start-up code kills or hangs that program (a loader's
// assertion on a damaged file, a crash) is named and never loaded here. The
// probes run side by side; each gets the library's descriptor, so it tries
// the very file the daemon then loads.
void CommandTable::tryFirst(std::vector<Candidate> &candidates) {
    const QString program = PluginProbeProgram();
    std::vector<std::unique_ptr<QProcess>> probes;
    for (Candidate &c : candidates) {
        auto probe = std::make_unique<QProcess>();
        probe->setProcessChannelMode(QProcess::SeparateChannels);
        probe->setStandardInputFile(QProcess::nullDevice());
        // Inherited by the probe (no close-on-exec), closed here once it started.
        const Fd handed(::fcntl(c.file.fd.get(), F_DUPFD, 3));
        if (handed.ok()) probe->start(program, {QString::number(handed.get())});
        probes.push_back(std::move(probe));
    }
    QDeadlineTimer deadline(probeMilliseconds_);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate &c = candidates[i];
        QProcess &probe = *probes[i];
        QString why;
        if (probe.state() == QProcess::NotRunning && probe.error() == QProcess::FailedToStart) {
            why = QStringLiteral("could not be tried first [") + program + QStringLiteral(": ") + probe.errorString() +
                  QLatin1Char(']');
        } else if (!probe.waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())))) {
            probe.kill();
            probe.waitForFinished(5000);
            why = QStringLiteral("hung the program that tried it first");
        } else if (probe.exitStatus() == QProcess::CrashExit) {
            why = QStringLiteral("killed the program that tried it first (signal ") + QString::number(probe.exitCode()) +
                  QLatin1Char(')');
        } else if (probe.exitCode() == kProbeNotAPlugin) {
            // No plug-in: skipped without a line, as a library that cannot
            // be created or queried always was.
            c.file.fd.reset();
            continue;
        } else if (probe.exitCode() != kProbeLoaded) {
            why = QStringLiteral("ended the program that tried it first (exit code ") + QString::number(probe.exitCode()) +
                  QLatin1Char(')');
        }
        if (why.isEmpty()) continue;
        // What the loader or the library said last, bounded.
        const QByteArray said = probe.readAllStandardError().trimmed();
        const QByteArray last = said.mid(said.lastIndexOf('\n') + 1).left(300);
        if (!last.isEmpty()) why += QStringLiteral(" [") + QString::fromLocal8Bit(last) + QLatin1Char(']');
        warn(QStringLiteral("WARNING: Plugin [") + c.path + QStringLiteral("] ") + why + QStringLiteral("; it was not loaded"));
        c.file.fd.reset();
    }
}

ToolboxFactory *CommandTable::loadLibrary(const QString &name, int fd) {
    QString why;
    ToolboxFactory *factory = LoadPluginFromFd(fd, why);
    if (!factory) return nullptr;
    auto plugin = std::make_unique<Plugin>();
    plugin->Name = name;
    plugin->Factory = factory;
    plugins_.push_back(std::move(plugin));
    return factory;
}

void CommandTable::LoadCommandTable() {
    CommandTable_.clear();
    CommandTable_.resize(1);
    for (const QString &n : BuiltinNames()) CommandTable_.append(CommandTableEntry{n, QString()});
    CommandTableNext_ = 9;
    plugins_.clear();
    PluginNames_.clear();
    PluginCount_ = 0;

    QString folder = pluginFolder_.isEmpty() ? DefaultPluginFolder() : pluginFolder_;
    ListPluginDlls(folder);
    if (PluginNames_.isEmpty()) return;

    // The folder is opened once and judged as it is open; every library is
    // opened in it, judged as the open file and loaded through that same
    // descriptor, so a file swapped in at its name meanwhile is never run
    // (the daemon often runs as root).
    const Fd folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QString folderWhy = folderFd.ok() ? UntrustedFolderReason(folderFd.get())
                                            : QStringLiteral("cannot be opened [") +
                                                  QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(']');
    if (!folderWhy.isEmpty()) {
        warn(QStringLiteral("WARNING: Plugins folder [") + folder + QStringLiteral("] ") + folderWhy +
             QStringLiteral("; no plugin was loaded"));
        return;
    }
    std::vector<Candidate> candidates;
    for (const QString &name : PluginNames_) {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".so");
        PluginFile file = OpenPluginFile(folderFd.get(), QFile::encodeName(name + QStringLiteral(".so")));
        if (!file.fd.ok()) {
            warn(QStringLiteral("WARNING: Plugin [") + path + QStringLiteral("] ") + file.refusal +
                 QStringLiteral("; it was not loaded"));
            continue;
        }
        candidates.push_back(Candidate{name, path, std::move(file)});
    }
    tryFirst(candidates);
    for (const Candidate &c : candidates) {
        if (!c.file.fd.ok()) continue;
        Guarded("a plug-in that cannot be created or queried adds no (further) rows", [&] {
            ToolboxFactory *factory = loadLibrary(c.name, c.file.fd.get());
            if (factory) discover(c.name, factory);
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
    plugins_.push_back(std::move(plugin));
    Guarded("a plug-in that cannot be queried adds no (further) rows", [&] { discover(name, f); });
}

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

int CommandTable::FindPluginRow(const QString &upperName) const {
    const int last = std::min<int>(CommandTableNext_ - 1, int(CommandTable_.size()) - 1);
    for (int r = 9; r <= last; ++r) {
        if (CommandTable_.at(r).CommandName.toUpper() == upperName) return r;
    }
    return 0;
}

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
