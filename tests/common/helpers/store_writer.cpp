// A second program saving into a settings store:
//   brv_store_writer <root> <key path> <prefix> <count>
// saves <prefix><i>=<i> for i from 0 to count - 1, one save each; exit code 1
// when a save failed.
#include <QString>
#include <cstdlib>

#include "common/registry_store.h"

int main(int argc, char **argv) {
    if (argc != 5) return 2;
    brv::RegistryStore store(QString::fromLocal8Bit(argv[1]));
    const QString key = QString::fromLocal8Bit(argv[2]);
    const QString prefix = QString::fromLocal8Bit(argv[3]);
    const int count = std::atoi(argv[4]);
    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (!store.Write(key, prefix + QString::number(i), QString::number(i))) ++failed;
    return failed ? 1 : 0;
}
