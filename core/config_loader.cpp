#include "core/config_loader.h"

#include <QFileInfo>

#include "core/log_writer.h"

namespace brv {

ConfigLoader::ConfigLoader(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Scrambler &scrambler)
    : state_(state), ports_(ports), log_(log), scrambler_(scrambler) {}

void ConfigLoader::LoadConfiguration() {
    state_.Reloading = true;
    ++state_.Generation;
    log_.WriteLog(QStringLiteral("S"), QStringLiteral("Reloading configuration ....."));
    if (QFileInfo(state_.ConfigurationPath).isFile()) {
        state_.ResetTable();
        state_.NextGlobalConstantIndex = 1;
        state_.UserDefinedModuleCount = 0;
        state_.UserDefinedModules.clear();
        const bool plain = ConfigReader::IsPlainConfiguration(state_.ConfigurationPath);
        ConfigReader reader(state_, ports_, scrambler_, &log_);
        reader.ReadConfigurationSection(QStringLiteral("CONFIGURATION"), plain);
        reader.ListDirsifterSections(plain);
        const int sections = state_.SectionCount;
        for (int i = 0; i < sections; ++i) {
            if (state_.Dirsifters.size() < sections + 2) state_.Dirsifters.resize(sections + 2);
            state_.NextCommandIndex = 1;
            state_.NextConstantIndex = 1;
            Dirsifter &d = state_.Dirsifters[state_.DirsifterCount];
            d = Dirsifter{};
            d.SectionName = state_.SectionNames.value(i);
            d.Armed = true;
            reader.ReadConfigurationSection(state_.SectionNames.value(i), plain);
            ++state_.DirsifterCount;
        }
    }
    state_.LaunchPadTarget = -1;
    for (int i = 0; i < 16; ++i) state_.GlobalVariables[i] = state_.Settings.INITIALGLOBALSVALUE;
    for (int i = 0; i < state_.DirsifterCount; ++i)
        if (state_.Dirsifters[i].RUNDAYS.isEmpty()) state_.Dirsifters[i].RUNDAYS = QStringLiteral("1111111");
    log_.WriteLog(QStringLiteral("S"), QString::number(state_.DirsifterCount) + QStringLiteral(" Dirsifters loaded"));
    log_.WriteLog(QStringLiteral("S"), QStringLiteral("Reload complete"));
    state_.Reloading = false;
    ports_.MainWindow->SetStatusText(QStringLiteral("Reload complete"));
}

} // namespace brv
