#include "core/config_reader.h"

namespace brv {
ConfigReader::ConfigReader(DaemonState &state, DaemonPorts &ports, const Scrambler &scrambler, LogWriter *log)
    : state_(state), ports_(ports), scrambler_(scrambler), log_(log) {}
bool ConfigReader::IsPlainConfiguration(const QString &) { return true; }
void ConfigReader::ListDirsifterSections(bool) {}
void ConfigReader::ReadConfigurationSection(const QString &, bool) {}
} // namespace brv
