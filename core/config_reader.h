#pragma once
#include <QString>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/scrambler.h"

namespace brv {

class LogWriter;

// The three readers of the configuration file. Every call re-opens the file
// at state.ConfigurationPath. A failing line ends the section silently.
class ConfigReader {
public:
    ConfigReader(DaemonState &state, DaemonPorts &ports, const Scrambler &scrambler, LogWriter *log = nullptr);

    // True when the first line begins with ";" or the file cannot be read.
    static bool IsPlainConfiguration(const QString &path);

    // Fills state.SectionNames / SectionCount.
    void ListDirsifterSections(bool plain);

    // Reads one section into the settings or into Dirsifters[DirsifterCount].
    void ReadConfigurationSection(const QString &sectionName, bool plain);

private:
    DaemonState &state_;
    DaemonPorts &ports_;
    const Scrambler &scrambler_;
    LogWriter *log_;
};

} // namespace brv
