// Tries a plug-in library before the daemon loads it: loads it through the
// descriptor the daemon hands down (argument 1) and runs its discovery. A
// library that kills this program (a loader's assertion, a crash in its
// start-up code) or hangs it is named by the daemon and never loaded there.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/guard.h"
#include "engine/plugin_interface.h"
#include "engine/plugin_library.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brv-plugin-probe <descriptor of the library>\n");
        return brv::kProbeUsage;
    }
    char *end = nullptr;
    const long fd = std::strtol(argv[1], &end, 10);
    if (!end || *end != '\0' || fd < 3 || fd > 1 << 20) return brv::kProbeUsage;
    QCoreApplication app(argc, argv);
    QString why;
    brv::ToolboxFactory *factory = brv::LoadPluginFromFd(static_cast<int>(fd), why);
    if (!factory) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return brv::kProbeNotAPlugin;
    }
    // What the daemon does with it at start-up.
    brv::Guarded("a throw is the daemon's to catch too, so no reason to refuse the library", [&] {
        std::unique_ptr<brv::Toolbox> box(factory->CreateToolbox());
        if (!box) return;
        box->Init();
        const int count = box->ModuleCount();
        for (int t = 1; t <= count && t <= 32767; ++t) (void)box->ModuleInfo(t);
    });
    return brv::kProbeLoaded;
}
