// The operator's tool that writes the daemon's remote access list:
//   brv-access-list deny  '127.0.0.1;192.168.0.'   only these may connect
//   brv-access-list grant '10.9.'                  everyone but these
// into the settings store the daemon of the running user reads
// ($BRIMVALE_REGISTRY, else /var/lib/brimvale/registry for root, else
// $XDG_CONFIG_HOME/brimvale/registry), making a scrambler key first where
// the store has none. It writes through the store's own code, so run by
// root on an operator's store it acts on no name the operator can swap.
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

#include "common/computer_name.h"
#include "common/registry_store.h"
#include "core/access_list.h"
#include "core/scrambler.h"

namespace {

int usage(const QString &program) {
    std::fprintf(stderr, "usage: %s grant|deny [PREFIX[;PREFIX...]]\n", qPrintable(program));
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString program = QFileInfo(args.value(0)).fileName();
    if (args.size() < 2 || args.size() > 3) return usage(program);
    const QString mode = args.at(1).toLower();
    if (mode != QLatin1String("grant") && mode != QLatin1String("deny")) return usage(program);
    const QString list = args.value(2);
    for (const QChar c : list)
        if (c.category() == QChar::Other_Control) {
            std::fprintf(stderr, "%s: the list holds control characters\n", qPrintable(program));
            return 2;
        }
    brv::RegistryStore store;
    const brv::AccessListWriteResult r =
        brv::WriteAccessList(store, mode == QLatin1String("grant"), list, brv::GetComputerNameText());
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(r.text));
        return 1;
    }
    if (r.keyMade)
        std::fprintf(stderr, "Made a new scrambler key: %s/%s\n", qPrintable(store.Root()), brv::Scrambler::kKeyFileName);
    std::printf("%s\n", qPrintable(r.text));
    return 0;
}
