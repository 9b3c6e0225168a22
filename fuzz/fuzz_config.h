#pragma once
// One configuration load of fuzz bytes, driven the way the daemon's loader
// drives the readers, on a fresh state and with no log (so nothing the file
// says can make the run write anywhere but its own temporary folder).
#include <QFile>
#include <QTemporaryDir>

#include "core/config_reader.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/scrambler.h"
#include "fuzz_support.h"

namespace brv::fuzz {

inline QString ConfigPath() {
    static QTemporaryDir dir; // removed at exit
    return dir.filePath(QStringLiteral("brv5.ini"));
}

inline bool WriteConfig(const QByteArray &bytes) {
    QFile f(ConfigPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

inline void LoadConfig(const Scrambler &scrambler, bool plain,
                       qsizetype lineLimit = ConfigLineFile::kMaxLineBytes) {
    DaemonState state;
    DaemonPorts ports;
    state.ConfigurationPath = ConfigPath();
    ConfigReader reader(state, ports, scrambler);
    reader.SetLineLimit(lineLimit);
    reader.ReadConfigurationSection(QStringLiteral("CONFIGURATION"), plain);
    reader.ListDirsifterSections(plain);
    const int sections = state.SectionCount;
    if (sections != state.SectionNames.size()) __builtin_trap();
    for (int i = 0; i < sections && i < state.SectionNames.size(); ++i) {
        if (state.Dirsifters.size() < sections + 2) state.Dirsifters.resize(sections + 2);
        state.NextCommandIndex = 1;
        state.NextConstantIndex = 1;
        if (state.DirsifterCount < 0 || state.DirsifterCount >= state.Dirsifters.size()) __builtin_trap();
        Dirsifter &d = state.Dirsifters[state.DirsifterCount];
        d = Dirsifter{};
        d.SectionName = state.SectionNames.at(i);
        reader.ReadConfigurationSection(state.SectionNames.at(i), plain);
        ++state.DirsifterCount;
    }
    // What a load leaves must be walkable by everything that runs next.
    if (state.UserDefinedModules.size() < state.UserDefinedModuleCount) __builtin_trap();
    for (int i = 0; i < state.DirsifterCount; ++i) {
        const Dirsifter &d = state.Dirsifters.at(i);
        if (d.CommandCount < 0 || d.Commands.size() <= d.CommandCount) __builtin_trap();
    }
}

} // namespace brv::fuzz
